// Message files for tests, built at test time from message compiler source
// with the MinGW message compiler, resource compiler and linker.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vozez::testing {

/// One message of a .mc file: its ID (the low 16 bits), language
/// ("English", "German"), text lines (joined by line breaks in the file) and
/// further header lines such as "Severity=Error\n" for the high bits.
struct McMessage {
  std::uint32_t id;
  std::string language;
  std::string text;
  std::string header = {};
};

/// The .mc source for `messages`, in their order.
inline std::string McSource(const std::vector<McMessage>& messages) {
  std::string mc =
      "LanguageNames=(English=0x409:MSG00409)\n"
      "LanguageNames=(German=0x407:MSG00407)\n";
  for (const McMessage& m : messages)
    mc += "MessageId=" + std::to_string(m.id) + "\n" + m.header + "Language=" + m.language + "\n" + m.text + "\n.\n";
  return mc;
}

/// Builds `dir`/`name`.dll from `messages`: Unicode entries when `unicode`,
/// else ANSI; with `germanAsNeutral` the German table is stored under the
/// neutral language. Returns the DLL's path ("" after a failure).
inline std::string BuildMessageDll(const std::string& dir, const std::string& name,
                                   const std::vector<McMessage>& messages, bool unicode = true,
                                   bool germanAsNeutral = false) {
  const std::string work = dir + "/" + name + ".build";
  std::filesystem::create_directories(work);
  std::ofstream(work + "/" + name + ".mc", std::ios::binary) << McSource(messages);
  std::string cmd = "cd '" + work + "' && x86_64-w64-mingw32-windmc " + (unicode ? "-U " : "-A ") + name + ".mc";
  if (germanAsNeutral) cmd += " && sed -i 's/LANGUAGE 0x7, 0x1/LANGUAGE 0x0, 0x0/' " + name + ".rc";
  cmd += " && x86_64-w64-mingw32-windres --preprocessor=cpp -i " + name + ".rc -o " + name + ".o";
  cmd += " && x86_64-w64-mingw32-ld --dll -e 0 -o '" + dir + "/" + name + ".dll' " + name + ".o";
  cmd += " >'" + work + "/log' 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    std::ifstream log(work + "/log");
    ADD_FAILURE() << "building " << name << ".dll failed: "
                  << std::string(std::istreambuf_iterator<char>(log), {});
    return {};
  }
  return dir + "/" + name + ".dll";
}

}  // namespace vozez::testing
