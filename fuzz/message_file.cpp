// libFuzzer target for the PE message-table reader: the input is a PE
// file. Every message found is formatted with three inserts.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/MessageFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pf = vozez::platform;
  std::unique_ptr<pf::MessageFile> file;
  if (pf::ParseMessageFile(data, size, &file) != 0) return 0;
  const std::vector<pf::FormatArg> args = {"one", std::int64_t{2}, "three"};
  for (std::uint16_t lang : file->Languages())
    for (const auto& [id, text] : file->Messages(lang)) {
      std::string out;
      pf::FormatMessage(pf::FORMAT_MESSAGE_FROM_HMODULE | pf::FORMAT_MESSAGE_ARGUMENT_ARRAY, file.get(), {}, id, 0,
                        args, &out);
      pf::FormatMessage(pf::FORMAT_MESSAGE_FROM_HMODULE | 20, file.get(), {}, id, lang, args, &out);
    }
  return 0;
}
