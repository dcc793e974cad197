/*
 * Moves a borderless window by dragging an area inside it. A press finds the top-level window and
 * records where the cursor and the window were; each left-button move places the window at that
 * start plus the cursor's total travel, after snapping it to the work area. The release does the
 * same a last time and ends the drag.
 */
#include "ui/scroll/DragWindowArea.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <limits>

namespace ui {

namespace {

bool Within(int v, int edge, int threshold) { return v > edge - threshold && v < edge + threshold; }

// How far `p` lies outside `r` (0 inside), squared.
int64_t DistanceSquared(QPoint p, const QRect& r) {
  // QRect's right() and bottom() are the last pixels inside. On a screen 1920 wide starting at 0,
  // x = 1930 gives 1930 - 1919 = 11, so 121 when squared.
  auto gap = [](int v, int lo, int hi) -> int64_t { return v < lo ? lo - v : (v > hi ? v - hi : 0); };
  const int64_t dx = gap(p.x(), r.left(), r.right()), dy = gap(p.y(), r.top(), r.bottom());
  return dx * dx + dy * dy;
}

bool OnWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

}  // namespace

QPoint SnapToWorkArea(QPoint p, QSize size, const TRect& area, int threshold) {
  if (Within(p.x(), area.Left, threshold)) p.setX(area.Left);
  if (Within(p.y(), area.Top, threshold)) p.setY(area.Top);
  // The later test wins when both edges are near: a window 1000 wide at x = 2 in an area from 0 to
  // 1003 goes to 0, then to 3.
  if (Within(p.x() + size.width(), area.Right, threshold)) p.setX(area.Right - size.width());
  if (Within(p.y() + size.height(), area.Bottom, threshold)) p.setY(area.Bottom - size.height());
  return p;
}

QPoint SnapToNearestWorkArea(QPoint p, QSize size, int threshold) {
  const QScreen* nearest = nullptr;
  int64_t best = std::numeric_limits<int64_t>::max();
  for (const QScreen* screen : QGuiApplication::screens()) {
    const int64_t d = DistanceSquared(p, screen->geometry());
    // The strict comparison keeps the first screen listed when two are equally near.
    if (d < best) {
      best = d;
      nearest = screen;
    }
  }
  if (!nearest) return p;
  return SnapToWorkArea(p, size, TRect::From(nearest->availableGeometry()), threshold);
}

TDragWindowArea::TDragWindowArea(Component* owner) : Control(owner, /*graphic=*/true) {}

void TDragWindowArea::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  QWidget* top = parentWidget();
  while (top && top->parentWidget()) top = top->parentWidget();
  if (top && button == TMouseButton::mbLeft && OnWayland()) {
    // The compositor moves the window; nothing for us to follow.
    if (QWindow* handle = top->windowHandle()) handle->startSystemMove();
  } else if (top) {
    // Global coordinates, because the control travels with the window and its local ones shift
    // under a still cursor.
    pressGlobal_ = mapToGlobal(QPoint(x, y));
    windowStart_ = top->pos();
    window_ = top;
  }
  Control::MouseDown(button, shift, x, y);
}

QPoint TDragWindowArea::Target(int x, int y) const {
  // Working from the start of the drag, not the last move, keeps a snap from adding up.
  const QPoint p = windowStart_ + (mapToGlobal(QPoint(x, y)) - pressGlobal_);
  return SnapToNearestWorkArea(p, window_->frameGeometry().size(), kSnapThreshold);
}

void TDragWindowArea::MouseMove(TShiftState shift, int x, int y) {
  if ((shift & ssLeft) && window_) {
    window_->move(Target(x, y));
    return;
  }
  Control::MouseMove(shift, x, y);
}

void TDragWindowArea::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (window_) {
    window_->move(Target(x, y));
    window_ = nullptr;
  }
  Control::MouseUp(button, shift, x, y);
}

}  // namespace ui
