// Image lists: strips cut into cells, masks and mask colours drawn as holes, a greyed disabled look.
#include <gtest/gtest.h>

#include "testsupport/UiHarness.h"
#include "ui/graphics/ImageList.h"

namespace {

using namespace ui;
using testsupport::PixelAt;

// A strip of `cells` 4x4 cells: red, green, blue, ... with the top-left pixel of each cell magenta.
Bitmap Strip(int cells) {
  const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 0)};
  QImage image(4 * cells, 4, QImage::Format_RGB32);
  for (int c = 0; c < cells; ++c) {
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) image.setPixel(c * 4 + x, y, colours[c % 4]);
    image.setPixel(c * 4, 0, qRgb(255, 0, 255));
  }
  return Bitmap(image, TPixelFormat::pf24bit);
}

QImage White() {
  QImage image(20, 10, QImage::Format_RGB32);
  image.fill(Qt::white);
  return image;
}

TEST(ImageList, AStripAddsOneImagePerWholeCellAndDrawsByIndex) {
  TImageList list(nullptr);
  list.SetSize(4, 4);
  EXPECT_EQ(list.Add(Strip(3)), 0);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Add(Bitmap()), -1);
  EXPECT_EQ(list.AddMasked(Strip(1), clFuchsia), 3);
  QImage image = White();
  {
    Canvas canvas(image);
    list.Draw(canvas, 0, 0, 1);
    list.Draw(canvas, 5, 0, 3);
    list.Draw(canvas, 10, 0, 7);  // no such image: nothing
    list.Draw(canvas, 10, 0, -1);
  }
  EXPECT_EQ(PixelAt(image, 1, 1), "#00ff00");
  EXPECT_EQ(PixelAt(image, 0, 0), "#ff00ff");  // no mask: drawn as it is
  EXPECT_EQ(PixelAt(image, 6, 1), "#ff0000");
  EXPECT_EQ(PixelAt(image, 5, 0), "#ffffff");  // the mask colour is a hole
  EXPECT_EQ(PixelAt(image, 11, 1), "#ffffff");

  Bitmap out;
  ASSERT_TRUE(list.GetBitmap(2, out));
  EXPECT_EQ(out.Width(), 4);
  EXPECT_EQ(out.Image().pixel(2, 2), qRgb(0, 0, 255));
  EXPECT_FALSE(list.GetBitmap(4, out));
  list.Delete(0);
  list.Delete(9);
  EXPECT_EQ(list.Count(), 3);
  list.SetSize(8, 8);
  EXPECT_EQ(list.Count(), 0);
}

TEST(ImageList, AMaskPunchesHolesAndTheDisabledLookIsGrey) {
  TImageList list(nullptr);
  list.SetSize(4, 4);
  QImage maskImage(4, 4, QImage::Format_RGB32);
  maskImage.fill(Qt::black);
  maskImage.setPixel(3, 3, qRgb(255, 255, 255));
  const Bitmap mask(maskImage, TPixelFormat::pf24bit);
  list.Add(Strip(1), &mask);
  QImage image = White();
  {
    Canvas canvas(image);
    list.Draw(canvas, 0, 0, 0);
    list.Draw(canvas, 10, 0, 0, /*enabled=*/false);
  }
  EXPECT_EQ(PixelAt(image, 2, 2), "#ff0000");
  EXPECT_EQ(PixelAt(image, 3, 3), "#ffffff");
  const QColor disabled = image.pixelColor(12, 2);
  EXPECT_NE(testsupport::Hex(disabled), "#ff0000");
  EXPECT_LT(std::abs(disabled.red() - disabled.green()) + std::abs(disabled.green() - disabled.blue()), 60)
      << testsupport::Hex(disabled);
}

}  // namespace
