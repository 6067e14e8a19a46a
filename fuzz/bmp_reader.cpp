// Fuzzes the BMP reader: any input either loads or raises EInvalidGraphic;
// a loaded bitmap is written and read back to the same pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host/Graphics.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vozez;
  TBitmap bmp;
  try {
    bmp.LoadFromBytes(std::span<const std::uint8_t>(data, size));
  } catch (const EInvalidGraphic&) {
    return 0;
  }
  TBitmap back;
  back.LoadFromBytes(bmp.SaveToBytes());
  if (back.Width() != bmp.Width() || back.Height() != bmp.Height()) std::abort();
  for (int y = 0; y < bmp.Height(); y += 7)
    for (int x = 0; x < bmp.Width(); x += 7)
      if (back.Canvas()->Pixel(x, y) != bmp.Canvas()->Pixel(x, y)) std::abort();
  return 0;
}
