/*
 * Keeps pictures cut to one cell size and paints them by index. Both ways of adding turn their
 * input into an ARGB image with holes and pass it to AddCells, which cuts it into cells; Draw and
 * GetBitmap read those cells back. The cell size has to be set before pictures are added, because
 * a change of size empties the list, and the skin reader at the end keeps to that order.
 */
#include "ui/graphics/ImageList.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>

namespace ui {

void TImageList::SetSize(int width, int height) {
  // At least 1 each way, so that AddCells can divide by width_; a size of 0 or less becomes 1.
  width = std::max(1, width);
  height = std::max(1, height);
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  images_.clear();
}

int TImageList::AddCells(const QImage& argb) {
  if (argb.isNull() || argb.width() == 0 || argb.height() == 0) return -1;
  const int first = Count();
  // Whole cells only: with 16-pixel cells a picture 40 wide gives 40 / 16 = 2 and its last 8
  // columns are dropped, while one 10 wide still gives one cell, transparent on the right.
  const int cells = std::max(1, argb.width() / width_);
  for (int i = 0; i < cells; ++i) {
    QImage cell(width_, height_, QImage::Format_ARGB32);
    cell.fill(Qt::transparent);
    QPainter p(&cell);
    // Source mode copies the alpha value as it is instead of blending it with the cell.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPoint(0, 0), argb, QRect(i * width_, 0, width_, height_));
    // The painter has to let go of the image before it is moved into the list.
    p.end();
    images_.push_back(std::move(cell));
  }
  return first;
}

int TImageList::Add(const Bitmap& image, const Bitmap* mask) {
  if (image.Empty()) return -1;
  QImage argb = image.Image().convertToFormat(QImage::Format_ARGB32);
  // A mask of another size is ignored, and the picture is added as it is.
  if (mask && !mask->Empty() && mask->Width() == image.Width() && mask->Height() == image.Height()) {
    for (int y = 0; y < argb.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(argb.scanLine(y));
      for (int x = 0; x < argb.width(); ++x)
        if (qGray(mask->Image().pixel(x, y)) >= 128) line[x] = 0;
    }
  }
  return AddCells(argb);
}

int TImageList::AddMasked(const Bitmap& image, TColor maskColor) {
  if (image.Empty()) return -1;
  Bitmap keyed = image;
  // The colour key is set on a copy, so the caller's picture keeps its own settings.
  keyed.Transparent = true;
  keyed.TransparentColor = maskColor;
  return AddCells(keyed.ForDrawing().convertToFormat(QImage::Format_ARGB32));
}

void TImageList::Delete(int index) {
  // The images behind the deleted one move down, so their indexes drop by one.
  if (index >= 0 && index < Count()) images_.erase(images_.begin() + index);
}

bool TImageList::GetBitmap(int index, Bitmap& out) const {
  if (index < 0 || index >= Count()) return false;
  QImage flat(width_, height_, QImage::Format_RGB32);
  const QColor bk = ToQColor(BkColor);
  flat.fill(bk.isValid() ? bk : QColor(Qt::black));
  QPainter p(&flat);
  p.drawImage(QPoint(0, 0), images_[static_cast<size_t>(index)]);
  p.end();
  out = Bitmap(flat, TPixelFormat::pf24bit);
  return true;
}

void TImageList::Draw(Canvas& canvas, int x, int y, int index, bool enabled) const {
  if (index < 0 || index >= Count()) return;
  const QImage& image = images_[static_cast<size_t>(index)];
  const QColor bk = ToQColor(BkColor);
  // Every style but dsTransparent gets the background; dsFocus and dsSelected look like dsNormal
  // here.
  if (bk.isValid() && DrawingStyle != TDrawingStyle::dsTransparent)
    canvas.Painter().fillRect(QRect(x, y, width_, height_), bk);
  if (enabled) {
    canvas.Painter().drawImage(QPoint(x, y), image);
    return;
  }
  const QPixmap normal = QPixmap::fromImage(image);
  QStyleOption option;
  option.palette = QApplication::palette();
  const QPixmap greyed = QApplication::style()->generatedIconPixmap(QIcon::Disabled, normal, &option);
  canvas.Painter().drawPixmap(QPoint(x, y), greyed);
}

namespace {

// The cells as they are, alpha included, on no background.
void CopyCells(const TImageList& from, TImageList& to) {
  to.SetSize(from.Width(), from.Height());
  for (int i = 0; i < from.Count(); ++i) {
    QImage cell(from.Width(), from.Height(), QImage::Format_ARGB32);
    cell.fill(Qt::transparent);
    {
      // The inner block destroys the canvas before the cell's pixels are handed to the other list.
      Canvas canvas(cell);
      from.Draw(canvas, 0, 0, i);
    }
    to.Add(Bitmap(cell, TPixelFormat::pf32bit));
  }
}

}  // namespace

// The cell size and the cells as one strip picture; a list read from a skin is always drawn transparently. The
// background colour, image type and drawing style are written when not the default, and not read.
std::vector<SkinProperty> TImageList::SkinProperties() {
  using namespace skinprop;
  SkinProperty cells;
  cells.name = "src";
  cells.type = SkinProperty::Type::Picture;
  cells.read = [](Component& c, SkinIn& in) {
    auto& list = As<TImageList>(c);
    // Size first: it decides how the strip is cut, and a change of size afterwards would clear the
    // images just read.
    list.SetSize(in.Int("width", list.Width()), in.Int("height", list.Height()));
    list.DrawingStyle = TDrawingStyle::dsTransparent;
    if (in.Has("src")) in.ImageStrip("src", list);
  };
  cells.write = [](const Component& c, SkinOut& out) {
    const auto& list = As<TImageList>(c);
    out.Int("width", list.Width());
    out.Int("height", list.Height());
    if (list.Count() > 0) out.ImageStrip("src", list);
  };
  cells.copy = [](const Component& from, Component& to, SkinCopy&) {
    CopyCells(As<TImageList>(from), As<TImageList>(to));
  };
  cells.sample = [](Component& c) {
    auto& list = As<TImageList>(c);
    // Two cells wide, so Add makes two images of it.
    QImage strip(list.Width() * 2, list.Height(), QImage::Format_RGB32);
    strip.fill(qRgb(200, 10, 10));
    list.Add(Bitmap(strip, TPixelFormat::pf24bit));
  };
  return {
      cells,
      NotRead(ColorValue<TImageList>(
          "bkColor", [](const TImageList& l) { return l.BkColor; }, [](TImageList& l, TColor v) { l.BkColor = v; },
          clNone, SkinWrite::UnlessDefault)),
      NotRead(Enum<TImageList, TImageType>(
          "imageType", [](const TImageList& l) { return l.ImageType; },
          [](TImageList& l, TImageType v) { l.ImageType = v; }, 2, TImageType::itImage, SkinWrite::UnlessDefault)),
      NotRead(Enum<TImageList, TDrawingStyle>(
          "drawingStyle", [](const TImageList& l) { return l.DrawingStyle; },
          [](TImageList& l, TDrawingStyle v) { l.DrawingStyle = v; }, 4, TDrawingStyle::dsNormal,
          SkinWrite::UnlessDefault)),
  };
}

}  // namespace ui
