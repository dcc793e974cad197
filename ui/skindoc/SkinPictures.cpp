/*
 * Fetches skin pictures from an opened package and cuts bitmaps into parts: one rectangle, or the
 * equal cells of an image list. LoadImageListStrip loads its strip through LoadSkinPicture, which
 * reports a null package before LoadPackagePicture is reached. Rectangles and strips that do not
 * fit raise EQelSkinException with the sizes in the message.
 */
#include "ui/skindoc/SkinPictures.h"

#include <cstdint>
#include <string>

#include "ui/skin/SkinPackage.h"

namespace ui {

Bitmap CutPicture(const Bitmap* source, const TRect& rect) {
  // Widths are worked out in 64 bits: a rectangle read from a document may be given as far apart as int allows.
  const int64_t width = int64_t{rect.Right} - rect.Left, height = int64_t{rect.Bottom} - rect.Top;
  // Tested before the bounds, so an empty or inverted rectangle gives an empty bitmap even when it
  // lies outside the source.
  if (width <= 0 || height <= 0 || source == nullptr || source->Empty()) return {};
  if (rect.Left < 0 || rect.Top < 0 || rect.Right > source->Width() || rect.Bottom > source->Height()) {
    throw EQelSkinException("picture rectangle (" + std::to_string(rect.Left) + ", " + std::to_string(rect.Top) +
                            ", " + std::to_string(rect.Right) + ", " + std::to_string(rect.Bottom) +
                            ") lies outside its " + std::to_string(source->Width()) + "x" +
                            std::to_string(source->Height()) + " source");
  }
  return Bitmap(source->Image().copy(rect.ToQRect()), source->PixelFormat());
}

void LoadSkinPicture(Bitmap& picture, const SkinPackage* package, std::string_view name) {
  if (package == nullptr) {
    throw EQelSkinException("skin picture \"" + std::string(name) + "\" named, but no skin package is open");
  }
  LoadPackagePicture(picture, *package, name);
}

void LoadImageListStrip(TImageList& list, const SkinPackage* package, std::string_view name) {
  Bitmap strip;
  LoadSkinPicture(strip, package, name);
  const int w = list.Width(), h = list.Height();
  if (strip.Height() < h) {
    throw EQelSkinException("image strip \"" + std::string(name) + "\" is " + std::to_string(strip.Height()) +
                            " pixels high, lower than its " + std::to_string(h) + "-pixel cells");
  }
  // Whole cells only: a strip 50 pixels wide with 16-pixel cells gives 3, and the last 2 columns
  // are ignored.
  const int cells = strip.Width() / w;
  for (int i = 0; i < cells; ++i) {
    const Bitmap cell(strip.Image().copy(i * w, 0, w, h).convertToFormat(QImage::Format_RGB32), TPixelFormat::pf24bit);
    // The mask colour is asked of each cell, not of the strip as a whole.
    list.AddMasked(cell, cell.EffectiveTransparentColor());
  }
}

}  // namespace ui
