// The dispatcher's actions on calls: dial pad, dialling, answering, hanging up, transfer, mute, volumes, and the
// hand-over to the file and chat handlers.
#include <QGuiApplication>

#include "app/desktop/DesktopTexts.h"
#include "app/forms/CommandHelpers.h"
#include "app/forms/CommandTable.h"
#include "app/forms/DesktopForm.h"
#include "app/records/CallRecord.h"
#include "app/globals/Globals.h"
#include "base/SysUtils.h"
#include "ui/scroll/FancyScrollBar.h"
#include "ui/standard/Lists.h"

namespace app::command_actions {

namespace {

void LogCallError(const char* What, const std::exception& e) {
  Log(1, "", {"MainForm.HandleCommand", What, base::ExceptionClassName(e), base::ExceptionMessage(e)});
}

// The dial box of the desktop form takes the number field's text.
void NumberToDialBox(TQVO_Form_Main& Main) {
  if (DesktopForm != nullptr && DesktopForm->QVO_ComboBox_Dial != nullptr)
    DesktopForm->QVO_ComboBox_Dial->SetText(SkinGet<ui::TEdit>(Main, "Edit_PhoneNum").Text());
}

// The selected number into the number field and the dial box, for the file and chat handlers.
void SelectionToDialFields(TQVO_Form_Main& Main) {
  const std::string number = DesktopForm->SelectedNumber();
  if (!number.empty()) PutNumber(Main, number);
  NumberToDialBox(Main);
}

void Volume(const char* BarName, TCommandContext& C, bool Microphone) {
  if (DesktopForm == nullptr) return;
  TVKR_Library* library = DesktopForm->SetupVkrLibrary();
  if (library == nullptr) return;
  const int position = SkinGet<ui::TQelFancyScrollBar>(C.Main, BarName).Position();
  const auto channel = static_cast<TVKR_Library::Channel_t>(DesktopForm->SetupVkrChannel());
  if (Microphone)
    library->SetMicrophoneVolume(channel, position);
  else
    library->SetSpeakerVolume(channel, position);
}

}  // namespace

void NumPad(TCommandContext& C) {
  TVKR_Library* library = DesktopForm != nullptr ? DesktopForm->SetupVkrLibrary() : nullptr;
  const auto channel =
      library != nullptr ? static_cast<TVKR_Library::Channel_t>(DesktopForm->SetupVkrChannel()) : 0;
  if (library != nullptr)
    if (TQVO_Call* call = DesktopForm->FIND_ACTIVE_CALL())
      library->DialTouchTones(channel, call->CallGUID(), C.Arg.c_str());
  // The keys edit the number field: a backspace takes the character before the caret.
  auto& number = SkinGet<ui::TEdit>(C.Main, "Edit_PhoneNum");
  QLineEdit* line = number.LineEdit();
  std::string keys = C.Arg;
  if (keys == "\b") {
    keys.clear();
    if (!line->hasSelectedText() && line->cursorPosition() >= 1) line->setSelection(line->cursorPosition() - 1, 1);
  }
  line->insert(QString::fromStdString(keys));
  line->setFocus();
  if (library != nullptr) library->PlayTouchTones(channel, C.Arg.c_str(), 1);
}

void DialNumber(TCommandContext& C) {
  PutNumber(C.Main, C.Arg, !C.Main.isMinimized());
  if (DesktopForm == nullptr) return;
  if (!DesktopForm->SetupLoggedIn()) {
    // A first start with a number or a call link comes here before its log-in: the number waits for it.
    DesktopForm->Launch().DialAfterLogin = C.Arg;
    Log(5, "", {"MainForm.HandleCommand", "QVO_DIAL_NUMBER", "not logged in: dialled once the log-in succeeded"});
    return;
  }
  NumberToDialBox(C.Main);
  DesktopForm->QVO_ToolButtonDialClick();
}

void AnswerCall(TCommandContext&) {
  if (DesktopForm != nullptr && DesktopForm->FIND_DELIVERED_CALL() != nullptr)
    DesktopForm->QVO_ToolButtonDialClick();
}

void MakeCall(TCommandContext& C) {
  if (ui::TQelFancyListBox* list = C.Main.CurrentListBox(); list != nullptr && list->ItemIndex() >= 0) {
    // A contact's line always gives the number; a call-list line only when the field is empty.
    const bool contacts = base::SameText(list->Name(), "ListBoxContacts");
    if (contacts || SkinGet<ui::TEdit>(C.Main, "Edit_PhoneNum").Text().empty())
      PutNumber(C.Main, StripDomain(SelectedField(*list, 1)));
  }
  if (DesktopForm == nullptr) return;
  NumberToDialBox(C.Main);
  if (C.Cmd == "QVO_MAKE_CALL_CLIRS")
    DesktopForm->MakeCallEx(SkinGet<ui::TEdit>(C.Main, "Edit_PhoneNum").Text(), true, nullptr);
  else
    DesktopForm->QVO_ToolButtonDialClick();
}

void HangUp(TCommandContext& C) {
  TQVO_Call* call = DesktopForm != nullptr ? DesktopForm->FIND_SELECTED_CALL(C.Ctrl) : nullptr;
  if (call != nullptr) {
    try {
      DesktopForm->RELEASE_CALL(call->CallGUID(), "");
    } catch (const std::exception& e) {
      LogCallError("Disconnect", e);
    }
    return;
  }
  auto& number = SkinGet<ui::TEdit>(C.Main, "Edit_PhoneNum");
  if (!number.Text().empty()) number.SetText("");
}

void TransferToContact(TCommandContext& C) {
  if (DesktopForm == nullptr) return;
  std::string number = C.Cmd.size() > 24 ? base::Trim(C.Cmd.substr(24)) : std::string();
  if (number.empty())
    if (auto* list = SkinFind<ui::TQelFancyListBox>(C.Main, "ListBoxContacts")) number = SelectedField(*list, 1);
  if (number.empty()) return;
  if (TQVO_Call* call = DesktopForm->FIND_ACTIVE_CALL()) {
    try {
      DesktopForm->TRANSFER_CALL(call->CallGUID(), number, "");
    } catch (const std::exception& e) {
      LogCallError("TransferToContact Transfer", e);
    }
  } else if (TQVO_Call* ringing = DesktopForm->FIND_DELIVERED_CALL()) {
    try {
      DesktopForm->DEFLECT_CALL(ringing->CallGUID(), number);
    } catch (const std::exception& e) {
      LogCallError("TransferToContact Deflect", e);
    }
  }
}

void SendFile(TCommandContext& C) {
  if (DesktopForm == nullptr) return;
  SelectionToDialFields(C.Main);
  DesktopForm->QVO_ToolButtonSendFileClick();
}

void StartChat(TCommandContext& C) {
  if (DesktopForm == nullptr) return;
  SelectionToDialFields(C.Main);
  DesktopForm->QVO_ToolButtonChatClick();
}

void MicrophoneVolume(TCommandContext& C) { Volume("SB_MicrophoneVolume", C, true); }
void HeadphoneVolume(TCommandContext& C) { Volume("SB_HeadphoneVolume", C, false); }

void Mute(TCommandContext&) {
  if (DesktopForm == nullptr) return;
  TQVO_Call* call = DesktopForm->FIND_ACTIVE_CALL();
  if (call == nullptr) return;
  DesktopForm->MuteCall(call->CallGUID(), !call->Muted);
  DesktopForm->UpdateCallPanel(*call, "");
}

void Debug(TCommandContext& C) {
  const Qt::KeyboardModifiers mods =
      C.Main.ModifiersSource ? C.Main.ModifiersSource() : QGuiApplication::queryKeyboardModifiers();
  if (!(mods & Qt::ControlModifier) || DesktopForm == nullptr) return;
  DesktopForm->setVisible(!DesktopForm->isVisible());
}

}  // namespace app::command_actions
