#include "app/forms/DesktopForm.h"

#include "app/forms/DesktopFileTransfer.h"
#include "app/desktop/FileTransferText.h"
#include "app/forms/MainWindow.h"
#include "app/globals/Globals.h"

#include "app/callbacks/LibraryCallbacks.h"
#include "app/desktop/DesktopTexts.h"
#include "app/dialogs/BlockedUsersForm.h"
#include "app/dialogs/MyProfileForm.h"
#include "app/dialogs/CallForwardingForm.h"
#include "app/dialogs/ConferenceForm.h"
#include "app/dialogs/MessageBoxForm.h"
#include "app/dialogs/NewVersionForm.h"
#include "app/callbacks/TerminalEvents.h"
#include "base/Exceptions.h"

namespace app {

TQVO_MainDesktopForm::TQVO_MainDesktopForm(ui::Component* owner) : ui::Form(owner) {
  SetName("QVO_MainDesktopForm");
  handle_ = platform::CreateMessageWindow(
      [this](platform::HWND, platform::UINT msg, platform::WPARAM w, platform::LPARAM l) {
        return WindowProc(msg, w, l);
      });
  SetMessageHandler(WM_KZT_EVENT, [this](platform::WPARAM w, platform::LPARAM l) -> platform::LRESULT {
    auto* binding = reinterpret_cast<TQVO_KZT_Library*>(l);
    // A terminal whose finalising began after its event was sent gets no more events.
    if (!binding->Gate.Closed()) KZT_EVENT(*this, static_cast<int32_t>(static_cast<intptr_t>(w)), *binding);
    return 0;
  });
  SetCallbackTarget(this, handle_);
  CreateLoginDialog = DefaultLoginDialog;
  ShowMessageBox = [](const std::string& text) { ShowMessageBoxForm("Quillet", text); };
  CallHooks.ConferenceDialog = RunConferenceDialog;
  CallHooks.ForwardingDialog = RunForwardingDialog;
  CreateBlockedUsersDialog = MakeBlockedUsersDialog;
  CreateContactProfileDialog = MakeProfileDialog;
  CreateProfileDialog = MakeAddContactDialog;
  QueuedOperations.ShowNewVersion = RunNewVersionDialog;
  try {
    FormCreate();
  } catch (const std::exception& e) {
    Log(1, "", {"TQVO_MainDesktopForm.FormCreate", "EXCEPTION", base::ExceptionMessage(e)});
  }
}

TQVO_MainDesktopForm::~TQVO_MainDesktopForm() {
  FormDestroy();
  duties_->EndSchedule();
  // Sends still waiting for the window complete with 0 once it is gone.
  SetCallbackTarget(nullptr, nullptr);
  platform::DestroyWindow(handle_);
}

void TQVO_MainDesktopForm::SetMessageHandler(platform::UINT msg, TMessageHandler handler) {
  if (handler)
    handlers_[msg] = std::move(handler);
  else
    handlers_.erase(msg);
}

platform::LRESULT TQVO_MainDesktopForm::WindowProc(platform::UINT msg, platform::WPARAM w, platform::LPARAM l) {
  // Every call-list entry counts for the call list's wait, whoever handles it.
  if (msg == WM_YMT_CALL) NoteCallListEntry();
  auto it = handlers_.find(msg);
  if (it == handlers_.end()) return 0;
  try {
    return it->second(w, l);
  } catch (const std::exception& e) {
    const char* label = msg == WM_KZT_EVENT ? "KZT_Event" : CallbackExceptionLabel(msg);
    CallbackLog(1, "", {label ? label : "TQVO_MainDesktopForm.WndProc", "EXCEPTION", base::ExceptionClassName(e),
                        base::ExceptionMessage(e)});
  } catch (...) {
    CallbackLog(1, "", {"TQVO_MainDesktopForm.WndProc", "EXCEPTION", "", "unknown error"});
  }
  return 0;
}

bool TQVO_MainDesktopForm::AnswerRingingCall() {
  TQVO_Call* ringing = FIND_DELIVERED_CALL();
  if (ringing == nullptr) return false;
  ANSWER_CALL(ringing->CallGUID(), "");
  return true;
}

void TQVO_MainDesktopForm::ClickHangUp() { QVO_ToolButtonHangUp->Click(); }

// ---- the components ----

TDesktopContext TQVO_MainDesktopForm::ComponentContext() {
  return TDesktopContext{[]() -> TMainWindowView* { return MainWindow; }, []() -> ui::Form* { return MainWindow; }};
}

std::unique_ptr<TDesktopFileTransfer> TQVO_MainDesktopForm::MakeFileTransfer() {
  auto component = std::make_unique<TDesktopFileTransfer>(ComponentContext(), *this);
  component->AddEventRows(eventTable_);
  return component;
}

void TQVO_MainDesktopForm::StartUpload(const std::string& FileName, const std::string& Recipient) {
  fileTransfer_->StartUpload(FileName, Recipient);
}
void TQVO_MainDesktopForm::QVO_ToolButtonSendFileClick() { fileTransfer_->QVO_ToolButtonSendFileClick(); }
void TQVO_MainDesktopForm::FileOfferReceived(const std::string& FileName, const std::string& Sender,
                                             const std::string& Size, const std::string& FileId) {
  fileTransfer_->FileOfferReceived(FileName, Sender, Size, FileId);
}
void TQVO_MainDesktopForm::StartDownload(const std::string& FileName, const std::string& Sender,
                                         const std::string& Size, const std::string& FileId) {
  fileTransfer_->StartDownload(FileName, Sender, Size, FileId);
}
bool TQVO_MainDesktopForm::DownloadRunning() const { return fileTransfer_->DownloadRunning(); }
void TQVO_MainDesktopForm::HandleSystemMessage(const std::string& From, const std::string& Header,
                                               const std::string& Body) {
  fileTransfer_->HandleSystemMessage(From, Header, Body);
}
void TQVO_MainDesktopForm::SendSystemMessage(const std::string& Recipients, const std::string& Command,
                                             const std::string& Headers, const std::string& Body) {
  SendInstantMessages("SendSystemMessage", Recipients, BuildSystemMessage(Command, Headers, Body));
}
void TQVO_MainDesktopForm::ZRX_Needed() { fileTransfer_->ZRX_Needed(); }
platform::LRESULT TQVO_MainDesktopForm::ZrxUploadEvent(platform::WPARAM Code, const std::string& Text) {
  return fileTransfer_->ZrxUploadEvent(Code, Text);
}
platform::LRESULT TQVO_MainDesktopForm::ZrxDownloadEvent(platform::WPARAM Code, const std::string& Text) {
  return fileTransfer_->ZrxDownloadEvent(Code, Text);
}

std::unique_ptr<TDesktopPresence> TQVO_MainDesktopForm::MakePresence() {
  auto component = std::make_unique<TDesktopPresence>(ComponentContext(), *this);
  component->AddEventRows(eventTable_);
  return component;
}
// ---- supplementary services, own presence and away detection ----

void TQVO_MainDesktopForm::XQT_ServiceChangedHandler(const TXQT_ServiceEvent* Event) {
  presence_->XQT_ServiceChangedHandler(Event);
}
void TQVO_MainDesktopForm::ApplyServiceState(const std::string& Service, bool Active, const std::string& Target) {
  presence_->ApplyServiceState(Service, Active, Target);
}
void TQVO_MainDesktopForm::DND1Click() { presence_->DND1Click(); }
void TQVO_MainDesktopForm::CW1Click() { presence_->CW1Click(); }
void TQVO_MainDesktopForm::CLIR1Click() { presence_->CLIR1Click(); }
void TQVO_MainDesktopForm::CLIP1Click() { presence_->CLIP1Click(); }
void TQVO_MainDesktopForm::getService(const std::string& Service, const std::string& User, std::string& Status,
                                      const std::string& Server, const std::string& Password) {
  presence_->getService(Service, User, Status, Server, Password);
}
void TQVO_MainDesktopForm::setService(const std::string& Service, const std::string& User, const std::string& Value,
                                      const std::string& Server, const std::string& Password) {
  presence_->setService(Service, User, Value, Server, Password);
}
void TQVO_MainDesktopForm::Deflect1Click() { presence_->Deflect1Click(); }
bool TQVO_MainDesktopForm::MuteCall(const std::string& CallGUID, bool Mute) {
  return presence_->MuteCall(CallGUID, Mute);
}
void TQVO_MainDesktopForm::GetMasterId(std::string& Id) { presence_->GetMasterId(Id); }
void TQVO_MainDesktopForm::SetPresence(const std::string& Presence) { presence_->SetPresence(Presence); }
int TQVO_MainDesktopForm::PresenceImageIndex(const std::string& Presence) {
  return presence_->PresenceImageIndex(Presence);
}
void TQVO_MainDesktopForm::TimerAFKTimer() { presence_->TimerAFKTimer(); }
void TQVO_MainDesktopForm::Of1Click() { presence_->Of1Click(); }
void TQVO_MainDesktopForm::Online1Click() { presence_->Online1Click(); }
void TQVO_MainDesktopForm::CallMeClick() { presence_->CallMeClick(); }
void TQVO_MainDesktopForm::AwayClick() { presence_->AwayClick(); }
void TQVO_MainDesktopForm::NotAvailable1Click() { presence_->NotAvailable1Click(); }
void TQVO_MainDesktopForm::DoNotDisturb1Click() { presence_->DoNotDisturb1Click(); }

}  // namespace app
