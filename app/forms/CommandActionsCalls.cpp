// The dispatcher's actions on calls: dial pad, dialling, answering, hanging up, transfer, mute, volumes, and the
// hand-over to the file and chat handlers.
#include <QGuiApplication>

#include "app/desktop/DesktopTexts.h"
#include "app/forms/CommandHelpers.h"
#include "app/forms/CommandTable.h"
#include "app/forms/DesktopForm.h"
#include "app/records/CallRecord.h"
#include "base/SysUtils.h"
#include "ui/scroll/FancyScrollBar.h"
#include "ui/standard/Lists.h"

namespace app::command_actions {

namespace {

// What names the step that failed. Both callers end the exception after this call, so the log
// entry is the trace they leave of it.
void LogCallError(const char* What, const std::exception& e) {
  Log(1, "", {"MainForm.HandleCommand", What, base::ExceptionClassName(e), base::ExceptionMessage(e)});
}

// The dial box of the desktop form takes the number field's text.
void NumberToDialBox(TQVO_Form_Main& Main) {
  // Without the desktop form or its dial box nothing is copied, and SkinGet, which throws when the
  // skin has no "Edit_PhoneNum", is not reached.
  if (Main.Desktop() != nullptr && Main.Desktop()->QVO_ComboBox_Dial != nullptr)
    Main.Desktop()->QVO_ComboBox_Dial->SetText(SkinGet<ui::TEdit>(Main, "Edit_PhoneNum").Text());
}

// The selected number into the number field and the dial box, for the file and chat handlers.
void SelectionToDialFields(TQVO_Form_Main& Main) {
  // Desktop() is used here without a null check: SendFile and StartChat both return early when it
  // is null, and a new caller must do the same.
  const std::string number = Main.Desktop()->SelectedNumber();
  // With no number selected the field keeps what was typed, and that text goes to the dial box
  // instead.
  if (!number.empty()) PutNumber(Main, number);
  NumberToDialBox(Main);
}

// Hands the bar's position unscaled to the library, for the channel set up on the desktop form.
// Without the form or the library nothing is sent, and a skin without the bar raises the exception
// of SkinGet.
void Volume(const char* BarName, TCommandContext& C, bool Microphone) {
  if (C.Desktop() == nullptr) return;
  TVKR_Library* library = C.Desktop()->SetupVkrLibrary();
  if (library == nullptr) return;
  const int position = SkinGet<ui::TQelFancyScrollBar>(C.Main, BarName).Position();
  const auto channel = static_cast<TVKR_Library::Channel_t>(C.Desktop()->SetupVkrChannel());
  if (Microphone)
    library->SetMicrophoneVolume(channel, position);
  else
    library->SetSpeakerVolume(channel, position);
}

}  // namespace

// One key press does up to three things: it sends the tones into the active call, edits the number
// field and plays the tone locally. Only the edit works without a library.
void NumPad(TCommandContext& C) {
  TVKR_Library* library = C.Desktop() != nullptr ? C.Desktop()->SetupVkrLibrary() : nullptr;
  const auto channel =
      library != nullptr ? static_cast<TVKR_Library::Channel_t>(C.Desktop()->SetupVkrChannel()) : 0;
  if (library != nullptr)
    if (TQVO_Call* call = C.Desktop()->FIND_ACTIVE_CALL())
      library->DialTouchTones(channel, call->CallGUID(), C.Arg.c_str());
  // The keys edit the number field: a backspace takes the character before the caret.
  auto& number = SkinGet<ui::TEdit>(C.Main, "Edit_PhoneNum");
  QLineEdit* line = number.LineEdit();
  std::string keys = C.Arg;
  // QLineEdit::insert replaces the selection, so a backspace becomes an empty insert over the text
  // to delete. With "123" and the caret at 3, setSelection(2, 1) marks the "3" and the insert
  // leaves "12". An existing selection is deleted as it is, and at position 0 without one nothing
  // changes.
  if (keys == "\b") {
    keys.clear();
    if (!line->hasSelectedText() && line->cursorPosition() >= 1) line->setSelection(line->cursorPosition() - 1, 1);
  }
  line->insert(QString::fromStdString(keys));
  line->setFocus();
  if (library != nullptr) library->PlayTouchTones(channel, C.Arg.c_str(), 1);
}

// The number is shown before any check, so it is visible even when it cannot be dialled yet. A
// minimized window does not give the field the focus.
void DialNumber(TCommandContext& C) {
  PutNumber(C.Main, C.Arg, !C.Main.isMinimized());
  if (C.Desktop() == nullptr) return;
  if (!C.Desktop()->SetupLoggedIn()) {
    // A first start with a number or a call link comes here before its log-in: the number waits for it.
    C.Desktop()->Launch().DialAfterLogin = C.Arg;
    Log(5, "", {"MainForm.HandleCommand", "QVO_DIAL_NUMBER", "not logged in: dialled once the log-in succeeded"});
    return;
  }
  // The dial box gets the number before the handler runs, the same order as in MakeCall.
  NumberToDialBox(C.Main);
  C.Desktop()->QVO_ToolButtonDialClick();
}

// Uses the same handler as dialling, so the check for a delivered call matters: without it, an
// answer command with nothing ringing would run the dial action.
void AnswerCall(TCommandContext& C) {
  if (C.Desktop() != nullptr && C.Desktop()->FIND_DELIVERED_CALL() != nullptr)
    C.Desktop()->QVO_ToolButtonDialClick();
}

// Serves QVO_MAKE_CALL, QVO_ENTER and QVO_MAKE_CALL_CLIRS. The number is settled in the number
// field first, then copied to the dial box, then dialled.
void MakeCall(TCommandContext& C) {
  if (ui::TQelFancyListBox* list = C.Main.CurrentListBox(); list != nullptr && list->ItemIndex() >= 0) {
    // A contact's line always gives the number; a call-list line only when the field is empty.
    const bool contacts = base::SameText(list->Name(), "ListBoxContacts");
    // With "200" typed and a call-list line selected, 200 stays; with a contact selected, the
    // contact's number replaces it.
    if (contacts || SkinGet<ui::TEdit>(C.Main, "Edit_PhoneNum").Text().empty())
      PutNumber(C.Main, StripDomain(SelectedField(*list, 1)));
  }
  if (C.Desktop() == nullptr) return;
  NumberToDialBox(C.Main);
  // This variant passes the field's text straight to MakeCallEx instead of going through the dial
  // button's handler.
  if (C.Cmd == "QVO_MAKE_CALL_CLIRS")
    C.Desktop()->MakeCallEx(SkinGet<ui::TEdit>(C.Main, "Edit_PhoneNum").Text(), true, nullptr);
  else
    C.Desktop()->QVO_ToolButtonDialClick();
}

// Works in two stages for QVO_DISCONNECT and QVO_ESC: a selected call is released, and only when
// there is none is the number field cleared.
void HangUp(TCommandContext& C) {
  TQVO_Call* call = C.Desktop() != nullptr ? C.Desktop()->FIND_SELECTED_CALL(C.Ctrl) : nullptr;
  if (call != nullptr) {
    try {
      C.Desktop()->RELEASE_CALL(call->CallGUID(), "");
    } catch (const std::exception& e) {
      LogCallError("Disconnect", e);
    }
    // Also reached after a logged failure, so a release that did not work leaves the typed number
    // alone.
    return;
  }
  auto& number = SkinGet<ui::TEdit>(C.Main, "Edit_PhoneNum");
  if (!number.Text().empty()) number.SetText("");
}

void TransferToContact(TCommandContext& C) {
  if (C.Desktop() == nullptr) return;
  // The prefix "QVO_TRANSFER_TO_CONTACT" has 23 characters and one separator follows, so the
  // number starts at 24: "QVO_TRANSFER_TO_CONTACT:100" gives "100". The table's prefix has no
  // colon, so the bare command arrives here too and leaves the number empty.
  std::string number = C.Cmd.size() > 24 ? base::Trim(C.Cmd.substr(24)) : std::string();
  // No number in the command: the selected contact's field 1 is used. Without a list or a
  // selection the number stays empty and the action ends.
  if (number.empty())
    if (auto* list = SkinFind<ui::TQelFancyListBox>(C.Main, "ListBoxContacts")) number = SelectedField(*list, 1);
  if (number.empty()) return;
  // An active call takes precedence and is transferred; a delivered call is deflected only when no
  // call is active.
  if (TQVO_Call* call = C.Desktop()->FIND_ACTIVE_CALL()) {
    try {
      C.Desktop()->TRANSFER_CALL(call->CallGUID(), number, "");
    } catch (const std::exception& e) {
      LogCallError("TransferToContact Transfer", e);
    }
  } else if (TQVO_Call* ringing = C.Desktop()->FIND_DELIVERED_CALL()) {
    try {
      C.Desktop()->DEFLECT_CALL(ringing->CallGUID(), number);
    } catch (const std::exception& e) {
      LogCallError("TransferToContact Deflect", e);
    }
  }
}

void SendFile(TCommandContext& C) {
  if (C.Desktop() == nullptr) return;
  SelectionToDialFields(C.Main);
  C.Desktop()->QVO_ToolButtonSendFileClick();
}

void StartChat(TCommandContext& C) {
  if (C.Desktop() == nullptr) return;
  SelectionToDialFields(C.Main);
  C.Desktop()->QVO_ToolButtonChatClick();
}

void MicrophoneVolume(TCommandContext& C) { Volume("SB_MicrophoneVolume", C, true); }
void HeadphoneVolume(TCommandContext& C) { Volume("SB_HeadphoneVolume", C, false); }

void Mute(TCommandContext& C) {
  if (C.Desktop() == nullptr) return;
  TQVO_Call* call = C.Desktop()->FIND_ACTIVE_CALL();
  if (call == nullptr) return;
  // The new state is the opposite of the call's Muted flag, so the one command both mutes and
  // unmutes.
  C.Desktop()->MuteCall(call->CallGUID(), !call->Muted);
  C.Desktop()->UpdateCallPanel(*call, "");
}

void Debug(TCommandContext& C) {
  // ModifiersSource, when set, stands in for the keyboard. queryKeyboardModifiers asks for the
  // keys held at this moment, not those of the last event Qt handled.
  const Qt::KeyboardModifiers mods =
      C.Main.ModifiersSource ? C.Main.ModifiersSource() : QGuiApplication::queryKeyboardModifiers();
  if (!(mods & Qt::ControlModifier) || C.Desktop() == nullptr) return;
  // Shows or hides the desktop form, only while Ctrl is held; without it the command does nothing.
  C.Desktop()->setVisible(!C.Desktop()->isVisible());
}

}  // namespace app::command_actions
