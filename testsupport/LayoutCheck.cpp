#include "testsupport/LayoutCheck.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFontMetrics>
#include <QImage>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QTextEdit>

#include "ui/controls/FancyButton.h"
#include "ui/controls/Label.h"
#include "ui/core/Canvas.h"
#include "ui/core/Control.h"
#include "ui/core/Fonts.h"
#include "ui/standard/Buttons.h"
#include "ui/standard/Edit.h"
#include "ui/standard/Image.h"
#include "ui/standard/Lists.h"

namespace testsupport {

namespace {

struct Element {
  QWidget* widget = nullptr;
  ui::Control* control = nullptr;  // null for a plain Qt text box placed on the window
  std::string name;
};

std::string NameOf(const QWidget* w) {
  if (auto* c = dynamic_cast<const ui::Control*>(w); c != nullptr && !c->Name().empty()) return c->Name();
  return w->objectName().isEmpty() ? std::string(w->metaObject()->className()) : w->objectName().toStdString();
}

// The controls a user sees: the skin's and the form's controls, and plain text boxes set on the window itself.
// The widgets inside a control (the line of an edit, the box of a list) are the control's own business.
void Collect(QWidget& window, QWidget& container, std::vector<Element>& out) {
  for (QWidget* w : container.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (w->isWindow() || !w->isVisibleTo(&window) || w->width() <= 0 || w->height() <= 0) continue;
    // Placed wholly outside on purpose (a button only a key reaches).
    if (!container.rect().intersects(w->geometry())) continue;
    auto* control = dynamic_cast<ui::Control*>(w);
    if (control == nullptr && &container != &window) continue;
    out.push_back({w, control, NameOf(w)});
    if (control != nullptr) Collect(window, *w, out);
  }
}

bool IsInput(const Element& e) {
  if (dynamic_cast<ui::TEdit*>(e.widget) != nullptr || dynamic_cast<ui::TComboBox*>(e.widget) != nullptr) return true;
  if (auto* text = dynamic_cast<QTextEdit*>(e.widget)) return !text->isReadOnly();
  if (auto* plain = dynamic_cast<QPlainTextEdit*>(e.widget)) return !plain->isReadOnly();
  return false;
}

bool IsCaption(const Element& e) {
  if (auto* label = dynamic_cast<ui::TLabel*>(e.widget)) return !label->Caption().empty();
  if (auto* box = dynamic_cast<ui::TButtonControl*>(e.widget))
    return dynamic_cast<ui::TButton*>(e.widget) == nullptr && !box->Caption().empty();
  return false;
}

// A label, or the caption of a check box, to the left of the field on its row or right above it; or a field with
// one just before it on its row (the parts of a date share one label).
bool HasCaption(const Element& field, const std::vector<Element>& all, int depth = 0) {
  const QRect f = field.widget->geometry();
  for (const Element& e : all) {
    if (e.widget->parentWidget() != field.widget->parentWidget() || e.widget == field.widget) continue;
    const QRect c = e.widget->geometry();
    const bool sameRow = c.top() < f.bottom() && c.bottom() > f.top();
    const bool beside = sameRow && c.right() < f.left() + 2 && f.left() - c.right() <= 48;
    const bool above = c.bottom() < f.top() + 2 && f.top() - c.bottom() <= 14 && c.left() < f.right() &&
                       c.right() > f.left() && c.left() >= f.left() - 16;
    if (IsCaption(e) && (beside || above)) return true;
    const bool next = sameRow && c.right() < f.left() + 2 && f.left() - c.right() <= 12;
    if (next && IsInput(e) && depth < 8 && HasCaption(e, all, depth + 1)) return true;
  }
  return false;
}

// The extent of a text as the label lays it out: its own flags, its own font.
QRect LabelExtent(ui::TLabel& label, const std::string& text) {
  QImage scratch(1, 1, QImage::Format_RGB32);
  ui::Canvas canvas(scratch);
  canvas.Font = label.Font();
  unsigned flags = ui::DT_EXPANDTABS | ui::DT_CALCRECT;
  if (label.WordWrap()) flags |= ui::DT_WORDBREAK;
  if (!label.ShowAccelChar()) flags |= ui::DT_NOPREFIX;
  ui::TRect r{0, 0, label.Width(), 0};
  canvas.DrawText(text, r, flags);
  return QRect(0, 0, r.Width(), r.Height());
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A text shown shortened says so with ".." and carries the whole text as its hint.
void CheckShortened(const ui::Control& c, const std::string& whole, const std::string& shown,
                    const std::string& where, std::vector<std::string>& problems) {
  if (shown.find("..") == std::string::npos)
    problems.push_back(where + " cuts " + Quoted(whole) + " to " + Quoted(shown) + " without \"..\"");
  if (c.Hint() != whole || !c.ShowHint())
    problems.push_back(where + " shortens " + Quoted(whole) + " without showing it whole as its hint");
}

void CheckLabel(ui::TLabel& label, const std::string& where, std::vector<std::string>& problems) {
  const std::string whole = label.Caption();
  if (whole.empty()) return;
  const std::string shown = label.DisplayText();
  if (shown != whole) CheckShortened(label, whole, shown, where, problems);
  const QRect extent = LabelExtent(label, shown);
  if (extent.width() > label.Width())
    problems.push_back(where + " " + Quoted(shown) + " is cut at the right (" + std::to_string(extent.width()) +
                       " > " + std::to_string(label.Width()) + " pixels)");
  if (extent.height() > label.Height())
    problems.push_back(where + " " + Quoted(shown) + " is cut at the bottom (" + std::to_string(extent.height()) +
                       " > " + std::to_string(label.Height()) + " pixels)");
}

QString WithoutMnemonics(QString text) {
  return text.remove(QRegularExpression(QStringLiteral("&(?!&)"))).replace(QStringLiteral("&&"), QStringLiteral("&"));
}

void CheckButton(ui::TButtonControl& button, const std::string& where, std::vector<std::string>& problems) {
  const std::string whole = button.Caption();
  if (whole.empty()) return;
  QAbstractButton* qt = button.QtButton();
  const QFontMetrics fm(qt->font());
  const QString text = WithoutMnemonics(QString::fromStdString(whole));
  int needed = 0;
  if (dynamic_cast<ui::TButton*>(&button) != nullptr) {
    const int margin = qt->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, qt) +
                       qt->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, qt);
    needed = fm.horizontalAdvance(text) + 2 * margin;
  } else {
    needed = qt->sizeHint().width();  // the box and its spacing with the text
  }
  if (needed > button.Width())
    problems.push_back(where + " " + Quoted(whole) + " is cut (" + std::to_string(needed) + " > " +
                       std::to_string(button.Width()) + " pixels)");
  if (fm.height() > button.Height()) problems.push_back(where + " is too low for its caption");
}

void CheckFancyButton(ui::TQelFancyButton& button, const std::string& where, std::vector<std::string>& problems) {
  if (button.Caption().empty()) return;
  // A caption that fills its button is a button's only when the button has a face: a picture or a frame of its own
  // (one with a place for its caption is a hot spot over a text).
  const bool face = !button.BmpNormal().Empty() || (button.Style() & (ui::fbsSolid | ui::fbsRaised)) != 0;
  if (!face && button.TextRect().Width() == 0)
    problems.push_back(where + " " + Quoted(button.Caption()) + " shows as bare text, with no button face");
  QImage scratch(1, 1, QImage::Format_RGB32);
  ui::Canvas canvas(scratch);
  canvas.Font = button.Font();
  const bool whole = button.TextRect().Width() == 0;
  const int room = whole ? button.Width() : button.TextRect().Width();
  const int height = whole ? button.Height() : button.TextRect().Height();
  ui::TRect r{0, 0, room, 0};
  canvas.DrawText(button.Caption(), r, (whole ? ui::DT_SINGLELINE : ui::DT_WORDBREAK) | ui::DT_CALCRECT);
  // The caption moves a pixel when the button is hovered or pressed.
  if (r.Width() + 2 > room)
    problems.push_back(where + " " + Quoted(button.Caption()) + " is cut (" + std::to_string(r.Width() + 2) +
                       " > " + std::to_string(room) + " pixels)");
  if (r.Height() > height) problems.push_back(where + " is too low for its caption");
}

// Rows wider than the list are shortened by the list (with "..") and show whole on hover; a list never scrolls
// sideways.
void CheckList(ui::TListBox& list, const std::string& where, std::vector<std::string>& problems) {
  QListWidget* box = list.ListWidget();
  if (box->horizontalScrollBar()->isVisible() || box->horizontalScrollBar()->maximum() > 0)
    problems.push_back(where + " scrolls sideways");
  const int room = box->viewport()->width();
  const QFontMetrics fm(box->font());
  for (int i = 0; i < box->count(); ++i) {
    const QListWidgetItem* item = box->item(i);
    if (fm.horizontalAdvance(item->text()) + 8 <= room) continue;
    if (box->textElideMode() == Qt::ElideNone || box->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
      problems.push_back(where + " row " + Quoted(item->text().toStdString()) + " is cut without \"..\"");
    else if (item->toolTip() != item->text())
      problems.push_back(where + " row " + Quoted(item->text().toStdString()) + " does not show whole on hover");
  }
}

// A sign (a picture of icon size that does nothing and explains nothing on hover) stands for the text beside it: a
// label with a caption right of it on its row. An icon with a command or a hint is a button of its own.
bool IsSign(const Element& e) {
  const auto* image = dynamic_cast<ui::TImage*>(e.widget);
  return image != nullptr && image->width() <= 24 && image->height() <= 24 && image->Command().empty() &&
         image->Hint().empty();
}

bool HasTextBeside(const Element& sign, const std::vector<Element>& all) {
  const QRect s = sign.widget->geometry();
  for (const Element& e : all) {
    if (e.widget->parentWidget() != sign.widget->parentWidget() || !IsCaption(e)) continue;
    const QRect c = e.widget->geometry();
    if (c.top() < s.bottom() && c.bottom() > s.top() && c.left() >= s.right() && c.left() - s.right() <= 16)
      return true;
  }
  return false;
}

bool Backdrop(const Element& e) { return !IsInput(e) && dynamic_cast<ui::TLabel*>(e.widget) == nullptr; }

}  // namespace

std::vector<std::string> LayoutProblems(QWidget& window) {
  std::vector<std::string> problems;
  std::vector<Element> all;
  Collect(window, window, all);
  const std::string windowName = NameOf(&window);
  for (size_t i = 0; i < all.size(); ++i) {
    const Element& e = all[i];
    const std::string where = windowName + "." + e.name;
    const QRect r = e.widget->geometry();
    if (!e.widget->parentWidget()->rect().contains(r))
      problems.push_back(where + " leaves its parent");
    // Over another control of its parent; one that holds another whole is its backdrop (a picture, a panel, a
    // page), unless it is a field to fill.
    for (size_t j = i + 1; j < all.size(); ++j) {
      const Element& d = all[j];
      if (d.widget->parentWidget() != e.widget->parentWidget()) continue;
      const QRect s = d.widget->geometry();
      if (!r.intersects(s)) continue;
      if ((r.contains(s) && Backdrop(e)) || (s.contains(r) && Backdrop(d))) continue;
      problems.push_back(where + " overlaps " + d.name);
    }
    if (auto* label = dynamic_cast<ui::TLabel*>(e.widget)) CheckLabel(*label, where, problems);
    if (auto* button = dynamic_cast<ui::TButtonControl*>(e.widget)) CheckButton(*button, where, problems);
    if (auto* fancy = dynamic_cast<ui::TQelFancyButton*>(e.widget)) CheckFancyButton(*fancy, where, problems);
    if (auto* list = dynamic_cast<ui::TListBox*>(e.widget)) CheckList(*list, where, problems);
    if (IsInput(e) && !HasCaption(e, all)) problems.push_back(where + " has no label beside or above it");
    if (IsSign(e) && !HasTextBeside(e, all)) problems.push_back(where + " is a sign with no text beside it");
  }
  return problems;
}

}  // namespace testsupport
