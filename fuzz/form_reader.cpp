// libFuzzer entry for the form-file reader (see tests/host/StreamingSample.h).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "StreamingSample.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vozez::sample::CheckFormText(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
