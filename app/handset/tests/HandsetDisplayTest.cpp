#include <gtest/gtest.h>

#include "app/handset/HandsetDisplay.h"

namespace {

TEST(HandsetDisplayTest, KeyTable) {
  struct Case {
    uint32_t code;
    char ch;
  } cases[] = {{30, '1'}, {38, '9'}, {39, '0'}, {40, 'r'}, {41, 'b'}, {81, 's'}, {82, 'w'}, {544, '#'},
               {549, '*'}, {1796, 13}, {1801, 8}, {1803, 27}, {1804, 'a'}, {1808, 'm'}, {1814, 'k'},
               {0, 0}, {29, 0}, {42, 0}, {1815, 0}, {0xFFFFFFFFu, 0}};
  for (const Case& c : cases) EXPECT_EQ(app::HandsetKeyChar(c.code), c.ch) << c.code;
}

TEST(HandsetDisplayTest, PagesOfSmallPatternRepeatLastRow) {
  // 3 columns, 10 rows: (10 + 6) / 8 + 1 = 3 pages, the third made of row 9 alone, repeated.
  app::THandsetPicture picture{3, 10};
  picture.Set(0, 0, true);  // page 0 bit 0
  picture.Set(1, 7, true);  // page 0 bit 7
  picture.Set(2, 8, true);  // page 1 bit 0
  picture.Set(0, 9, true);  // page 1 bit 1, and every bit of page 2 (rows past the last repeat it)
  std::vector<uint8_t> expected = {0x01, 0x80, 0x00, 0xFE, 0x00, 0x01, 0xFF, 0x00, 0x00};
  EXPECT_EQ(app::HandsetDisplayPages(picture), expected);

  app::THandsetPicture full;  // the display: nine pages of 132 bytes
  full.Set(131, 63, true);
  std::vector<uint8_t> data = app::HandsetDisplayPages(full);
  ASSERT_EQ(data.size(), 9u * 132u);
  EXPECT_EQ(data[7 * 132 + 131], 0x80);
  EXPECT_EQ(data[8 * 132 + 131], 0xFF);

  app::THandsetPicture broken{4, 4};
  broken.Black.resize(3);  // inconsistent size: no data rather than a read past the end
  EXPECT_TRUE(app::HandsetDisplayPages(broken).empty());
}

TEST(HandsetDisplayTest, KeepBacklightTable) {
  struct Case {
    uint64_t start;
    uint32_t hold, now, keep, expectedHold;
  } cases[] = {
      {1000, 5000, 1000, 10000, 10000},  // 10000 during a 5000 hold: 10000 from now
      {1000, 5000, 2000, 1000, 4000},    // 1000 with 4000 left keeps the 4000
      {1000, 5000, 7000, 1000, 1000},    // the hold has run out: a new one
      {0, 5000, 9000, 3000, 3000},       // no hold running
  };
  for (const Case& c : cases) {
    app::TBacklightHold hold{c.start, c.hold};
    hold.Keep(c.now, c.keep);
    EXPECT_EQ(hold.HoldMs, c.expectedHold) << c.start << " " << c.now << " " << c.keep;
    EXPECT_EQ(hold.StartMs, c.now);
  }
}

}  // namespace
