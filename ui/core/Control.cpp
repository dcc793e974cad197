#include "ui/core/Control.h"

#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QTextDocument>
#include <algorithm>

#include "ui/core/Application.h"
#include "ui/core/Canvas.h"

namespace ui {

namespace {

TMouseButton ButtonOf(Qt::MouseButton b) {
  switch (b) {
    case Qt::RightButton: return TMouseButton::mbRight;
    case Qt::MiddleButton: return TMouseButton::mbMiddle;
    default: return TMouseButton::mbLeft;
  }
}

bool IsReportedButton(Qt::MouseButton b) {
  return b == Qt::LeftButton || b == Qt::RightButton || b == Qt::MiddleButton;
}

QPoint Pos(const QMouseEvent* e) { return e->position().toPoint(); }

}  // namespace

TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
  TShiftState s = 0;
  if (modifiers & Qt::ShiftModifier) s |= ssShift;
  if (modifiers & Qt::AltModifier) s |= ssAlt;
  if (modifiers & Qt::ControlModifier) s |= ssCtrl;
  if (buttons & Qt::LeftButton) s |= ssLeft;
  if (buttons & Qt::RightButton) s |= ssRight;
  if (buttons & Qt::MiddleButton) s |= ssMiddle;
  return s;
}

void Control::GuardedCall(const std::function<void()>& f) { Guarded(f); }

Control::Control(Component* owner, bool graphic) : QWidget(nullptr), Component(owner), graphic_(graphic) {
  setAttribute(Qt::WA_NoSystemBackground, false);
  setAutoFillBackground(false);
  setMouseTracking(true);
  setFocusPolicy(graphic_ ? Qt::NoFocus : Qt::ClickFocus);
  QWidget::setFont(ToQFont(font_));
}

Control::~Control() {
  // Owned components go while this is still a whole control (they may be its children).
  FreeOwnedComponents();
}

void Control::FreeOwnedComponents() {
  if (ComponentCount() == 0) return;
  // A window that goes is hidden first: shown, each control freed on it would add its rectangle to its region to
  // repaint, every rectangle costing more than the last. (A control inside a window stays as it is: hidden, it
  // would hand the focus it holds on to a sibling.)
  if (isWindow() && isVisible()) QWidget::hide();
  // A child that goes leaves its parent's list of children, which the toolkit searches from the front: freed last
  // created first, each would be found after all the earlier ones, the whole costing the square of their number.
  // The list is turned round first (its order only stacks what a control shows, and this one shows nothing more),
  // so that each is found at its front.
  QObjectList& children = d_ptr->children;
  std::reverse(children.begin(), children.end());
  DestroyComponents();
}

Control* Control::Parent() const { return dynamic_cast<Control*>(parentWidget()); }

void Control::SetParent(QWidget* parent) {
  if (parent == parentWidget()) return;
  const QRect bounds = geometry();
  const bool hidden = !visible_;
  QWidget::setParent(parent);
  setGeometry(bounds);
  if (parent && !hidden)
    QWidget::setVisible(true);
  else if (hidden)
    QWidget::setVisible(false);
  if (auto* p = Parent(); p && parentFont_) {
    font_ = p->font_;
    QWidget::setFont(ToQFont(font_));
    ApplyFontToChildren();
  }
  if (parent && graphic_) StackNewGraphicControl(*this);
  UpdateAnchorRules();
  if (auto* p = Parent(); p && align_ != TAlign::alNone) p->Realign(this);
}

void Control::SetBounds(int left, int top, int width, int height) {
  width = std::max(0, width);
  height = std::max(0, height);
  const bool resized = width != this->width() || height != this->height();
  setGeometry(left, top, width, height);
  UpdateAnchorRules();
  if (resized && !isVisible()) Realign();  // a hidden widget gets its resize event only when shown
  if (auto* p = Parent(); p && align_ != TAlign::alNone && !p->aligning_) p->Realign(this);
}

void Control::UpdateAnchorRules() {
  anchorBounds_ = geometry();
  anchorParentSize_ = parentWidget() ? parentWidget()->size() : QSize();
}

void Control::SetVisible(bool visible) {
  visible_ = visible;
  QWidget::setVisible(visible);
  if (auto* p = Parent(); p && align_ != TAlign::alNone) p->Realign(this);
}

void Control::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  if (!graphic_) {
    // A disabled control takes no focus; enabled again, it gets back the focus policy it had (a tab stop stays one).
    if (!enabled) {
      focusWhenEnabled_ = focusPolicy();
      setFocusPolicy(Qt::NoFocus);
    } else {
      setFocusPolicy(focusWhenEnabled_);
    }
  }
  update();
}

bool Control::EffectivelyEnabled() const {
  for (const QWidget* w = this; w; w = w->parentWidget()) {
    if (auto* c = dynamic_cast<const Control*>(w)) {
      if (!c->enabled_) return false;
    } else if (!w->isEnabled()) {
      return false;
    }
    if (w->isWindow()) break;
  }
  return true;
}

void Control::SetHint(const std::string& hint) {
  hint_ = hint;
  // A hint is plain text (it often shows a peer's number or name): a text that Qt would take for rich text is
  // handed over escaped, so it shows as written.
  QString text = showHint_ ? QString::fromUtf8(hint_.c_str()) : QString();
  if (Qt::mightBeRichText(text)) text = "<p style='white-space:pre'>" + text.toHtmlEscaped() + "</p>";
  setToolTip(text);
}

void Control::SetShowHint(bool show) {
  showHint_ = show;
  SetHint(hint_);
}

void Control::SetCursor(TCursor cursor) {
  cursor_ = cursor;
  if (cursor == crDefault)
    unsetCursor();
  else
    setCursor(ToCursorShape(cursor));
}

TColor Control::Color() const {
  if (parentColor_)
    if (const Control* p = Parent()) return p->Color();
  return color_;
}

void Control::SetColor(TColor color) {
  color_ = color;
  parentColor_ = false;
  update();
}

void Control::SetParentColor(bool parentColor) {
  parentColor_ = parentColor;
  update();
}

void Control::SetFont(const FontSpec& font) {
  parentFont_ = false;
  font_ = font;
  QWidget::setFont(ToQFont(font_));
  QPalette pal = palette();
  const QColor text = ToQColor(font_.Color);
  if (text.isValid()) {
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::Text, text);
    pal.setColor(QPalette::ButtonText, text);
    setPalette(pal);
  }
  ApplyFontToChildren();
  update();
}

void Control::SetParentFont(bool parentFont) {
  parentFont_ = parentFont;
  if (auto* p = Parent(); p && parentFont) {
    font_ = p->font_;
    QWidget::setFont(ToQFont(font_));
    ApplyFontToChildren();
    update();
  }
}

void Control::ApplyFontToChildren() {
  for (QObject* o : children()) {
    auto* c = dynamic_cast<Control*>(o);
    if (!c || !c->parentFont_) continue;
    c->font_ = font_;
    c->QWidget::setFont(ToQFont(font_));
    c->ApplyFontToChildren();
    c->update();
  }
}

void Control::SetAlign(TAlign align) {
  if (align_ == align) return;
  align_ = align;
  if (auto* p = Parent()) p->Realign(this);
}

void Control::SetAnchors(TAnchors anchors) {
  anchors_ = anchors;
  UpdateAnchorRules();
}

void Control::Click() { Fire(OnClick, *this); }
void Control::DblClick() { Fire(OnDblClick, *this); }
void Control::MouseDown(TMouseButton b, TShiftState s, int x, int y) { Fire(OnMouseDown, *this, b, s, x, y); }
void Control::MouseUp(TMouseButton b, TShiftState s, int x, int y) { Fire(OnMouseUp, *this, b, s, x, y); }
void Control::MouseMove(TShiftState s, int x, int y) { Fire(OnMouseMove, *this, s, x, y); }
void Control::MouseEnter() { Fire(OnMouseEnter, *this); }
void Control::MouseLeave() { Fire(OnMouseLeave, *this); }
void Control::Paint(Canvas&) {}

void Control::mousePressEvent(QMouseEvent* e) {
  e->accept();
  if (!EffectivelyEnabled() || !IsReportedButton(e->button())) return;
  if (e->button() == Qt::LeftButton) clicked_ = true;
  const QPoint p = Pos(e);
  GuardedCall([&] { MouseDown(ButtonOf(e->button()), ShiftStateOf(e->modifiers(), e->buttons()), p.x(), p.y()); });
}

void Control::mouseDoubleClickEvent(QMouseEvent* e) {
  e->accept();
  if (!EffectivelyEnabled() || !IsReportedButton(e->button())) return;
  const QPoint p = Pos(e);
  const TShiftState shift = ShiftStateOf(e->modifiers(), e->buttons()) | ssDouble;
  if (e->button() == Qt::LeftButton) {
    // The press that completes a double click is not a click: its release gives nothing.
    clicked_ = false;
    GuardedCall([&] { DblClick(); });
  }
  GuardedCall([&] { MouseDown(ButtonOf(e->button()), shift, p.x(), p.y()); });
}

void Control::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  const bool wasClicked = clicked_ && e->button() == Qt::LeftButton;
  if (e->button() == Qt::LeftButton) clicked_ = false;
  if (!EffectivelyEnabled() || !IsReportedButton(e->button())) return;
  const QPoint p = Pos(e);
  // The control may be gone after a handler (a click that closes its form): watch it.
  QPointer<Control> self(this);
  if (wasClicked && rect().contains(p)) GuardedCall([&] { Click(); });
  if (!self) return;
  GuardedCall([&] { MouseUp(ButtonOf(e->button()), ShiftStateOf(e->modifiers(), e->buttons()), p.x(), p.y()); });
}

void Control::mouseMoveEvent(QMouseEvent* e) {
  e->accept();
  if (!EffectivelyEnabled()) return;
  const QPoint p = Pos(e);
  GuardedCall([&] { MouseMove(ShiftStateOf(e->modifiers(), e->buttons()), p.x(), p.y()); });
}

void Control::enterEvent(QEnterEvent*) {
  if (EffectivelyEnabled()) GuardedCall([&] { MouseEnter(); });
}

void Control::leaveEvent(QEvent*) {
  if (EffectivelyEnabled()) GuardedCall([&] { MouseLeave(); });
}

void Control::contextMenuEvent(QContextMenuEvent* e) {
  e->accept();
  if (!EffectivelyEnabled()) return;
  bool handled = false;
  QPointer<Control> self(this);
  Fire(OnContextPopup, *this, e->pos(), handled);
  if (handled || !self) return;
  PopupMenuBase* menu = popupMenu_.Get();
  if (!menu) {
    e->ignore();  // the parent's menu, if it has one
    return;
  }
  if (!menu->AutoPopup) return;
  menu->PopupComponent = this;
  GuardedCall([&] { menu->Popup(e->globalPos()); });
}

void Control::keyPressEvent(QKeyEvent* e) {
  int key = e->key();
  if (EffectivelyEnabled()) Fire(OnKeyDown, *this, key, ShiftStateOf(e->modifiers(), Qt::NoButton));
  if (key == 0)
    e->accept();
  else
    QWidget::keyPressEvent(e);
}

void Control::keyReleaseEvent(QKeyEvent* e) {
  int key = e->key();
  if (EffectivelyEnabled()) Fire(OnKeyUp, *this, key, ShiftStateOf(e->modifiers(), Qt::NoButton));
  if (key == 0)
    e->accept();
  else
    QWidget::keyReleaseEvent(e);
}

void Control::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  Realign();
  Fire(OnResize, *this);
}

void Control::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  Canvas canvas(painter);
  canvas.Font = font_;
  canvas.Brush.Color = Color();
  GuardedCall([&] { Paint(canvas); });
}

}  // namespace ui
