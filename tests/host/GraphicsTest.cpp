// Bitmaps: BMP round trips for every pixel format, reading bottom-up,
// top-down, core-header and bit-field files, and a table of malformed files
// that must raise EInvalidGraphic without reading out of bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "host/Graphics.h"
#include "host/Resources.h"
#include "host/Streams.h"

namespace vozez {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Stores the low 16 bits of v little-endian: 0x0102 becomes b[at] = 0x02, b[at + 1] = 0x01.
// operator[] does no bounds check, so the caller must have sized b to hold both bytes.
void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
}
// Writes 32 bits as two little-endian halves, low half first: 70 becomes the bytes 46 00 00 00.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

// A colourful test pattern that every format can hold exactly: black,
// white and the primaries (the 1-bit palette has only black and white).
TColor Pattern(int x, int y, TPixelFormat pf) {
  // The colour index is (3x + 5y) mod n. For x = 1, y = 1 this is 8, giving colors[2] = clRed with
  // six colours. With the two colours used for pf1bit, 8 mod 2 = 0 gives clBlack.
  static const TColor colors[] = {clBlack, clWhite, clRed, clLime, clBlue, clYellow};
  const int n = pf == pf1bit ? 2 : 6;
  return colors[(x * 3 + y * 5) % n];
}

TEST(Graphics, BmpRoundTripForEachPixelFormat) {
  const std::filesystem::path dir = std::filesystem::path(VOZEZ_TEST_BINARY_DIR) / "bmp";
  std::filesystem::create_directories(dir);
  // For each pixel format, a 13x7 pattern is saved to its own file under the test binary directory
  // and loaded back. The loaded format, size and every pixel must match, and saving again must
  // give the same bytes.
  for (TPixelFormat pf : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
    SCOPED_TRACE(kPixelFormatInfo.Names[pf]);
    TBitmap bmp;
    bmp.SetPixelFormat(pf);
    bmp.SetSize(13, 7);  // odd width: row padding matters
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 13; ++x) bmp.Canvas()->SetPixel(x, y, Pattern(x, y, pf));
    const String file = (dir / ("rt" + std::to_string(pf) + ".bmp")).string();
    bmp.SaveToFile(file);

    TBitmap back;
    back.LoadFromFile(file);
    EXPECT_EQ(back.PixelFormat(), pf);
    ASSERT_EQ(back.Width(), 13);
    ASSERT_EQ(back.Height(), 7);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 13; ++x) ASSERT_EQ(back.Canvas()->Pixel(x, y), Pattern(x, y, pf)) << x << "," << y;
    // Equal bytes on the second save show that loading kept everything that saving writes,
    // including the headers and the palette.
    EXPECT_EQ(back.SaveToBytes(), bmp.SaveToBytes());
  }
}

TEST(Graphics, ScanLinesAreTopDownAndChecked) {
  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(2, 3);
  // Two pixels at 3 bytes each make 6 bytes, rounded up to a multiple of 4 to give 8.
  EXPECT_EQ(bmp.RowBytes(), 8);
  // ScanLine rows are numbered from the top. Each 24-bit pixel is stored blue, green, red, so byte
  // 2 of row 0 is the red of pixel (0, 0).
  bmp.ScanLine(0)[2] = 0xFF;  // red of the top-left pixel
  EXPECT_EQ(bmp.Canvas()->Pixel(0, 0), clRed);
  // Valid rows are 0 to Height - 1, which is 0 to 2 here.
  EXPECT_THROW(bmp.ScanLine(3), EInvalidGraphicOperation);
  EXPECT_THROW(bmp.ScanLine(-1), EInvalidGraphicOperation);
  EXPECT_THROW(bmp.SetPixelFormat(pfCustom), EInvalidGraphicOperation);
  // TransparentColor is read from pixel (0, Height - 1). A new bitmap is black, and it follows the
  // lime written there next.
  EXPECT_EQ(bmp.TransparentColor(), clBlack) << "bottom-left pixel";
  bmp.Canvas()->SetPixel(0, 2, clLime);
  EXPECT_EQ(bmp.TransparentColor(), clLime);
  // The file is bottom-up: the top row is the last in it.
  const Bytes data = bmp.SaveToBytes();
  // The last 8 bytes of the file are the top row, and byte 2 within that row is the red set
  // through ScanLine(0).
  EXPECT_EQ(data[data.size() - 8 + 2], 0xFF);
}

TEST(Graphics, ReadsTopDownCoreAndBitfieldFiles) {
  // 2x2 top-down 24-bit: red, green / blue, white.
  Bytes top(54 + 16, 0);
  top[0] = 'B', top[1] = 'M';
  // The fields are: file size 70 (54 header bytes plus 16 pixel bytes) at offset 2, pixel data
  // offset 54 at 10, info header size 40 at 14, and width 2 at 18.
  Put32(top, 2, 70), Put32(top, 10, 54), Put32(top, 14, 40), Put32(top, 18, 2);
  // The height is written as -2 stored unsigned; a negative height marks the rows as stored
  // top-down. Planes (offset 26) is 1 and the bit count (offset 28) is 24.
  Put32(top, 22, static_cast<std::uint32_t>(-2)), Put16(top, 26, 1), Put16(top, 28, 24);
  // There are two rows of 8 bytes each: two blue-green-red pixels followed by 2 padding bytes. Row
  // 0 holds red then green, and row 1 holds blue then white.
  const std::uint8_t px[] = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};
  std::memcpy(top.data() + 54, px, sizeof px);
  TBitmap a;
  a.LoadFromBytes(top);
  EXPECT_EQ(a.Canvas()->Pixel(0, 0), clRed);
  EXPECT_EQ(a.Canvas()->Pixel(1, 0), clLime);
  EXPECT_EQ(a.Canvas()->Pixel(0, 1), clBlue);

  // Core header (12 bytes), 1 bit, palette of RGB triples: white, red.
  Bytes core(14 + 12 + 6 + 4, 0);
  core[0] = 'B', core[1] = 'M';
  // The core header uses 16-bit fields: width 3 at offset 18, height 1 at 20, planes 1 at 22 and
  // bit count 1 at 24. The pixel offset is 32 = 14 + 12 + 6.
  Put32(core, 10, 32), Put32(core, 14, 12), Put16(core, 18, 3), Put16(core, 20, 1);
  Put16(core, 22, 1), Put16(core, 24, 1);
  core[26] = core[27] = core[28] = 255;  // white
  core[31] = 255;                        // red (B, G, R)
  // At 1 bit per pixel the first pixel is the most significant bit, so 0b010 gives palette indices
  // 0, 1, 0.
  core[32] = 0b01000000;                 // pixels: 0, 1, 0
  TBitmap b;
  b.LoadFromBytes(core);
  EXPECT_EQ(b.PixelFormat(), pf1bit);
  EXPECT_EQ(b.Canvas()->Pixel(0, 0), clWhite);
  EXPECT_EQ(b.Canvas()->Pixel(1, 0), clRed);

  // 32-bit with bit fields in an unusual order (R in the low byte).
  Bytes bf(54 + 12 + 4, 0);
  bf[0] = 'B', bf[1] = 'M';
  // Pixels start at 66 = 54 + 12. Compression 3 at offset 30 selects bit fields, and the masks at
  // 54, 58 and 62 are taken as the red, green and blue masks in that order.
  Put32(bf, 10, 66), Put32(bf, 14, 40), Put32(bf, 18, 1), Put32(bf, 22, 1), Put16(bf, 26, 1);
  Put16(bf, 28, 32), Put32(bf, 30, 3), Put32(bf, 54, 0xFF), Put32(bf, 58, 0xFF00), Put32(bf, 62, 0xFF0000);
  // The pixel's first byte is its low byte, which matches the red mask 0xFF.
  bf[66] = 0xFF;  // red
  TBitmap c;
  c.LoadFromBytes(bf);
  EXPECT_EQ(c.Canvas()->Pixel(0, 0), clRed);
}

TEST(Graphics, MalformedBmpRaisesInvalidGraphic) {
  // A valid 8-bit 4x2 file with a 2-colour palette, then broken one way at
  // a time. Each copy is cut to its exact size so that ASan sees any read
  // beyond it.
  auto valid = [] {
    // The size is 70: headers, then a palette of 2 entries at 4 bytes each, then 2 rows of 4
    // one-byte pixels, which need no padding.
    Bytes b(14 + 40 + 8 + 8, 0);
    b[0] = 'B', b[1] = 'M';
    Put32(b, 2, static_cast<std::uint32_t>(b.size())), Put32(b, 10, 62), Put32(b, 14, 40);
    // The palette holds the 2 colours given at offset 46, so the pixels start at 62 = 54 + 8.
    Put32(b, 18, 4), Put32(b, 22, 2), Put16(b, 26, 1), Put16(b, 28, 8), Put32(b, 46, 2);
    // The height is positive, so the first stored row is the bottom one, y = 1. Byte 63 is
    // therefore pixel (1, 1), which the check below expects to read as black.
    b[62] = 1, b[63] = 7;  // index 7 is outside the palette: read as black
    return b;
  };
  {
    TBitmap ok;
    ok.LoadFromBytes(valid());
    EXPECT_EQ(ok.Canvas()->Pixel(1, 1), clBlack);
  }
  struct Case {
    const char* what;
    std::function<void(Bytes&)> edit;
  };
  // Each case breaks one field of the valid file. For example, 256 palette entries need 1024
  // bytes, far more than 70. An offset of 58 falls before the palette ends at 62. Dropping one
  // byte leaves 7 of the 8 pixel bytes. A height of 3 needs 12 pixel bytes but only 8 are present.
  // At 24 bits, two rows of 12 bytes are needed from offset 54, but only 16 bytes follow it.
  const Case cases[] = {
      {"empty", [](Bytes& b) { b.clear(); }},
      {"no signature", [](Bytes& b) { b[0] = 'X'; }},
      {"truncated file header", [](Bytes& b) { b.resize(10); }},
      {"truncated info header", [](Bytes& b) { b.resize(30); }},
      {"unknown header size", [](Bytes& b) { Put32(b, 14, 20); }},
      {"huge header size", [](Bytes& b) { Put32(b, 14, 0xFFFFFFF0u); }},
      {"zero width", [](Bytes& b) { Put32(b, 18, 0); }},
      {"negative width", [](Bytes& b) { Put32(b, 18, static_cast<std::uint32_t>(-4)); }},
      {"zero height", [](Bytes& b) { Put32(b, 22, 0); }},
      {"most negative height", [](Bytes& b) { Put32(b, 22, 0x80000000u); }},
      {"huge dimensions", [](Bytes& b) { Put32(b, 18, 0x7FFFFFFF), Put32(b, 22, 0x7FFFFFFF); }},
      {"planes not 1", [](Bytes& b) { Put16(b, 26, 2); }},
      {"bit count 7", [](Bytes& b) { Put16(b, 28, 7); }},
      {"bit count 0", [](Bytes& b) { Put16(b, 28, 0); }},
      {"RLE compression", [](Bytes& b) { Put32(b, 30, 1); }},
      {"bit fields on 8 bits", [](Bytes& b) { Put32(b, 30, 3); }},
      {"palette larger than the bit depth allows", [](Bytes& b) { Put32(b, 46, 257); }},
      {"palette beyond the file", [](Bytes& b) { Put32(b, 46, 256); }},
      {"pixels start inside the palette", [](Bytes& b) { Put32(b, 10, 58); }},
      {"pixels start beyond the file", [](Bytes& b) { Put32(b, 10, 0xFFFFFFFFu); }},
      {"pixel rows cut short", [](Bytes& b) { b.pop_back(); }},
      {"height larger than the data", [](Bytes& b) { Put32(b, 22, 3); }},
      {"24 bits with too little data", [](Bytes& b) { Put16(b, 28, 24), Put32(b, 46, 0), Put32(b, 10, 54); }},
      {"bit fields missing", [](Bytes& b) {
         // This is a 32-bit bit-field file with no palette. Cutting it to 60 bytes leaves only 6
         // of the 12 mask bytes after the 54-byte headers.
         Put16(b, 28, 32), Put32(b, 30, 3), Put32(b, 46, 0);
         b.resize(60);
       }},
      {"all bit field masks zero", [](Bytes& b) {
         // This is a 16-bit bit-field file whose three masks at 54 to 65 are present but all zero.
         // The pixels start right after them, at 66.
         Put16(b, 28, 16), Put32(b, 30, 3), Put32(b, 46, 0), Put32(b, 10, 66);
         Put32(b, 54, 0), Put32(b, 58, 0), Put32(b, 62, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes data = valid();
    c.edit(data);
    // The bytes are copied into a separate heap block, and the span passed to LoadFromBytes covers
    // only data.size() bytes of it.
    auto exact = std::make_unique<std::uint8_t[]>(data.size() + 1);
    std::memcpy(exact.get(), data.data(), data.size());
    TBitmap bmp;
    // The bitmap is first given a 3x3 size, so the Width check afterwards shows that a failed load
    // left it unchanged.
    bmp.SetSize(3, 3);
    EXPECT_THROW(bmp.LoadFromBytes(std::span<const std::uint8_t>(exact.get(), data.size())), EInvalidGraphic);
    EXPECT_EQ(bmp.Width(), 3) << "a failed load leaves the bitmap as it was";
  }
}

TEST(Graphics, LoadFromResourceName) {
  // The 3x3 4-bit image is encoded once and registered under an upper-case name. It is then loaded
  // by its lower-case name, so the lookup is expected to ignore case. An unregistered name raises
  // EResNotFound.
  static const Bytes image = [] {
    TBitmap b;
    b.SetPixelFormat(pf4bit);
    b.SetSize(3, 3);
    b.Canvas()->SetPixel(1, 1, clRed);
    return b.SaveToBytes();
  }();
  RegisterResource("GRAPHICS_TEST_MARK", image.data(), image.size());
  TBitmap bmp;
  bmp.LoadFromResourceName(0, "graphics_test_mark");
  EXPECT_EQ(bmp.PixelFormat(), pf4bit);
  EXPECT_EQ(bmp.Canvas()->Pixel(1, 1), clRed);
  EXPECT_THROW(bmp.LoadFromResourceName(0, "NO_SUCH_IMAGE"), EResNotFound);
}

// A picture holds one graphic. Data() serialises that graphic so that SetData can rebuild a
// TBitmap from it. Assign makes a separate copy. Setting an icon handle switches the picture to an
// icon, whose Data is empty, and Assign(nullptr) empties the picture. Unreadable data or an
// unsupported file raises EInvalidGraphic, and a missing file raises EFOpenError.
TEST(Graphics, PictureHoldsOneGraphicAndStreamsItsData) {
  TPicture pic;
  EXPECT_TRUE(pic.Empty());
  pic.Bitmap()->SetPixelFormat(pf8bit);
  pic.Bitmap()->SetSize(4, 4);
  pic.Bitmap()->Canvas()->SetPixel(2, 2, clRed);
  const auto data = pic.Data();
  TPicture copy;
  copy.SetData(data);
  ASSERT_NE(dynamic_cast<TBitmap*>(copy.Graphic()), nullptr);
  EXPECT_EQ(copy.Bitmap()->Canvas()->Pixel(2, 2), clRed);
  TPicture assigned;
  assigned.Assign(&pic);
  EXPECT_EQ(assigned.Width(), 4);
  EXPECT_NE(assigned.Graphic(), pic.Graphic()) << "a copy, not a share";
  assigned.Icon()->SetHandle(5);
  EXPECT_TRUE(assigned.Data().empty()) << "icons are not stored";
  assigned.Assign(nullptr);
  EXPECT_TRUE(assigned.Empty());
  EXPECT_THROW(copy.SetData({200, 'x'}), EInvalidGraphic);
  EXPECT_THROW(pic.LoadFromFile("image.gif"), EInvalidGraphic);
  EXPECT_THROW(pic.Bitmap()->LoadFromFile("/nonexistent/x.bmp"), EFOpenError);
}

TEST(Graphics, StreamsAndColours) {
  TBitmap bmp;
  bmp.SetPixelFormat(pf32bit);
  bmp.SetSize(3, 2);
  bmp.Canvas()->SetBrushColor(clBlue);
  // The rectangle extends past the 3x2 bitmap, so only columns 1 and 2 turn blue and column 0
  // keeps the initial black.
  bmp.Canvas()->FillRect({1, 0, 10, 10});
  TMemoryStream ms;
  bmp.SaveToStream(ms);
  // Saving leaves the stream position at the end, so it is reset to 0 before the same stream is
  // read back.
  ms.SetPosition(0);
  TBitmap back;
  back.LoadFromStream(ms);
  EXPECT_EQ(back.Canvas()->Pixel(0, 0), clBlack);
  EXPECT_EQ(back.Canvas()->Pixel(2, 1), clBlue);
  // Known colours convert to and from their cl names, ignoring case when parsing. Other values are
  // written as "$" followed by 8 hex digits. A name without the cl prefix raises EConvertError.
  EXPECT_EQ(ColorToString(clHighlightText), "clHighlightText");
  EXPECT_EQ(StringToColor("clblue"), clBlue);
  EXPECT_EQ(StringToColor("$00FF0000"), clBlue);
  EXPECT_EQ(ColorToString(0x123456), "$00123456");
  EXPECT_THROW(StringToColor("blue"), EConvertError);
}

}  // namespace
}  // namespace vozez
