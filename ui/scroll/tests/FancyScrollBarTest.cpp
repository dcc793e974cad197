// The formula scroll bar offscreen: curves from formulas, the clamped position, the layout of the three buttons
// on straight and curved tracks, page clicks, Shift jumps, thumb dragging, geometry with nothing to divide by,
// buttons that are freed before the bar, and the hints of the three parts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <vector>

#include "testsupport/UiHarness.h"
#include "ui/core/Form.h"
#include "ui/scroll/FancyScrollBar.h"
#include "ui/scroll/MulDiv.h"

namespace {

using namespace ui;
using Kind = TQelFancyScrollBarKind;

// Mouse input with keyboard modifiers, which the harness does not send.
void Mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods,
           Qt::MouseButton button = Qt::LeftButton) {
  QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), type == QEvent::MouseMove ? Qt::NoButton : button,
                buttons, mods);
  QApplication::sendEvent(w, &e);
}

class FancyScrollBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.SetColor(clWhite);
    form.SetBounds(0, 0, 300, 300);
    bar = new TQelFancyScrollBar(&form);
    bar->SetParent(&form);
    bar->OnChange = [this](Component&) { changes.push_back(bar->Position()); };
    bar->OnClick = [this](Component&) { ++clicks; };
    form.Show();
    testsupport::ProcessEvents();
  }

  Form form{nullptr};
  TQelFancyScrollBar* bar = nullptr;
  std::vector<int> changes;
  int clicks = 0;
};

TEST(MulDivTest, RoundsHalfAwayFromZeroAndAnswersTheFallbackForZero) {
  struct Case { int a, b, c, expected; };
  const Case cases[] = {
      {50, 120, 100, 60}, {1, 1, 2, 1}, {-1, 1, 2, -1}, {1, 1, 3, 0}, {2, 1, 3, 1},
      {5, 7, -2, -18},  // -17.5 away from zero
      {2147483647, 2147483647, 2147483647, 2147483647},  // the product needs 64 bits
      {2147483647, 4, 1, 2147483647},                    // a quotient past int is clamped
  };
  for (const Case& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
  EXPECT_EQ(MulDiv(5, 5, 0), 0);
  EXPECT_EQ(MulDiv(5, 5, 0, -7), -7);
}

TEST_F(FancyScrollBarTest, CurveComesFromBothFormulasRoundedTiesToEvenWithFailuresAsZero) {
  bar->SetKind(Kind::sbkCustom);
  bar->SetCustomFnX("t/2");
  // One formula alone computes nothing.
  for (int v : bar->CurveX()) ASSERT_EQ(v, 0);
  bar->SetCustomFnY("100/(t-4)");
  EXPECT_EQ(bar->CurveX()[1], 0);   // 0.5
  EXPECT_EQ(bar->CurveX()[3], 2);   // 1.5
  EXPECT_EQ(bar->CurveX()[5], 2);   // 2.5
  EXPECT_EQ(bar->CurveX()[100], 50);
  EXPECT_EQ(bar->CurveY()[0], -25);
  EXPECT_EQ(bar->CurveY()[4], 0);   // division by zero at that point
  EXPECT_EQ(bar->CurveY()[5], 100);
  // A value beyond any pixel count is a failed point too, and an upper-case T is another (unset) variable.
  bar->SetCustomFnX("10^20*t");
  bar->SetCustomFnY("T+1");
  EXPECT_EQ(bar->CurveX()[3], 0);
  EXPECT_EQ(bar->CurveY()[3], 0);
  // Clearing a formula keeps the last curve.
  bar->SetCustomFnX("t");
  bar->SetCustomFnY("t");
  bar->SetCustomFnY("");
  EXPECT_EQ(bar->CurveY()[70], 70);
}

TEST_F(FancyScrollBarTest, StraightFormulaTrackThroughTheMiddleCentresTheThumbAtFifty) {
  bar->SetBounds(20, 40, 200, 60);
  bar->SetMax(500);
  bar->SetKind(Kind::sbkCustom);
  bar->SetCustomFnX("t");
  bar->SetCustomFnY("50");
  EXPECT_EQ(bar->Min(), 0);
  EXPECT_EQ(bar->Max(), 100);  // the custom kind runs 0..100
  bar->SetMax(500);
  EXPECT_EQ(bar->Max(), 100);
  bar->SetPosition(50);
  testsupport::ProcessEvents();

  // 16x16 buttons centred on the curve: the middle of the bar at t = 0, 50 and 100.
  EXPECT_EQ(bar->DecButton()->geometry(), QRect(20 - 8, 70 - 8, 16, 16));
  EXPECT_EQ(bar->IncButton()->geometry(), QRect(220 - 8, 70 - 8, 16, 16));
  EXPECT_EQ(bar->PosButton()->geometry(), QRect(120 - 8, 70 - 8, 16, 16));

  // The track is drawn as a line through the middle, nothing above it.
  const QImage image = testsupport::Render(form);
  EXPECT_EQ(testsupport::PixelAt(image, 60, 70), "#000000");
  EXPECT_EQ(testsupport::PixelAt(image, 60, 69), "#ffffff");
  EXPECT_EQ(testsupport::PixelAt(image, 60, 71), "#ffffff");

  // The nearest curve point; where two points fall on one pixel the lower index wins.
  EXPECT_EQ(bar->PositionFromPoint(QPoint(60, 5)), 30);
  bar->SetBounds(20, 40, 50, 60);  // half a pixel per point
  EXPECT_EQ(bar->CurvePoint(5), QPoint(3, 30));  // MulDiv(5, 50, 100) = 2.5 -> 3
  EXPECT_EQ(bar->CurvePoint(6), QPoint(3, 30));
  EXPECT_EQ(bar->PositionFromPoint(QPoint(3, 30)), 5);

  // Press anywhere on the track: a page step toward the click; with Shift, a jump to the nearest point.
  bar->SetBounds(20, 40, 200, 60);
  bar->SetPageSize(10);
  changes.clear();
  Mouse(bar, QEvent::MouseButtonPress, QPoint(180, 30), Qt::LeftButton, Qt::NoModifier);
  Mouse(bar, QEvent::MouseButtonRelease, QPoint(180, 30), Qt::NoButton, Qt::NoModifier);
  EXPECT_EQ(bar->Position(), 60);
  Mouse(bar, QEvent::MouseButtonPress, QPoint(180, 30), Qt::LeftButton, Qt::ShiftModifier);
  Mouse(bar, QEvent::MouseButtonRelease, QPoint(180, 30), Qt::NoButton, Qt::ShiftModifier);
  EXPECT_EQ(bar->Position(), 90);
  EXPECT_EQ(changes, (std::vector<int>{60, 90}));
}

TEST_F(FancyScrollBarTest, PositionIsClampedAndOnlyAChangeIsReported) {
  bar->SetBounds(10, 10, 20, 200);
  bar->SetMax(100);
  bar->SetPageSize(10);
  struct Case { int set, expected; };
  const Case cases[] = {{40, 40}, {91, 91}, {200, 91}, {-5, 0}, {0, 0}, {91, 91}, {91, 91}};
  std::vector<int> expected;
  int last = bar->Position();
  for (const Case& c : cases) {
    bar->SetPosition(c.set);
    EXPECT_EQ(bar->Position(), c.expected) << "set " << c.set;
    if (c.expected != last) expected.push_back(c.expected);
    last = c.expected;
  }
  EXPECT_EQ(changes, expected);

  // The custom kind never leaves its 101 curve points, whatever the page size.
  bar->SetCustomFnX("t");
  bar->SetCustomFnY("t");
  bar->SetKind(Kind::sbkCustom);
  bar->SetPageSize(-50);
  bar->SetPosition(1000);
  EXPECT_EQ(bar->Position(), 100);
  bar->SetPageSize(500);
  bar->SetPosition(-1000);
  EXPECT_EQ(bar->Position(), 0);
  EXPECT_EQ(bar->PosButton()->geometry().left(), 10 - 8);
}

TEST_F(FancyScrollBarTest, StraightKindsLayOutEndButtonsAndThumb) {
  // Vertical: end buttons as wide as the bar, a thumb twice as long without a picture.
  bar->SetBounds(10, 10, 20, 200);
  bar->SetPosition(50);
  EXPECT_EQ(bar->DecButton()->geometry(), QRect(10, 10, 20, 20));
  EXPECT_EQ(bar->IncButton()->geometry(), QRect(10, 190, 20, 20));
  // track = 200 - 20 - 20 - 40 = 120; 50 of 100 positions -> 60 below the decrease button.
  EXPECT_EQ(bar->PosButton()->geometry(), QRect(10, 30 + 60, 20, 40));

  // Horizontal, no decrease button, a thumb with a 10 px picture.
  QImage picture(10, 8, QImage::Format_RGB32);
  picture.fill(Qt::red);
  bar->PosButton()->SetBmpNormal(Bitmap(picture, TPixelFormat::pf24bit));
  bar->SetKind(Kind::sbkHorizontal);
  bar->SetStyle(sbsNoDecBtn);
  bar->SetBounds(10, 10, 200, 16);
  EXPECT_EQ(bar->DecButton()->geometry(), QRect(10, 10, 0, 16));
  EXPECT_EQ(bar->IncButton()->geometry(), QRect(194, 10, 16, 16));
  // track = 200 - 0 - 16 - 10 = 174; MulDiv(50, 174, 100) = 87.
  EXPECT_EQ(bar->PosButton()->geometry(), QRect(10 + 87, 10, 10, 16));
  EXPECT_EQ(bar->PositionFromPoint(QPoint(87 + 5, 8)), 50);

  // No thumb: zero length in the straight kinds, full size in the custom kind.
  bar->SetStyle(sbsNoPosBtn);
  EXPECT_EQ(bar->PosButton()->width(), 0);
  bar->SetCustomFnX("t");
  bar->SetCustomFnY("50");
  bar->SetKind(Kind::sbkCustom);
  EXPECT_EQ(bar->PosButton()->size(), QSize(10, 8));  // the picture's size
}

TEST_F(FancyScrollBarTest, EndButtonsStepAndReportTheBarsClick) {
  bar->SetBounds(10, 10, 20, 200);
  bar->SetPosition(5);
  testsupport::Click(bar->IncButton(), QPoint(5, 5));
  testsupport::Click(bar->IncButton(), QPoint(5, 5));
  testsupport::Click(bar->DecButton(), QPoint(5, 5));
  EXPECT_EQ(bar->Position(), 6);
  EXPECT_EQ(clicks, 3);
  testsupport::Click(bar->PosButton(), QPoint(5, 5));
  EXPECT_EQ(clicks, 4);
  bar->SetPosition(0);
  testsupport::Click(bar->DecButton(), QPoint(5, 5));
  EXPECT_EQ(bar->Position(), 0);
}

TEST_F(FancyScrollBarTest, TrackPagesWithoutShiftAndFollowsTheMouseWithIt) {
  bar->SetBounds(10, 10, 20, 220);  // track = 220 - 20 - 20 - 40 = 140 for 91 positions
  bar->SetPageSize(10);
  bar->SetPosition(30);
  Mouse(bar, QEvent::MouseButtonPress, QPoint(10, 200), Qt::LeftButton, Qt::NoModifier);
  Mouse(bar, QEvent::MouseButtonRelease, QPoint(10, 200), Qt::NoButton, Qt::NoModifier);
  EXPECT_EQ(bar->Position(), 40);
  Mouse(bar, QEvent::MouseButtonPress, QPoint(10, 25), Qt::LeftButton, Qt::NoModifier);
  Mouse(bar, QEvent::MouseButtonRelease, QPoint(10, 25), Qt::NoButton, Qt::NoModifier);
  EXPECT_EQ(bar->Position(), 30);

  // Shift: jump to the point (y - 20 - 20) * 91 / 140, then follow while Shift and the button stay down.
  Mouse(bar, QEvent::MouseButtonPress, QPoint(10, 180), Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(bar->Position(), 91);
  Mouse(bar, QEvent::MouseMove, QPoint(10, 110), Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(bar->Position(), MulDiv(110 - 40, 91, 140));
  Mouse(bar, QEvent::MouseMove, QPoint(10, 60), Qt::LeftButton, Qt::NoModifier);  // Shift let go: stays
  EXPECT_EQ(bar->Position(), MulDiv(110 - 40, 91, 140));
  Mouse(bar, QEvent::MouseButtonRelease, QPoint(10, 60), Qt::NoButton, Qt::NoModifier);
  // The press is over, so hovering with Shift later moves nothing.
  Mouse(bar, QEvent::MouseMove, QPoint(10, 40), Qt::NoButton, Qt::ShiftModifier);
  EXPECT_EQ(bar->Position(), MulDiv(110 - 40, 91, 140));
}

TEST_F(FancyScrollBarTest, DraggedThumbFollowsTheMouseAndLooksPressedMeanwhile) {
  bar->SetBounds(10, 10, 20, 220);
  bar->SetPosition(0);
  TQelFancyButton* thumb = bar->PosButton();
  ASSERT_EQ(thumb->geometry(), QRect(10, 30, 20, 40));
  Mouse(thumb, QEvent::MouseButtonPress, QPoint(10, 20), Qt::LeftButton, Qt::NoModifier);
  EXPECT_TRUE(thumb->Style() & fbsPressed);
  // The thumb's centre under the mouse: 70 px down the 140 px track is half of 100 positions.
  Mouse(thumb, QEvent::MouseMove, QPoint(10, 20 + 70), Qt::LeftButton, Qt::NoModifier);
  EXPECT_EQ(bar->Position(), 50);
  EXPECT_EQ(thumb->geometry().top(), 30 + 70);
  // Moves are relative to where the thumb is now; past the end the position stops at Max.
  Mouse(thumb, QEvent::MouseMove, QPoint(10, 500), Qt::LeftButton, Qt::NoModifier);
  EXPECT_EQ(bar->Position(), 100);
  Mouse(thumb, QEvent::MouseButtonRelease, QPoint(10, -300), Qt::NoButton, Qt::NoModifier);
  EXPECT_EQ(bar->Position(), 0);
  EXPECT_FALSE(thumb->Style() & fbsPressed);
  EXPECT_TRUE(thumb->Style() & fbsRaised);
  Mouse(thumb, QEvent::MouseMove, QPoint(10, 100), Qt::NoButton, Qt::NoModifier);
  EXPECT_EQ(bar->Position(), 0);
}

TEST_F(FancyScrollBarTest, NothingToDivideByLeavesTheThumbAtTheStartOfTheTrack) {
  // An empty list whose box fits two rows: Max = 0 + 1, PageSize = 2, so Max - PageSize + 1 = 0.
  bar->SetBounds(10, 10, 20, 200);
  bar->SetMax(1);
  bar->SetPageSize(2);
  bar->SetPosition(0);
  EXPECT_EQ(bar->PosButton()->geometry().top(), 30);
  // A page larger still: the position falls below Min, the thumb stays at the start.
  bar->SetPageSize(5);
  bar->SetPosition(0);
  EXPECT_EQ(bar->Position(), -3);
  EXPECT_EQ(bar->PosButton()->geometry().top(), 30);
  // A bar too short for its buttons has no free track: every point maps to Min.
  bar->SetMax(100);
  bar->SetPageSize(1);
  bar->SetBounds(10, 10, 20, 60);
  EXPECT_EQ(bar->PositionFromPoint(QPoint(5, 50)), 0);
  Mouse(bar, QEvent::MouseButtonPress, QPoint(5, 50), Qt::LeftButton, Qt::ShiftModifier);
  Mouse(bar, QEvent::MouseButtonRelease, QPoint(5, 50), Qt::NoButton, Qt::ShiftModifier);
  EXPECT_EQ(bar->Position(), 0);
  // And an empty bar.
  bar->SetBounds(10, 10, 0, 0);
  bar->SetKind(Kind::sbkHorizontal);
  EXPECT_EQ(bar->PositionFromPoint(QPoint(0, 0)), 0);
  bar->SetKind(Kind::sbkCustom);
  EXPECT_EQ(bar->PositionFromPoint(QPoint(0, 0)), 0);
}

TEST_F(FancyScrollBarTest, ButtonsFollowTheBarsParentVisibilityAndColour) {
  EXPECT_EQ(bar->DecButton()->parentWidget(), &form);
  EXPECT_EQ(bar->PosButton()->Owner(), nullptr);
  EXPECT_TRUE(bar->IncButton()->isVisible());
  bar->SetVisible(false);
  EXPECT_FALSE(bar->IncButton()->isVisible());
  EXPECT_FALSE(bar->IncButton()->Visible());
  bar->SetVisible(true);
  EXPECT_TRUE(bar->IncButton()->isVisible());

  bar->SetColor(clRed);
  EXPECT_EQ(bar->PosButton()->Color(), clRed);

  Form other(nullptr);
  other.SetBounds(0, 0, 100, 100);
  bar->SetBounds(5, 5, 20, 80);
  bar->SetParent(&other);
  for (TQelFancyButton* b : {bar->DecButton(), bar->IncButton(), bar->PosButton()})
    EXPECT_EQ(b->parentWidget(), &other);
  EXPECT_EQ(bar->DecButton()->geometry(), QRect(5, 5, 20, 20));
  bar->SetParent(&form);  // back before `other` goes
}

TEST_F(FancyScrollBarTest, ButtonFreedElsewhereIsForgottenAndTheRestGoWithTheBar) {
  bar->SetBounds(10, 10, 20, 200);
  delete bar->IncButton();
  EXPECT_EQ(bar->IncButton(), nullptr);
  // Layout, position and painting carry on without it.
  bar->SetBounds(10, 10, 20, 180);
  bar->SetPosition(100);
  EXPECT_EQ(bar->PosButton()->geometry(), QRect(10, 30 + 120, 20, 40));  // track 180 - 20 - 0 - 40
  testsupport::Render(form);

  QPointer<TQelFancyButton> dec = bar->DecButton(), thumb = bar->PosButton();
  delete bar;
  EXPECT_TRUE(dec.isNull());
  EXPECT_TRUE(thumb.isNull());
}

TEST_F(FancyScrollBarTest, EachPartHasItsOwnHintShownOnceItHasOne) {
  using Part = TQelFancyScrollBarPart;
  EXPECT_EQ(bar->PartButton(Part::Decrease), bar->DecButton());
  EXPECT_EQ(bar->PartButton(Part::Position), bar->PosButton());
  EXPECT_EQ(bar->PartButton(Part::Increase), bar->IncButton());
  bar->SetPartHint(Part::Decrease, "Quieter");
  bar->SetPartHint(Part::Position, "Volume");
  EXPECT_EQ(bar->PartHint(Part::Decrease), "Quieter");
  EXPECT_EQ(bar->PartHint(Part::Position), "Volume");
  EXPECT_EQ(bar->PartHint(Part::Increase), "");
  EXPECT_EQ(bar->DecButton()->toolTip(), "Quieter");
  EXPECT_TRUE(bar->DecButton()->ShowHint());
  EXPECT_FALSE(bar->IncButton()->ShowHint());
  EXPECT_EQ(bar->Hint(), "");  // the bar's own hint is another

  // A part whose showing was turned off keeps it off when its hint changes; one emptied shows its next hint.
  bar->PosButton()->SetShowHint(false);
  bar->SetPartHint(Part::Position, "Loudness");
  EXPECT_FALSE(bar->PosButton()->ShowHint());
  EXPECT_EQ(bar->PosButton()->toolTip(), "");
  bar->DecButton()->SetShowHint(false);
  bar->SetPartHint(Part::Decrease, "");
  bar->SetPartHint(Part::Decrease, "Down");
  EXPECT_TRUE(bar->DecButton()->ShowHint());

  // A part freed elsewhere has no hint and takes none.
  delete bar->IncButton();
  bar->SetPartHint(Part::Increase, "Louder");
  EXPECT_EQ(bar->PartHint(Part::Increase), "");
  EXPECT_EQ(bar->PartButton(Part::Increase), nullptr);
}

TEST_F(FancyScrollBarTest, FormTeardownFreesBarAndButtonsOnce) {
  // Freeing the parent that holds the bar and its buttons: the sanitizer sees any second free.
  auto* holder = new Form(nullptr);
  auto* owned = new TQelFancyScrollBar(holder);
  owned->SetParent(holder);
  QPointer<TQelFancyButton> thumb = owned->PosButton();
  delete holder;
  EXPECT_TRUE(thumb.isNull());

  // A bar owned by nobody, on a panel that goes first.
  auto* panel = new Form(nullptr);
  auto* loose = new TQelFancyScrollBar(nullptr);
  loose->SetParent(panel);
  thumb = loose->PosButton();
  delete panel;
  EXPECT_TRUE(thumb.isNull());
}

}  // namespace
