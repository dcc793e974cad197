/*
 * Runs a top-level window: its flags, its closing, its modal loop and the keys its controls leave
 * over. Each setter for border or style rebuilds all window flags through ApplyWindowFlags. The
 * window's close button, and code that closes the form, both go through Close, which asks the
 * handlers itself when the form is not modal and otherwise only sets a result for ShowModal to act
 * on. loop_ points to an event loop on ShowModal's stack and is what marks the form as modal.
 */
#include "ui/core/Form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QShowEvent>

#include "ui/core/Application.h"
#include "ui/core/Canvas.h"

namespace ui {

Form::Form(Component* owner) : Control(owner) {
  setWindowFlag(Qt::Window, true);
  ApplyWindowFlags();
  // A control starts out visible, but a form must wait for Show.
  SetVisible(false);
  // The filter sits on the application, so it sees events bound for other objects before they do;
  // eventFilter picks out the keys meant for this form's children.
  qApp->installEventFilter(this);
}

Form::~Form() {
  // Set before anything else so that the hiding done while owned components are freed does not
  // fire OnHide. Quitting the loop below lets a running ShowModal return; it then finds its
  // QPointer empty and touches no member.
  destroying_ = true;
  if (qApp) qApp->removeEventFilter(this);
  if (loop_) loop_->quit();
  // Owned components go while this is still a form, so the handlers they fire can ask Destroying().
  FreeOwnedComponents();
}

std::string Form::Caption() const { return windowTitle().toStdString(); }
void Form::SetCaption(const std::string& caption) { setWindowTitle(QString::fromUtf8(caption.c_str())); }

void Form::SetBorderStyle(TBorderStyle style) {
  borderStyle_ = style;
  ApplyWindowFlags();
}

void Form::SetBorderIcons(TBorderIcons icons) {
  borderIcons_ = icons;
  ApplyWindowFlags();
}

void Form::SetFormStyle(TFormStyle style) {
  formStyle_ = style;
  ApplyWindowFlags();
}

void Form::ApplyWindowFlags() {
  Qt::WindowFlags flags;
  switch (borderStyle_) {
    case TBorderStyle::bsNone: flags = Qt::Window | Qt::FramelessWindowHint; break;
    case TBorderStyle::bsDialog: flags = Qt::Dialog; break;
    case TBorderStyle::bsToolWindow:
    case TBorderStyle::bsSizeToolWin: flags = Qt::Tool; break;
    default: flags = Qt::Window; break;
  }
  if (borderStyle_ != TBorderStyle::bsNone) {
    // CustomizeWindowHint turns off the default title bar buttons, so each one has to be asked
    // for. Without biSystemMenu there is no close button either.
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    const bool sizeable = borderStyle_ == TBorderStyle::bsSizeable || borderStyle_ == TBorderStyle::bsSizeToolWin;
    const bool dialog = borderStyle_ == TBorderStyle::bsDialog;
    if (borderIcons_ & biSystemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if ((borderIcons_ & biMinimize) && !dialog) flags |= Qt::WindowMinimizeButtonHint;
    if ((borderIcons_ & biMaximize) && sizeable) flags |= Qt::WindowMaximizeButtonHint;
    if (borderIcons_ & biHelp) flags |= Qt::WindowContextHelpButtonHint;
    if (!sizeable) flags |= Qt::MSWindowsFixedSizeDialogHint;
  }
  if (formStyle_ == TFormStyle::fsStayOnTop) flags |= Qt::WindowStaysOnTopHint;
  // Read before setWindowFlags, which hides the window and would make the answer false.
  const bool shown = isVisible();
  setWindowFlags(flags);
  if (shown) QWidget::setVisible(true);  // changing flags hides a window
}

void Form::Paint(Canvas& canvas) {
  canvas.Brush.Color = Color();
  canvas.FillRect(TRect::From(rect()));
}

bool Form::CloseQuery() {
  bool canClose = true;
  Fire(OnCloseQuery, *this, canClose);
  return canClose;
}

void Form::Close() {
  // A modal form is not closed here: the result ends the loop, and ShowModal then asks
  // OnCloseQuery and OnClose, so each is asked once.
  if (loop_) {
    SetModalResult(mrCancel);
    return;
  }
  if (!CloseQuery()) return;
  TCloseAction action = TCloseAction::caHide;
  // OnClose may delete the form, so the pointer is checked before any member is used again.
  QPointer<Form> self(this);
  Fire(OnClose, *this, action);
  if (!self) return;
  // Closing the main form ends the program whatever the action, caMinimize included; only caNone
  // keeps it running.
  if (action != TCloseAction::caNone && Application::MainForm() == this) {
    Application::Terminate();
    return;
  }
  switch (action) {
    case TCloseAction::caHide: Hide(); break;
    // Deletion waits for the event loop because the form's own methods are still on the call
    // stack.
    case TCloseAction::caFree: Hide(); deleteLater(); break;
    case TCloseAction::caMinimize: showMinimized(); break;
    case TCloseAction::caNone: break;
  }
}

void Form::SetModalResult(TModalResult result) {
  modalResult_ = result;
  // mrNone only clears the result; the loop keeps running.
  if (loop_ && result != mrNone) loop_->quit();
}

TModalResult Form::ShowModal() {
  if (loop_) return mrNone;  // already modal
  QPointer<Form> self(this);
  modalResult_ = mrNone;
  // Qt applies a change of modality only when the window is next shown, so it is set before Show
  // and reset after Hide.
  setWindowModality(Qt::ApplicationModal);
  Show();
  QEventLoop loop;
  loop_ = &loop;
  for (;;) {
    const int code = loop.exec(QEventLoop::DialogExec);
    if (!self) return mrCancel;  // freed while it ran
    // The application is ending (its loops were told to quit): an event loop started now returns at once, so
    // waiting on would spin. The dialog ends as cancelled.
    if (modalResult_ == mrNone && code == -1) {
      modalResult_ = mrCancel;
      break;
    }
    // The loop was quit but no result is set, so the form goes on waiting.
    if (modalResult_ == mrNone) continue;
    if (CloseQuery()) break;
    if (!self) return mrCancel;
    // OnCloseQuery refused: the result is cleared, or the next round would take the old one for a
    // new request to close.
    modalResult_ = mrNone;
  }
  // Cleared before OnClose, since the loop is over and its pointer must not outlive this call.
  loop_ = nullptr;
  TCloseAction action = TCloseAction::caHide;
  Fire(OnClose, *this, action);
  if (!self) return mrCancel;
  // Read after OnClose, so a handler that sets ModalResult changes what the caller gets.
  const TModalResult result = modalResult_;
  Hide();
  setWindowModality(Qt::NonModal);
  if (action == TCloseAction::caFree) deleteLater();
  return result;
}

bool Form::eventFilter(QObject* watched, QEvent* event) {
  if (!KeyPreview || !OnKeyDown || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride))
    return false;
  if (event->type() != QEvent::KeyPress) return false;
  auto* w = qobject_cast<QWidget*>(watched);
  // Keys sent to the form itself are left to keyPressEvent. isAncestorOf stops at window borders,
  // so keys typed in another form are not taken even if this one is its parent.
  if (!w || w == this || !isAncestorOf(w)) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  int code = key->key();
  Fire(OnKeyDown, *this, code, ShiftStateOf(key->modifiers(), Qt::NoButton));
  // Returning true stops the event, so a handler that sets the code to 0 keeps the key from the
  // focused control.
  return code == 0;  // the form used the key
}

void Form::keyPressEvent(QKeyEvent* e) {
  // Keys reach here when the form itself has the focus or the focused control left them.
  QWidget* focus = QApplication::focusWidget();
  // A key left over by a focused child skips the form's own key handling and goes straight on to
  // F1, Enter and Escape.
  if (!focus || focus == this || !isAncestorOf(focus)) {
    Control::keyPressEvent(e);
    if (e->isAccepted()) return;
  }
  if (e->key() == Qt::Key_F1 && OnHelp) {
    e->accept();
    bool callHelp = true;
    GuardedCall([&] { OnHelp(0, 0, callHelp); });
    return;
  }
  Control* target = nullptr;
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
    target = default_.Get();
  else if (e->key() == Qt::Key_Escape)
    target = cancel_.Get();
  // A hidden or disabled target does not use up the key; it is ignored below and may travel on.
  if (target && target->Visible() && target->EffectivelyEnabled()) {
    e->accept();
    GuardedCall([&] { target->Click(); });
    return;
  }
  e->ignore();
}

void Form::showEvent(QShowEvent* e) {
  Control::showEvent(e);
  // Spontaneous events come from the window system, such as restoring a minimised window, and do
  // not count as the program showing the form.
  if (!e->spontaneous()) Fire(OnShow, *this);
}

void Form::hideEvent(QHideEvent* e) {
  Control::hideEvent(e);
  // Hidden on its way out (FreeOwnedComponents): it was not closed.
  if (!e->spontaneous() && !destroying_) Fire(OnHide, *this);
}

void Form::closeEvent(QCloseEvent* e) {
  // The window manager's close button: the form's own rules decide.
  e->ignore();
  // The event was refused above so that Qt does not hide the window by itself; Close does that if
  // the handlers agree.
  GuardedCall([&] { Close(); });
}

std::vector<SkinProperty> Form::SkinProperties() {
  using namespace skinprop;
  // The form's own font, always written, without "parentFont".
  SkinProperty font;
  font.name = "font";
  font.type = SkinProperty::Type::Font;
  font.read = [](Component& c, SkinIn& in) {
    auto& form = As<Form>(c);
    // A skin without a font node leaves the form's font untouched.
    if (const std::unique_ptr<SkinIn> node = in.Child("font")) {
      FontSpec spec = form.Font();
      node->ReadFont(spec);
      form.SetFont(spec);
    }
  };
  font.write = [](const Component& c, SkinOut& out) { out.Child("font")->WriteFont(As<Form>(c).Font()); };
  return {
      Value<Form, std::string>("caption", &Form::Caption, &Form::SetCaption, std::string()),
      Enum<Form, TBorderStyle>("borderStyle", &Form::BorderStyle, &Form::SetBorderStyle, 6, TBorderStyle::bsSingle,
                               SkinWrite::UnlessDefault),
      Flags<Form, TBorderIcons>("borderIcons", &Form::BorderIcons, &Form::SetBorderIcons,
                                static_cast<TBorderIcons>(biSystemMenu | biMinimize),
                                {{"systemMenu", biSystemMenu}, {"minimize", biMinimize}, {"maximize", biMaximize},
                                 {"help", biHelp}}),
      ColorValue<Form>("color", &Form::Color, &Form::SetColor, clBtnFace, SkinWrite::UnlessDefault),
      // Read by the skin engine, which makes it the form's command.
      NotRead(Value<Form, std::string>("helpUri", &Form::Command, &Form::SetCommand, std::string(),
                                       SkinWrite::UnlessDefault)),
      font,
  };
}

}  // namespace ui
