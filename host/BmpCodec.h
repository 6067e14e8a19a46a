// BMP files as bytes: the decoder and encoder behind TBitmap.
//
// Pure functions on memory, safe on any thread. The decoder reads the
// Windows 3 information header (40 bytes and the longer versions, whose
// extra fields are skipped) and the OS/2 core header (12 bytes); 1, 4, 8,
// 16, 24 and 32 bits per pixel; no compression, or bit fields for 16 and 32
// bits; rows bottom-up or top-down. Every offset and size is checked
// against the bytes given, so hostile input is refused, never read past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vozez {

/// Largest width or height, and the most pixel bytes, that a decoded image
/// may have; they keep every size computation far inside 64 bits.
inline constexpr int kBmpMaxDimension = 65535;
inline constexpr std::uint64_t kBmpMaxPixelBytes = std::uint64_t{1} << 30;

/// Bytes per row of `width` pixels of `bits` bits, padded to 4 bytes.
std::uint64_t BmpStride(std::uint64_t width, int bits);

/// An image in the layout of a BMP file's rows, top row first.
///   Bits 1, 4, 8: palette indices, most significant bits first.
///   Bits 16: 5-5-5 (Rgb565 false) or 5-6-5 blue in the low bits.
///   Bits 24: blue, green, red. Bits 32: blue, green, red, unused.
struct TBmpImage {
  int Width = 0;
  int Height = 0;
  int Bits = 0;
  bool Rgb565 = false;
  std::size_t Stride = 0;               // BmpStride(Width, Bits)
  std::vector<std::uint8_t> Pixels;     // Height rows of Stride bytes
  std::vector<std::uint32_t> Palette;   // 0x00BBGGRR, for 8 bits or fewer
};

enum class TBmpResult {
  Ok,
  Invalid,   // not a BMP file this decoder reads, or cut short
  TooLarge,  // beyond kBmpMaxDimension or kBmpMaxPixelBytes
};

/// Decodes `data` into `image`. Bit-field layouts other than 5-5-5, 5-6-5
/// and 8-8-8 become 32 bits per pixel. `image` is changed only on Ok.
TBmpResult DecodeBmp(std::span<const std::uint8_t> data, TBmpImage& image);

/// The image as a BMP file: 40-byte information header (with 5-6-5 bit
/// fields for Rgb565), a full palette for 8 bits or fewer (missing entries
/// black), rows bottom-up. `pixels` holds `height` rows of `stride` bytes,
/// top first.
struct TBmpSource {
  int Width = 0;
  int Height = 0;
  int Bits = 0;
  bool Rgb565 = false;
  std::size_t Stride = 0;
  std::span<const std::uint8_t> Pixels;
  std::span<const std::uint32_t> Palette;
};
std::vector<std::uint8_t> EncodeBmp(const TBmpSource& image);

}  // namespace vozez
