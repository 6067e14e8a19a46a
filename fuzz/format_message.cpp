// libFuzzer target for FormatMessage and %VAR% expansion: the first byte
// chooses the flags' width, the rest is the message text followed by
// NUL-separated inserts (every second one passed as a number).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/MessageFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pf = vozez::platform;
  if (size == 0) return 0;
  const std::uint32_t width = data[0];
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nul = rest.find('\0', start);
    parts.push_back(rest.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
    if (nul == std::string::npos) break;
    start = nul + 1;
  }
  std::vector<pf::FormatArg> args;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (i % 2 == 0)
      args.emplace_back(static_cast<std::int64_t>(std::strtoll(parts[i].c_str(), nullptr, 10)));
    else
      args.emplace_back(parts[i]);
  }
  std::string out;
  pf::FormatMessage(pf::FORMAT_MESSAGE_FROM_STRING | pf::FORMAT_MESSAGE_ARGUMENT_ARRAY | width, nullptr, parts[0], 0,
                    0, args, &out);
  pf::FormatMessage(pf::FORMAT_MESSAGE_FROM_STRING | pf::FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, parts[0], 0, 0, {},
                    &out);
  pf::ExpandEnvironmentStrings(parts[0], &out);
  return 0;
}
