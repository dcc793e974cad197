/*
 * Shows a bitmap in a control at its own size, stretched or scaled in proportion, and optionally
 * centred. The setters store a flag and ask for a repaint, while a new picture or auto-size also
 * goes through Fit, which may resize the control. Paint takes the target from DestRect and chooses
 * between a plain and a scaled draw. Both picture classes get their skin properties from one
 * shared list.
 */
#include "ui/standard/Image.h"

namespace ui {

TImage::TImage(Component* owner) : Control(owner, /*graphic=*/true) { SetBounds(0, 0, 105, 105); }

void TImage::SetPicture(const Bitmap& picture) {
  // The old flag is read before the assignment overwrites it. Transparency is therefore kept
  // across pictures, even when it was set before the first one came, until SetTransparent(false)
  // clears it.
  const bool transparent = picture_.Transparent;
  picture_ = picture;
  picture_.Transparent = picture.Transparent || transparent;
  Fit();
  update();
}

void TImage::SetAutoSize(bool v) {
  autoSize_ = v;
  Fit();
}

void TImage::SetCenter(bool v) {
  center_ = v;
  update();
}

void TImage::SetStretch(bool v) {
  stretch_ = v;
  update();
}

void TImage::SetProportional(bool v) {
  proportional_ = v;
  update();
}

void TImage::SetTransparent(bool v) {
  picture_.Transparent = v;
  update();
}

void TImage::Fit() {
  // An empty picture leaves the bounds alone, so the control does not shrink to nothing while it
  // has no picture.
  if (autoSize_ && !picture_.Empty()) SetBounds(Left(), Top(), picture_.Width(), picture_.Height());
}

TRect TImage::DestRect() const {
  int w = picture_.Width(), h = picture_.Height();
  const int cw = Width(), ch = Height();
  // Proportional alone only shrinks a picture that is too large; together with stretch it also
  // enlarges a small one.
  if (stretch_ || (proportional_ && (w > cw || h > ch))) {
    // The size check keeps the divisions below from dividing by zero. The sides are compared by
    // cross-multiplying in 64 bits, which avoids rounding and overflow. A 200 by 100 picture in a
    // 105 by 105 control is limited by its width and becomes 105 by 52; centred, it starts at y
    // 26.
    if (proportional_ && w > 0 && h > 0) {
      // The largest size of the picture's shape that fits.
      if (static_cast<long long>(cw) * h <= static_cast<long long>(ch) * w) {
        h = static_cast<int>(static_cast<long long>(cw) * h / w);
        w = cw;
      } else {
        w = static_cast<int>(static_cast<long long>(ch) * w / h);
        h = ch;
      }
    } else {
      w = cw;
      h = ch;
    }
  }
  int x = 0, y = 0;
  if (center_) {
    // A picture larger than the control gets a negative offset, so it loses about the same on both
    // sides: 200 wide in 105 starts at -47.
    x = (cw - w) / 2;
    y = (ch - h) / 2;
  }
  return {x, y, x + w, y + h};
}

void TImage::Paint(Canvas& canvas) {
  if (picture_.Empty()) return;
  const TRect r = DestRect();
  const QImage image = picture_.ForDrawing();
  // The sizes decide, not the flags, so a stretched picture that already fits exactly is drawn
  // without scaling.
  if (r.Width() == picture_.Width() && r.Height() == picture_.Height()) canvas.Draw(r.Left, r.Top, image);
  else canvas.StretchDraw(r, image);
}

namespace {

// The picture control's skin properties; the second kind also names an image list.
std::vector<SkinProperty> PictureProperties(bool withImageList) {
  using namespace skinprop;
  std::vector<SkinProperty> props{
      Value<TImage, bool>("autoSize", &TImage::AutoSize, &TImage::SetAutoSize, false),
      Value<TImage, bool>("proportional", &TImage::Proportional, &TImage::SetProportional, false),
      Value<TImage, bool>("center", &TImage::Center, &TImage::SetCenter, false),
      Value<TImage, bool>("stretch", &TImage::Stretch, &TImage::SetStretch, false),
      Value<TImage, bool>("transparent", &TImage::Transparent, &TImage::SetTransparent, false),
  };
  if (withImageList) {
    // ImageListName is a plain field, so lambdas stand in for the getter and setter.
    props.push_back(Value<tImage2, std::string>(
        "imgList", [](const tImage2& i) { return i.ImageListName; },
        [](tImage2& i, const std::string& v) { i.ImageListName = v; }, std::string(), SkinWrite::UnlessDefault));
  }
  props.push_back(Value<TImage, std::string>("command", &TImage::Command, &TImage::SetCommand, std::string()));
  // The first "Bitmap" of any name is read, and it is written named after the control.
  SkinProperty picture = Picture<TImage>("picture", &TImage::Picture, &TImage::SetPicture, false);
  // The bitmap that was read goes through SetPicture, so auto-size and the kept transparency apply
  // as they do for a picture set from code.
  picture.read = [](Component& c, SkinIn& in) {
    auto& image = As<TImage>(c);
    in.Picture(nullptr, false, image.Picture(), [target = &image](const Bitmap& b) { target->SetPicture(b); });
  };
  picture.write = [](const Component& c, SkinOut& out) {
    const auto& image = As<TImage>(c);
    // A control named Logo writes its bitmap as picture_Logo.
    out.Picture("picture_" + image.Name(), image.Picture(), false);
  };
  props.push_back(picture);
  props.push_back(CopiedOnly(Reference<TImage, PopupMenuBase>("popupMenu", &TImage::PopupMenu, &TImage::SetPopupMenu)));
  return props;
}

}  // namespace

std::vector<SkinProperty> TImage::SkinProperties() { return PictureProperties(false); }
std::vector<SkinProperty> tImage2::SkinProperties() { return PictureProperties(true); }

}  // namespace ui
