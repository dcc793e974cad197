#pragma once
// TDragWindowArea: an invisible area of a borderless window that moves the whole (top-level) window while the user
// drags it with the left button. The window snaps to the edges of the nearest monitor's work area when it comes
// within 8 pixels of them. The control's own mouse events still fire (OnMouseMove only while no drag runs).
//
// Under Wayland a client cannot place its windows: there the press hands the move to the compositor, which moves
// the window its own way, without this snapping.
#include <QPoint>
#include <QPointer>
#include <QSize>

#include "ui/core/Canvas.h"
#include "ui/core/Control.h"

namespace ui {

class TDragWindowArea : public Control {
 public:
  static constexpr int kSnapThreshold = 8;

  explicit TDragWindowArea(Component* owner);

  // The window a drag is moving now; null when none runs.
  QWidget* DraggedWindow() const { return window_.data(); }

 protected:
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;

 private:
  QPoint Target(int x, int y) const;

  QPoint pressGlobal_;
  QPoint windowStart_;
  QPointer<QWidget> window_;
};

// Snaps a window of `size` at `p` to the edges of `workArea` (right and bottom exclusive): left, then top, then
// right and bottom measured from the already snapped position. An edge snaps when it lies strictly within
// `threshold` pixels of the work area's edge.
QPoint SnapToWorkArea(QPoint p, QSize size, const TRect& workArea, int threshold);
// The same against the work area of the monitor nearest to `p`; `p` as it is without any monitor.
QPoint SnapToNearestWorkArea(QPoint p, QSize size, int threshold);

}  // namespace ui
