#pragma once
// Pictures cut out of larger ones, pictures with their resolution, the cache the skins load them through, and a
// canvas on the screen for measuring.
//
// tQelBitmap is the part of a source picture inside SourceRect. The source is SourceObject (a picture; an image
// control hands its own picture), which must outlive the bitmap or be cleared first; Source is the source's name
// as a skin gives it and is kept only.
#include <QImage>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/core/Canvas.h"
#include "ui/graphics/Bitmap.h"

namespace ui {

class tQelBitmap : public Bitmap {
 public:
  tQelBitmap() = default;

  const std::string& Source() const { return source_; }
  const Bitmap* SourceObject() const { return sourceObject_; }
  const TRect& SourceRect() const { return sourceRect_; }
  // Each setter stores the value and cuts the picture again (Extract).
  void SetSource(const std::string& source);
  void SetSourceObject(const Bitmap* source);
  void SetSourceRect(const TRect& rect);

  // With a positive width and height and a source picture that is not empty: the rectangle's part of the source
  // (parts outside the source stay clear), in the source's pixel format. Otherwise the bitmap becomes empty.
  void Extract();

  // From another tQelBitmap: its source, rectangle and name, then its picture. From any other picture: the
  // rectangle becomes its full size, the source and the name are cleared, and the picture is copied.
  void Assign(const tQelBitmap& source);
  void Assign(const Bitmap& source);

 private:
  std::string source_;
  const Bitmap* sourceObject_ = nullptr;
  TRect sourceRect_;
};

// A picture with the resolution stored in its file (dots per inch).
class TBitmapXYDPI : public Bitmap {
 public:
  using Bitmap::Bitmap;
  int XDPI = 0;
  int YDPI = 0;
};

// The picture file with its resolution, or nullptr when it cannot be read (BMP of the kinds Bitmap reads, else
// any format Qt reads). A file without a resolution gives 0.
std::unique_ptr<TBitmapXYDPI> LoadBitmapXYDPI(const std::string& fileName);

// The bitmap cache: pictures by file name, at most Capacity() unlocked ones kept (the oldest unlocked goes first
// when a new one comes); a locked one stays until it is unlocked. GUI thread only.
class TBMPCache {
 public:
  using TLoader = std::function<std::unique_ptr<TBitmapXYDPI>(TBMPCache& cache, const std::string& fileName)>;
  // Where locked items are reported when the cache goes: the debug output by default.
  using TReporter = std::function<void(const std::string& line)>;

  explicit TBMPCache(int capacity = 16, TLoader loader = {}, TReporter reporter = {});
  // Reports every item still locked as "Locked Item: <name>", then frees the items.
  ~TBMPCache();
  TBMPCache(const TBMPCache&) = delete;
  TBMPCache& operator=(const TBMPCache&) = delete;

  int Capacity() const { return capacity_; }
  // Takes both XDPI and YDPI of every picture loaded when 1 or more.
  int ForcedResolution = 0;

  // The cached picture of `fileName`, loaded on first use; nullptr when it cannot be loaded. `lock` marks it
  // locked (counted: each lock needs its Unlock).
  const TBitmapXYDPI* Get(const std::string& fileName, bool lock = false);
  void Unlock(const std::string& fileName);
  int Count() const { return static_cast<int>(items_.size()); }

 private:
  struct Item {
    std::string name;
    std::unique_ptr<TBitmapXYDPI> picture;
    int locks = 0;
  };
  Item* Find(const std::string& fileName);

  int capacity_;
  TLoader loader_;
  TReporter reporter_;
  std::vector<Item> items_;
};

// LoadBitmapXYDPI with the cache's forced resolution applied.
std::unique_ptr<TBitmapXYDPI> BMPCacheLoad(TBMPCache& cache, const std::string& fileName);

// The program's bitmap cache (capacity 16, loader BMPCacheLoad): made by CreateBMPCache at start, freed (with its
// report) by FreeBMPCache at the end; nullptr outside that time.
TBMPCache* BMPCache();
void CreateBMPCache();
void FreeBMPCache();

namespace detail {
// The image a screen canvas draws into; made before the canvas.
struct ScreenImage {
  ScreenImage();
  QImage image;
};
}  // namespace detail

// A canvas over the whole screen (the primary screen's size; 1 x 1 without a screen). Drawing on it is not
// shown: it serves to measure text in the screen's terms.
class tScreenCanvas : private detail::ScreenImage, public Canvas {
 public:
  tScreenCanvas();
};

// Dots per inch of the primary screen (96 without one).
int ScreenPixelsPerInch();

}  // namespace ui
