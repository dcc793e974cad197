#pragma once
// tImage2: a windowless picture control. The picture is drawn at the top-left corner, centred (Center), scaled to
// the control (Stretch; with Proportional keeping its shape, and only ever shrunk unless Stretch is also set);
// AutoSize fits the control to the picture. Transparent sets the picture's colour key (its bottom-left pixel).
// ImageListName names an image list of the form, for the form's own use.
#include <string>

#include "ui/core/Canvas.h"
#include "ui/core/Control.h"
#include "ui/core/SkinProperty.h"
#include "ui/graphics/Bitmap.h"

namespace ui {

class TImage : public Control {
 public:
  explicit TImage(Component* owner);
  static std::vector<SkinProperty> SkinProperties();

  const Bitmap& Picture() const { return picture_; }
  void SetPicture(const Bitmap& picture);
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool v);
  bool Center() const { return center_; }
  void SetCenter(bool v);
  bool Stretch() const { return stretch_; }
  void SetStretch(bool v);
  bool Proportional() const { return proportional_; }
  void SetProportional(bool v);
  bool Transparent() const { return picture_.Transparent; }
  void SetTransparent(bool v);

  // Where the picture goes in the control's coordinates.
  TRect DestRect() const;

 protected:
  void Paint(Canvas& canvas) override;

 private:
  void Fit();

  Bitmap picture_;
  bool autoSize_ = false;
  bool center_ = false;
  bool stretch_ = false;
  bool proportional_ = false;
};

class tImage2 : public TImage {
 public:
  using TImage::TImage;
  static std::vector<SkinProperty> SkinProperties();
  std::string ImageListName;
};

}  // namespace ui
