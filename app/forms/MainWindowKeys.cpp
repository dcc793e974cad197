// The main window's keyboard: the window sees keys before its controls (moving the window, list selection, menu
// buttons, digits typed into an edit going through the dial pad), and the handset's keys.
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <algorithm>

#include "app/desktop/DesktopTexts.h"
#include "app/forms/AccountSetup.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"
#include "app/nettest/NetTestForm.h"
#include "ui/controls/FancyButton.h"
#include "ui/core/Application.h"
#include "ui/forms/SkinEngine.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/standard/Buttons.h"
#include "ui/standard/Edit.h"

namespace app {

namespace {

constexpr int kMoveStep = 16;

// The edit control that holds `w` (its own Qt widget or the control itself), or nullptr.
ui::TEdit* EditOf(QWidget* w) {
  for (; w != nullptr; w = w->parentWidget()) {
    if (auto* edit = dynamic_cast<ui::TEdit*>(w)) return edit;
    if (w->isWindow()) break;
  }
  return nullptr;
}

}  // namespace

bool TQVO_Form_Main::KeyFromThisWindow(QObject* watched) const {
  auto* w = qobject_cast<QWidget*>(watched);
  if (w == nullptr || (w != this && !isAncestorOf(w))) return false;
  // Qt hands a key to the focused widget first and then to its parents: the window acts at the first of these,
  // the focused widget when it is one of the window's, else the window itself.
  QWidget* focus = QApplication::focusWidget();
  const bool focusHere = focus != nullptr && (focus == this || isAncestorOf(focus));
  return focusHere ? w == focus : w == this;
}

bool TQVO_Form_Main::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || !started_ || !KeyFromThisWindow(watched))
    return ui::Form::eventFilter(watched, event);
  auto* keyEvent = static_cast<QKeyEvent*>(event);
  const ui::TShiftState shift = ui::ShiftStateOf(keyEvent->modifiers(), Qt::NoButton);
  int key = keyEvent->key();
  bool used = false;
  ui::Guarded([&] {
    if (type == QEvent::KeyRelease) {
      FormKeyUp(key, shift);
      used = key == 0;
      return;
    }
    FormKeyDown(key, shift);
    used = key == 0;
    const QString text = keyEvent->text();
    // A character typed with Ctrl or Alt is a shortcut, not text.
    if (!used && (shift & (ui::ssCtrl | ui::ssAlt)) == 0 && text.size() == 1 && text[0].unicode() < 128) {
      char c = static_cast<char>(text[0].unicode());
      FormKeyPress(c);
      used = c == 0;
    }
  });
  return used;
}

void TQVO_Form_Main::FormKeyDown(int& Key, ui::TShiftState Shift) {
  const ui::TShiftState mods = Shift & (ui::ssShift | ui::ssCtrl | ui::ssAlt);
  if ((mods & (ui::ssShift | ui::ssCtrl)) == (ui::ssShift | ui::ssCtrl)) {
    bool used = true;
    switch (Key) {
      case Qt::Key_Left: MoveWindow(-kMoveStep, 0); break;
      case Qt::Key_Right: MoveWindow(kMoveStep, 0); break;
      case Qt::Key_Up: MoveWindow(0, -kMoveStep); break;
      case Qt::Key_Down: MoveWindow(0, kMoveStep); break;
      case Qt::Key_N:
        if (OpenNetTest)
          OpenNetTest();
        else
          ShowNetTest(nullptr, AccountNetTestDefaults(Desktop()));
        break;
      case Qt::Key_W:
        if (Desktop() != nullptr) Desktop()->Duties().DiagnosticWarning.StartTick = Desktop()->Now();
        break;
      default: used = false;
    }
    if (used) {
      Key = 0;
      return;
    }
  }
  switch (Key) {
    case Qt::Key_F1:
      if (skinEngine_ != nullptr) {
        bool callHelp = true;
        skinEngine_->HandleHelp(0, 0, callHelp);
      }
      Key = 0;
      return;
    case Qt::Key_Down:
    case Qt::Key_Up:
    case Qt::Key_PageDown:
    case Qt::Key_PageUp:
      MoveListSelection(Key);
      Key = 0;
      return;
    default: break;
  }
  if (Key == Qt::Key_M && mods == ui::ssCtrl) {
    DumpObjectInfoStats1Click();
    Key = 0;
  } else if (Key == Qt::Key_L && mods == (ui::ssCtrl | ui::ssAlt | ui::ssShift)) {
    if (Desktop() != nullptr) Desktop()->QVO_InternalRelogin();
    Key = 0;
  }
}

void TQVO_Form_Main::MoveWindow(int dx, int dy) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->virtualGeometry() : QRect(0, 0, 1024, 768);
  // At 0 or more, and below the virtual screen's size less one step, so a part of the window stays reachable.
  const int left = std::clamp(Left() + dx, 0, std::max(0, area.width() - kMoveStep - 1));
  const int top = std::clamp(Top() + dy, 0, std::max(0, area.height() - kMoveStep - 1));
  move(left, top);
}

void TQVO_Form_Main::MoveListSelection(int Key) {
  ui::TQelFancyListBox* list = CurrentListBox();
  if (list == nullptr) return;
  const int count = list->Items().Count();
  if (count == 0) return;
  const int index = list->ItemIndex();
  const int page = list->PageSize();
  switch (Key) {
    case Qt::Key_Down: list->SetItemIndex(std::min(count - 1, index + 1)); break;
    case Qt::Key_Up: list->SetItemIndex(std::max(0, index - 1)); break;
    case Qt::Key_PageDown:
      if (index < count - 1) list->SetItemIndex(std::min(count - 1, index + page));
      break;
    case Qt::Key_PageUp:
      if (index > 0) list->SetItemIndex(std::max(0, index - page));
      break;
    default: break;
  }
}

void TQVO_Form_Main::FormKeyUp(int& Key, ui::TShiftState Shift) {
  if ((Shift & (ui::ssShift | ui::ssCtrl | ui::ssAlt)) != ui::ssAlt) return;
  if (ClickAltButton(Key)) Key = 0;
}

bool TQVO_Form_Main::ClickAltButton(int Key) {
  const char* name = nullptr;
  switch (Key) {
    case Qt::Key_C: name = "B_CallMenu"; break;
    case Qt::Key_F:
    case Qt::Key_M: name = "B_FileMenu"; break;
    case Qt::Key_H: name = "B_HelpMenu"; break;
    case Qt::Key_N: name = "B_Contacts"; break;
    case Qt::Key_T: name = "B_ToolsMenu"; break;
    case Qt::Key_V: name = "B_ViewMenu"; break;
    default: return false;
  }
  auto* button = Find<ui::Control>(name);
  if (button == nullptr) return false;
  button->Click();
  return true;
}

void TQVO_Form_Main::FormKeyPress(char& Key) {
  if (!(Key == '#' || Key == '*' || (Key >= '0' && Key <= '9'))) return;
  if (EditOf(QApplication::focusWidget()) == nullptr || skinEngine_ == nullptr) return;
  ui::Component* pad = skinEngine_->FindComponentByCommandR(std::string("QVO_NUMPAD:") + Key);
  ui::Control* button = dynamic_cast<ui::TButton*>(pad);
  if (button == nullptr) button = dynamic_cast<ui::TQelFancyButton*>(pad);
  // Without a dial-pad button for it, the edit takes the character itself.
  if (button == nullptr) return;
  button->Click();
  Key = 0;
}

void TQVO_Form_Main::UsbKeyPressed(char& Key) {
  if (Key == 8) {
    HandleCommand(std::string("QVO_NUMPAD:") + Key);
  } else if (Key == 13) {
    HandleCommand("QVO_ENTER");
  } else if (Key == 27) {
    HandleCommand("QVO_ESC");
  } else if (Key >= '0' && Key <= '9') {
    HandleCommand(std::string("QVO_NUMPAD:") + Key);
  }
}

}  // namespace app
