/*
 * Converts colours between names, numbers and RGB, and implements a font, a graphic base class, a
 * canvas, a multi-format bitmap, an icon and a picture container. Every settable object reports
 * edits through an onChange_ callback from its Changed method. A TCanvas draws into its bitmap_
 * with clipping, and the bitmap stores pixels as packed rows in one of several formats, matching
 * colours to its palette when the format is indexed. Graphics reach streams and files only as byte
 * vectors, through LoadFromBytes and SaveToBytes, which are BMP-coded for bitmaps. A TPicture owns
 * its own copy of a graphic and passes that graphic's change events on as its own.
 */
#include "host/Graphics.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>

#include "host/BmpCodec.h"
#include "host/Resources.h"
#include "host/Streams.h"

namespace vozez {

// ---------------------------------------------------------------------------
// Colours

namespace {

// Pairs of colour constants and their identifiers, used by kColorIdents for lookups in both
// directions.
constexpr TIdentEntry kColorNames[] = {
    {clBlack, "clBlack"},       {clMaroon, "clMaroon"},     {clGreen, "clGreen"},
    {clNavy, "clNavy"},         {clGray, "clGray"},         {clSilver, "clSilver"},
    {clRed, "clRed"},           {clLime, "clLime"},         {clYellow, "clYellow"},
    {clBlue, "clBlue"},         {clFuchsia, "clFuchsia"},   {clAqua, "clAqua"},
    {clWhite, "clWhite"},       {clActiveCaption, "clActiveCaption"},
    {clWindow, "clWindow"},     {clWindowText, "clWindowText"},
    {clHighlight, "clHighlight"}, {clHighlightText, "clHighlightText"},
    {clBtnFace, "clBtnFace"},   {clNone, "clNone"},         {clDefault, "clDefault"},
};

// RGB values of the system colours 0..30 in the headless model.
constexpr std::array<std::uint32_t, 31> kSystemColors = {
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
    0x000000, 0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xD77800, 0xFFFFFF, 0xF0F0F0,
    0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
    0xE1FFFF, 0x000000, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933, 0xF0F0F0};

[[noreturn]] void InvalidBitmap() { throw EInvalidGraphic("Bitmap image is not valid"); }
[[noreturn]] void BadOperation(const char* what) { throw EInvalidGraphicOperation(what); }

}  // namespace

// Shared by ColorToString, StringToColor and the streamed Color properties, so known colours are
// written as names rather than numbers.
constinit const TIntegerIdents kColorIdents{"TColor", kColorNames};

// When any clSystemColor bit is set, the low byte picks an entry of kSystemColors, and an index of
// 31 or more gives 0. Otherwise the top byte is dropped and the low 24 bits are returned as RGB.
std::uint32_t ColorToRGB(TColor c) {
  if (c & clSystemColor) {
    unsigned index = static_cast<unsigned>(c) & 0xFF;
    return index < kSystemColors.size() ? kSystemColors[index] : 0;
  }
  return static_cast<std::uint32_t>(c) & 0xFFFFFF;
}

// Unnamed values are written as '$' and eight uppercase hex digits, so 0x00FF8000 gives
// "$00FF8000".
String ColorToString(TColor c) {
  if (const char* name = kColorIdents.IntToIdent(c)) return name;
  char buf[16];
  std::snprintf(buf, sizeof buf, "$%08X", static_cast<unsigned>(c));
  return buf;
}

// Identifiers are tried first. Numbers with a leading '+' or a magnitude above 32 bits are
// rejected. A negative value wraps modulo 2^32, so "-1" gives 0xFFFFFFFF.
TColor StringToColor(std::string_view s) {
  if (auto named = kColorIdents.IdentToInt(s)) return static_cast<TColor>(*named);
  TIntegerText t;
  if (!ParseIntegerText(s, t) || (!s.empty() && s[0] == '+') || t.Magnitude > 0xFFFFFFFFull)
    throw EConvertError("'" + String(s) + "' is not a valid colour value");
  const auto v = static_cast<std::uint32_t>(t.Magnitude);
  return static_cast<TColor>(t.Negative ? 0u - v : v);
}

const TEnumInfo kFontStyleInfo{"TFontStyle", {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"}};
const TEnumInfo kPixelFormatInfo{
    "TPixelFormat",
    {"pfDevice", "pf1bit", "pf4bit", "pf8bit", "pf15bit", "pf16bit", "pf24bit", "pf32bit", "pfCustom"}};

// pf15bit and pf16bit both take 16 bits of storage, and pfDevice is stored as 32 bits. pfCustom
// falls out of the switch and yields 0.
int BitsPerPixel(TPixelFormat pf) {
  switch (pf) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pfDevice:
    case pf32bit: return 32;
    case pfCustom: break;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// TFont

const TClassInfo& TFont::StaticClass() {
  using P = TProp<TFont>;
  // Built once, on the first call. Style streams as a set whose default is empty.
  static const TClassInfo info(
      "TFont", &TPersistent::StaticClass(), Constructor<TFont>(), nullptr,
      {P::Int("Color", &TFont::Color, &TFont::SetColor).WithIdents(kColorIdents),
       P::Int("Height", &TFont::Height, &TFont::SetHeight),
       P::Str("Name", &TFont::Name, &TFont::SetName),
       P::Set<TFontStyle>("Style", kFontStyleInfo, &TFont::Style, &TFont::SetStyle, TFontStyles{})},
      {});
  return info;
}

// Each setter returns early on an equal value, so Changed fires only on a real change.
void TFont::SetName(const String& v) {
  if (v == name_) return;
  name_ = v;
  Changed();
}
void TFont::SetHeight(int v) {
  if (v == height_) return;
  height_ = v;
  Changed();
}
// Converts pixel height to points at 96 per inch, ignoring the sign and rounding. A height of -13
// gives (936+48)/96 = 10, and SetSize(10) gives -((960+36)/72) = -13, so the two round-trip.
int TFont::Size() const { return (std::abs(height_) * 72 + 48) / 96; }
void TFont::SetSize(int points) { SetHeight(-((points * 96 + 36) / 72)); }
void TFont::SetColor(TColor v) {
  if (v == color_) return;
  color_ = v;
  Changed();
}
void TFont::SetStyle(TFontStyles v) {
  if (v == style_) return;
  style_ = v;
  Changed();
}
void TFont::Changed() { onChange_(this); }

bool TFont::SameAs(const TFont& o) const {
  return name_ == o.name_ && height_ == o.height_ && color_ == o.color_ && style_ == o.style_;
}

// Copies all four fields and then fires Changed once, not once per field. An equal font fires
// nothing.
void TFont::Assign(const TPersistent* source) {
  if (auto* f = dynamic_cast<const TFont*>(source)) {
    if (SameAs(*f)) return;
    name_ = f->name_;
    height_ = f->height_;
    color_ = f->color_;
    style_ = f->style_;
    Changed();
    return;
  }
  TPersistent::Assign(source);
}

// ---------------------------------------------------------------------------
// TGraphic

VOZEZ_IMPLEMENT_CLASS(TGraphic, TPersistent)

void TGraphic::SetTransparent(bool v) {
  if (v == transparent_) return;
  transparent_ = v;
  Changed();
}

void TGraphic::Changed() { onChange_(this); }

// Reads from the current position to the end. A negative remainder is clamped to 0, so
// LoadFromBytes receives an empty span and the subclass decides what that means.
void TGraphic::LoadFromStream(TStream& stream) {
  const std::int64_t size = stream.Size() - stream.Position();
  std::vector<std::uint8_t> data(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
  if (!data.empty()) stream.ReadBuffer(data.data(), static_cast<std::int64_t>(data.size()));
  LoadFromBytes(data);
}

// An empty encoding writes nothing.
void TGraphic::SaveToStream(TStream& stream) const {
  const std::vector<std::uint8_t> data = SaveToBytes();
  if (!data.empty()) stream.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
}

void TGraphic::LoadFromFile(const String& fileName) {
  // The stream is closed when it leaves scope, including when loading throws.
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

void TGraphic::SaveToFile(const String& fileName) const {
  TFileStream stream(fileName, fmCreate);
  SaveToStream(stream);
}

// ---------------------------------------------------------------------------
// TCanvas

VOZEZ_IMPLEMENT_CLASS(TCanvas, TPersistent)

TColor TCanvas::Pixel(int x, int y) const {
  // bitmap_ is dereferenced without a check, so a canvas needs a bitmap. Outside the bitmap, reads
  // give clNone and writes are ignored, because the bitmap methods themselves do no bounds checks.
  if (x < 0 || y < 0 || x >= bitmap_->Width() || y >= bitmap_->Height()) return clNone;
  return bitmap_->PixelColor(x, y);
}

void TCanvas::SetPixel(int x, int y, TColor c) {
  if (x < 0 || y < 0 || x >= bitmap_->Width() || y >= bitmap_->Height()) return;
  bitmap_->SetPixelColor(x, y, c);
}

// Clips to the bitmap, with Right and Bottom exclusive. The rect (-5,-5,3,2) on a 10x10 bitmap
// fills x 0..2 and y 0..1. An inverted or empty rect runs no iterations.
void TCanvas::FillRect(const TRect& r) {
  const int x0 = std::max(r.Left, 0), y0 = std::max(r.Top, 0);
  const int x1 = std::min(r.Right, bitmap_->Width()), y1 = std::min(r.Bottom, bitmap_->Height());
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) bitmap_->SetPixelColor(x, y, brushColor_);
}

// ---------------------------------------------------------------------------
// TBitmap

namespace {

// 1-bit gives 2 entries and 4-bit gives 16. 8-bit gives a 6x6x6 cube in steps of 51 plus 40 greys,
// 256 entries in all; the grey formula maps i=0 to 0 and i=39 to 9965/39 = 255. Other formats get
// an empty palette.
std::vector<TColor> DefaultPalette(TPixelFormat pf) {
  std::vector<TColor> p;
  if (pf == pf1bit) {
    p = {clBlack, clWhite};
  } else if (pf == pf4bit) {
    p = {clBlack, clMaroon, clGreen, 0x008080, clNavy, 0x800080, 0x808000, clGray,
         clSilver, clRed, clLime, clYellow, clBlue, clFuchsia, clAqua, clWhite};
  } else if (pf == pf8bit) {
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b) p.push_back((r * 51) | (g * 51) << 8 | (b * 51) << 16);
    for (int i = 0; i < 40; ++i) {
      int v = (i * 255 + 20) / 39;
      p.push_back(v | v << 8 | v << 16);
    }
  }
  return p;
}

// Uses squared RGB distance. The strict '<' means the first of several equally near entries wins,
// and an empty palette yields 0.
int NearestIndex(const std::vector<TColor>& palette, std::uint32_t rgb) {
  int best = 0;
  long bestDist = std::numeric_limits<long>::max();
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const auto c = static_cast<std::uint32_t>(palette[i]);
    const long dr = long(c & 0xFF) - long(rgb & 0xFF);
    const long dg = long((c >> 8) & 0xFF) - long((rgb >> 8) & 0xFF);
    const long db = long((c >> 16) & 0xFF) - long((rgb >> 16) & 0xFF);
    const long d = dr * dr + dg * dg + db * db;
    if (d < bestDist) {
      bestDist = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

// Red goes in the low byte and blue in the third, the same layout ColorToRGB returns.
TColor Rgb(unsigned r, unsigned g, unsigned b) { return static_cast<TColor>(r | g << 8 | b << 16); }

}  // namespace

// TransparentColor is streamed only when it was set explicitly.
const TClassInfo& TBitmap::StaticClass() {
  using P = TProp<TBitmap>;
  static const TClassInfo info(
      "TBitmap", &TGraphic::StaticClass(), Constructor<TBitmap>(), nullptr,
      {P::Int("TransparentColor", &TBitmap::TransparentColor, &TBitmap::SetTransparentColor)
           .WithIdents(kColorIdents)
           .WithStored([](const TObject& o) { return static_cast<const TBitmap&>(o).transparentColorSet_; })},
      {});
  return info;
}

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;

// Validates the size before allocating. If either dimension is 0, both become 0. The byte total is
// checked in 64-bit against kBmpMaxPixelBytes so that the multiplication cannot wrap. Pixels are
// zeroed and the palette is left untouched. Callers fire Changed.
void TBitmap::Reallocate(int w, int h, TPixelFormat pf) {
  if (w < 0 || h < 0 || w > kBmpMaxDimension || h > kBmpMaxDimension) BadOperation("Invalid bitmap size");
  if (w == 0 || h == 0) w = h = 0;
  const std::uint64_t stride = BmpStride(static_cast<std::uint64_t>(w), BitsPerPixel(pf));
  if (stride * static_cast<std::uint64_t>(h) > kBmpMaxPixelBytes) BadOperation("Invalid bitmap size");
  pixels_.assign(static_cast<std::size_t>(stride * static_cast<std::uint64_t>(h)), 0);
  width_ = w;
  height_ = h;
  stride_ = static_cast<int>(stride);
  format_ = pf;
}

// Existing pixels are discarded, not resized, because Reallocate zero-fills.
void TBitmap::SetSize(int w, int h) {
  if (w == width_ && h == height_) return;
  Reallocate(w, h, format_);
  Changed();
}

// Builds the new format in a temporary with the default palette, then copies each pixel through
// its colour value. Indexed targets therefore snap to the nearest palette entry. Swapping in only
// after the copy is complete leaves this bitmap unchanged if Reallocate throws.
void TBitmap::SetPixelFormat(TPixelFormat pf) {
  if (pf == pfCustom) BadOperation("Invalid pixel format");
  if (pf == format_) return;
  TBitmap copy;
  copy.Reallocate(width_, height_, pf);
  copy.palette_ = DefaultPalette(pf);
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) copy.SetPixelColor(x, y, PixelColor(x, y));
  pixels_.swap(copy.pixels_);
  palette_.swap(copy.palette_);
  stride_ = copy.stride_;
  format_ = pf;
  Changed();
}

// The pointer stays valid only until the next Reallocate, Assign, SetPixelFormat or LoadFromBytes,
// because each of these replaces pixels_.
std::uint8_t* TBitmap::ScanLine(int row) {
  if (row < 0 || row >= height_) BadOperation("Scan line index out of range");
  return pixels_.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(stride_);
}
// Reuses the bounds-checked non-const overload. Nothing is written through the cast.
const std::uint8_t* TBitmap::ScanLine(int row) const { return const_cast<TBitmap*>(this)->ScanLine(row); }

// Allowed only for 8 bits or fewer, with up to 2^bpp entries, for example 16 at pf4bit. Entries
// are resolved through ColorToRGB, so system colours are stored as plain RGB. Existing pixel
// indices are not remapped.
void TBitmap::SetPalette(std::vector<TColor> colors) {
  const int bpp = BitsPerPixel(format_);
  if (bpp > 8) BadOperation("Bitmap has no palette");
  if (colors.size() > (std::size_t{1} << bpp)) BadOperation("Too many palette entries");
  for (auto& c : colors) c = static_cast<TColor>(ColorToRGB(c));
  palette_ = std::move(colors);
  Changed();
}

// Does no bounds check; TCanvas clips before calling. In 1-bit rows the most significant bit is
// the leftmost pixel, and at 4 bits even x uses the high nibble. An index past the palette gives
// clBlack.
TColor TBitmap::PixelColor(int x, int y) const {
  const std::uint8_t* p = pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride_);
  auto indexed = [&](unsigned i) { return i < palette_.size() ? palette_[i] : clBlack; };
  switch (format_) {
    case pf1bit: return indexed((p[x >> 3] >> (7 - (x & 7))) & 1);
    case pf4bit: return indexed((x & 1) ? p[x >> 1] & 0x0F : p[x >> 1] >> 4);
    case pf8bit: return indexed(p[x]);
    case pf15bit: {
      // The value is a little-endian 16-bit word with red in bits 10-14. Each 5-bit channel is
      // widened by copying its top bits into the low ones, so 31 becomes 248|7 = 255.
      unsigned v = p[2 * x] | p[2 * x + 1] << 8;
      unsigned r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
      return Rgb(r << 3 | r >> 2, g << 3 | g >> 2, b << 3 | b >> 2);
    }
    case pf16bit: {
      unsigned v = p[2 * x] | p[2 * x + 1] << 8;
      unsigned r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
      return Rgb(r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2);
    }
    // Pixels are stored blue, green, red. In 32-bit pixels the fourth byte is ignored.
    case pf24bit: return Rgb(p[3 * x + 2], p[3 * x + 1], p[3 * x]);
    case pfDevice:
    case pf32bit: return Rgb(p[4 * x + 2], p[4 * x + 1], p[4 * x]);
    case pfCustom: break;
  }
  return clBlack;
}

// Indexed formats store the index of the nearest palette entry, and 15- and 16-bit formats drop
// the low bits of each channel. In 32-bit pixels byte 3 is left as it was.
void TBitmap::SetPixelColor(int x, int y, TColor c) {
  const std::uint32_t rgb = ColorToRGB(c);
  const unsigned r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
  std::uint8_t* p = pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride_);
  switch (format_) {
    case pf1bit: {
      const unsigned bit = 7 - (x & 7);
      // Clears the target bit, then ORs in the low bit of the chosen index.
      p[x >> 3] = static_cast<std::uint8_t>((p[x >> 3] & ~(1u << bit)) | (NearestIndex(palette_, rgb) & 1) << bit);
      break;
    }
    case pf4bit: {
      const unsigned i = NearestIndex(palette_, rgb) & 0x0F;
      p[x >> 1] = static_cast<std::uint8_t>((x & 1) ? (p[x >> 1] & 0xF0) | i : (p[x >> 1] & 0x0F) | i << 4);
      break;
    }
    case pf8bit: p[x] = static_cast<std::uint8_t>(NearestIndex(palette_, rgb)); break;
    case pf15bit: {
      unsigned v = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
      p[2 * x] = v & 0xFF;
      p[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
      break;
    }
    case pf16bit: {
      unsigned v = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
      p[2 * x] = v & 0xFF;
      p[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
      break;
    }
    case pf24bit:
      p[3 * x] = static_cast<std::uint8_t>(b);
      p[3 * x + 1] = static_cast<std::uint8_t>(g);
      p[3 * x + 2] = static_cast<std::uint8_t>(r);
      break;
    case pfDevice:
    case pf32bit:
      p[4 * x] = static_cast<std::uint8_t>(b);
      p[4 * x + 1] = static_cast<std::uint8_t>(g);
      p[4 * x + 2] = static_cast<std::uint8_t>(r);
      break;
    case pfCustom: break;
  }
}

// If no colour was set explicitly, the result is derived: clDefault for an empty bitmap, otherwise
// the pixel at column 0 of the last stored row.
TColor TBitmap::TransparentColor() const {
  if (transparentColorSet_) return transparentColor_;
  if (Empty()) return clDefault;
  return PixelColor(0, height_ - 1);
}

// Setting clDefault clears the explicit flag, so later reads derive the colour again.
void TBitmap::SetTransparentColor(TColor c) {
  transparentColorSet_ = c != clDefault;
  transparentColor_ = c;
  Changed();
}

// A null source empties the bitmap but keeps its format. Otherwise every field is copied.
// Listeners may get two notifications, one from SetTransparent when the flag differs and one from
// the final Changed.
void TBitmap::Assign(const TPersistent* source) {
  if (!source) {
    Reallocate(0, 0, format_);
    palette_.clear();
    Changed();
    return;
  }
  if (auto* b = dynamic_cast<const TBitmap*>(source)) {
    if (b == this) return;
    width_ = b->width_;
    height_ = b->height_;
    stride_ = b->stride_;
    format_ = b->format_;
    pixels_ = b->pixels_;
    palette_ = b->palette_;
    transparentColorSet_ = b->transparentColorSet_;
    transparentColor_ = b->transparentColor_;
    TGraphic::SetTransparent(b->Transparent());
    Changed();
    return;
  }
  TGraphic::Assign(source);
}

// The handle argument is ignored, and the resource is found by name only.
void TBitmap::LoadFromResourceName(std::uintptr_t, const String& name) { LoadFromBytes(FindResource(name)); }

// The palette is widened to uint32 for the encoder. The pf16bit flag tells the encoder whether
// 16-bit pixels are 5-6-5 or 5-5-5.
std::vector<std::uint8_t> TBitmap::SaveToBytes() const {
  const std::vector<std::uint32_t> palette(palette_.begin(), palette_.end());
  return EncodeBmp({width_, height_, BitsPerPixel(format_), format_ == pf16bit, static_cast<std::size_t>(stride_),
                    pixels_, palette});
}

// Decodes fully before touching any field, so a failure throws and leaves the bitmap as it was.
// Bit depths not listed map to pf32bit. Transparent-colour settings are kept.
void TBitmap::LoadFromBytes(std::span<const std::uint8_t> data) {
  TBmpImage image;
  switch (DecodeBmp(data, image)) {
    case TBmpResult::Ok: break;
    case TBmpResult::Invalid: InvalidBitmap();
    case TBmpResult::TooLarge: BadOperation("Invalid bitmap size");
  }
  TPixelFormat pf = pf32bit;
  switch (image.Bits) {
    case 1: pf = pf1bit; break;
    case 4: pf = pf4bit; break;
    case 8: pf = pf8bit; break;
    case 16: pf = image.Rgb565 ? pf16bit : pf15bit; break;
    case 24: pf = pf24bit; break;
    default: break;
  }
  width_ = image.Width;
  height_ = image.Height;
  stride_ = static_cast<int>(image.Stride);
  format_ = pf;
  pixels_.swap(image.Pixels);
  palette_.assign(image.Palette.begin(), image.Palette.end());
  Changed();
}

// ---------------------------------------------------------------------------
// TIcon

const TClassInfo& TIcon::StaticClass() {
  static const TClassInfo info("TIcon", &TGraphic::StaticClass(), Constructor<TIcon>(), nullptr, {}, {});
  return info;
}

void TIcon::SetHandle(HICON h) {
  if (h == handle_) return;
  handle_ = h;
  Changed();
}

// Icons cannot be built from bytes, so loading always throws.
void TIcon::LoadFromBytes(std::span<const std::uint8_t>) { throw EInvalidGraphic("Icon image is not valid"); }

void TIcon::Assign(const TPersistent* source) {
  // Copies the handle value only. A null source clears it.
  if (!source) return SetHandle(0);
  if (auto* i = dynamic_cast<const TIcon*>(source)) return SetHandle(i->handle_);
  TGraphic::Assign(source);
}

// ---------------------------------------------------------------------------
// TPicture

const TClassInfo& TPicture::StaticClass() {
  using P = TProp<TPicture>;
  static const TClassInfo info("TPicture", &TPersistent::StaticClass(), Constructor<TPicture>(), nullptr,
                               {P::Bytes("Data", &TPicture::Data, &TPicture::SetData)}, {});
  return info;
}

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::GraphicChanged(TObject*) { Changed(); }
void TPicture::Changed() { onChange_(this); }

// Stores its own copy, made through the source's class registry and Assign, so the caller keeps
// ownership of g. The copy's edits are passed on through GraphicChanged. Passing the graphic
// already held does nothing, and null clears it.
void TPicture::SetGraphic(const TGraphic* g) {
  if (g == graphic_.get()) return;
  std::unique_ptr<TGraphic> copy;
  if (g) {
    copy.reset(dynamic_cast<TGraphic*>(g->ClassType()->Create(nullptr)));
    if (!copy) throw EInvalidGraphic("Cannot copy a " + g->ClassName());
    copy->Assign(g);
    copy->SetOnChange(TNotifyEvent::Bind<&TPicture::GraphicChanged>(this));
  }
  graphic_ = std::move(copy);
  Changed();
}

// Any non-bitmap graphic is discarded and replaced by an empty bitmap. Changed fires only in that
// case.
TBitmap* TPicture::Bitmap() {
  if (!dynamic_cast<TBitmap*>(graphic_.get())) {
    graphic_ = std::make_unique<TBitmap>();
    graphic_->SetOnChange(TNotifyEvent::Bind<&TPicture::GraphicChanged>(this));
    Changed();
  }
  return static_cast<TBitmap*>(graphic_.get());
}

TIcon* TPicture::Icon() {
  if (!dynamic_cast<TIcon*>(graphic_.get())) {
    graphic_ = std::make_unique<TIcon>();
    graphic_->SetOnChange(TNotifyEvent::Bind<&TPicture::GraphicChanged>(this));
    Changed();
  }
  return static_cast<TIcon*>(graphic_.get());
}

// A picture source is copied through SetGraphic, so the two pictures never share one graphic.
void TPicture::Assign(const TPersistent* source) {
  if (!source) return SetGraphic(nullptr);
  if (auto* p = dynamic_cast<const TPicture*>(source)) return SetGraphic(p->Graphic());
  if (auto* g = dynamic_cast<const TGraphic*>(source)) return SetGraphic(g);
  TPersistent::Assign(source);
}

// Accepts only ".bmp", in any letter case. Loading into a fresh bitmap before replacing graphic_
// keeps the current graphic if loading throws.
void TPicture::LoadFromFile(const String& fileName) {
  const String ext = LowerCase(ExtractFileExt(fileName));
  if (ext != ".bmp") throw EInvalidGraphic("Unknown picture file extension (" + ext + ")");
  auto bmp = std::make_unique<TBitmap>();
  bmp->LoadFromFile(fileName);
  bmp->SetOnChange(TNotifyEvent::Bind<&TPicture::GraphicChanged>(this));
  graphic_ = std::move(bmp);
  Changed();
}

// With no graphic, no file is created.
void TPicture::SaveToFile(const String& fileName) const {
  if (graphic_) graphic_->SaveToFile(fileName);
}

// The layout is one length byte, the class name, then the graphic's bytes, so a bitmap starts with
// 7 and "TBitmap". No graphic, an empty graphic or an icon gives an empty vector.
std::vector<std::uint8_t> TPicture::Data() const {
  if (!graphic_ || graphic_->Empty() || dynamic_cast<TIcon*>(graphic_.get())) return {};
  const String name = graphic_->ClassName();
  std::vector<std::uint8_t> out;
  out.push_back(static_cast<std::uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  auto bytes = graphic_->SaveToBytes();
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// Empty data clears the graphic. Only "TBitmap" is accepted, and it is decoded before graphic_ is
// replaced, so bad data leaves the picture unchanged.
void TPicture::SetData(const std::vector<std::uint8_t>& data) {
  if (data.empty()) return SetGraphic(nullptr);
  const std::size_t n = data[0];
  if (data.size() < 1 + n) throw EInvalidGraphic("Picture data is not valid");
  const String name(data.begin() + 1, data.begin() + 1 + static_cast<std::ptrdiff_t>(n));
  if (name != "TBitmap") throw EInvalidGraphic("Unknown picture format " + name);
  auto bmp = std::make_unique<TBitmap>();
  bmp->LoadFromBytes(std::span<const std::uint8_t>(data).subspan(1 + n));
  bmp->SetOnChange(TNotifyEvent::Bind<&TPicture::GraphicChanged>(this));
  graphic_ = std::move(bmp);
  Changed();
}

}  // namespace vozez
