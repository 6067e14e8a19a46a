/*
 * Registers the property tables of TPanel and TImage with the class-info system and gives both
 * controls their default bounds. TImage owns a TPicture whose change event calls AdjustSize, which
 * resizes the control to the picture while AutoSize is on. The destructor clears that event so the
 * picture no longer calls back into the image.
 */
#include "host/ExtCtrls.h"

namespace vozez {

const TEnumInfo kPanelBevelInfo{"TPanelBevel", {"bvNone", "bvLowered", "bvRaised", "bvSpace"}};

const TClassInfo& TPanel::StaticClass() {
  using P = TProp<TPanel>;
  // Built once, on the first call; the defaults given here (bvNone inner, bvRaised outer) match
  // the member initialisers of the class.
  static const TClassInfo info(
      "TPanel", &TCustomControl::StaticClass(), Constructor<TPanel>(), nullptr,
      {P::Enum("BevelInner", kPanelBevelInfo, &TPanel::BevelInner, &TPanel::SetBevelInner, bvNone),
       P::Enum("BevelOuter", kPanelBevelInfo, &TPanel::BevelOuter, &TPanel::SetBevelOuter, bvRaised),
       P::Str("Caption", &TPanel::Caption, &TPanel::SetCaption),
       P::Event<TNotifyEvent>("OnClick", &TPanel::OnClick, &TPanel::SetOnClick)},
      {});
  return info;
}

TPanel::TPanel(TComponent* owner) : TCustomControl(owner) { SetBounds(0, 0, 185, 41); }

const TClassInfo& TImage::StaticClass() {
  using P = TProp<TImage>;
  static const TClassInfo info(
      "TImage", &TGraphicControl::StaticClass(), Constructor<TImage>(), nullptr,
      {P::Bool("AutoSize", &TImage::AutoSize, &TImage::SetAutoSize, false),
       P::Bool("Center", &TImage::Center, &TImage::SetCenter, false),
       P::Object("Picture", &TImage::Picture, &TImage::SetPicture),
       P::Bool("Stretch", &TImage::Stretch, &TImage::SetStretch, false),
       P::Bool("Transparent", &TImage::Transparent, &TImage::SetTransparent, false),
       P::Event<TNotifyEvent>("OnClick", &TImage::OnClick, &TImage::SetOnClick)},
      {});
  return info;
}

TImage::TImage(TComponent* owner) : TGraphicControl(owner), picture_(std::make_unique<TPicture>()) {
  SetBounds(0, 0, 105, 105);
  picture_->SetOnChange(TNotifyEvent::Bind<&TImage::PictureChanged>(this));
}

TImage::~TImage() { picture_->SetOnChange(nullptr); }

void TImage::PictureChanged(TObject*) { AdjustSize(); }

void TImage::AdjustSize() {
  // Nothing changes while loading, without AutoSize or for an empty picture; otherwise the
  // position stays and the size becomes the picture's, e.g. a 32x16 picture gives Width 32 and
  // Height 16.
  if (!AutoSize() || IsLoading() || picture_->Empty()) return;
  SetBounds(Left(), Top(), picture_->Width(), picture_->Height());
}

}  // namespace vozez
