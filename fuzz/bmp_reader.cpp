// Fuzzes the BMP codec: any input either decodes into a consistent image or
// is refused; a decoded image is encoded and decoded back to the same image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host/BmpCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vozez;
  TBmpImage image;
  if (DecodeBmp(std::span<const std::uint8_t>(data, size), image) != TBmpResult::Ok) return 0;
  if (image.Width <= 0 || image.Height <= 0 || image.Stride != BmpStride(image.Width, image.Bits) ||
      image.Pixels.size() != image.Stride * static_cast<std::size_t>(image.Height) ||
      (image.Bits <= 8 && image.Palette.size() > (std::size_t{1} << image.Bits)))
    std::abort();
  const std::vector<std::uint8_t> bytes = EncodeBmp(
      {image.Width, image.Height, image.Bits, image.Rgb565, image.Stride, image.Pixels, image.Palette});
  TBmpImage back;
  if (DecodeBmp(bytes, back) != TBmpResult::Ok) std::abort();
  if (back.Width != image.Width || back.Height != image.Height || back.Bits != image.Bits ||
      back.Rgb565 != image.Rgb565 || back.Pixels != image.Pixels)
    std::abort();
  // The encoder writes the whole palette; entries the file lacked are black.
  for (std::size_t i = 0; i < back.Palette.size(); ++i)
    if (back.Palette[i] != (i < image.Palette.size() ? image.Palette[i] : 0)) std::abort();
  return 0;
}
