#pragma once
// TImageList: a non-visual component holding pictures of one cell size, drawn by index in an enabled or a disabled
// look. A picture wider than a cell adds one image per whole cell it holds, left to right; with a mask (white =
// transparent) or a mask colour the images are drawn with holes.
#include <QImage>
#include <vector>

#include "ui/core/Canvas.h"
#include "ui/core/Component.h"
#include "ui/core/SkinProperty.h"
#include "ui/graphics/Bitmap.h"

namespace ui {

enum class TDrawingStyle { dsFocus, dsSelected, dsNormal, dsTransparent };
enum class TImageType { itImage, itMask };

class TImageList : public Component {
 public:
  explicit TImageList(Component* owner) : Component(owner) {}
  static std::vector<SkinProperty> SkinProperties();

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Changing the cell size clears the list, as the images no longer fit it.
  void SetSize(int width, int height);
  TColor BkColor = clNone;  // with clNone the background shows through transparent parts
  TDrawingStyle DrawingStyle = TDrawingStyle::dsNormal;
  TImageType ImageType = TImageType::itImage;

  int Count() const { return static_cast<int>(images_.size()); }
  // The index of the first image added, -1 for an empty picture. `mask`, when given and of the same size, marks
  // transparent pixels in white.
  int Add(const Bitmap& image, const Bitmap* mask = nullptr);
  // Pixels of `maskColor` become transparent.
  int AddMasked(const Bitmap& image, TColor maskColor);
  void Delete(int index);  // out of range: nothing
  void Clear() { images_.clear(); }
  // The image as a 24-bit picture on the background colour (black with clNone); false for a bad index.
  bool GetBitmap(int index, Bitmap& out) const;

  // Draws image `index` with its top-left corner at (x, y); a disabled look is greyed. A bad index draws nothing.
  void Draw(Canvas& canvas, int x, int y, int index, bool enabled = true) const;

 private:
  int AddCells(const QImage& argb);

  int width_ = 16;
  int height_ = 16;
  std::vector<QImage> images_;  // ARGB32, one per cell
};

}  // namespace ui
