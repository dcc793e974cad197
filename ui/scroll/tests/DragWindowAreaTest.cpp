// Dragging a borderless window by its drag area, and the snapping to the work area's edges as a function.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

#include "testsupport/UiHarness.h"
#include "ui/core/Form.h"
#include "ui/scroll/DragWindowArea.h"

namespace {

using namespace ui;

TEST(SnapToWorkAreaTest, EdgesWithinEightPixelsSnapInOrder) {
  const TRect area{0, 0, 800, 600};
  const QSize size(100, 50);
  struct Case { QPoint p, expected; };
  const Case cases[] = {
      {{7, 300}, {0, 300}},     {{8, 300}, {8, 300}},     {{-7, 300}, {0, 300}},   {{-8, 300}, {-8, 300}},
      {{300, 7}, {300, 0}},     {{300, 8}, {300, 8}},     {{693, 300}, {700, 300}}, {{692, 300}, {692, 300}},
      {{707, 300}, {700, 300}}, {{708, 300}, {708, 300}}, {{300, 543}, {300, 550}}, {{300, 542}, {300, 542}},
      {{3, 557}, {0, 550}},     {{400, 300}, {400, 300}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SnapToWorkArea(c.p, size, area, 8), c.expected) << c.p.x() << "," << c.p.y();

  // Wider than the area: the left edge snaps first, then the right edge is tested from there.
  EXPECT_EQ(SnapToWorkArea({3, 300}, QSize(805, 50), area, 8), QPoint(-5, 300));
  EXPECT_EQ(SnapToWorkArea({3, 300}, QSize(900, 50), area, 8), QPoint(0, 300));
  // A work area that does not start at the origin.
  EXPECT_EQ(SnapToWorkArea({105, 37}, size, TRect{100, 30, 900, 700}, 8), QPoint(100, 30));
}

TEST(DragWindowAreaTest, DraggingMovesTheTopLevelWindowAndSnapsToTheScreensWorkArea) {
  if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
    GTEST_SKIP() << "the compositor moves windows under Wayland";
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  Form form(nullptr);
  form.SetBorderStyle(TBorderStyle::bsNone);
  form.SetBounds(work.left() + 100, work.top() + 100, 200, 100);
  auto* panel = new Control(&form);
  panel->SetParent(&form);
  panel->SetBounds(10, 10, 180, 40);
  auto* area = new TDragWindowArea(&form);
  area->SetParent(panel);
  area->SetBounds(0, 0, 180, 20);
  int moves = 0, downs = 0, ups = 0;
  area->OnMouseMove = [&](Component&, TShiftState, int, int) { ++moves; };
  area->OnMouseDown = [&](Component&, TMouseButton, TShiftState, int, int) { ++downs; };
  area->OnMouseUp = [&](Component&, TMouseButton, TShiftState, int, int) { ++ups; };
  form.Show();
  testsupport::ProcessEvents();
  ASSERT_EQ(form.pos(), work.topLeft() + QPoint(100, 100));

  const QPoint press(5, 5);
  const QPoint pressGlobal = area->mapToGlobal(press);
  testsupport::MousePress(area, press);
  EXPECT_EQ(area->DraggedWindow(), &form);
  EXPECT_EQ(downs, 1);

  auto moveBy = [&](QPoint delta) {
    const QPoint local = area->mapFromGlobal(pressGlobal + delta);
    QMouseEvent e(QEvent::MouseMove, QPointF(local), QPointF(pressGlobal + delta), Qt::NoButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(area, &e);
  };
  moveBy({50, 20});
  EXPECT_EQ(form.pos(), work.topLeft() + QPoint(150, 120));
  moveBy({-92, 20});  // 8 px from the left edge: no snap
  EXPECT_EQ(form.pos(), work.topLeft() + QPoint(8, 120));
  moveBy({-93, -94});  // 7 and 6 px: both snap
  EXPECT_EQ(form.pos(), work.topLeft());
  EXPECT_EQ(moves, 0);  // a running drag keeps the moves to itself

  const QPoint release = area->mapFromGlobal(pressGlobal + QPoint(30, 30));
  testsupport::MouseRelease(area, release);
  EXPECT_EQ(form.pos(), work.topLeft() + QPoint(130, 130));
  EXPECT_EQ(area->DraggedWindow(), nullptr);
  EXPECT_EQ(ups, 1);

  // Without a drag the control's own mouse moves come through and nothing moves.
  QMouseEvent hover(QEvent::MouseMove, QPointF(3, 3), QPointF(area->mapToGlobal(QPoint(3, 3))), Qt::NoButton,
                    Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(area, &hover);
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(form.pos(), work.topLeft() + QPoint(130, 130));
}

}  // namespace
