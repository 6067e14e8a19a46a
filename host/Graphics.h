// Colours, fonts and images: TColor, TFont, the graphic classes TBitmap and
// TIcon, the TPicture container and a small TCanvas.
//
// Bitmaps read and write the Windows BMP format. Everything here is main
// thread only unless a function says otherwise; a TBitmap that no other
// thread touches may be used on any one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "host/Classes.h"
#include "host/Messages.h"

namespace vozez {

class TStream;

/// A colour: 0x00BBGGRR for an RGB colour, 0x80000000 | index for a system
/// colour, or one of clNone / clDefault.
using TColor = std::int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clSystemColor = static_cast<TColor>(0x80000000u);
constexpr TColor clActiveCaption = clSystemColor | 2;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

/// The names of the colours above, for form files and ColorToString.
extern const TIntegerIdents kColorIdents;

/// The RGB value of `c` (0x00BBGGRR); system colours are resolved with the
/// fixed headless palette.
std::uint32_t ColorToRGB(TColor c);
/// "clBlue" for named colours, otherwise "$00BBGGRR".
String ColorToString(TColor c);
/// Parses a colour name or an integer ("$FF0000", "16711680"); raises
/// EConvertError.
TColor StringToColor(std::string_view s);

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;
extern const TEnumInfo kFontStyleInfo;

/// Pixel formats. pfDevice is stored as 32 bits per pixel; pfCustom cannot
/// be set.
enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
extern const TEnumInfo kPixelFormatInfo;
/// Bits per pixel of the storage of `pf` (pfDevice: 32; pfCustom: 0).
int BitsPerPixel(TPixelFormat pf);

/// A font: name, height in pixels (negative: character height without the
/// internal leading, as stored in form files), colour and style.
class TFont : public TPersistent {
  VOZEZ_CLASS(TFont, TPersistent)
 public:
  TFont() = default;
  const String& Name() const { return name_; }
  void SetName(const String& v);
  int Height() const { return height_; }
  void SetHeight(int v);
  /// Size in points at 96 pixels per inch, derived from Height.
  int Size() const;
  void SetSize(int points);
  TColor Color() const { return color_; }
  void SetColor(TColor v);
  TFontStyles Style() const { return style_; }
  void SetStyle(TFontStyles v);
  /// Raised after any change.
  TNotifyEvent OnChange() const { return onChange_; }
  void SetOnChange(TNotifyEvent e) { onChange_ = e; }
  void Assign(const TPersistent* source) override;
  bool SameAs(const TFont& other) const;

 private:
  void Changed();
  String name_ = "Tahoma";
  int height_ = -11;
  TColor color_ = clWindowText;
  TFontStyles style_;
  TNotifyEvent onChange_;
};

/// An image of some kind. Width and Height are 0 for an empty graphic.
class TGraphic : public TPersistent {
  VOZEZ_CLASS(TGraphic, TPersistent)
 public:
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual bool Empty() const = 0;
  bool Transparent() const { return transparent_; }
  virtual void SetTransparent(bool v);
  /// Reads the file format of this class; raises EFOpenError when the file
  /// cannot be opened and EInvalidGraphic when its content is not valid.
  void LoadFromFile(const String& fileName);
  /// Writes the file format of this class; raises EFCreateError.
  void SaveToFile(const String& fileName) const;
  /// Reads the image from the stream's position to its end.
  void LoadFromStream(TStream& stream);
  /// Writes the image at the stream's position; raises EWriteError.
  void SaveToStream(TStream& stream) const;
  /// The image in the file format of this class.
  virtual std::vector<std::uint8_t> SaveToBytes() const = 0;
  virtual void LoadFromBytes(std::span<const std::uint8_t> data) = 0;
  TNotifyEvent OnChange() const { return onChange_; }
  void SetOnChange(TNotifyEvent e) { onChange_ = e; }

 protected:
  void Changed();

 private:
  bool transparent_ = false;
  TNotifyEvent onChange_;
};

class TBitmap;

/// Drawing on a bitmap: pixels and filled rectangles with the brush colour.
class TCanvas : public TPersistent {
  VOZEZ_CLASS(TCanvas, TPersistent)
 public:
  explicit TCanvas(TBitmap* bitmap) : bitmap_(bitmap) {}
  /// The colour of a pixel; clNone outside the bitmap.
  TColor Pixel(int x, int y) const;
  /// Sets a pixel (indexed formats: the nearest palette entry); outside the
  /// bitmap nothing happens.
  void SetPixel(int x, int y, TColor c);
  TColor BrushColor() const { return brushColor_; }
  void SetBrushColor(TColor c) { brushColor_ = c; }
  /// Fills `r`, clipped to the bitmap, with the brush colour.
  void FillRect(const TRect& r);

 private:
  TBitmap* bitmap_;
  TColor brushColor_ = clWhite;
};

/// A device-independent bitmap held in memory: rows top-down, each row
/// padded to 4 bytes. Pixel layout by format: indexed (1, 4, 8 bits, most
/// significant bits first) with a palette of RGB quads (B, G, R, 0); 15 bits
/// 0RRRRRGG GGGBBBBB and 16 bits RRRRRGGG GGGBBBBB little-endian; 24 bits
/// B, G, R; 32 bits (and pfDevice) B, G, R, A.
class TBitmap : public TGraphic {
  VOZEZ_CLASS(TBitmap, TGraphic)
 public:
  TBitmap();
  ~TBitmap() override;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  bool Empty() const override { return width_ == 0 || height_ == 0; }
  /// Resizes; the pixels become zero. Raises EInvalidGraphicOperation for
  /// negative or too large sizes.
  void SetSize(int w, int h);
  void SetWidth(int w) { SetSize(w, height_); }
  void SetHeight(int h) { SetSize(width_, h); }
  TPixelFormat PixelFormat() const { return format_; }
  /// Converts the pixels to the new format (indexed formats get a default
  /// palette: black and white, the 16 standard colours, or a 6x6x6 cube with
  /// greys). Raises EInvalidGraphicOperation for pfCustom.
  void SetPixelFormat(TPixelFormat pf);
  /// The bytes of row `row` (0 = top). Raises EInvalidGraphicOperation
  /// ("Scan line index out of range") outside 0..Height-1.
  std::uint8_t* ScanLine(int row);
  const std::uint8_t* ScanLine(int row) const;
  /// Bytes per row including padding.
  int RowBytes() const { return stride_; }
  /// Palette of an indexed bitmap as 0x00BBGGRR colours.
  const std::vector<TColor>& Palette() const { return palette_; }
  /// Replaces the palette (at most 2^bits entries); raises
  /// EInvalidGraphicOperation for a non-indexed format or too many entries.
  void SetPalette(std::vector<TColor> colors);

  /// The colour treated as transparent: the bottom-left pixel unless set.
  TColor TransparentColor() const;
  void SetTransparentColor(TColor c);

  TCanvas* Canvas() { return &canvas_; }

  /// Windows BMP: 1, 4 and 8 bits are written with their palette, 15 and 16
  /// bits as 16-bit pixels (16 with bit fields 5-6-5), 24 and 32 bits as
  /// they are.
  std::vector<std::uint8_t> SaveToBytes() const override;
  /// Reads a Windows BMP (core, info, V4 and V5 headers; 1, 4, 8, 16, 24 and
  /// 32 bits; bottom-up or top-down; uncompressed or bit fields). A file
  /// that is malformed in any way raises EInvalidGraphic and leaves the
  /// bitmap unchanged.
  void LoadFromBytes(std::span<const std::uint8_t> data) override;
  void Assign(const TPersistent* source) override;
  /// Reads the embedded resource `name` (host/Resources.h), a BMP file.
  /// `instance` names the module and is ignored: resources are
  /// process-wide. Raises EResNotFound or EInvalidGraphic.
  void LoadFromResourceName(std::uintptr_t instance, const String& name);

  /// The colour of pixel (x, y) (indexed: its palette entry); no bounds
  /// check beyond an assertion by the caller: use TCanvas for clipped access.
  TColor PixelColor(int x, int y) const;
  void SetPixelColor(int x, int y, TColor c);

 private:
  void Reallocate(int w, int h, TPixelFormat pf);
  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  TPixelFormat format_ = pfDevice;
  std::vector<std::uint8_t> pixels_;
  std::vector<TColor> palette_;
  bool transparentColorSet_ = false;
  TColor transparentColor_ = clDefault;
  TCanvas canvas_{this};
};

/// Stock icon resource ids.
constexpr int IDI_APPLICATION = 32512;
constexpr int IDI_HAND = 32513;
constexpr int IDI_ERROR = IDI_HAND;
constexpr int IDI_QUESTION = 32514;
constexpr int IDI_EXCLAMATION = 32515;
constexpr int IDI_ASTERISK = 32516;

/// An icon handle: 0 for none.
using HICON = std::uintptr_t;

/// An icon: an image known by a handle of the UI backend, 32 by 32 pixels.
/// Icons are not stored in files by this framework: SaveToBytes gives no
/// bytes and LoadFromBytes raises EInvalidGraphic.
class TIcon : public TGraphic {
  VOZEZ_CLASS(TIcon, TGraphic)
 public:
  TIcon() = default;
  HICON Handle() const { return handle_; }
  void SetHandle(HICON h);
  int Width() const override { return handle_ ? 32 : 0; }
  int Height() const override { return handle_ ? 32 : 0; }
  bool Empty() const override { return handle_ == 0; }
  std::vector<std::uint8_t> SaveToBytes() const override { return {}; }
  void LoadFromBytes(std::span<const std::uint8_t> data) override;
  void Assign(const TPersistent* source) override;

 private:
  HICON handle_ = 0;
};

/// Holds one graphic of any class, or nothing. Bitmap() and Icon() replace
/// a graphic of another class by an empty one of theirs.
class TPicture : public TPersistent {
  VOZEZ_CLASS(TPicture, TPersistent)
 public:
  TPicture();
  ~TPicture() override;
  TGraphic* Graphic() const { return graphic_.get(); }
  /// Copies `g` (null empties the picture).
  void SetGraphic(const TGraphic* g);
  TBitmap* Bitmap();
  TIcon* Icon();
  int Width() const { return graphic_ ? graphic_->Width() : 0; }
  int Height() const { return graphic_ ? graphic_->Height() : 0; }
  bool Empty() const { return !graphic_ || graphic_->Empty(); }
  /// Accepts a TPicture, a TGraphic or null (empties).
  void Assign(const TPersistent* source) override;
  /// By extension: ".bmp" reads a bitmap; others raise EInvalidGraphic
  /// ("Unknown picture file extension (.x)").
  void LoadFromFile(const String& fileName);
  void SaveToFile(const String& fileName) const;
  TNotifyEvent OnChange() const { return onChange_; }
  void SetOnChange(TNotifyEvent e) { onChange_ = e; }

  /// Streaming form of the picture: the class name's length (one byte), the
  /// class name and the graphic's bytes; empty when there is nothing to
  /// store (no graphic, or an icon).
  std::vector<std::uint8_t> Data() const;
  void SetData(const std::vector<std::uint8_t>& data);

 private:
  void GraphicChanged(TObject*);
  void Changed();
  std::unique_ptr<TGraphic> graphic_;
  TNotifyEvent onChange_;
};

}  // namespace vozez
