// Panels and images. Main thread only.
#pragma once

#include <memory>

#include "host/Controls.h"

namespace vozez {

enum TPanelBevel { bvNone, bvLowered, bvRaised, bvSpace };
extern const TEnumInfo kPanelBevelInfo;

/// A panel: a windowed control with a caption and bevels.
class TPanel : public TCustomControl {
  VOZEZ_CLASS(TPanel, TCustomControl)
 public:
  explicit TPanel(TComponent* owner);
  TPanelBevel BevelOuter() const { return bevelOuter_; }
  void SetBevelOuter(TPanelBevel b) { bevelOuter_ = b; }
  TPanelBevel BevelInner() const { return bevelInner_; }
  void SetBevelInner(TPanelBevel b) { bevelInner_ = b; }

 private:
  TPanelBevel bevelOuter_ = bvRaised;
  TPanelBevel bevelInner_ = bvNone;
};

/// An image showing a picture. With AutoSize it takes the picture's size;
/// Center centres the picture; Stretch scales it to the control.
class TImage : public TGraphicControl {
  VOZEZ_CLASS(TImage, TGraphicControl)
 public:
  explicit TImage(TComponent* owner);
  ~TImage() override;
  /// The owned picture (SetPicture copies).
  TPicture* Picture() const { return picture_.get(); }
  void SetPicture(const TPicture* p) { picture_->Assign(p); }
  bool Center() const { return center_; }
  void SetCenter(bool v) { center_ = v; }
  bool Stretch() const { return stretch_; }
  void SetStretch(bool v) { stretch_ = v; }

 protected:
  void AdjustSize() override;

 private:
  void PictureChanged(TObject*);
  std::unique_ptr<TPicture> picture_;
  bool center_ = false;
  bool stretch_ = false;
};

}  // namespace vozez
