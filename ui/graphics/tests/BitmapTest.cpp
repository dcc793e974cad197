// Pictures: BMP files of the kinds skins carry read back pixel for pixel, 32-bit alpha kept, the transparent
// colour key, and damaged or hostile files refused with an error.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "testsupport/TempFolder.h"
#include "testsupport/UiHarness.h"
#include "ui/graphics/Bitmap.h"

namespace {

using namespace ui;

// Low byte first, as BMP files store their numbers; Put32 builds on this by writing the low half
// before the high half.
void Put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A BMP with a 40-byte info header; `extra` (palette or colour masks) follows the header, then the pixel rows.
struct BmpSpec {
  int32_t width = 2, height = 2;
  uint16_t bits = 24;
  uint32_t compression = 0;
  uint32_t colorsUsed = 0;
  std::string extra;
  std::string pixels;
  int64_t dataOffset = -1;  // -1: right after the header and extra
  uint32_t headerSize = 40;
};

// Builds the file from a default 2 x 2 picture of 24 bits that `set` changes field by field.
// Nothing is checked or corrected, so a test can describe a header that contradicts its data.
std::string MakeBmp(const std::function<void(BmpSpec&)>& set) {
  BmpSpec s;
  set(s);
  std::string b = "BM";
  // Without an explicit offset the rows follow the headers and `extra`: 14 + 40 = 54 for a plain
  // 24-bit file, 62 with a palette of two entries.
  const uint32_t offset =
      s.dataOffset >= 0 ? static_cast<uint32_t>(s.dataOffset) : static_cast<uint32_t>(14 + 40 + s.extra.size());
  Put32(b, static_cast<uint32_t>(offset + s.pixels.size()));
  Put32(b, 0);
  Put32(b, offset);
  // Just the number written here changes with headerSize; the header itself keeps its 40 bytes.
  Put32(b, s.headerSize);
  Put32(b, static_cast<uint32_t>(s.width));
  Put32(b, static_cast<uint32_t>(s.height));
  Put16(b, 1);
  Put16(b, s.bits);
  Put32(b, s.compression);
  Put32(b, static_cast<uint32_t>(s.pixels.size()));
  // Pixels per metre in both directions, about 96 dots per inch.
  Put32(b, 3780);
  Put32(b, 3780);
  Put32(b, s.colorsUsed);
  Put32(b, 0);
  b += s.extra;
  // With an explicit offset the rows are left out, so the file ends after `extra`.
  if (s.dataOffset < 0) b += s.pixels;
  return b;
}

// Takes int values so that bytes above 127 can be written without a cast at each use.
std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int x : v) s.push_back(static_cast<char>(x));
  return s;
}

QRgb At(const Bitmap& b, int x, int y) { return b.Image().pixel(x, y); }

TEST(Bitmap, ReadsTheBitDepthsSkinsUseTopDownAndBottomUp) {
  Bitmap b;
  // 24 bits, bottom-up: the first row in the file is the bottom row; rows pad to 4 bytes.
  b.LoadFromBmp(MakeBmp([](BmpSpec& s) {
    // Colours are stored blue, green, red, so 0, 0, 255 is red. Two pixels take 6 bytes and two
    // more pad the row to 8; the first row holds red and green and is expected at y = 1.
    s.pixels = Bytes({0, 0, 255, 0, 255, 0, 0, 0, /**/ 255, 0, 0, 255, 255, 255, 0, 0});
  }));
  EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_EQ(At(b, 0, 1), qRgb(255, 0, 0));
  EXPECT_EQ(At(b, 1, 1), qRgb(0, 255, 0));
  EXPECT_EQ(At(b, 0, 0), qRgb(0, 0, 255));
  EXPECT_EQ(At(b, 1, 0), qRgb(255, 255, 255));

  // 8 bits with a palette of two, top-down.
  b.LoadFromBmp(MakeBmp([](BmpSpec& s) {
    // A negative height means that the rows are stored from the top down, so the first row in the
    // file is y = 0.
    s.height = -2;
    s.bits = 8;
    s.colorsUsed = 2;
    // Palette entries are blue, green, red and an unused byte: entry 1 is red 30, green 20, blue
    // 10.
    s.extra = Bytes({0, 0, 0, 0, 10, 20, 30, 0});
    s.pixels = Bytes({1, 0, 0, 0, 0, 1, 0, 0});
  }));
  EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf8bit);
  EXPECT_EQ(At(b, 0, 0), qRgb(30, 20, 10));
  EXPECT_EQ(At(b, 1, 0), qRgb(0, 0, 0));
  EXPECT_EQ(At(b, 1, 1), qRgb(30, 20, 10));

  // 1 bit: bits from the high end of each byte; an index past a short palette reads as black.
  b.LoadFromBmp(MakeBmp([](BmpSpec& s) {
    s.width = 3;
    s.height = 1;
    s.bits = 1;
    s.colorsUsed = 1;
    s.extra = Bytes({255, 255, 255, 0});
    // 0x40 is 01000000 in binary: pixel 0 has index 0, the white entry, and pixel 1 has index 1,
    // which the one-entry palette lacks.
    s.pixels = Bytes({0x40, 0, 0, 0});
  }));
  EXPECT_EQ(At(b, 0, 0), qRgb(255, 255, 255));
  EXPECT_EQ(At(b, 1, 0), qRgb(0, 0, 0));

  // 16 bits, 5-5-5.
  b.LoadFromBmp(MakeBmp([](BmpSpec& s) {
    s.width = 1;
    s.height = 1;
    s.bits = 16;
    // The low byte comes first, so the value is 0x7C00: the five red bits all set, which must
    // widen to 255 and not stay at 31.
    s.pixels = Bytes({0x00, 0x7C, 0, 0});
  }));
  EXPECT_EQ(At(b, 0, 0), qRgb(255, 0, 0));
}

// Whole pictures of the kinds skins carry, read a row at a time: every pixel as its bytes say, whatever the row's
// padding, bottom-up and top-down. 24 bits; 32 bits with alpha; 32 bits in bit fields of the usual order without an
// alpha mask (opaque).
TEST(Bitmap, WholePicturesReadPixelForPixel) {
  struct Kind {
    const char* name;
    uint16_t bits;
    uint32_t compression;
    // Whether the fourth byte of a pixel is expected back as its alpha.
    bool alpha;
  };
  const Kind kinds[] = {{"24 bits", 24, 0, false}, {"32 bits", 32, 0, true}, {"32-bit fields", 32, 3, false}};
  std::string masks;
  // Masks for red, green and blue in that order; they put blue in the first byte of a pixel, as in
  // the plain 32-bit kind.
  for (uint32_t m : {0x00FF0000u, 0x0000FF00u, 0x000000FFu}) Put32(masks, m);
  uint32_t seed = 7;
  auto next = [&seed] {
    // A fixed seed gives the same bytes in every run, so a failure can be repeated. The top byte
    // is taken because the low bits of such a generator repeat quickly.
    seed = seed * 1664525u + 1013904223u;
    return static_cast<char>(seed >> 24);
  };
  for (const Kind& kind : kinds)
    for (int width : {1, 3, 5, 17})
      for (int height : {3, -3}) {
        SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(width) + " x " + std::to_string(height));
        const int bytesPerPixel = kind.bits / 8;
        // Rows are rounded up to whole 32-bit units: 3 pixels of 24 bits are 72 bits, (72 + 31) /
        // 32 = 3 units, so 12 bytes of which 3 are padding.
        const int stride = (kind.bits * width + 31) / 32 * 4;
        const int rows = height < 0 ? -height : height;
        std::string pixels(static_cast<size_t>(stride * rows), '\0');
        // The padding is filled too, so a reader that takes padding for pixels gives wrong colours
        // instead of passing on zeros.
        for (char& c : pixels) c = next();
        Bitmap b;
        b.LoadFromBmp(MakeBmp([&](BmpSpec& s) {
          s.width = width;
          s.height = height;
          s.bits = kind.bits;
          s.compression = kind.compression;
          if (kind.compression == 3) s.extra = masks;
          s.pixels = pixels;
        }));
        ASSERT_EQ(b.Image().width(), width);
        ASSERT_EQ(b.Image().height(), rows);
        for (int row = 0; row < rows; ++row)
          for (int x = 0; x < width; ++x) {
            const auto* p = reinterpret_cast<const uint8_t*>(pixels.data()) + row * stride + x * bytesPerPixel;
            const QRgb want = kind.alpha ? qRgba(p[2], p[1], p[0], p[3]) : qRgb(p[2], p[1], p[0]);
            // Row 0 of a bottom-up file is the lowest line: with 3 rows it lands on y = 2.
            const int y = height < 0 ? row : rows - 1 - row;
            ASSERT_EQ(At(b, x, y), want) << "at " << x << ", " << y;
          }
      }
}

TEST(Bitmap, ThirtyTwoBitPicturesKeepTheirAlphaThroughReadAndWrite) {
  Bitmap b;
  // Uncompressed 32 bits: the fourth byte is alpha, not padding.
  b.LoadFromBmp(MakeBmp([](BmpSpec& s) {
    s.width = 1;
    s.height = 1;
    s.bits = 32;
    s.pixels = Bytes({10, 20, 30, 128});
  }));
  EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf32bit);
  EXPECT_EQ(At(b, 0, 0), qRgba(30, 20, 10, 128));
  // Bit fields with an explicit order (masks after the 40-byte header).
  std::string masks;
  // The reverse of the usual order: red sits in the first byte, so 10, 20, 30 must come back as
  // red 10, green 20, blue 30.
  for (uint32_t m : {0x000000FFu, 0x0000FF00u, 0x00FF0000u}) Put32(masks, m);
  b.LoadFromBmp(MakeBmp([&](BmpSpec& s) {
    s.width = 1;
    s.height = 1;
    s.bits = 32;
    s.compression = 3;
    s.extra = masks;
    // The fourth byte is 0, yet the pixel must be opaque, because no mask claims that byte as
    // alpha.
    s.pixels = Bytes({10, 20, 30, 0});
  }));
  EXPECT_EQ(At(b, 0, 0), qRgb(10, 20, 30));

  QImage image(3, 2, QImage::Format_ARGB32);
  image.fill(qRgba(1, 2, 3, 4));
  // One pixel differs from the rest, so a flipped or shifted picture would not compare equal.
  image.setPixel(2, 1, qRgba(200, 100, 50, 255));
  const Bitmap alpha(image, TPixelFormat::pf32bit);
  const std::string path = testsupport::TestTempPath("alpha.bmp");
  alpha.SaveToFile(path);
  Bitmap back;
  back.LoadFromFile(path);
  EXPECT_EQ(back.PixelFormat(), TPixelFormat::pf32bit);
  EXPECT_EQ(back.Image(), alpha.Image());

  // The same pixels as 24 bits lose their alpha but keep their colours: the pixel with alpha 4
  // must come back as 1, 2, 3, not darkened by it.
  const Bitmap opaque(image, TPixelFormat::pf24bit);
  back.LoadFromBmp(opaque.SaveToBmp());
  EXPECT_EQ(back.PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_EQ(At(back, 2, 1), qRgb(200, 100, 50));
  EXPECT_EQ(At(back, 0, 0), qRgb(1, 2, 3));
}

// The two colours lie on a diagonal, so each appears twice. That shows that the key works by
// colour over the whole picture and not just at the corner it was taken from.
TEST(Bitmap, TheTransparentKeyIsTheBottomLeftPixelUnlessGiven) {
  QImage image(2, 2, QImage::Format_RGB32);
  image.setPixel(0, 0, qRgb(255, 0, 255));
  image.setPixel(1, 0, qRgb(0, 0, 255));
  image.setPixel(0, 1, qRgb(0, 0, 255));  // bottom-left
  image.setPixel(1, 1, qRgb(255, 0, 255));
  Bitmap b(image, TPixelFormat::pf24bit);
  EXPECT_EQ(qAlpha(b.ForDrawing().pixel(1, 0)), 255);  // not transparent: drawn as it is
  b.Transparent = true;
  // No key colour has been set yet, so it comes from the pixel at (0, 1).
  EXPECT_EQ(b.EffectiveTransparentColor(), clBlue);
  QImage drawn = b.ForDrawing();
  EXPECT_EQ(qAlpha(drawn.pixel(1, 0)), 0);
  EXPECT_EQ(qAlpha(drawn.pixel(0, 1)), 0);
  EXPECT_EQ(qAlpha(drawn.pixel(0, 0)), 255);
  // An explicit colour replaces the corner pixel as the key, so blue is drawn again and fuchsia
  // disappears.
  b.TransparentColor = clFuchsia;
  drawn = b.ForDrawing();
  EXPECT_EQ(qAlpha(drawn.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(drawn.pixel(1, 0)), 255);
}

// Each case spoils one aspect of a file and must raise EInvalidGraphic, while the picture loaded
// before it stays in place.
TEST(Bitmap, DamagedAndHostileFilesAreRefused) {
  // Two rows of 2 x 3 bytes, each padded to 8, need exactly 16 bytes; the case with 15 is one byte
  // short.
  const std::string good = MakeBmp([](BmpSpec& s) { s.pixels = std::string(16, '\0'); });
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string badMagic = good;
  badMagic[0] = 'X';
  std::string hugeHeader = good;
  // Bytes 14 to 17 hold the info header's size, low byte first: this makes it 0x7FFFFFFF.
  hugeHeader[14] = '\xFF', hugeHeader[15] = '\xFF', hugeHeader[16] = '\xFF', hugeHeader[17] = '\x7F';
  const std::vector<Case> cases = {
      {"empty", ""},
      {"file header only", good.substr(0, 14)},
      {"not BM", badMagic},
      {"info header larger than the file", hugeHeader},
      {"zero width", MakeBmp([](BmpSpec& s) {
         s.width = 0;
         s.pixels = std::string(16, '\0');
       })},
      {"negative width", MakeBmp([](BmpSpec& s) {
         s.width = -2;
         s.pixels = std::string(16, '\0');
       })},
      {"smallest height", MakeBmp([](BmpSpec& s) {
         // INT_MIN has no positive counterpart in 32 bits, so a reader cannot simply negate it to
         // get the number of rows.
         s.height = INT_MIN;
         s.pixels = std::string(16, '\0');
       })},
      {"absurd size", MakeBmp([](BmpSpec& s) {
         s.width = 100000;
         s.height = 100000;
         s.pixels = std::string(16, '\0');
       })},
      {"many pixels within the side limit", MakeBmp([](BmpSpec& s) {
         s.width = 16000;
         // 16000 x 16000 is 256 million pixels, about 768 MB at 3 bytes each, claimed by a file of
         // 54 bytes.
         s.height = 16000;
         s.pixels = "";
       })},
      {"bit count 7", MakeBmp([](BmpSpec& s) {
         s.bits = 7;
         s.pixels = std::string(16, '\0');
       })},
      {"run-length compressed", MakeBmp([](BmpSpec& s) {
         s.bits = 8;
         s.compression = 1;
         s.pixels = std::string(16, '\0');
       })},
      {"bit fields on 24 bits", MakeBmp([](BmpSpec& s) {
         // The bit count stays at the default of 24.
         s.compression = 3;
         s.pixels = std::string(16, '\0');
       })},
      {"truncated rows", MakeBmp([](BmpSpec& s) { s.pixels = std::string(15, '\0'); })},
      {"pixel offset past the end", MakeBmp([](BmpSpec& s) {
         s.pixels = std::string(16, '\0');
         s.dataOffset = 1 << 30;
       })},
      {"truncated palette", MakeBmp([](BmpSpec& s) {
         s.bits = 8;
         s.colorsUsed = 200;
         // 8 bytes hold 2 of the 200 entries promised, which would take 800.
         s.extra = std::string(8, '\0');
         s.pixels = "";
       })},
      {"palette count past the file", MakeBmp([](BmpSpec& s) {
         s.bits = 4;
         // At 4 bytes an entry this count does not fit into 32 bits, so a size computed in 32 bits
         // would wrap around.
         s.colorsUsed = 0xFFFFFFFF;
         s.pixels = "";
       })},
      {"short info header", MakeBmp([](BmpSpec& s) {
         s.pixels = std::string(16, '\0');
         s.headerSize = 20;
       })},
      {"truncated colour masks", MakeBmp([](BmpSpec& s) {
         s.bits = 32;
         s.compression = 3;
         // No `extra` is given, so the file ends where the masks should begin.
         s.pixels = "";
       })},
  };
  for (const Case& c : cases) {
    Bitmap b;
    b.LoadFromBmp(good);  // a refused load leaves what was there
    EXPECT_THROW(b.LoadFromBmp(c.bytes), EInvalidGraphic) << c.what;
    // The good picture is 2 wide, so this fails if a refused load had cleared or replaced it.
    EXPECT_EQ(b.Width(), 2) << c.what;
  }
  // An empty bitmap has nothing to write and is refused with the same error as a bad file.
  EXPECT_THROW(Bitmap().SaveToBmp(), EInvalidGraphic);
  Bitmap missing;
  // A file that cannot be opened raises a different error from one with bad contents.
  EXPECT_THROW(missing.LoadFromFile(testsupport::TestTempPath("none.bmp")), base::EFOpenError);
}

}  // namespace
