/*
 * Runs a scroll bar from three fancy buttons that are the bar's siblings on its parent, not its
 * children, so the bar has to place, show, colour and delete them itself. Clicks, thumb drags and
 * presses on the track all end in SetPosition, which limits the value, moves the thumb and fires
 * OnChange. Layout places the end buttons and then the thumb, whose track depends on them. The
 * custom kind runs along a curve of points computed from two formulas in t. The last part
 * describes the bar's properties for reading, writing and copying skins.
 */
#include "ui/scroll/FancyScrollBar.h"

#include <QEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "ui/calc/CalcEngine.h"
#include "ui/core/Canvas.h"
#include "ui/scroll/MulDiv.h"

namespace ui {

namespace {

// A formula's value as a curve percentage: nearest whole number, ties to even; anything that is not a number or
// does not fit an int counts as a failed formula.
int CurveValue(TCalcEngine& engine, const std::string& formula) {
  double v = 0;
  if (engine.TryEvaluate(formula, v) != CALC_OK || !std::isfinite(v)) return 0;
  // With the default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
  const double r = std::nearbyint(v);
  // Tested before the cast, since converting a double outside the int range is undefined
  // behaviour.
  if (r < std::numeric_limits<int>::min() || r > std::numeric_limits<int>::max()) return 0;
  return static_cast<int>(r);
}

// A button that is gone counts as an empty rectangle, so the track simply gets its room.
QRect GeometryOf(const TQelFancyButton* b, QPoint fallback) {
  return b ? b->geometry() : QRect(fallback, QSize(0, 0));
}

}  // namespace

TQelFancyScrollBar::TQelFancyScrollBar(Component* owner) : Control(owner, /*graphic=*/true) {
  dec_ = MakeButton();
  inc_ = MakeButton();
  pos_ = MakeButton();

  // The position changes first, so OnChange comes before the bar's own click and a click handler
  // already sees the new position.
  dec_->OnClick = [this](Component&) {
    SetPosition(position_ - 1);
    Click();
  };
  dec_->OnDblClick = [this](Component&) {
    SetPosition(position_ - 1);
    DblClick();
  };
  inc_->OnClick = [this](Component&) {
    SetPosition(position_ + 1);
    Click();
  };
  inc_->OnDblClick = [this](Component&) {
    SetPosition(position_ + 1);
    DblClick();
  };
  pos_->OnClick = [this](Component&) { Click(); };
  pos_->OnDblClick = [this](Component&) { DblClick(); };
  pos_->OnMouseDown = [this](Component&, TMouseButton, TShiftState, int, int) {
    thumbDragging_ = true;
    if (pos_) pos_->SetStyle(pos_->Style() | fbsPressed);
  };
  pos_->OnMouseMove = [this](Component&, TShiftState, int x, int y) {
    if (thumbDragging_) ThumbTo(x, y);
  };
  // The release point counts as the last step of the drag. ThumbTo can run an OnChange handler,
  // which is foreign code, so pos_ is tested again before its style is touched.
  pos_->OnMouseUp = [this](Component&, TMouseButton, TShiftState, int x, int y) {
    if (!thumbDragging_) return;
    ThumbTo(x, y);
    thumbDragging_ = false;
    if (pos_) pos_->SetStyle(pos_->Style() & ~fbsPressed);
  };
  Layout();
}

// The buttons have no owner and hang on the bar's parent, so destroying the bar would otherwise
// leave them on the form.
TQelFancyScrollBar::~TQelFancyScrollBar() {
  // Each pointer reads null when its button went first.
  delete dec_.data();
  delete inc_.data();
  delete pos_.data();
}

// Created without an owner or a parent; FollowParent gives the button its parent once the bar has
// one.
TQelFancyButton* TQelFancyScrollBar::MakeButton() {
  auto* b = new TQelFancyButton(nullptr);
  b->SetStyle(b->Style() | fbsSolid | fbsRaised);
  return b;
}

TQelFancyButton* TQelFancyScrollBar::PartButton(TQelFancyScrollBarPart part) const {
  switch (part) {
    case TQelFancyScrollBarPart::Decrease: return DecButton();
    case TQelFancyScrollBarPart::Position: return PosButton();
    case TQelFancyScrollBarPart::Increase: return IncButton();
  }
  return nullptr;
}

std::string TQelFancyScrollBar::PartHint(TQelFancyScrollBarPart part) const {
  const TQelFancyButton* b = PartButton(part);
  return b != nullptr ? b->Hint() : std::string();
}

void TQelFancyScrollBar::SetPartHint(TQelFancyScrollBarPart part, const std::string& hint) {
  TQelFancyButton* b = PartButton(part);
  if (b == nullptr) return;
  // Must be read before the hint changes. The first hint given to a part turns its display on;
  // replacing an existing hint keeps the current setting, so a hint that was switched off stays
  // off with its new text.
  const bool show = b->Hint().empty() ? !hint.empty() : b->ShowHint();
  b->SetHint(hint);
  b->SetShowHint(show);
}

void TQelFancyScrollBar::SetKind(TQelFancyScrollBarKind kind) {
  if (kind == kind_) return;
  kind_ = kind;
  // The curve has to exist before Layout, which puts the buttons on its points. With both formulas
  // set this also resets the range to 0..100.
  if (kind_ == TQelFancyScrollBarKind::sbkCustom) ComputeCurve();
  Layout();
  update();
}

// The custom kind pins the range to 0..100, whatever is passed, because its positions are indexes
// into the curve. The range setters move the thumb but leave the position as it is and fire no
// OnChange; the limits take effect at the next SetPosition.
void TQelFancyScrollBar::SetMin(int v) {
  min_ = kind_ == TQelFancyScrollBarKind::sbkCustom ? 0 : v;
  LayoutThumb();
}

void TQelFancyScrollBar::SetMax(int v) {
  max_ = kind_ == TQelFancyScrollBarKind::sbkCustom ? 100 : v;
  LayoutThumb();
}

void TQelFancyScrollBar::SetPageSize(int v) {
  pageSize_ = v;
  LayoutThumb();
}

// The highest position is the one whose page ends at Max: with Max 100 and a page of 10 it is 91,
// so a request for 95 gives 91.
void TQelFancyScrollBar::SetPosition(int value) {
  int v = std::max(value, min_);
  // In 64 bits: Max - PageSize + 1 may leave the int range for extreme settings.
  const int64_t last = static_cast<int64_t>(max_) - pageSize_ + 1;
  // The inner max keeps the cast within int when the 64-bit limit lies below the int range.
  if (v > last) v = static_cast<int>(std::max<int64_t>(last, std::numeric_limits<int>::min()));
  // The custom kind indexes its 101-point curve with the position.
  if (kind_ == TQelFancyScrollBarKind::sbkCustom) v = std::clamp(v, 0, kCurvePoints - 1);
  // An unchanged position fires nothing, which also ends the recursion when an OnChange handler
  // sets the same value again.
  if (v == position_) return;
  position_ = v;
  // The thumb is in its new place before the handler runs.
  LayoutThumb();
  Change();
}

void TQelFancyScrollBar::Change() { Fire(OnChange, *this); }

// The style flags take away button lengths as well as the middle line, so a change needs both a
// new layout and a repaint.
void TQelFancyScrollBar::SetStyle(TQelFancyScrollBarStyle style) {
  style_ = style;
  Layout();
  update();
}

void TQelFancyScrollBar::SetCustomBtnSize(int size) {
  customBtnSize_ = size;
  Layout();
  update();
}

// Longer text is cut to what the calculator's limit allows. The curve is recomputed at once, even
// while another kind is showing.
void TQelFancyScrollBar::SetCustomFnX(const std::string& formula) {
  fnX_ = formula.substr(0, TCalcEngine::kMaxText);
  ComputeCurve();
  Layout();
  update();
}

void TQelFancyScrollBar::SetCustomFnY(const std::string& formula) {
  fnY_ = formula.substr(0, TCalcEngine::kMaxText);
  ComputeCurve();
  Layout();
  update();
}

void TQelFancyScrollBar::SetColor(TColor color) {
  Control::SetColor(color);
  for (TQelFancyButton* b : {DecButton(), IncButton(), PosButton()})
    if (b) b->SetColor(color);
}

void TQelFancyScrollBar::SetParentColor(bool parentColor) {
  Control::SetParentColor(parentColor);
  for (TQelFancyButton* b : {DecButton(), IncButton(), PosButton()})
    if (b) b->SetParentColor(parentColor);
}

// Evaluates both formulas for t = 0 to 100 and stores the results as percentages of the bar's
// width and height. With "t" for x and "50" for y the curve is a level line at half height. Until
// both formulas are set, the old curve and range stay. The range is reset for any kind, so a Min
// or Max meant to last must be set after the formulas.
void TQelFancyScrollBar::ComputeCurve() {
  if (fnX_.empty() || fnY_.empty()) return;
  SetMin(0);
  SetMax(100);
  TCalcEngine engine;
  for (int t = 0; t < kCurvePoints; ++t) {
    engine.SetVariable("t", std::to_string(t));
    curveX_[t] = CurveValue(engine, fnX_);
    curveY_[t] = CurveValue(engine, fnY_);
  }
}

// Gives the point in the bar's own coordinates: 50 percent of a width of 200 is x = 100. The index
// is clamped because position_ may still hold a value from another kind, outside the curve's 101
// points.
QPoint TQelFancyScrollBar::CurvePoint(int i) const {
  i = std::clamp(i, 0, kCurvePoints - 1);
  return {MulDiv(curveX_[i], Width(), 100), MulDiv(curveY_[i], Height(), 100)};
}

// Places the buttons in the parent's coordinates, hence the added Left and Top. End buttons are
// squares as wide as the bar is thick: a vertical bar of 20 by 200 has its lower one at Top + 180.
// A button switched off by style gets length 0, which leaves its room to the track.
void TQelFancyScrollBar::Layout() {
  const int L = Left(), T = Top(), W = Width(), H = Height();
  switch (kind_) {
    case TQelFancyScrollBarKind::sbkVertical: {
      const int s1 = (style_ & sbsNoDecBtn) ? 0 : W;
      const int s2 = (style_ & sbsNoIncBtn) ? 0 : W;
      if (dec_) dec_->SetBounds(L, T, W, s1);
      if (inc_) inc_->SetBounds(L, T + H - s2, W, s2);
      break;
    }
    case TQelFancyScrollBarKind::sbkHorizontal: {
      const int s1 = (style_ & sbsNoDecBtn) ? 0 : H;
      const int s2 = (style_ & sbsNoIncBtn) ? 0 : H;
      if (dec_) dec_->SetBounds(L, T, s1, H);
      if (inc_) inc_->SetBounds(L + W - s2, T, s2, H);
      break;
    }
    case TQelFancyScrollBarKind::sbkCustom: {
      const int s = (style_ & sbsNoDecBtn) ? 0 : customBtnSize_;
      const QPoint first = CurvePoint(0), last = CurvePoint(kCurvePoints - 1);
      if (dec_) dec_->SetBounds(L + first.x() - s / 2, T + first.y() - s / 2, s, s);
      if (inc_) inc_->SetBounds(L + last.x() - s / 2, T + last.y() - s / 2, s, s);
      break;
    }
  }
  // Last, because the thumb's track is measured from the end buttons' new geometry.
  LayoutThumb();
}

// Turns the position into a thumb place. Take a horizontal bar of 200 by 20 with square end
// buttons, no picture, Min 0, Max 100 and page size 1: the thumb is 2 * 20 = 40 long, the track
// 200 - 20 - 20 - 40 = 120 and the room 100. Position 50 then lies 60 along the track, so the
// thumb starts at Left + 20 + 60.
void TQelFancyScrollBar::LayoutThumb() {
  if (!pos_) return;
  const int L = Left(), T = Top(), W = Width(), H = Height();
  const QRect dec = GeometryOf(DecButton(), QPoint(L, T));
  const QRect inc = GeometryOf(IncButton(), QPoint(L, T));
  const bool picture = !pos_->BmpNormal().Empty();
  // With no room to scroll (the page covers the range) the thumb stays at the start of the track.
  const int room = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(max_) - pageSize_ + 1, 0,
                                                        std::numeric_limits<int>::max()));
  switch (kind_) {
    case TQelFancyScrollBarKind::sbkHorizontal: {
      // The track is what the thumb of its new length leaves free.
      const int length = picture ? pos_->BmpNormal().Width() : 2 * H;
      const int thumb = (style_ & sbsNoPosBtn) ? 0 : length;
      const int track = W - dec.width() - inc.width() - thumb;
      const int x = MulDiv(position_, track, room) + dec.left() + dec.width();
      pos_->SetBounds(x, T, thumb, H);
      break;
    }
    case TQelFancyScrollBarKind::sbkVertical: {
      const int length = picture ? pos_->BmpNormal().Height() : 2 * W;
      const int thumb = (style_ & sbsNoPosBtn) ? 0 : length;
      const int track = H - dec.height() - inc.height() - thumb;
      const int y = MulDiv(position_, track, room) + dec.top() + dec.height();
      pos_->SetBounds(L, y, W, thumb);
      break;
    }
    case TQelFancyScrollBarKind::sbkCustom: {
      int w = customBtnSize_, h = customBtnSize_;
      // A picture sets the thumb's size itself; a negative button size asks for the picture's size
      // too, whether or not there is one.
      if (picture || customBtnSize_ < 0) {
        w = pos_->BmpNormal().Width();
        h = pos_->BmpNormal().Height();
      }
      const QPoint c = CurvePoint(position_);
      pos_->SetBounds(L + c.x() - w / 2, T + c.y() - h / 2, w, h);
      break;
    }
  }
}

// The way back from a point in the bar's coordinates to a position; the result is not limited
// here, SetPosition does that. The custom kind takes the nearest curve point, and the lowest index
// where several are equally near, as when the curve crosses itself.
int TQelFancyScrollBar::PositionFromPoint(QPoint p) const {
  if (kind_ == TQelFancyScrollBarKind::sbkCustom) {
    double best = 1e10;
    int index = 0;
    for (int i = 0; i < kCurvePoints; ++i) {
      const QPoint c = CurvePoint(i);
      const double dx = static_cast<double>(c.x()) - p.x(), dy = static_cast<double>(c.y()) - p.y();
      const double d = dx * dx + dy * dy;
      if (d < best) {
        best = d;
        index = i;
      }
    }
    return index;
  }
  const QPoint origin(Left(), Top());
  const QRect dec = GeometryOf(DecButton(), origin), inc = GeometryOf(IncButton(), origin),
              thumb = GeometryOf(PosButton(), origin);
  const int range = static_cast<int>(std::clamp<int64_t>(
      static_cast<int64_t>(max_) - min_ - pageSize_ + 1, std::numeric_limits<int>::min(),
      std::numeric_limits<int>::max()));
  int along, track;
  if (kind_ == TQelFancyScrollBarKind::sbkHorizontal) {
    // Half the thumb is taken off so that the point stands for the thumb's centre. In the 200 by
    // 20 bar described at LayoutThumb, x = 100 gives 100 - 20 - 20 = 60 of 120, which is position
    // 50 again.
    along = p.x() - dec.width() - thumb.width() / 2;
    track = Width() - dec.width() - inc.width() - thumb.width();
  } else {
    along = p.y() - dec.height() - thumb.height() / 2;
    track = Height() - dec.height() - inc.height() - thumb.height();
  }
  // A track with no free length maps every point to the start.
  if (track <= 0) return min_;
  return MulDiv(along, range, track);
}

// The mouse point is relative to the thumb, which moves during the drag, so it is converted
// through the thumb's present place on each call. With the bar at 10 and the thumb at 90, x = 5
// becomes 85 in the bar.
void TQelFancyScrollBar::ThumbTo(int x, int y) {
  if (!pos_) return;
  const QPoint p(pos_->Left() + x - Left(), pos_->Top() + y - Top());
  SetPosition(PositionFromPoint(p));
}

void TQelFancyScrollBar::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  Control::MouseDown(button, shift, x, y);
  const QPoint p(x, y);
  // With Shift the position jumps to the point and follows the mouse from there; without it the
  // bar moves one page towards the point. At position 50 with a page of 10, a press that maps to
  // 70 gives 60. A press that maps to the current position pages back.
  if (shift & ssShift) {
    SetPosition(PositionFromPoint(p));
    trackDragging_ = true;
  } else if (PositionFromPoint(p) <= position_) {
    SetPosition(position_ - pageSize_);
  } else {
    SetPosition(position_ + pageSize_);
  }
}

void TQelFancyScrollBar::MouseMove(TShiftState shift, int x, int y) {
  // The position moves before the base class handles the event, and Shift must still be down for
  // it to follow.
  if ((shift & ssShift) && trackDragging_) SetPosition(PositionFromPoint(QPoint(x, y)));
  Control::MouseMove(shift, x, y);
}

void TQelFancyScrollBar::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if ((shift & ssShift) && trackDragging_) SetPosition(PositionFromPoint(QPoint(x, y)));
  // Whatever the keys, the press is over: a later move with Shift alone must not drag.
  trackDragging_ = false;
  Control::MouseUp(button, shift, x, y);
}

// Draws just the line behind the buttons, which are controls of their own. The custom line joins
// the same points that Layout centres the buttons on, so thumb and curve stay together.
void TQelFancyScrollBar::Paint(Canvas& canvas) {
  if (style_ & sbsNoMiddleLine) return;
  const int W = Width(), H = Height();
  switch (kind_) {
    case TQelFancyScrollBarKind::sbkHorizontal:
      canvas.MoveTo(0, H / 2);
      canvas.LineTo(W, H / 2);
      break;
    case TQelFancyScrollBarKind::sbkVertical:
      canvas.MoveTo(W / 2, 0);
      canvas.LineTo(W / 2, H);
      break;
    case TQelFancyScrollBarKind::sbkCustom: {
      std::vector<QPoint> points;
      points.reserve(kCurvePoints);
      for (int i = 0; i < kCurvePoints; ++i) points.push_back(CurvePoint(i));
      canvas.Polyline(points);
      break;
    }
  }
}

void TQelFancyScrollBar::FollowParent() {
  QWidget* parent = parentWidget();
  // Without a parent the buttons stay where they are.
  if (!parent) return;
  for (TQelFancyButton* b : {DecButton(), IncButton(), PosButton()}) {
    if (!b) continue;
    // Parent first: showing a button without one would open it as a window of its own.
    b->SetParent(parent);
    b->SetVisible(Visible());
  }
  // Button places are relative to the parent, so they are set anew under the new one.
  Layout();
}

bool TQelFancyScrollBar::event(QEvent* e) {
  // The base class goes first, so that the bar's own state is up to date when the buttons follow
  // it.
  const bool handled = Control::event(e);
  switch (e->type()) {
    case QEvent::ParentChange:
      FollowParent();
      break;
    // These events tell that the bar itself was shown or hidden. Qt passes that on to children,
    // not to siblings, so the buttons are switched by hand.
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
      for (TQelFancyButton* b : {DecButton(), IncButton(), PosButton()})
        if (b) b->SetVisible(e->type() == QEvent::ShowToParent);
      break;
    default:
      break;
  }
  return handled;
}

// Moving a widget does not carry its siblings along, so the buttons are placed again.
void TQelFancyScrollBar::moveEvent(QMoveEvent* e) {
  Control::moveEvent(e);
  Layout();
}

void TQelFancyScrollBar::resizeEvent(QResizeEvent* e) {
  Control::resizeEvent(e);
  Layout();
}

namespace {

bool IsCustom(const Component& c) {
  return skinprop::As<TQelFancyScrollBar>(c).Kind() == TQelFancyScrollBarKind::sbkCustom;
}

}  // namespace

// The range is read (and copied) after the rest, the page size before the position it limits; the custom kind's
// button size and functions are read and written only for that kind. The bar's own three buttons are "Button"
// children named "position", "decrease" and "increase", read and copied as fancy buttons with their hints.
std::vector<SkinProperty> TQelFancyScrollBar::SkinProperties() {
  using namespace skinprop;
  using Bar = TQelFancyScrollBar;
  SkinProperty buttonSize = Value<Bar, int>("customButtonSize", &Bar::CustomBtnSize, &Bar::SetCustomBtnSize, 0);
  buttonSize.read = [](Component& c, SkinIn& in) {
    // A skin without this entry leaves the button size as it was.
    if (IsCustom(c) && in.Has("customButtonSize"))
      As<Bar>(c).SetCustomBtnSize(in.Int("customButtonSize", 0));
  };
  SkinProperty fnX = Value<Bar, std::string>("customFunctionX", &Bar::CustomFnX, &Bar::SetCustomFnX, std::string());
  SkinProperty fnY = Value<Bar, std::string>("customFunctionY", &Bar::CustomFnY, &Bar::SetCustomFnY, std::string());
  for (SkinProperty* p : {&buttonSize, &fnX, &fnY}) {
    // Wraps the standard writer: the old function moves into the new lambda, which calls it for
    // the custom kind and otherwise writes nothing.
    p->write = [write = std::move(p->write)](const Component& c, SkinOut& out) {
      if (IsCustom(c)) write(c, out);
    };
    // The kind comes first, because the wrapped writer would skip the sample value under another
    // kind.
    p->sample = [sample = std::move(p->sample)](Component& c) {
      As<Bar>(c).SetKind(TQelFancyScrollBarKind::sbkCustom);
      sample(c);
    };
    // The button size has its own reader above, which already tests the kind.
    if (p != &buttonSize)
      p->read = [read = std::move(p->read)](Component& c, SkinIn& in) {
        if (IsCustom(c)) read(c, in);
      };
  }
  SkinProperty buttons;
  buttons.name = "Button";
  buttons.type = SkinProperty::Type::Group;
  // The names pair by index with the array that parts() returns, so both must keep the same order.
  static constexpr const char* kButtonNames[] = {"position", "decrease", "increase"};
  auto parts = [](const Bar& bar) {
    return std::array<TQelFancyButton*, 3>{bar.PosButton(), bar.DecButton(), bar.IncButton()};
  };
  buttons.read = [parts](Component& c, SkinIn& in) {
    const auto buttonsOf = parts(As<Bar>(c));
    for (size_t i = 0; i < buttonsOf.size(); ++i) {
      const std::unique_ptr<SkinIn> child = in.Child("Button", kButtonNames[i]);
      // A part the skin does not mention keeps its looks and hint.
      if (!child || buttonsOf[i] == nullptr) continue;
      in.Part(*child, *buttonsOf[i]);
      // A part's hint, as the writer writes it for every control: shown when there is one unless told otherwise.
      const std::string hint = child->Text("hint");
      buttonsOf[i]->SetHint(hint);
      buttonsOf[i]->SetShowHint(child->Bool("showHint", !hint.empty()));
    }
  };
  buttons.write = [parts](const Component& c, SkinOut& out) {
    const auto buttonsOf = parts(As<Bar>(c));
    for (size_t i = 0; i < buttonsOf.size(); ++i) {
      if (buttonsOf[i] != nullptr) out.Part(*buttonsOf[i], kButtonNames[i]);
    }
  };
  // The looks and hints go to the bar's buttons; their places and handlers stay the bar's.
  buttons.copy = [parts](const Component& from, Component& to, SkinCopy& copy) {
    const auto source = parts(As<Bar>(from)), dest = parts(As<Bar>(to));
    const std::vector<SkinProperty> looks = TQelFancyButton::SkinProperties();
    for (size_t i = 0; i < source.size(); ++i) {
      if (source[i] == nullptr || dest[i] == nullptr) continue;
      for (const SkinProperty& p : looks) {
        if (p.copy) p.copy(*source[i], *dest[i], copy);
      }
      dest[i]->SetHint(source[i]->Hint());
      dest[i]->SetShowHint(source[i]->ShowHint());
    }
  };
  buttons.sample = [](Component& c) {
    auto& bar = As<Bar>(c);
    bar.SetPartHint(TQelFancyScrollBarPart::Decrease, "Quieter");
    bar.SetPartHint(TQelFancyScrollBarPart::Position, "Volume");
    bar.SetPartHint(TQelFancyScrollBarPart::Increase, "Louder");
  };
  SkinProperty min = Value<Bar, int>("min", &Bar::Min, &Bar::SetMin, std::nullopt);
  min.sample = [](Component& c) {
    // A position below the new minimum stays until it is set again.
    auto& bar = As<Bar>(c);
    // With Min and position both 0, the minimum becomes 3 and setting the position again lifts it
    // to 3, given enough range, so the sample is a state the setters themselves produce.
    bar.SetMin(bar.Min() + 3);
    bar.SetPosition(bar.Position());
  };
  // Carries no value, just a copy step: copied pictures can change the thumb's length, so the
  // target is laid out once more at the end.
  SkinProperty layout;
  layout.name = "layout";
  layout.copy = [](const Component&, Component& to, SkinCopy&) { As<Bar>(to).Layout(); };
  // The phases, not the order in this list, settle the dependencies: Min and Max in 1, page size
  // in 2, position in 3, layout in 4. Were the position set first, 150 would be cut to 100 by a
  // target still at Max 100 with page size 1. The range also has to follow the formulas, since
  // setting those resets it to 0..100.
  return {
      Enum<Bar, TQelFancyScrollBarKind>("kind", &Bar::Kind, &Bar::SetKind, 3,
                                        TQelFancyScrollBarKind::sbkVertical),
      ReadPhase(CopyPhase(min, 1), 1),
      ReadPhase(CopyPhase(Value<Bar, int>("max", &Bar::Max, &Bar::SetMax, std::nullopt), 1), 1),
      ReadPhase(CopyPhase(Value<Bar, int>("position", &Bar::Position, &Bar::SetPosition, std::nullopt), 3), 3),
      ReadPhase(CopyPhase(Value<Bar, int>("pageSize", &Bar::PageSize, &Bar::SetPageSize, std::nullopt), 2), 2),
      ParentColorGroup(true),
      Flags<Bar, TQelFancyScrollBarStyle>("style", &Bar::Style, &Bar::SetStyle, 0,
                                          {{"noDecBtn", sbsNoDecBtn},
                                           {"noIncBtn", sbsNoIncBtn},
                                           {"noPosBtn", sbsNoPosBtn},
                                           {"noMiddleLine", sbsNoMiddleLine}}),
      buttonSize,
      fnX,
      fnY,
      buttons,
      CopyPhase(layout, 4),
  };
}

}  // namespace ui
