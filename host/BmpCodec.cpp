/*
 * Decodes BMP files that use either the Windows information header or the 12-byte OS/2 core header
 * into a TBmpImage, and encodes a TBmpSource back into a BMP with a 40-byte information header.
 * Decode reads the input only through Bytes, whose every read checks bounds and throws Invalid;
 * DecodeBmp catches that and returns TBmpResult::Invalid. Decoded rows are always top-down,
 * palettes are packed as 0x00BBGGRR, and bit-field pixels whose masks are not one of the standard
 * layouts are rescaled into 32-bit BGR. EncodeBmp writes the rows bottom-up and adds 565 masks
 * only for 16-bit 565 images.
 */
#include "host/BmpCodec.h"

#include <algorithm>
#include <cstring>

namespace vozez {

namespace {

// The file header.
constexpr std::uint64_t kFileType = 0;     // "BM"
constexpr std::uint64_t kFileSize = 2;     // u32
constexpr std::uint64_t kFileOffBits = 10; // u32: where the rows begin
constexpr std::uint64_t kFileHeaderSize = 14;
// The information header (Windows 3 and later), after the file header.
constexpr std::uint64_t kInfoSize = 14;         // u32: 40 or more (12: core header)
constexpr std::uint64_t kInfoWidth = 18;        // i32
constexpr std::uint64_t kInfoHeight = 22;       // i32, negative for top-down rows
constexpr std::uint64_t kInfoPlanes = 26;       // u16
constexpr std::uint64_t kInfoBitCount = 28;     // u16
constexpr std::uint64_t kInfoCompression = 30;  // u32
constexpr std::uint64_t kInfoSizeImage = 34;    // u32
constexpr std::uint64_t kInfoXPelsPerMeter = 38;
constexpr std::uint64_t kInfoYPelsPerMeter = 42;
constexpr std::uint64_t kInfoClrUsed = 46;       // u32: palette entries, 0 for all
constexpr std::uint64_t kInfoClrImportant = 50;
constexpr std::uint64_t kInfoMasks = 54;         // three u32 in the version 2+ headers
constexpr std::uint32_t kInfoHeaderBytes = 40;
// Headers of 52 bytes or more hold the three masks at offset 54; a 40-byte header has them right
// after it.
constexpr std::uint32_t kMasksInHeaderFrom = 52; // header sizes that carry the masks
// Larger sizes are refused before any read of the header.
constexpr std::uint32_t kMaxInfoHeaderBytes = 1024;
// The OS/2 core header.
constexpr std::uint32_t kCoreHeaderBytes = 12;
constexpr std::uint64_t kCoreWidth = 18;     // u16
constexpr std::uint64_t kCoreHeight = 20;    // i16
constexpr std::uint64_t kCorePlanes = 22;    // u16
constexpr std::uint64_t kCoreBitCount = 24;  // u16

constexpr std::uint32_t kCompressionNone = 0;
constexpr std::uint32_t kCompressionBitFields = 3;
// 96 dots per inch is about 3780 pixels per metre (96 / 0.0254 = 3779.5).
constexpr std::uint32_t kPixelsPerMeter96Dpi = 3780;

// Red, green and blue masks of the three layouts kept without conversion.
constexpr std::uint32_t kMask555[3] = {0x7C00, 0x03E0, 0x001F};
constexpr std::uint32_t kMask565[3] = {0xF800, 0x07E0, 0x001F};
constexpr std::uint32_t kMask888[3] = {0xFF0000, 0xFF00, 0xFF};

struct Invalid {};

// Little-endian reads, each checked against the whole input.
class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> d) : d_(d) {}
  // Need runs before the index through the comma operator, so a short input throws instead of
  // reading past the end.
  std::uint32_t U8(std::uint64_t at) const { return Need(at, 1), d_[at]; }
  std::uint32_t U16(std::uint64_t at) const { return Need(at, 2), d_[at] | d_[at + 1] << 8; }
  std::uint32_t U32(std::uint64_t at) const {
    Need(at, 4);
    // The top byte is widened to 32 bits before the shift so it never shifts into the sign bit of
    // a promoted int.
    return d_[at] | d_[at + 1] << 8 | d_[at + 2] << 16 | std::uint32_t(d_[at + 3]) << 24;
  }
  std::int32_t I32(std::uint64_t at) const { return static_cast<std::int32_t>(U32(at)); }
  void Need(std::uint64_t at, std::uint64_t n) const {
    // Comparing n with size - at only after at <= size avoids overflow in at + n; at == size with
    // n == 0 passes.
    if (at > d_.size() || n > d_.size() - at) throw Invalid{};
  }
  // Unchecked; callers first cover the range with Need.
  const std::uint8_t* At(std::uint64_t at) const { return d_.data() + at; }

 private:
  std::span<const std::uint8_t> d_;
};

// One colour channel described by a bit mask, scaled to 0..255.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;
  // shift is the lowest set bit and max the mask shifted down: 0x07E0 gives shift 5 and max 63.
  explicit Channel(std::uint32_t m) : mask(m) {
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    max = m >> shift;
  }
  unsigned Get(std::uint32_t v) const {
    if (!mask) return 0;
    // Rounded scaling to 0..255: with max 63, value 63 gives (16065 + 31) / 63 = 255 and value 32
    // gives 8191 / 63 = 130.
    return static_cast<unsigned>((std::uint64_t((v & mask) >> shift) * 255 + max / 2) / max);
  }
};

bool SameMasks(const std::uint32_t (&a)[3], const std::uint32_t (&b)[3]) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

void Put16(std::vector<std::uint8_t>& o, std::uint64_t at, std::uint32_t v) {
  o[at] = static_cast<std::uint8_t>(v);
  o[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::vector<std::uint8_t>& o, std::uint64_t at, std::uint32_t v) {
  Put16(o, at, v & 0xFFFF);
  Put16(o, at + 2, v >> 16);
}

TBmpResult Decode(const Bytes& in, TBmpImage& image) {
  if (in.U8(kFileType) != 'B' || in.U8(kFileType + 1) != 'M') return TBmpResult::Invalid;
  const std::uint64_t offBits = in.U32(kFileOffBits);
  const std::uint64_t infoSize = in.U32(kInfoSize);
  const bool core = infoSize == kCoreHeaderBytes;
  // Exactly 12 bytes is the core header; any other size must lie between 40 and 1024.
  if (!core && (infoSize < kInfoHeaderBytes || infoSize > kMaxInfoHeaderBytes)) return TBmpResult::Invalid;
  // The whole stated header must be present before fields past offset 54 are relied on.
  in.Need(kFileHeaderSize, infoSize);

  std::int64_t w, h;
  std::uint32_t planes, bpp, compression = kCompressionNone, clrUsed = 0;
  if (core) {
    w = in.U16(kCoreWidth);
    // In the core header the height is a signed 16-bit value and the width unsigned.
    h = static_cast<std::int16_t>(in.U16(kCoreHeight));
    planes = in.U16(kCorePlanes);
    bpp = in.U16(kCoreBitCount);
  } else {
    w = in.I32(kInfoWidth);
    h = in.I32(kInfoHeight);
    planes = in.U16(kInfoPlanes);
    bpp = in.U16(kInfoBitCount);
    compression = in.U32(kInfoCompression);
    clrUsed = in.U32(kInfoClrUsed);
  }
  const bool topDown = h < 0;
  // A negative height marks top-down rows; the absolute value is the height.
  if (topDown) h = -h;
  if (w <= 0 || h <= 0 || w > kBmpMaxDimension || h > kBmpMaxDimension || planes != 1) return TBmpResult::Invalid;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return TBmpResult::Invalid;
  const bool bitfields = compression == kCompressionBitFields;
  // Only no compression, or bit fields with 16 or 32 bits per pixel, is accepted.
  if (compression != kCompressionNone && !(bitfields && (bpp == 16 || bpp == 32))) return TBmpResult::Invalid;

  std::uint64_t tableAt = kFileHeaderSize + infoSize;
  std::uint32_t masks[3] = {0, 0, 0};
  // Defaults for files without bit fields: 555 for 16 bits, 888 for 32 bits.
  if (bpp == 16) std::copy(kMask555, kMask555 + 3, masks);
  if (bpp == 32) std::copy(kMask888, kMask888 + 3, masks);
  if (bitfields) {
    const std::uint64_t at = infoSize >= kMasksInHeaderFrom ? kInfoMasks : tableAt;
    for (int i = 0; i < 3; ++i) masks[i] = in.U32(at + 4 * static_cast<std::uint64_t>(i));
    // Masks stored after a 40-byte header push the palette and pixel area 12 bytes on.
    if (infoSize < kMasksInHeaderFrom) tableAt += 12;
    if (!masks[0] && !masks[1] && !masks[2]) return TBmpResult::Invalid;
  }

  std::vector<std::uint32_t> palette;
  if (bpp <= 8) {
    const std::uint64_t maxEntries = 1ull << bpp;
    // A zero count means the full table: 8 bits with clrUsed 0 gives 256 entries, and clrUsed 300
    // is refused.
    const std::uint64_t entries = clrUsed ? clrUsed : maxEntries;
    if (entries > maxEntries) return TBmpResult::Invalid;
    const std::uint64_t entrySize = core ? 3 : 4;  // blue, green, red (, unused)
    in.Need(tableAt, entries * entrySize);
    for (std::uint64_t i = 0; i < entries; ++i) {
      const std::uint64_t at = tableAt + i * entrySize;
      // Stored blue, green, red are packed as 0x00BBGGRR.
      palette.push_back(in.U8(at + 2) | in.U8(at + 1) << 8 | in.U8(at) << 16);
    }
    tableAt += entries * entrySize;
  }
  // The pixel data may not begin inside the headers, masks or palette.
  if (offBits < tableAt) return TBmpResult::Invalid;
  const std::uint64_t fileStride = BmpStride(static_cast<std::uint64_t>(w), static_cast<int>(bpp));
  // Every padded row must be present before any is copied.
  in.Need(offBits, fileStride * static_cast<std::uint64_t>(h));

  // Rows copy byte for byte unless their bit fields need converting to 32 bits.
  int bits = static_cast<int>(bpp);
  bool rgb565 = false;
  bool direct = true;
  if (bpp == 16) {
    rgb565 = SameMasks(masks, kMask565);
    // 16-bit data with unusual masks is widened to 32 bits and converted per pixel.
    if (!rgb565 && !SameMasks(masks, kMask555)) bits = 32, direct = false;
  } else if (bpp == 32) {
    // 32-bit data with masks other than 888 keeps its size but is converted per pixel.
    direct = SameMasks(masks, kMask888);
  }
  const std::uint64_t stride = BmpStride(static_cast<std::uint64_t>(w), bits);
  // Checked on the output size, which can exceed the file's rows when 16 bits become 32.
  if (stride * static_cast<std::uint64_t>(h) > kBmpMaxPixelBytes) return TBmpResult::TooLarge;

  TBmpImage out;
  out.Width = static_cast<int>(w);
  out.Height = static_cast<int>(h);
  out.Bits = bits;
  out.Rgb565 = rgb565;
  out.Stride = static_cast<std::size_t>(stride);
  out.Pixels.assign(static_cast<std::size_t>(stride * static_cast<std::uint64_t>(h)), 0);
  out.Palette = std::move(palette);
  const Channel red(masks[0]), green(masks[1]), blue(masks[2]);
  for (std::int64_t y = 0; y < h; ++y) {
    // Bottom-up files store the last row first, so output row 0 comes from file row h - 1.
    const std::uint64_t fileRow = topDown ? static_cast<std::uint64_t>(y) : static_cast<std::uint64_t>(h - 1 - y);
    const std::uint8_t* src = in.At(offBits + fileRow * fileStride);
    std::uint8_t* dst = out.Pixels.data() + static_cast<std::size_t>(y) * out.Stride;
    if (direct) {
      std::memcpy(dst, src, static_cast<std::size_t>(std::min(fileStride, stride)));
      continue;
    }
    for (std::int64_t x = 0; x < w; ++x) {
      // Little-endian pixel, two or four bytes by the file's depth.
      std::uint32_t v = bpp == 16 ? (src[2 * x] | src[2 * x + 1] << 8)
                                  : (src[4 * x] | src[4 * x + 1] << 8 | src[4 * x + 2] << 16 |
                                     std::uint32_t(src[4 * x + 3]) << 24);
      dst[4 * x] = static_cast<std::uint8_t>(blue.Get(v));
      dst[4 * x + 1] = static_cast<std::uint8_t>(green.Get(v));
      // Output bytes are blue, green, red; the fourth byte stays 0 from the assign above.
      dst[4 * x + 2] = static_cast<std::uint8_t>(red.Get(v));
    }
  }
  // The caller's image is changed only on success.
  image = std::move(out);
  return TBmpResult::Ok;
}

}  // namespace

std::uint64_t BmpStride(std::uint64_t width, int bits) {
  // Rows are padded to whole 32-bit words: width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12 bytes,
  // and width 10 at 1 bit gives 4.
  return ((width * static_cast<unsigned>(bits) + 31) / 32) * 4;
}

TBmpResult DecodeBmp(std::span<const std::uint8_t> data, TBmpImage& image) {
  try {
    return Decode(Bytes(data), image);
  } catch (const Invalid&) {
    return TBmpResult::Invalid;
  }
}

std::vector<std::uint8_t> EncodeBmp(const TBmpSource& image) {
  const int bpp = image.Bits;
  // 555 needs no masks because it is the 16-bit default, so only 565 is written with bit fields.
  const bool bitfields = bpp == 16 && image.Rgb565;
  // Paletted images always get the full 2^bpp entries; entries past image.Palette are written as
  // zero.
  const std::uint32_t paletteEntries = bpp <= 8 ? 1u << bpp : 0;
  const std::uint32_t tableAt = static_cast<std::uint32_t>(kFileHeaderSize) + kInfoHeaderBytes;
  const std::uint32_t headerBytes = tableAt + (bitfields ? 12 : 0) + paletteEntries * 4;
  const std::size_t rowBytes = image.Stride;
  // Rows are copied as the caller stores them, image.Stride bytes each.
  const auto imageBytes = static_cast<std::uint32_t>(rowBytes * static_cast<std::size_t>(image.Height));
  std::vector<std::uint8_t> o(headerBytes, 0);
  o.reserve(headerBytes + imageBytes);
  o[kFileType] = 'B';
  o[kFileType + 1] = 'M';
  Put32(o, kFileSize, headerBytes + imageBytes);
  Put32(o, kFileOffBits, headerBytes);
  Put32(o, kInfoSize, kInfoHeaderBytes);
  Put32(o, kInfoWidth, static_cast<std::uint32_t>(image.Width));
  Put32(o, kInfoHeight, static_cast<std::uint32_t>(image.Height));
  Put16(o, kInfoPlanes, 1);
  Put16(o, kInfoBitCount, static_cast<std::uint32_t>(bpp));
  Put32(o, kInfoCompression, bitfields ? kCompressionBitFields : kCompressionNone);
  Put32(o, kInfoSizeImage, imageBytes);
  Put32(o, kInfoXPelsPerMeter, kPixelsPerMeter96Dpi);
  Put32(o, kInfoYPelsPerMeter, kPixelsPerMeter96Dpi);
  Put32(o, kInfoClrUsed, paletteEntries);
  Put32(o, kInfoClrImportant, 0);
  std::uint64_t at = tableAt;
  if (bitfields)
    for (std::uint32_t m : kMask565) Put32(o, at, m), at += 4;
  for (std::uint32_t i = 0; i < paletteEntries; ++i, at += 4) {
    const std::uint32_t c = i < image.Palette.size() ? image.Palette[i] : 0;
    // Palette values are 0x00BBGGRR, the packing Decode produces.
    o[at] = static_cast<std::uint8_t>(c >> 16);     // blue
    o[at + 1] = static_cast<std::uint8_t>(c >> 8);  // green
    o[at + 2] = static_cast<std::uint8_t>(c);       // red
  }
  // The height is written positive, so rows go out bottom-up, last row first.
  for (int y = image.Height - 1; y >= 0; --y) {
    const auto* row = image.Pixels.data() + static_cast<std::size_t>(y) * rowBytes;
    o.insert(o.end(), row, row + rowBytes);
  }
  return o;
}

}  // namespace vozez
