// The desktop form's side of the file transfer: its entry points forwarded to the component, and the form as the
// component's host.
#include "app/desktop/FileTransferText.h"
#include "app/forms/DesktopForm.h"

namespace app {

// Joins the desktop form and its file transfer component in both directions. Calls that reach the
// form are handed to fileTransfer_, and the component gets the window, contacts, service values
// and messaging back through the host methods further down. Two of those host methods lead through
// the form's own entry points into the component again. The forwarders use fileTransfer_ without
// testing it, so the component built here must be in place before the first of them runs, and
// login_ must exist before it is built.
std::unique_ptr<TDesktopFileTransfer> TQVO_MainDesktopForm::MakeFileTransfer() {
  auto component =
      std::make_unique<TDesktopFileTransfer>(ComponentContext(), static_cast<TDesktopFileTransferHost&>(*this), *this);
  component->AddEventRows(eventTable_);
  // At log-off the running transfers end before the library goes.
  login_->LoginStepHooks.ReleaseFileTransfer = [transfer = component.get()] { transfer->Release(); };
  // The log-off hook holds only a plain pointer, while the caller becomes the owner. Returning the
  // unique_ptr does not move the object, so the pointer stays valid, but the hook may run only as
  // long as the component lives.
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
  // This one does not pass through the component: command, headers and body are packed into one
  // text that travels as an instant message.
  messaging_->SendInstantMessages("SendSystemMessage", Recipients, BuildSystemMessage(Command, Headers, Body));
}
void TQVO_MainDesktopForm::ZRX_Needed() { fileTransfer_->ZRX_Needed(); }
platform::LRESULT TQVO_MainDesktopForm::ZrxUploadEvent(platform::WPARAM Code, const std::string& Text) {
  return fileTransfer_->ZrxUploadEvent(Code, Text);
}
platform::LRESULT TQVO_MainDesktopForm::ZrxDownloadEvent(platform::WPARAM Code, const std::string& Text) {
  return fileTransfer_->ZrxDownloadEvent(Code, Text);
}


// ---- the form as the file transfer's host ----

void TQVO_MainDesktopForm::SetTransferMessageHandler(platform::UINT Msg, TMessageHandler Handler) {
  SetMessageHandler(Msg, std::move(Handler));
}
platform::HWND TQVO_MainDesktopForm::TransferWindow() const { return handle_; }
// Read from the login's values at each call, so a changed value is seen without rebuilding the
// component.
std::string TQVO_MainDesktopForm::FileServers() const { return login_->ServiceValues.Values("ftProxy"); }
TQVO_Contact* TQVO_MainDesktopForm::TransferContact(const std::string& Key) { return FindContact(Key, false, false); }
void TQVO_MainDesktopForm::StartFileUpload(const std::string& FileName, const std::string& Recipient) {
  // Goes back into the component's StartUpload, which therefore must not call this host method
  // unconditionally, or the two would call each other without end.
  StartUpload(FileName, Recipient);
}
void TQVO_MainDesktopForm::ShowFileOffer(const std::string& FileName, const std::string& Sender,
                                         const std::string& Size, const std::string& FileId) {
  FileOfferReceived(FileName, Sender, Size, FileId);
}
void TQVO_MainDesktopForm::SendTransferMessage(const std::string& Recipients, const std::string& Command,
                                               const std::string& Headers, const std::string& Body) {
  SendSystemMessage(Recipients, Command, Headers, Body);
}
void TQVO_MainDesktopForm::ShowTransferRefusal(const std::string& Text) {
  // ShowMessageBox may be unset; the refusal is then dropped silently.
  if (ShowMessageBox) ShowMessageBox(Text);
}

}  // namespace app
