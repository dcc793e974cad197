/*
 * Cuts pictures out of larger ones, loads picture files with their resolution and keeps loaded
 * files in a cache. The setters of the cut-out picture all end in Extract, which rebuilds the
 * pixels from the source object and the rectangle. A cache lookup that misses calls the loader,
 * makes room and then stores the result. The program-wide cache exists between CreateBMPCache and
 * FreeBMPCache, and the screen helpers at the end fall back to fixed values without a screen.
 */
#include "ui/graphics/QelBitmap.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/log/DebugOutput.h"

namespace ui {

// ---- tQelBitmap

void tQelBitmap::SetSource(const std::string& source) {
  source_ = source;
  Extract();
}

void tQelBitmap::SetSourceObject(const Bitmap* source) {
  sourceObject_ = source;
  Extract();
}

void tQelBitmap::SetSourceRect(const TRect& rect) {
  sourceRect_ = rect;
  Extract();
}

void tQelBitmap::Extract() {
  const Bitmap* source = sourceObject_;
  const bool rectUsable = sourceRect_.Width() > 0 && sourceRect_.Height() >= 1;
  if (rectUsable && source != nullptr && !source->Empty()) {
    // The assignment below replaces the whole Bitmap part, its transparency settings included, so
    // they are saved and put back.
    const bool keepTransparent = Transparent;
    const TColor keepColor = TransparentColor;
    static_cast<Bitmap&>(*this) = Bitmap(source->Image().copy(sourceRect_.ToQRect()), source->PixelFormat());
    Transparent = keepTransparent;
    TransparentColor = keepColor;
    return;
  }
  if (!Empty()) Clear();
}

void tQelBitmap::Assign(const tQelBitmap& source) {
  if (&source == this) return;
  sourceRect_ = source.sourceRect_;
  source_ = source.source_;
  sourceObject_ = source.sourceObject_;
  Extract();
  // The other bitmap's own picture has the last word, as it may differ from what Extract has just
  // cut.
  static_cast<Bitmap&>(*this) = source;
}

void tQelBitmap::Assign(const Bitmap& source) {
  if (&source == this) return;
  sourceRect_ = TRect{0, 0, source.Width(), source.Height()};
  source_.clear();
  // With no source object left, the copied picture lasts until the next setter: Extract then finds
  // no source and empties the bitmap.
  sourceObject_ = nullptr;
  static_cast<Bitmap&>(*this) = source;
}

// ---- pictures with their resolution

namespace {

// An inch is 0.0254 m, hence 254 / 10000, truncated: 3780 per metre gives 96 and 2835 gives 72.
// The 64-bit product cannot overflow for a 32-bit input.
constexpr int DotsPerInch(int64_t perMetre) { return perMetre <= 0 ? 0 : static_cast<int>(perMetre * 254 / 10000); }

// The caller checks that 4 bytes are there; memcpy allows any alignment.
int32_t ReadLe32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return static_cast<int32_t>(v);  // little-endian host
}

}  // namespace

std::unique_ptr<TBitmapXYDPI> LoadBitmapXYDPI(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return nullptr;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto picture = std::make_unique<TBitmapXYDPI>();
  try {
    picture->LoadFromBmp(bytes);
    // The info header's pixels per metre (after the 14-byte file header).
    if (bytes.size() >= 14 + 32) {
      // The last field read ends at byte 14 + 28 + 4 = 46, the size checked above.
      picture->XDPI = DotsPerInch(ReadLe32(bytes, 14 + 24));
      picture->YDPI = DotsPerInch(ReadLe32(bytes, 14 + 28));
    }
    return picture;
  } catch (const EInvalidGraphic&) {
  }
  // Bytes that Bitmap refuses as a BMP get a second try with Qt's own readers.
  QImage image;
  if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size())) ||
      image.isNull()) {
    return nullptr;
  }
  const bool alpha = image.hasAlphaChannel();
  auto other = std::make_unique<TBitmapXYDPI>(image, alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
  other->XDPI = DotsPerInch(image.dotsPerMeterX());
  other->YDPI = DotsPerInch(image.dotsPerMeterY());
  return other;
}

// ---- the cache

TBMPCache::TBMPCache(int capacity, TLoader loader, TReporter reporter)
    : capacity_(capacity < 1 ? 16 : capacity), loader_(std::move(loader)), reporter_(std::move(reporter)) {
  if (!loader_) loader_ = BMPCacheLoad;
  if (!reporter_) reporter_ = [](const std::string& line) { base::DebugPrint(line); };
}

TBMPCache::~TBMPCache() {
  for (const Item& item : items_)
    if (item.locks > 0) reporter_("Locked Item: " + item.name);
  while (!items_.empty()) items_.pop_back();
}

TBMPCache::Item* TBMPCache::Find(const std::string& fileName) {
  for (Item& item : items_)
    if (item.name == fileName) return &item;
  return nullptr;
}

// Items stand in the order they were loaded, and a hit does not move them, so "oldest" means
// loaded first, not used least recently. The picture pointer survives growth of the vector, but an
// unlocked picture can be freed by the next Get that loads something. A failed load is not
// remembered and is tried again next time.
const TBitmapXYDPI* TBMPCache::Get(const std::string& fileName, bool lock) {
  Item* item = Find(fileName);
  if (item == nullptr) {
    std::unique_ptr<TBitmapXYDPI> picture = loader_(*this, fileName);
    if (!picture) return nullptr;
    // Room for the new one: the oldest unlocked pictures go.
    while (static_cast<int>(items_.size()) >= capacity_) {
      auto oldest = std::find_if(items_.begin(), items_.end(), [](const Item& i) { return i.locks == 0; });
      if (oldest == items_.end()) break;  // all locked: the cache grows past its capacity
      items_.erase(oldest);
    }
    items_.push_back(Item{fileName, std::move(picture), 0});
    item = &items_.back();
  }
  if (lock) ++item->locks;
  return item->picture.get();
}

void TBMPCache::Unlock(const std::string& fileName) {
  // Frees nothing itself: the item just becomes a candidate for removal at a later load.
  if (Item* item = Find(fileName); item != nullptr && item->locks > 0) --item->locks;
}

std::unique_ptr<TBitmapXYDPI> BMPCacheLoad(TBMPCache& cache, const std::string& fileName) {
  std::unique_ptr<TBitmapXYDPI> picture = LoadBitmapXYDPI(fileName);
  // Applied at load time, so pictures already cached keep the resolution they have.
  if (picture && cache.ForcedResolution >= 1) picture->XDPI = picture->YDPI = cache.ForcedResolution;
  return picture;
}

namespace {
std::unique_ptr<TBMPCache>& TheCache() {
  static std::unique_ptr<TBMPCache> cache;
  return cache;
}
}  // namespace

TBMPCache* BMPCache() { return TheCache().get(); }
void CreateBMPCache() {
  if (!TheCache()) TheCache() = std::make_unique<TBMPCache>(16);
}
void FreeBMPCache() { TheCache().reset(); }

// ---- the screen

int ScreenPixelsPerInch() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const int dpi = screen == nullptr ? 0 : static_cast<int>(screen->logicalDotsPerInch() + 0.5);
  return dpi > 0 ? dpi : 96;
}

detail::ScreenImage::ScreenImage() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QSize size = screen == nullptr ? QSize(1, 1) : screen->size();
  image = QImage(size.isEmpty() ? QSize(1, 1) : size, QImage::Format_RGB32);
  image.fill(Qt::white);
}

// ScreenImage is the first base class, so the image exists before Canvas is built on it.
tScreenCanvas::tScreenCanvas() : detail::ScreenImage(), Canvas(image) {}

}  // namespace ui
