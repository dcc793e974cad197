#include "ui/standard/Image.h"

namespace ui {

TImage::TImage(Component* owner) : Control(owner, /*graphic=*/true) { SetBounds(0, 0, 105, 105); }

void TImage::SetPicture(const Bitmap& picture) {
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
  if (autoSize_ && !picture_.Empty()) SetBounds(Left(), Top(), picture_.Width(), picture_.Height());
}

TRect TImage::DestRect() const {
  int w = picture_.Width(), h = picture_.Height();
  const int cw = Width(), ch = Height();
  if (stretch_ || (proportional_ && (w > cw || h > ch))) {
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
    x = (cw - w) / 2;
    y = (ch - h) / 2;
  }
  return {x, y, x + w, y + h};
}

void TImage::Paint(Canvas& canvas) {
  if (picture_.Empty()) return;
  const TRect r = DestRect();
  const QImage image = picture_.ForDrawing();
  if (r.Width() == picture_.Width() && r.Height() == picture_.Height()) canvas.Draw(r.Left, r.Top, image);
  else canvas.StretchDraw(r, image);
}

}  // namespace ui
