// Window outlines from point lists: line ends, coordinates from the far edges, the whole client area, holes from
// overlapping polygons, malformed points, and when the outline is applied.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "testsupport/UiHarness.h"
#include "ui/core/Application.h"
#include "ui/core/Form.h"
#include "ui/scroll/WindowRegion.h"

namespace {

using namespace ui;

int64_t PixelCount(const QRegion& r) {
  int64_t n = 0;
  for (const QRect& rect : r) n += static_cast<int64_t>(rect.width()) * rect.height();
  return n;
}

class WindowRegionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.SetBounds(0, 0, 120, 80);
    region = new TQelWindowRegion(&form);
    region->SetParent(&form);
  }
  Form form{nullptr};
  TQelWindowRegion* region = nullptr;
};

TEST_F(WindowRegionTest, NewControlIsEmptyAndHidden) {
  EXPECT_EQ(region->size(), QSize(0, 0));
  EXPECT_FALSE(region->Visible());
  EXPECT_TRUE(form.mask().isEmpty());
}

TEST_F(WindowRegionTest, LinesEndAtCarriageReturnsAndLineFeedsAreIgnored) {
  struct Case { const char* text; std::vector<int> counts; };
  const Case cases[] = {
      {"0,0;10,0;10,10\r\n20,20;30,20;30,30;20,30\r\n", {3, 4}},
      {"0,0;10,0;10,10\r20,20;30,20;30,30;20,30\r", {3, 4}},
      {"\r\r0,0;10,0;10,10\r\r20,20;30,20;30,30;20,30", {3, 4}},  // empty lines are skipped
      {"0,0;10,0;\n10,10", {3}},                                   // line feeds alone join the text
  };
  for (const Case& c : cases) {
    region->SetRegion(c.text);
    EXPECT_EQ(region->PolygonCounts(), c.counts) << c.text;
  }
  region->SetRegion("0,0;10,0;10,10\r\n20,20;30,20;30,30;20,30");
  const std::vector<QPoint> crlf = region->Points();
  region->SetRegion("0,0;10,0;10,10\r20,20;30,20;30,30;20,30");
  EXPECT_EQ(region->Points(), crlf);
  EXPECT_EQ(crlf.back(), QPoint(20, 30));
}

TEST_F(WindowRegionTest, MinusCountsFromTheFarEdgesAndTheFourCornersCoverTheClientArea) {
  region->SetRegion(" 0,0 ; -0,0;-0,-0;0,-0");
  EXPECT_EQ(region->Points(), (std::vector<QPoint>{{0, 0}, {120, 0}, {120, 80}, {0, 80}}));
  EXPECT_EQ(form.mask().boundingRect(), QRect(0, 0, 120, 80));
  EXPECT_EQ(PixelCount(form.mask()), 120 * 80);

  region->SetRegion("10,-10;-20,5;-0,-0");
  EXPECT_EQ(region->Points(), (std::vector<QPoint>{{10, 70}, {100, 5}, {120, 80}}));

  // The far edges are read at each application: after a resize the same text covers the new size.
  form.SetBounds(0, 0, 200, 50);
  region->SetRegion("0,0;-0,0;-0,-0;0,-0\r");
  EXPECT_EQ(PixelCount(form.mask()), 200 * 50);
}

TEST_F(WindowRegionTest, PolygonsCombineEvenOdd) {
  // A square with a square inside it: the inner one is a hole. A third one apart adds to the outline.
  region->SetRegion("0,0;60,0;60,60;0,60\r20,20;40,20;40,40;20,40\r80,0;100,0;100,20;80,20");
  const QRegion mask = form.mask();
  EXPECT_TRUE(mask.contains(QPoint(5, 5)));
  EXPECT_FALSE(mask.contains(QPoint(30, 30)));
  EXPECT_TRUE(mask.contains(QPoint(90, 10)));
  EXPECT_EQ(PixelCount(mask), 60 * 60 - 20 * 20 + 20 * 20);

  // A self-crossing star leaves its middle out as well.
  const QRegion star = PolygonsToRegion({{50, 0}, {80, 100}, {0, 35}, {100, 35}, {20, 100}}, {5});
  EXPECT_FALSE(star.contains(QPoint(50, 55)));
  EXPECT_TRUE(star.contains(QPoint(50, 10)));
}

TEST_F(WindowRegionTest, MalformedPointsRaiseAndLeaveTheOutlineAsItWas) {
  region->SetRegion("0,0;50,0;50,50;0,50");
  const QRegion before = form.mask();
  for (const std::string point : {",5", "5,", "5", ""}) {
    const std::string text = "0,0;10,0;10,10\r1,1;" + point + ";3,3";
    try {
      region->SetRegion(text);
      ADD_FAILURE() << "no error for " << point;
    } catch (const base::Exception& e) {
      EXPECT_EQ(std::string(e.what()), point + " is not a proper POINT encoding, should be: x,y");
    }
    // What was read before the bad point stays; the window keeps its outline.
    EXPECT_EQ(region->PolygonCounts(), std::vector<int>{3});
    EXPECT_EQ(region->Points().size(), 4u);
    EXPECT_EQ(form.mask(), before);
  }
  for (const char* text : {"a,5", "5,b", "-,5", "5 ,5", "99999999999,1"})
    EXPECT_THROW(region->SetRegion(text), base::EConvertError) << text;
  EXPECT_EQ(form.mask(), before);
}

TEST_F(WindowRegionTest, AppliedWhenShownOrGivenAParentWhileShownAndErrorsThenReachTheGuard) {
  auto* loose = new TQelWindowRegion(&form);
  loose->SetRegion("0,0;30,0;30,30;0,30");  // no parent: nothing yet
  EXPECT_TRUE(loose->Points().empty());
  loose->SetParent(&form);  // hidden: nothing yet
  EXPECT_TRUE(form.mask().isEmpty());
  loose->SetVisible(true);
  EXPECT_EQ(PixelCount(form.mask()), 30 * 30);

  Form other(nullptr);
  other.SetBounds(0, 0, 50, 50);
  loose->SetParent(&other);
  EXPECT_EQ(PixelCount(other.mask()), 30 * 30);

  std::vector<std::string> errors;
  Application::SetOnException([&](const std::exception& e) { errors.push_back(e.what()); });
  auto* bad = new TQelWindowRegion(&form);
  bad->SetParent(&other);
  try {
    bad->SetRegion("5");
  } catch (const base::Exception&) {
  }
  bad->SetVisible(true);
  Application::SetOnException(nullptr);
  EXPECT_EQ(errors, std::vector<std::string>{"5 is not a proper POINT encoding, should be: x,y"});
  loose->SetParent(&form);
  bad->SetParent(&form);
}

}  // namespace
