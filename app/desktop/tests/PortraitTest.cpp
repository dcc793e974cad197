// Contact pictures decoded from directory texts, including hostile ones.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <cstring>
#include <string>

#include "app/desktop/DesktopTexts.h"
#include "base/sys/Base64.h"

namespace {

// A failed save marks the test as failed but still returns the bytes written so far.
std::string EncodeImage(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format));
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QImage SampleImage(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  // A new QImage has undefined pixels; filling it makes the encoded bytes the same on each run.
  image.fill(Qt::blue);
  return image;
}

// A bitmap file header that claims the given size, with no pixels after it.
std::string BitmapHeader(int32_t w, int32_t h) {
  std::string file(54, '\0');
  // Copied bytewise because offsets such as 2 and 10 are not aligned for a 32-bit write.
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
  file[0] = 'B';
  file[1] = 'M';
  // File size and pixel offset are both 54, the 14-byte file header plus the 40-byte info header,
  // so the pixels would begin where the file ends.
  put32(2, 54);
  put32(10, 54);
  put32(14, 40);
  // The cast keeps the bit pattern, so -5 reaches the reader as a negative width.
  put32(18, static_cast<uint32_t>(w));
  put32(22, static_cast<uint32_t>(h));
  file[26] = 1;
  file[28] = 24;
  return file;
}

TEST(PortraitTest, JpegAndBitmapLoad) {
  const std::string jpeg = EncodeImage(SampleImage(48, 32), "JPEG");
  const std::string bmp = EncodeImage(SampleImage(20, 10), "BMP");
  struct Case {
    std::string text;
    int width, height;
  };
  // The format name counts in any case, and the four characters after it may be anything.
  const Case cases[] = {
      {"jpeg0000" + base::Base64Encode(jpeg), 48, 32},
      {"JPEGxxxx" + base::Base64Encode(jpeg), 48, 32},
      {"bmp xxxx" + base::Base64Encode(bmp), 20, 10},
  };
  for (const Case& c : cases) {
    QImage picture;
    EXPECT_TRUE(app::LoadPortrait(c.text, picture)) << c.text.substr(0, 9);
    EXPECT_EQ(picture.width(), c.width);
    EXPECT_EQ(picture.height(), c.height);
  }
}

TEST(PortraitTest, HostileTextsGiveFalseAndKeepThePicture) {
  const std::string jpeg = EncodeImage(SampleImage(16, 16), "JPEG");
  const std::string jpegText = base::Base64Encode(jpeg);
  // Valid Base64 letters, so it is the length that gets this text refused, before decoding.
  const std::string oversized(app::kMaxPortraitTextSize + 4, 'A');
  // In the "bmp 00000" case the ninth character is left in front of the Base64 text and shifts all
  // its groups.
  const std::string cases[] = {
      "",
      "jpeg",
      "jpeg0000",
      "jpeg0000" + jpegText.substr(0, jpegText.size() - 1),                 // truncated Base64
      "jpeg0000" + base::Base64Encode(jpeg.substr(0, jpeg.size() / 3)),     // truncated file
      "bmp 0000" + jpegText,                                                 // JPEG named as a bitmap
      "jpeg0000" + base::Base64Encode(EncodeImage(SampleImage(8, 8), "BMP")),  // bitmap named as JPEG
      "jpeg0000" + base::Base64Encode("garbage, not a picture at all"),
      "bmp 0000" + base::Base64Encode(BitmapHeader(100000, 100000)),        // huge claimed size
      "bmp 0000" + base::Base64Encode(BitmapHeader(-5, 0)),
      "bmp 0000" + base::Base64Encode(EncodeImage(SampleImage(app::kMaxPortraitSide + 1, 1), "BMP")),
      "jpeg0000" + oversized,
      "bmp 00000" + base::Base64Encode(EncodeImage(SampleImage(8, 8), "BMP")),  // header one character long
      std::string("jpeg\0\0\0\0", 8) + std::string(64, '\xff'),
  };
  for (const std::string& text : cases) {
    // Three pixels wide, unlike the 8 and 16 pixel samples, so a picture replaced in spite of the
    // failure is noticed.
    QImage picture = SampleImage(3, 3);
    EXPECT_FALSE(app::LoadPortrait(text, picture)) << text.substr(0, 12) << " size " << text.size();
    EXPECT_EQ(picture.width(), 3);
  }
}

}  // namespace
