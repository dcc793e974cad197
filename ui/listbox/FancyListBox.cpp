/*
 * Draws a list in which each row is a picture of a template panel: the panel's labels, shapes and
 * images are painted at the row's position and filled with the fields of the item's text that
 * their tags select. The panels' own controls serve only as patterns and are never copied per row.
 * Paint and ItemRect turn indexes into pixels, starting from the top index and adding up template
 * heights; ItemAtPos goes the other way, and clicks, cursors and hints build on it. The selected
 * row may use a second template of another height, so code that computes positions has to allow
 * for it. Mouse and wheel both select through SetItemIndex, which scrolls the row into view and
 * then fires the click.
 */
#include "ui/listbox/FancyListBox.h"

#include <QHelpEvent>
#include <QPointer>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>

#include "base/Fields.h"
#include "base/SysUtils.h"
#include "ui/controls/Label.h"
#include "ui/graphics/Drawing.h"
#include "ui/graphics/ImageList.h"

namespace ui {

TemplateImageReader TemplateParts::ImageReader;
TemplateShapeReader TemplateParts::ShapeReader;

namespace {

// Splits one image field into parts: part 0 is the index in the image list, part 1 the hint. A
// field of "3", this character and "Open" draws image 3 and shows "Open".
constexpr char kImageSeparator = '\x02';

// The control's rectangle relative to `top`, one of its ancestors.
TRect RectIn(const QWidget& c, const QWidget& top) {
  QRect r = c.geometry();
  // Adds the position of each parent below `top`: a label at (5, 2) in a box at (10, 4) of the
  // template gives (15, 6).
  for (const QWidget* w = c.parentWidget(); w && w != &top; w = w->parentWidget()) r.translate(w->pos());
  return TRect::From(r);
}

// The deepest visible and enabled control under `p` (in `parent`'s coordinates), topmost first.
Control* ControlAt(const QWidget& parent, QPoint p) {
  const QObjectList& kids = parent.children();
  // Qt keeps the topmost child last, so the search runs backwards and a covered control is not
  // found before the one covering it.
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    auto* c = dynamic_cast<Control*>(*it);
    if (!c || !c->Visible() || !c->Enabled() || !c->geometry().contains(p)) continue;
    if (Control* inner = ControlAt(*c, p - c->pos())) return inner;
    return c;
  }
  return nullptr;
}

}  // namespace

TQelFancyListBox::TQelFancyListBox(Component* owner) : Control(owner, /*graphic=*/true) {
  SetBounds(0, 0, 100, 100);
  items_.OnChange = [this] { ItemsChanged(); };
}

// The handler captures `this`, and the items outlive this body; without the reset, a change during
// their destruction would call into a dying list box.
TQelFancyListBox::~TQelFancyListBox() { items_.OnChange = nullptr; }

void TQelFancyListBox::ItemsChanged() {
  // Set directly and not through SetItemIndex, so removing items neither scrolls nor fires a
  // click. An emptied list ends at -1.
  if (itemIndex_ >= items_.Count()) itemIndex_ = items_.Count() - 1;
  Changed();
}

void TQelFancyListBox::Changed() {
  update();
  Fire(OnChange, *this);
}

void TQelFancyListBox::SetItemIndex(int value) {
  int v = std::min(value, items_.Count() - 1);
  if (v < -1) v = -1;
  if (v == itemIndex_) return;
  itemIndex_ = v;
  MakeVisible(v);
  update();
  // Comes last because a click handler may destroy the list box; MouseDown checks for that after
  // the call.
  Click();
}

void TQelFancyListBox::SetTopIndex(int value) {
  // The lower bound is applied first so that the upper one wins: an empty list gives min(0, -1) =
  // -1, the value Paint expects for no rows.
  topIndex_ = std::min(std::max(value, 0), items_.Count() - 1);
  Changed();
}

void TQelFancyListBox::SetTemplatePanel(Control* panel) {
  template_.Reset(panel);
  update();
}

void TQelFancyListBox::SetSelectedTemplatePanel(Control* panel) {
  selectedTemplate_.Reset(panel);
  update();
}

// Pixels the selected row takes beyond an ordinary one: templates of 20 and 50 give 30. A lower
// selected template counts as 0.
int TQelFancyListBox::SelectedExtra() const {
  const Control* t = template_.Get();
  const Control* s = selectedTemplate_.Get();
  if (!t || !s) return 0;
  return std::max(0, s->Height() - t->Height());
}

void TQelFancyListBox::SetSelColorFrom(TColor c) {
  selColorFrom_ = c;
  update();
}

void TQelFancyListBox::SetSelColorTo(TColor c) {
  selColorTo_ = c;
  update();
}

void TQelFancyListBox::SetSorted(bool sorted) {
  items_.SetSorted(sorted);
  update();
}

void TQelFancyListBox::SetSeparatorChar(char c) {
  separator_ = c;
  update();
}

int TQelFancyListBox::TemplateHeight() const {
  const Control* t = template_.Get();
  return t ? t->Height() : 0;
}

int TQelFancyListBox::PageSize() const {
  const int th = TemplateHeight();
  if (!template_.Get() || th < 1) return 1;
  // Counts whole ordinary rows, at least one so that paging always moves: a height of 100 with
  // rows of 30 gives 3.
  return std::max(1, Height() / th);
}

Control* TQelFancyListBox::RowTemplate(int index) const {
  // Without the check for 0, row -1 would pass for the selected one whenever nothing is selected.
  if (index >= 0 && index == itemIndex_ && selectedTemplate_.Get()) return selectedTemplate_.Get();
  return template_.Get();
}

// Adds up heights row by row because the selected one may differ. With rows of 20, top index 2 and
// a selected row 3 of 50, row 4 starts at 20 + 50 = 70. Rows above the top index get negative
// positions; a missing template or one without height gives an empty rectangle.
TRect TQelFancyListBox::ItemRect(int index) const {
  if (!template_.Get()) return {};
  int y = 0;
  if (index >= topIndex_) {
    for (int i = topIndex_; i < index; ++i) {
      const int h = RowTemplate(i)->Height();
      if (h < 1) return {};
      y += h;
    }
  } else {
    for (int i = topIndex_ - 1; i >= index; --i) {
      const int h = RowTemplate(i)->Height();
      if (h < 1) return {};
      y -= h;
    }
  }
  const int h = RowTemplate(index)->Height();
  if (h < 1) return {};
  return {0, y, Width(), y + h};
}

// `beyondEnd` is what the caller wants back for a point below the last row.
int TQelFancyListBox::ItemAtPos(QPoint p, int beyondEnd) const {
  const int th = TemplateHeight();
  // A template without height maps no point to a row.
  if (!template_.Get() || th < 1 || p.x() < 0 || p.x() >= Width()) return -1;
  int i = p.y() / th + topIndex_;
  // Below the selected row its extra height must be taken off first. With rows of 20, top index 0
  // and a selected row 1 of 50, y = 75 gives (75 - 30) / 20 = 2; y = 45 gives 0, which is before
  // the selection, so the point is still in row 1.
  if (i > itemIndex_ && itemIndex_ >= topIndex_ && selectedTemplate_.Get()) {
    const int j = (p.y() - SelectedExtra()) / th + topIndex_;
    i = j >= itemIndex_ ? j : itemIndex_;
  }
  if (i < 0) return -1;
  if (i < items_.Count()) return i;
  return beyondEnd;
}

void TQelFancyListBox::MakeVisible(int index) {
  if (index == -1 || !template_.Get()) return;
  const int th = TemplateHeight();
  if (index < topIndex_) {
    SetTopIndex(index);
  } else if (th >= 1) {
    // Whole rows that fit once the selected row's extra height is set aside. For a height of 100,
    // extra 30 and rows of 20, r = 3, so showing row 5 makes row 3 the top: 20 + 20 + 50 = 90
    // fits.
    const int r = (Height() - SelectedExtra()) / th;
    if (topIndex_ + r <= index) SetTopIndex(index - r + 1);
  } else {
    SetTopIndex(index);
  }
}

std::string TQelFancyListBox::Field(int index, intptr_t tag) const {
  // An index out of range yields an empty field, so callers need not check it first.
  if (index < 0 || index >= items_.Count()) return {};
  return base::GetField(separator_, items_.Strings(index), static_cast<int>(tag));
}

Control* TQelFancyListBox::SubControlAt(QPoint p) const {
  const int i = ItemAtPos(p, items_.Count());
  if (i < 0 || i >= items_.Count()) return nullptr;
  Control* tpl = RowTemplate(i);
  const TRect r = ItemRect(i);
  // The template's controls know only their place in the panel, so the row's origin is taken off
  // the point first.
  Control* c = ControlAt(*tpl, p - QPoint(r.Left, r.Top));
  // A point between the controls belongs to the row as a whole, represented by the template
  // itself.
  if (!c) return tpl;
  TemplateImage image;
  // An image with an empty field counts as no control at all, not even the template, so it has no
  // cursor, hint or click.
  if (TemplateParts::ReadImage(*c, image) && Field(i, c->Tag()).empty()) return nullptr;
  return c;
}

std::string TQelFancyListBox::LabelText(const Control& label, int index) const {
  const auto& l = static_cast<const TLabel&>(label);
  // Tag 0 marks a fixed caption, the same in each row; other tags pick a field of the item. The
  // cast relies on the caller having found a TLabel.
  return l.Tag() == 0 ? l.Caption() : Field(index, l.Tag());
}

std::string TQelFancyListBox::HintAt(QPoint p, TRect* rect) const {
  Control* c = SubControlAt(p);
  const int i = ItemAtPos(p, -1);
  if (!c || i < 0) return {};
  std::string hint;
  TemplateImage image;
  if (auto* label = dynamic_cast<TLabel*>(c)) {
    const std::string text = LabelText(*label, i);
    const FontSpec& font = label->Font();
    // A label has a hint only when its text is too wide, and then the hint is the whole text.
    if (ShortenTextToWidth(text, label->Width(), &font) != text) hint = text;
  } else if (TemplateParts::ReadImage(*c, image)) {
    hint = base::GetField(kImageSeparator, Field(i, c->Tag()), 1);
  }
  if (!hint.empty() && rect) {
    const TRect row = ItemRect(i);
    // The template itself starts at the row's origin. RectIn would not do for it, as it would
    // begin with the panel's place in its own parent.
    TRect sub = c == RowTemplate(i) ? TRect{0, 0, c->Width(), c->Height()} : RectIn(*c, *RowTemplate(i));
    *rect = {sub.Left + row.Left, sub.Top + row.Top, sub.Right + row.Left, sub.Bottom + row.Top};
  }
  return hint;
}

TImageList* TQelFancyListBox::ImageListNamed(const std::string& name) const {
  if (name.empty() || !Owner()) return nullptr;
  // The list box's form: its top-level window when it sits on one, else its owner.
  Component* form = dynamic_cast<Component*>(window());
  // A list box without a parent is its own window, and the image lists are not to be looked for
  // there.
  if (!form || form == static_cast<const Component*>(this)) form = Owner();
  return dynamic_cast<TImageList*>(form->FindComponent(name));
}

void TQelFancyListBox::Paint(Canvas& canvas) {
  if (!template_.Get()) return;
  int y = 0;
  // Runs to the bottom edge, possibly past the last item; DrawItem ignores those indexes.
  for (int i = topIndex_; y < Height(); ++i) {
    Control* tpl = RowTemplate(i);
    const int h = tpl->Height();
    // A row without height would never move y on, and the loop would not end.
    if (h < 1) break;
    const TRect r{0, y, Width(), y + h};
    // Only a real row is selected: an empty list (TopIndex and ItemIndex -1) draws nothing.
    if (i == itemIndex_ && i >= 0 && i < items_.Count()) FillGradient(canvas, r, selColorFrom_, selColorTo_);
    DrawItem(canvas, i, r, *tpl);
    y += h;
  }
}

void TQelFancyListBox::DrawItem(Canvas& canvas, int index, const TRect& r, const Control& tpl) {
  if (index < 0 || index >= items_.Count()) return;
  // Only direct children are drawn, in their stacking order, so later ones paint over earlier
  // ones.
  for (QObject* o : tpl.children()) {
    auto* c = dynamic_cast<Control*>(o);
    if (!c) continue;
    TemplateShape shape;
    TemplateImage image;
    if (auto* label = dynamic_cast<TLabel*>(c)) {
      // A clear brush lets the selection's gradient show behind the text.
      canvas.Brush.Style = BrushStyle::Clear;
      canvas.Font = label->Font();
      std::string text = LabelText(*label, index);
      int x = r.Left + label->Left();
      // Right-aligned text is not shortened but grows to the left: a label at 100 with width 50
      // puts a text 70 wide at 100 + 50 - 70 = 80.
      if (label->Alignment() == TAlignment::taRightJustify)
        x += label->Width() - canvas.TextWidth(text);
      else
        text = ShortenTextToWidth(text, label->Width(), &canvas.Font);
      canvas.TextRect(r, x, r.Top + label->Top(), text);
    } else if (TemplateParts::ReadShape(*c, shape)) {
      canvas.Brush = shape.Brush;
      canvas.Pen = shape.Pen;
      canvas.Rectangle(r.Left + c->Left(), r.Top + c->Top(), r.Left + c->Left() + c->Width(),
                       r.Top + c->Top() + c->Height());
    } else if (TemplateParts::ReadImage(*c, image)) {
      DrawImage(canvas, *c, image, index, r);
    }
  }
}

void TQelFancyListBox::DrawImage(Canvas& canvas, const Control& c, const TemplateImage& info, int index,
                                 const TRect& r) {
  const std::string field = Field(index, c.Tag());
  // A named image list that is found settles the matter: a field without a valid index then draws
  // nothing, and neither the handler nor the template's picture is tried.
  if (TImageList* list = ImageListNamed(info.ImageListName)) {
    const int n = base::StrToIntDef(base::GetField(kImageSeparator, field, 0), -1);
    if (n < 0 || n >= list->Count()) return;
    int x = r.Left + c.Left(), y = r.Top + c.Top();
    if (info.Center) {
      x += (c.Width() - list->Width()) / 2;
      y += (c.Height() - list->Height()) / 2;
    }
    list->Draw(canvas, x, y, n, true);
    return;
  }
  const TRect dest{info.DestRect.Left + r.Left + c.Left(), info.DestRect.Top + r.Top + c.Top(),
                   info.DestRect.Right + r.Left + c.Left(), info.DestRect.Bottom + r.Top + c.Top()};
  // Only the handler can set this. While it is false the template's picture is drawn too, over any
  // bitmap the handler supplied; once true, that picture is left out even if the bitmap is empty.
  bool handled = false;
  if (OnGetImage) {
    Bitmap bitmap;
    try {
      OnGetImage(*this, items_.Strings(index), c.Tag(), bitmap, handled);
    } catch (...) {
      // a picture that cannot be had leaves the place empty; the other rows still draw
    }
    if (!bitmap.Empty()) canvas.StretchDraw(dest, bitmap.ForDrawing());
  }
  // Tag 0 means a fixed picture for all rows; with another tag the picture appears only where the
  // item's field has text.
  if (!handled && (c.Tag() == 0 || !field.empty()) && !info.Picture.Empty())
    canvas.StretchDraw(dest, info.Picture.ForDrawing());
}

void TQelFancyListBox::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  // Becomes null when a handler destroys the list box; it is checked after each call that may run
  // one.
  QPointer<TQelFancyListBox> self(this);
  const QPoint p(x, y);
  Control* sub = nullptr;
  if (!(shift & ssDouble)) {
    // Found before the selection changes, since selecting may scroll or swap the template and put
    // another control under the point. A double click skips both steps.
    sub = SubControlAt(p);
    SetItemIndex(ItemAtPos(p, -1));
    if (!self) return;
  }
  // Follows the control through the inherited MouseDown, whose handlers may destroy it.
  ComponentRef<Control> subRef(sub);
  Control::MouseDown(button, shift, x, y);
  if (!self) return;
  sub = subRef.Get();
  if (sub && !sub->Command().empty() && OnSubitemClick) {
    try {
      OnSubitemClick(*sub);
    } catch (...) {
      // swallowed: a row button's handler must not break the list
    }
    if (!self) return;
  }
  // The selection may have moved the rows under a resting mouse, so the cursor is worked out
  // again.
  MouseMove(shift, x, y);
}

void TQelFancyListBox::MouseMove(TShiftState shift, int x, int y) {
  const Control* sub = SubControlAt(QPoint(x, y));
  const TCursor cursor = sub ? sub->Cursor() : crDefault;
  if (cursor == crDefault)
    unsetCursor();
  else
    setCursor(ToCursorShape(cursor));
  Control::MouseMove(shift, x, y);
}

void TQelFancyListBox::wheelEvent(QWheelEvent* e) {
  e->accept();
  if (!EffectivelyEnabled()) return;
  const int delta = e->angleDelta().y();
  if (delta == 0) return;
  // One row per wheel event, whatever the size of the turn. With nothing selected, either
  // direction selects row 0; on an empty list the later minimum brings it back to -1.
  const int next = std::max(0, itemIndex_ + (delta > 0 ? -1 : 1));
  GuardedCall([&] { SetItemIndex(std::min(next, items_.Count() - 1)); });
}

bool TQelFancyListBox::event(QEvent* e) {
  // The form library asks for hints only of controls that show them.
  if (e->type() != QEvent::ToolTip || !ShowHint()) return Control::event(e);
  auto* help = static_cast<QHelpEvent*>(e);
  TRect rect;
  std::string hint;
  GuardedCall([&] { hint = HintAt(help->pos(), &rect); });
  if (hint.empty()) {
    QToolTip::hideText();
    e->ignore();
  } else {
    // Qt hides the tip once the mouse leaves this rectangle, so the next cell can ask for its own
    // hint.
    QToolTip::showText(help->globalPos(), QString::fromUtf8(hint.c_str()), this, rect.ToQRect());
  }
  return true;
}

// The items and the selection are copied, not read or written: the program fills the list.
std::vector<SkinProperty> TQelFancyListBox::SkinProperties() {
  using namespace skinprop;
  using List = TQelFancyListBox;
  // The items stand before topIndex and itemIndex because both setters limit the value to the item
  // count: on a list still empty they would end at -1.
  return {
      CopyPhase(ColorValue<List>("selColorFrom", &List::SelColorFrom, &List::SetSelColorFrom, std::nullopt), 1),
      CopyPhase(ColorValue<List>("selColorTo", &List::SelColorTo, &List::SetSelColorTo, std::nullopt), 1),
      CopyPhase(FontGroup(), 1),
      Reference<List, Control>("templatePanel", &List::TemplatePanel, &List::SetTemplatePanel),
      Reference<List, Control>("selectedTemplatePanel", &List::SelectedTemplatePanel,
                               &List::SetSelectedTemplatePanel),
      CopyOnly<List>(
          "items", [](const List& l) { return l.Items().List(); },
          [](List& l, const base::TStringList& items) { l.Items().Assign(items); }),
      CopyOnly<List>("topIndex", &List::TopIndex, &List::SetTopIndex),
      CopyOnly<List>("itemIndex", &List::ItemIndex, &List::SetItemIndex),
      CopyPhase(CopiedOnly(ParentColorGroup(true)), 1),
      CopiedOnly(Reference<List, PopupMenuBase>("popupMenu", &List::PopupMenu, &List::SetPopupMenu)),
  };
}

}  // namespace ui
