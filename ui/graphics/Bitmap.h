#pragma once
// A picture as the skins and the controls keep it: an image, the pixel format it came in (a 32-bit picture carries
// per-pixel alpha, others are opaque), and an optional transparent colour key. With Transparent set and the key
// clDefault, the colour of the bottom-left pixel is the key.
//
// BMP files are read and written here rather than by Qt's reader, because the 32-bit pictures of the skins keep
// alpha in the fourth byte of uncompressed pixels, which other readers take as padding.
#include <QImage>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Exceptions.h"
#include "ui/core/Colors.h"

namespace ui {

BASE_EXCEPTION_CLASS(EInvalidGraphic, base::Exception);

enum class TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf16bit, pf24bit, pf32bit };

class Bitmap {
 public:
  Bitmap() = default;
  // An image in the given format; a 32-bit format keeps the image's alpha.
  Bitmap(QImage image, TPixelFormat format);

  bool Empty() const { return image_.isNull() || image_.width() == 0 || image_.height() == 0; }
  int Width() const { return image_.width(); }
  int Height() const { return image_.height(); }
  TPixelFormat PixelFormat() const { return format_; }
  // The pixels as stored: ARGB32 (straight alpha) for 32-bit pictures, RGB32 otherwise.
  const QImage& Image() const { return image_; }

  bool Transparent = false;
  TColor TransparentColor = clDefault;
  // The key in force: TransparentColor, or the bottom-left pixel when that is clDefault.
  TColor EffectiveTransparentColor() const;

  // The picture ready to draw: alpha for 32-bit pictures, the key's pixels cleared when Transparent is set.
  QImage ForDrawing() const;

  void Clear();
  // BMP file contents; raises EInvalidGraphic for anything that is not a well-formed BMP of a supported kind.
  void LoadFromBmp(std::string_view bytes);
  void LoadFromFile(const std::string& path);
  // A BMP file: 32 bits with alpha for 32-bit pictures, else 24 bits.
  std::string SaveToBmp() const;
  void SaveToFile(const std::string& path) const;

  bool operator==(const Bitmap& other) const;

 private:
  QImage image_;
  TPixelFormat format_ = TPixelFormat::pfDevice;
};

}  // namespace ui
