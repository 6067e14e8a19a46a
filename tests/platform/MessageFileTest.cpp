/*
 * Checks message DLLs built at test time by BuildMessageDll: LoadMessageFile and ParseMessageFile
 * read them, and FormatMessage expands their entries or a source string with the given arguments
 * and flags. The message language is chosen from the locale variables, which ScopedLocale sets for
 * each case and restores afterwards. A truncation sweep checks that damaged files are refused with
 * one of a few error codes and leave no object behind. ExpandEnvironmentStrings is checked on its
 * own; its return value must be the UTF-16 length of the result plus one.
 */
#include "platform/MessageFile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "MessageDll.h"
#include "platform/Utf16.h"
#include "platform/WinError.h"

namespace vozez::platform {
namespace {

namespace fs = std::filesystem;
using testing::McMessage;

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Sets the locale variables for one scope and restores them after.
class ScopedLocale {
 public:
  // All three variables are unset first, so that a null `lang` leaves no locale set at all. Only
  // LANG is set afterwards.
  explicit ScopedLocale(const char* lang) {
    for (const char* v : kVars) {
      const char* old = std::getenv(v);
      saved_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(v);
    }
    if (lang) ::setenv("LANG", lang, 1);
  }
  ~ScopedLocale() {
    // Restores in kVars order, which matches the order in which saved_ was filled.
    for (std::size_t i = 0; i < 3; ++i) {
      if (saved_[i])
        ::setenv(kVars[i], saved_[i]->c_str(), 1);
      else
        ::unsetenv(kVars[i]);
    }
  }

 private:
  static constexpr const char* kVars[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::optional<std::string>> saved_;
};

class MessageFileTest : public ::testing::Test {
 protected:
  // One folder per process, shared by every test of the suite and removed in TearDownTestSuite.
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("vozez-msg-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Records a failure and returns null when loading fails, so callers assert on the pointer.
  static std::unique_ptr<MessageFile> Load(const std::string& path) {
    std::unique_ptr<MessageFile> f;
    EXPECT_EQ(LoadMessageFile(path, &f), ERROR_SUCCESS) << path;
    return f;
  }
  static inline fs::path dir_;
};

/// A message of the table below: its source text in the .mc file, the
/// arguments, the flags and what FormatMessage makes of it.
struct EscapeCase {
  std::uint32_t id;
  std::string mc;
  std::vector<FormatArg> args;
  std::uint32_t flags;
  std::string expected;
};

constexpr std::uint32_t kFromModule = FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY;

// An entry with an empty mc reuses the source of the entry before it with the same id, under other
// arguments or flags; only non-empty sources are built into the DLL.
std::vector<EscapeCase> EscapeCases() {
  const std::vector<FormatArg> ten = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  // For id 6, the source "%10|%1|%100" with ten arguments gives "j|a|j0": insert numbers take at
  // most two digits, so %100 is %10 followed by "0". %0 drops the trailing newline. A width of 10
  // wraps with CRLF, and the width mask turns breaks into spaces. Missing arguments stay as
  // literal text.
  return {
      {1, "Plain text.", {}, kFromModule, "Plain text.\n"},
      {2, "Insert %1 and %2, then %3.", {"a", "b", "c"}, kFromModule, "Insert a and b, then c.\n"},
      {2, "", {"a", "b", "c"}, kFromModule | FORMAT_MESSAGE_IGNORE_INSERTS, "Insert %1 and %2, then %3.\n"},
      {3, "Hard%nbreak%ttab%rcr%.dot%!bang%%pct% end%0", {}, kFromModule, "Hard\r\nbreak\ttab\rcr.dot!bang%pct end"},
      {4,
       "[%1!5s!] [%1!-5s!] [%2!d!] [%2!04x!] [%3!.2s!] [%4!c!]",
       {"ab", std::int64_t{255}, "xyz", std::int64_t{65}},
       kFromModule,
       "[   ab] [ab   ] [255] [00ff] [xy] [A]\n"},
      // Text meets numeric conversions: formatted as text, never read as
      // a number.
      {4, "", {"ab", "255", "xyz", "Q"}, kFromModule, "[   ab] [ab   ] [255] [ 255] [xy] [Q]\n"},
      {5, "Missing %1 %2 %3!d! end", {"one"}, kFromModule, "Missing one %2 %3!d! end\n"},
      {6, "%10|%1|%100", ten, kFromModule, "j|a|j0\n"},
      {7, "Width %1!*s!|", {std::int64_t{4}, "x"}, kFromModule, "Width    x|\n"},
      {8, "First line\nsecond line", {}, kFromModule, "First line\nsecond line\n"},
      {8, "", {}, kFromModule | FORMAT_MESSAGE_MAX_WIDTH_MASK, "First line second line "},
      {9, "alpha beta gamma delta", {}, kFromModule | 10, "alpha beta\r\ngamma\r\ndelta "},
      {10, "Gr\xF6\xDF" "e %1", {"x"}, kFromModule, "Größe x\n"},
      {11, "%1!S! and %2!ls! %3!I64d!", {"wide", "long", std::int64_t{-5}}, kFromModule, "wide and long -5\n"},
  };
}

TEST_F(MessageFileTest, EveryEscapeExpandsAsTheMessageSourceSays) {
  std::vector<McMessage> messages;
  for (const EscapeCase& c : EscapeCases())
    if (!c.mc.empty()) messages.push_back({c.id, "English", c.mc});
  // ANSI and Unicode entries must give the same output.
  for (const bool unicode : {true, false}) {
    SCOPED_TRACE(unicode ? "Unicode entries" : "ANSI entries");
    const std::string dll =
        testing::BuildMessageDll(dir_.string(), unicode ? "escapes-u" : "escapes-a", messages, unicode);
    ASSERT_FALSE(dll.empty());
    const auto file = Load(dll);
    ASSERT_TRUE(file);
    for (const EscapeCase& c : EscapeCases()) {
      SCOPED_TRACE(c.id);
      std::string out;
      ASSERT_EQ(FormatMessage(c.flags, file.get(), {}, c.id, 0, c.args, &out), ERROR_SUCCESS);
      EXPECT_EQ(out, c.expected);
    }
  }
}

TEST_F(MessageFileTest, LanguagesAreChosenNeutralThenUserThenUsEnglishThenAny) {
  const std::string dll = testing::BuildMessageDll(dir_.string(), "langs",
                                                   {{1, "English", "en one"},
                                                    {1, "German", "de one"},
                                                    {2, "German", "de two"}});
  const std::string neutralDll =
      testing::BuildMessageDll(dir_.string(), "neutral", {{1, "English", "en one"}, {1, "German", "neutral one"}},
                               true, true);
  ASSERT_FALSE(dll.empty());
  ASSERT_FALSE(neutralDll.empty());
  const auto file = Load(dll);
  const auto neutral = Load(neutralDll);
  ASSERT_TRUE(file && neutral);
  // Languages() lists IDs in ascending order; the neutral build stores German as 0x0000.
  EXPECT_EQ(file->Languages(), (std::vector<std::uint16_t>{0x0407, 0x0409}));
  EXPECT_EQ(neutral->Languages(), (std::vector<std::uint16_t>{0x0000, 0x0409}));
  struct Case {
    const char* lang;
    const MessageFile* file;
    std::uint32_t id;
    std::uint16_t language;
    std::uint32_t error;
    const char* text;
  };
  // A German locale picks German; French and unset fall back to US English; id 2, which exists
  // only in German, still resolves; a neutral entry beats the user's language. An explicit
  // language must match exactly, and the two not-found errors keep apart a missing id from a
  // missing language.
  const Case cases[] = {
      {"de_DE.UTF-8", file.get(), 1, 0, ERROR_SUCCESS, "de one\n"},
      {"fr_FR.UTF-8", file.get(), 1, 0, ERROR_SUCCESS, "en one\n"},
      {nullptr, file.get(), 1, 0, ERROR_SUCCESS, "en one\n"},
      {"fr_FR", file.get(), 2, 0, ERROR_SUCCESS, "de two\n"},
      {"de_DE", neutral.get(), 1, 0, ERROR_SUCCESS, "neutral one\n"},
      {"C", file.get(), 1, 0x0407, ERROR_SUCCESS, "de one\n"},
      {"C", file.get(), 2, 0x0409, ERROR_MR_MID_NOT_FOUND, ""},
      {"C", file.get(), 1, 0x040C, ERROR_RESOURCE_LANG_NOT_FOUND, ""},
      {"C", file.get(), 99, 0, ERROR_MR_MID_NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang ? c.lang : "(unset)") + " id " + std::to_string(c.id));
    ScopedLocale locale(c.lang);
    // The "stale" value checks that the output is cleared when the call fails.
    std::string out = "stale";
    EXPECT_EQ(FormatMessage(kFromModule, c.file, {}, c.id, c.language, {}, &out), c.error);
    EXPECT_EQ(out, c.text);
  }
}

TEST_F(MessageFileTest, DamagedAndForeignFilesAreRefusedWithoutReadingOutside) {
  const std::string dll = testing::BuildMessageDll(dir_.string(), "damaged", {{1, "English", "text %1"}});
  ASSERT_FALSE(dll.empty());
  const std::string bytes = ReadFileBytes(dll);
  std::unique_ptr<MessageFile> f;
  ASSERT_EQ(ParseMessageFile(bytes.data(), bytes.size(), &f), ERROR_SUCCESS);
  // Every cut of the file is refused (or still whole); none reads past it.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    // shrink_to_fit asks for a buffer of exactly n bytes, so that memory checkers can catch any
    // read past the cut.
    std::string cut = bytes.substr(0, n);
    cut.shrink_to_fit();
    const std::uint32_t e = ParseMessageFile(cut.data(), cut.size(), &f);
    if (e != ERROR_SUCCESS) {
      EXPECT_TRUE(e == ERROR_BAD_EXE_FORMAT || e == ERROR_RESOURCE_DATA_NOT_FOUND || e == ERROR_RESOURCE_TYPE_NOT_FOUND)
          << n << ": " << e;
      // A refused parse must leave the output pointer null.
      EXPECT_FALSE(f);
    }
  }
  EXPECT_EQ(ParseMessageFile("MZ", 2, &f), ERROR_BAD_EXE_FORMAT);
  const std::string text = "not a program at all, just some text that is long enough to have a header";
  EXPECT_EQ(ParseMessageFile(text.data(), text.size(), &f), ERROR_BAD_EXE_FORMAT);
  EXPECT_EQ(LoadMessageFile((dir_ / "missing.dll").string(), &f), ERROR_MOD_NOT_FOUND);
  // A directory is reported the same way as a missing file.
  EXPECT_EQ(LoadMessageFile(dir_.string(), &f), ERROR_MOD_NOT_FOUND);
}

TEST(FormatMessageTest, StringSourcesAndMalformedInserts) {
  struct Case {
    const char* source;
    std::vector<FormatArg> args;
    std::uint32_t error;
    const char* expected;
  };
  // Widths and precision count characters, not bytes: ".1s" keeps one two-byte character, and a
  // width of 4 pads a two-byte character with three spaces. An unterminated or unknown format
  // gives an error and empty output, while an unknown escape such as %q gives just its letter.
  const Case cases[] = {
      {"%1!-3d!|%1", {"7"}, ERROR_SUCCESS, "7  |7"},
      {"%1!", {"x"}, ERROR_INVALID_PARAMETER, ""},
      {"%1!q!", {"x"}, ERROR_INVALID_PARAMETER, ""},
      {"%1!5!", {"x"}, ERROR_INVALID_PARAMETER, ""},
      {"trailing %", {}, ERROR_SUCCESS, "trailing %"},
      {"%q%z", {}, ERROR_SUCCESS, "qz"},
      {"%1!.1s!", {"\xC3\xA9t\xC3\xA9"}, ERROR_SUCCESS, "\xC3\xA9"},
      {"%1!4s!|", {"\xC3\xA9"}, ERROR_SUCCESS, "   \xC3\xA9|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    std::string out;
    EXPECT_EQ(FormatMessage(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr, c.source, 0, 0,
                            c.args, &out),
              c.error);
    EXPECT_EQ(out, c.expected);
  }
  std::string out;
  // A module source needs a file, and a call needs a source flag.
  EXPECT_EQ(FormatMessage(FORMAT_MESSAGE_FROM_HMODULE, nullptr, {}, 1, 0, {}, &out), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(FormatMessage(0, nullptr, "x", 1, 0, {}, &out), ERROR_INVALID_PARAMETER);
}

TEST(ExpandEnvironmentStringsTest, KnownVariablesAreReplacedAndTheRestKept) {
  ::setenv("VOZEZ_EXPAND_A", "/opt/a", 1);
  ::setenv("VOZEZ_EXPAND_B", "\xC3\xA9", 1);
  ::unsetenv("VOZEZ_EXPAND_NONE");
  struct Case {
    const char* in;
    const char* out;
  };
  // An unknown name is kept together with its percent signs, but its closing "%" can open the next
  // name. In "%NONE%A%", A is expanded and "%NONE" stays.
  const Case cases[] = {
      {"%VOZEZ_EXPAND_A%/msg.dll", "/opt/a/msg.dll"},
      {"x%VOZEZ_EXPAND_B%y", "x\xC3\xA9y"},
      {"%VOZEZ_EXPAND_NONE%/m.dll", "%VOZEZ_EXPAND_NONE%/m.dll"},
      {"%VOZEZ_EXPAND_NONE%VOZEZ_EXPAND_A%", "%VOZEZ_EXPAND_NONE/opt/a"},
      {"100%", "100%"},
      {"%%", "%%"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out;
    const std::size_t n = ExpandEnvironmentStrings(c.in, &out);
    EXPECT_EQ(out, c.out);
    // For "x%VOZEZ_EXPAND_B%y" the output has 3 UTF-16 units, so n is 4, counting the terminator.
    EXPECT_EQ(n, Utf16Length(out) + 1);
  }
}

}  // namespace
}  // namespace vozez::platform
