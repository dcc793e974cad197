/*
 * Shows a list of captions as a row of tabs and lets a press select one. Changes to the list go
 * through TabList, which calls TabsChanged to bring the indexes back in range. Slots computes the
 * layout afresh on each call, and painting, hit testing and scrolling all use it, so they agree
 * without a cache to invalidate. A left press runs through TabAtPos to SetTabIndex, which asks
 * OnChange before it stores the index and scrolls.
 */
#include "ui/controls/TabSet.h"

#include <QFontMetrics>
#include <algorithm>

#include "ui/core/Application.h"

namespace ui {

namespace {
constexpr int kTextMargin = 8;  // on each side of a caption
}

void TQELTabSet::TabList::SetStrings(int index, std::string text) {
  list_.SetStrings(index, std::move(text));
  owner_.TabsChanged();
}

int TQELTabSet::TabList::Add(std::string text) {
  const int index = list_.Add(std::move(text));
  owner_.TabsChanged();
  return index;
}

void TQELTabSet::TabList::Insert(int index, std::string text) {
  list_.Insert(index, std::move(text));
  owner_.TabsChanged();
}

void TQELTabSet::TabList::Delete(int index) {
  list_.Delete(index);
  owner_.TabsChanged();
}

void TQELTabSet::TabList::Clear() {
  list_.Clear();
  owner_.TabsChanged();
}

void TQELTabSet::TabList::Assign(const base::TStringList& other) {
  list_.Clear();
  // Filled through list_ directly, so TabsChanged runs once, against the final count. Going
  // through Clear() would first drop the selection to -1; this way tab 3 stays selected if the new
  // list has five entries.
  for (int i = 0; i < other.Count(); ++i) list_.Add(other.Strings(i));
  owner_.TabsChanged();
}

TQELTabSet::TQELTabSet(Component* owner) : Control(owner) {
  SetBounds(0, 0, 185, 21);
  setFocusPolicy(Qt::NoFocus);
}

// Clamps without asking OnChange: with tab 4 selected and three entries left, tab 2 is selected;
// an empty list gives -1 and a first index of 0. The indexes are positions, so inserting an entry
// before the selected one does not move the selection along with its caption.
void TQELTabSet::TabsChanged() {
  const int count = tabs_.Count();
  if (tabIndex_ >= count) tabIndex_ = count - 1;
  if (firstIndex_ >= count) firstIndex_ = std::max(0, count - 1);
  update();
}

void TQELTabSet::SetTabIndex(int index) {
  if (index == tabIndex_) return;
  if (index < -1 || index >= tabs_.Count())
    throw ETabSetError("Tab index out of bounds (" + std::to_string(index) + ")");
  bool allow = true;
  if (OnChange) {
    // The handler runs before tabIndex_ changes, so TabIndex() still gives the old tab there. If
    // Guarded returns false, the selection stays as it was.
    if (!Guarded([&] { OnChange(*this, index, allow); })) return;
  }
  if (!allow) return;
  tabIndex_ = index;
  ScrollIntoView();
  update();
}

void TQELTabSet::SetFirstIndex(int index) {
  // Out-of-range values are clamped, not raised as in SetTabIndex: 9 with four tabs becomes 3, and
  // an empty list gives 0.
  index = std::clamp(index, 0, std::max(0, tabs_.Count() - 1));
  if (index == firstIndex_) return;
  firstIndex_ = index;
  update();
}

void TQELTabSet::SetStyle(TTabStyle style) {
  style_ = style;
  update();
}

void TQELTabSet::SetTabHeight(int height) {
  tabHeight_ = std::max(1, height);
  update();
}

void TQELTabSet::SetStartMargin(int margin) {
  startMargin_ = std::max(0, margin);
  update();
}

void TQELTabSet::SetEndMargin(int margin) {
  endMargin_ = std::max(0, margin);
  update();
}

void TQELTabSet::SetSelectedColor(TColor c) {
  selectedColor_ = c;
  update();
}

void TQELTabSet::SetUnselectedColor(TColor c) {
  unselectedColor_ = c;
  update();
}

void TQELTabSet::SetBackgroundColor(TColor c) {
  backgroundColor_ = c;
  update();
}

int TQELTabSet::MeasureTab(int index) const {
  int width = QFontMetrics(ToQFont(Font())).horizontalAdvance(QString::fromUtf8(tabs_.Strings(index).c_str())) +
              2 * kTextMargin;
  // The handler receives the caption's width plus margins, say 30 + 16 = 46, and may change it. It
  // runs for each tab that Slots measures, on painting and hit testing alike, so it should be
  // quick and give steady answers.
  if (style_ == TTabStyle::tsOwnerDraw && OnMeasureTab) {
    auto* self = const_cast<TQELTabSet*>(this);
    Guarded([&] { OnMeasureTab(*self, index, width); });
  }
  return std::max(1, width);
}

std::vector<TQELTabSet::Slot> TQELTabSet::Slots() const {
  std::vector<Slot> shown;
  // With width 185 and margins 5 and 15 the limit is 170: tabs 60 wide take 5 to 65 and 65 to 125,
  // and a third, ending at 185, is left out.
  const int limit = Width() - endMargin_;
  int x = startMargin_;
  for (int i = firstIndex_; i < tabs_.Count(); ++i) {
    const int w = MeasureTab(i);
    // The first tab is shown even when it does not fit, so a narrow tab set is never blank.
    if (x + w > limit && !shown.empty()) break;
    shown.push_back({i, TRect{x, 0, x + w, tabHeight_}});
    x += w;
  }
  return shown;
}

int TQELTabSet::VisibleTabs() const { return static_cast<int>(Slots().size()); }

TRect TQELTabSet::TabRect(int index) const {
  for (const Slot& s : Slots())
    if (s.index == index) return s.rect;
  return {};
}

int TQELTabSet::TabAtPos(int x, int y) const {
  for (const Slot& s : Slots())
    if (s.rect.Contains(x, y)) return s.index;
  return -1;
}

void TQELTabSet::ScrollIntoView() {
  if (tabIndex_ < 0) return;
  if (tabIndex_ < firstIndex_) {
    firstIndex_ = tabIndex_;
    return;
  }
  // Moves on one tab at a time until the selected one is shown. If two tabs fit and tab 3 is
  // selected from first index 0, it stops at 2, showing 2 and 3. It ends at the latest when the
  // selected tab comes first, since Slots always shows that one.
  while (firstIndex_ < tabIndex_) {
    const auto shown = Slots();
    if (!shown.empty() && shown.back().index >= tabIndex_) break;
    ++firstIndex_;
  }
}

void TQELTabSet::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == TMouseButton::mbLeft && !(shift & ssDouble)) {
    const int hit = TabAtPos(x, y);
    if (hit >= 0) SetTabIndex(hit);
  }
  Control::MouseDown(button, shift, x, y);
}

void TQELTabSet::Paint(Canvas& canvas) {
  const TRect all{0, 0, Width(), Height()};
  canvas.Brush = {backgroundColor_, BrushStyle::Solid};
  canvas.FillRect(all);
  // The edge of the page the tabs hang from.
  canvas.Pen = {clBtnShadow, 1, PenStyle::Solid};
  canvas.MoveTo(0, 0);
  canvas.LineTo(Width(), 0);

  for (const Slot& s : Slots()) {
    const bool selected = s.index == tabIndex_;
    TRect body = s.rect;
    // Unselected tabs start one pixel lower, which leaves the page edge visible above them, and
    // end two pixels higher: 1 to 18 against 0 to 20.
    if (!selected) {
      body.Top += 1;
      body.Bottom -= 2;
    }
    canvas.Brush = {selected ? selectedColor_ : unselectedColor_, BrushStyle::Solid};
    canvas.Pen = {clBtnShadow, 1, PenStyle::Solid};
    canvas.Rectangle(body);
    if (selected) {
      // Open towards the page: the top edge takes the tab's colour.
      canvas.Pen = {selectedColor_, 1, PenStyle::Solid};
      canvas.MoveTo(body.Left + 1, body.Top);
      canvas.LineTo(body.Right - 1, body.Top);
    }
    TRect inner{body.Left + 1, body.Top + 1, body.Right - 1, body.Bottom - 1};
    // Owner-draw style without a handler falls through to the standard caption.
    if (style_ == TTabStyle::tsOwnerDraw && OnDrawTab) {
      canvas.Font = Font();
      Fire(OnDrawTab, *this, canvas, inner, s.index, selected);
      continue;
    }
    canvas.Font = Font();
    canvas.Brush.Style = BrushStyle::Clear;
    canvas.DrawText(tabs_.Strings(s.index), inner, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
}

}  // namespace ui
