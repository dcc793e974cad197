// Pictures cut out of a source, pictures with their file's resolution, and the bitmap cache.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/TestEnvironment.h"
#include "testsupport/UiHarness.h"
#include "ui/graphics/QelBitmap.h"

namespace {

using ui::Bitmap;
using ui::TPixelFormat;

// 4 x 2 pixels, each with its own colour (x * 40, y * 100, 7).
Bitmap Source(TPixelFormat format = TPixelFormat::pf24bit) {
  // The largest values are 3 * 40 = 120 and 1 * 100, so no channel overflows and a pixel read from
  // the wrong place cannot match by chance.
  QImage image(4, 2, QImage::Format_RGB32);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) image.setPixel(x, y, qRgb(x * 40, y * 100, 7));
  return Bitmap(image, format);
}

// Either setter cuts the picture anew, so the rectangle may be set before the source. Right and
// bottom are exclusive: {1, 0, 3, 2} is 2 wide and 2 high.
TEST(QelBitmapTest, PictureIsTheSourcesRectangle) {
  const Bitmap source = Source(TPixelFormat::pf32bit);
  ui::tQelBitmap cut;
  cut.SetSourceRect({1, 0, 3, 2});
  EXPECT_TRUE(cut.Empty());  // no source yet
  cut.SetSourceObject(&source);
  ASSERT_EQ(cut.Width(), 2);
  ASSERT_EQ(cut.Height(), 2);
  EXPECT_EQ(cut.PixelFormat(), TPixelFormat::pf32bit);
  // Pixel (x, y) of the cut is pixel (x + 1, y) of the source, because the rectangle starts at
  // column 1.
  EXPECT_EQ(cut.Image().pixel(0, 1), source.Image().pixel(1, 1));
  EXPECT_EQ(cut.Image().pixel(1, 0), source.Image().pixel(2, 0));

  // A rectangle without width or height, or an empty source, leaves the bitmap empty.
  for (const ui::TRect& bad : {ui::TRect{2, 0, 2, 2}, ui::TRect{0, 1, 3, 1}, ui::TRect{3, 0, 1, 2}}) {
    // A good rectangle goes in first, so that emptiness afterwards can only come from the bad one:
    // width 0, height 0 and width -2 in turn.
    cut.SetSourceRect({0, 0, 2, 2});
    ASSERT_FALSE(cut.Empty());
    cut.SetSourceRect(bad);
    EXPECT_TRUE(cut.Empty());
  }
  const Bitmap empty;
  cut.SetSourceRect({0, 0, 2, 2});
  cut.SetSourceObject(&empty);
  EXPECT_TRUE(cut.Empty());
}

// The source pointer is shared, not cloned: the copy must refer to the same Bitmap object as the
// original.
TEST(QelBitmapTest, AssignTakesTheSourceOfACutPictureAndTheSizeOfAPlainOne) {
  const Bitmap source = Source();
  ui::tQelBitmap cut;
  cut.SetSource("IMG_Sprites");
  cut.SetSourceObject(&source);
  cut.SetSourceRect({2, 0, 4, 1});

  ui::tQelBitmap copy;
  copy.Assign(cut);
  EXPECT_EQ(copy.Source(), "IMG_Sprites");
  EXPECT_EQ(copy.SourceObject(), &source);
  EXPECT_EQ(copy.SourceRect(), (ui::TRect{2, 0, 4, 1}));
  EXPECT_TRUE(copy == cut);

  // A plain bitmap has no source, so the name and pointer left from the earlier Assign must be
  // cleared, and the rectangle becomes its full size.
  copy.Assign(source);
  EXPECT_EQ(copy.Source(), "");
  EXPECT_EQ(copy.SourceObject(), nullptr);
  EXPECT_EQ(copy.SourceRect(), (ui::TRect{0, 0, 4, 2}));
  EXPECT_TRUE(static_cast<const Bitmap&>(copy) == source);
}

class PictureFiles : public ::testing::Test {
 protected:
  // A BMP file of the source with the given pixels per metre in its info header.
  std::string WriteBmp(const std::string& name, int32_t perMetreX, int32_t perMetreY) {
    std::string bytes = Source().SaveToBmp();
    // The file header takes 14 bytes; the info header behind it holds the horizontal resolution at
    // offset 24 and the vertical one at 28.
    std::memcpy(bytes.data() + 14 + 24, &perMetreX, 4);
    std::memcpy(bytes.data() + 14 + 28, &perMetreY, 4);
    return env.writeFile(name, bytes);
  }
  testsupport::TestEnvironment env;
};

// An inch is 0.0254 m, and the fraction is dropped, not rounded: 3780 * 0.0254 = 96.01 gives 96,
// but 11811 * 0.0254 = 299.9994 gives 299.
TEST_F(PictureFiles, ResolutionComesFromTheFile) {
  auto picture = ui::LoadBitmapXYDPI(WriteBmp("a.bmp", 3780, 11811));
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->XDPI, 96);
  EXPECT_EQ(picture->YDPI, 299);
  EXPECT_EQ(picture->Width(), 4);

  QImage png(3, 3, QImage::Format_ARGB32);
  png.fill(Qt::red);
  png.setDotsPerMeterX(5906);
  png.setDotsPerMeterY(5906);
  ASSERT_TRUE(png.save(QString::fromStdString(env.root() + "/b.png")));
  picture = ui::LoadBitmapXYDPI(env.root() + "/b.png");
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->XDPI, 150);

  EXPECT_EQ(ui::LoadBitmapXYDPI(env.root() + "/missing.bmp"), nullptr);
  // The BMP signature alone is not enough: a file that cannot be decoded gives null, just like a
  // missing one.
  EXPECT_EQ(ui::LoadBitmapXYDPI(env.writeFile("c.bmp", "BM not really a picture")), nullptr);
}

// With two slots, file 0 stays locked throughout, so files 1 and 2 take turns in the other slot;
// `loads` tells a hit from a new load.
TEST_F(PictureFiles, CacheKeepsItsCapacityAndReportsLockedItemsAtTheEnd) {
  std::vector<std::string> reported;
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i) files.push_back(WriteBmp("p" + std::to_string(i) + ".bmp", 3780, 3780));
  int loads = 0;
  {
    ui::TBMPCache cache(
        2,
        [&](ui::TBMPCache& c, const std::string& name) {
          ++loads;
          return ui::BMPCacheLoad(c, name);
        },
        [&](const std::string& line) { reported.push_back(line); });
    // The files say 3780 pixels per metre, which is 96 DPI; the forced value must win over that.
    cache.ForcedResolution = 72;
    const ui::TBitmapXYDPI* first = cache.Get(files[0], true);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->XDPI, 72);
    EXPECT_EQ(first->YDPI, 72);
    EXPECT_EQ(cache.Get(files[0]), first);  // loaded once
    cache.Get(files[1]);
    cache.Get(files[2]);  // the oldest unlocked (1) goes, the locked one stays
    EXPECT_EQ(cache.Count(), 2);
    EXPECT_EQ(cache.Get(files[0]), first);
    EXPECT_EQ(loads, 3);
    // File 1 was pushed out by file 2, so it is loaded again, the fourth load, and now locked as
    // well.
    cache.Get(files[1], true);
    EXPECT_EQ(loads, 4);
    EXPECT_EQ(cache.Get(env.root() + "/missing.bmp"), nullptr);
    cache.Get(files[3], true);
    // Unlocked before the cache goes, file 3 must not turn up in the report.
    cache.Unlock(files[3]);
  }
  // The cache reports when its scope ends, so `reported` has to be declared outside that block.
  EXPECT_EQ(reported, (std::vector<std::string>{"Locked Item: " + files[0], "Locked Item: " + files[1]}));
  // A capacity of 0 falls back to 16.
  EXPECT_EQ(ui::TBMPCache(0).Capacity(), 16);
}

}  // namespace
