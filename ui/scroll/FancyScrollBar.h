#pragma once
// TQelFancyScrollBar: the skin's scroll bar. A windowless control that draws a middle line and drives three fancy
// buttons: decrease, increase and the thumb. Besides horizontal and vertical bars there is a custom kind whose
// track is a curve given by two formulas in the parameter t, evaluated at t = 0..100; the thumb moves along it.
//
// The three buttons have no owner: the bar creates them, puts them on its own parent (they are siblings of the bar,
// placed in the parent's coordinates), shows and hides them with itself, gives them its colour and frees them when
// it goes. A button freed elsewhere first is forgotten.
//
// Each of the three parts has a hint of its own (PartHint), which the skin may give on the part's "Button" element
// and the translation replaces.
//
// Positions map onto the track by MulDiv; where the geometry leaves nothing to divide by (no room to scroll, a
// track of no length) the thumb sits at the start of the track and a point maps to Min.
#include <QPointer>
#include <array>
#include <string>

#include "ui/controls/FancyButton.h"
#include "ui/core/Control.h"
#include "ui/core/SkinProperty.h"

namespace ui {

enum class TQelFancyScrollBarKind { sbkHorizontal, sbkVertical, sbkCustom };
enum TQelFancyScrollBarStyleFlag : uint8_t {
  sbsNoDecBtn = 1, sbsNoIncBtn = 2, sbsNoPosBtn = 4, sbsNoMiddleLine = 8
};
using TQelFancyScrollBarStyle = uint8_t;
// The three parts of a bar, as the translation keys name them ("Decrease", "Position", "Increase").
enum class TQelFancyScrollBarPart { Decrease, Position, Increase };

class TQelFancyScrollBar : public Control {
 public:
  static constexpr int kCurvePoints = 101;
  using Curve = std::array<int, kCurvePoints>;

  explicit TQelFancyScrollBar(Component* owner);
  static std::vector<SkinProperty> SkinProperties();
  ~TQelFancyScrollBar() override;

  TQelFancyScrollBarKind Kind() const { return kind_; }
  void SetKind(TQelFancyScrollBarKind kind);
  int Min() const { return min_; }
  void SetMin(int v);  // forced to 0 in the custom kind
  int Max() const { return max_; }
  void SetMax(int v);  // forced to 100 in the custom kind
  // Clamped to Min .. Max - PageSize + 1 (and to 0..100 in the custom kind); OnChange fires when it changes.
  int Position() const { return position_; }
  void SetPosition(int v);
  int PageSize() const { return pageSize_; }
  void SetPageSize(int v);
  TQelFancyScrollBarStyle Style() const { return style_; }
  void SetStyle(TQelFancyScrollBarStyle style);
  int CustomBtnSize() const { return customBtnSize_; }
  void SetCustomBtnSize(int size);
  // Formulas in the lower-case variable t. The curve is computed when both are set.
  const std::string& CustomFnX() const { return fnX_; }
  void SetCustomFnX(const std::string& formula);
  const std::string& CustomFnY() const { return fnY_; }
  void SetCustomFnY(const std::string& formula);

  // The colour goes to the three buttons as well.
  void SetColor(TColor color);
  void SetParentColor(bool parentColor);

  // Percent of the width and height at t = 0..100; zeros until first computed.
  const Curve& CurveX() const { return curveX_; }
  const Curve& CurveY() const { return curveY_; }

  // Null once a button has been freed elsewhere.
  TQelFancyButton* DecButton() const { return dec_.data(); }
  TQelFancyButton* IncButton() const { return inc_.data(); }
  TQelFancyButton* PosButton() const { return pos_.data(); }
  // The part's button; null once it has been freed elsewhere.
  TQelFancyButton* PartButton(TQelFancyScrollBarPart part) const;
  // The hint of a part: empty, and setting it does nothing, once its button has been freed. A part that had no
  // hint shows the one it is given (as a hint read from the skin shows unless the skin says otherwise); one that
  // had a hint keeps showing it or not as before.
  std::string PartHint(TQelFancyScrollBarPart part) const;
  void SetPartHint(TQelFancyScrollBarPart part, const std::string& hint);

  // The position a point of the bar (client coordinates) stands for, before clamping.
  int PositionFromPoint(QPoint p) const;
  // Curve point i scaled to the bar's client area.
  QPoint CurvePoint(int i) const;
  // Places the buttons; runs by itself on every change of size, place or properties.
  void Layout();

  TNotifyEvent OnChange;

 protected:
  virtual void Change();
  void Paint(Canvas& canvas) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  bool event(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  TQelFancyButton* MakeButton();
  void ComputeCurve();
  void LayoutThumb();
  void FollowParent();
  void ThumbTo(int x, int y);

  TQelFancyScrollBarKind kind_ = TQelFancyScrollBarKind::sbkVertical;
  int min_ = 0;
  int max_ = 100;
  int position_ = 0;
  int pageSize_ = 1;
  TQelFancyScrollBarStyle style_ = 0;
  int customBtnSize_ = 16;
  std::string fnX_, fnY_;
  Curve curveX_{};
  Curve curveY_{};
  QPointer<TQelFancyButton> dec_, inc_, pos_;
  bool thumbDragging_ = false;
  bool trackDragging_ = false;
};

}  // namespace ui
