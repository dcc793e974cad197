// The desktop form's side of the presence and the supplementary services: its entry points forwarded to the
// component, and the form as the component's host.
#include "app/desktop/DesktopTexts.h"
#include "app/forms/DesktopForm.h"

namespace app {

// Builds the presence component with this form as its host and hands ownership to the caller.
// login_ must exist by then, because the log-in hooks are written into it here.
std::unique_ptr<TDesktopPresence> TQVO_MainDesktopForm::MakePresence() {
  auto component =
      std::make_unique<TDesktopPresence>(ComponentContext(), static_cast<TDesktopPresenceHost&>(*this), *this);
  component->AddEventRows(eventTable_);
  // The log-in step asks the services' states and sets the own presence; log-off sets it too.
  TDesktopPresence* presence = component.get();
  // The hooks keep the plain pointer, not ownership. It stays valid when the unique_ptr is moved
  // to the caller, since the component itself does not move, but the hooks must not run once the
  // component is destroyed.
  login_->LoginStepHooks.SetPresence = [presence](const std::string& Presence) { presence->SetPresence(Presence); };
  // The user, the server and the password are read when the hook runs, not when it is made, so a
  // later log-in uses its own values. The status text is dropped: the hook's signature has no way
  // to return it.
  login_->LoginStepHooks.GetService = [this, presence](const std::string& Service) {
    std::string status;
    presence->getService(Service, gLoginUsername, status, gLoginServer, login_->Secrets.Login.Value());
  };
  // This hook works on the form's contacts and does not involve the component.
  login_->LoginStepHooks.ClearGroups = [this] { Contacts().ContactGroups.clear(); };
  return component;
}

// From here to DoNotDisturb1Click the form only passes calls on and keeps no state for them, so a
// change of behaviour belongs in the component. Each of them dereferences presence_ unchecked, so
// it must be set before an event or a click can arrive.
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
// The answer comes back through Status. The GetService log-in hook calls the component directly
// and does not pass through here.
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

// ---- the form as the presence's host ----

void TQVO_MainDesktopForm::SetPresenceMessageHandler(platform::UINT Msg, TMessageHandler Handler) {
  // The handler was taken by value, so it can be moved on without another copy.
  SetMessageHandler(Msg, std::move(Handler));
}
// The component shares the misc timer's clock, including a TickSource when one is set. The tick is
// a 32-bit count that wraps, so ages must be taken as differences, not by comparing two ticks
// directly.
uint32_t TQVO_MainDesktopForm::PresenceTick() const { return Now(); }
// This and the other getters on login_ read the current value on each call, so the component sees
// a log-in or log-off without being told.
bool TQVO_MainDesktopForm::ServicesLoggedIn() const { return login_->LoggedIn; }
// login_ keeps ownership of the library; the caller gets a borrowed pointer, null while there is
// no library.
TVKR_Library* TQVO_MainDesktopForm::ServiceLibrary() const { return login_->VkrLibrary.get(); }
TVKR_ChannelHandle TQVO_MainDesktopForm::ServiceChannel() const { return login_->VkrChannel; }
std::string TQVO_MainDesktopForm::ServicePassword() const { return login_->Secrets.Login.Value(); }
void TQVO_MainDesktopForm::PublishPresence(const std::string& Basic, const std::string& Note,
                                           const std::string& Text) {
  // Without an instant messaging library the presence is dropped silently: it is neither queued
  // nor reported to the caller.
  if (login_->ImLibrary != nullptr) login_->ImLibrary->SetLocalPresence(login_->ImChannel, Basic, Note, Text);
}
ui::TPanel* TQVO_MainDesktopForm::PresenceStatusBar() const { return QVO_StatusBar; }
// The item belongs to the calls part of the form, so calls_ must exist before the component asks
// for it.
ui::TMenuItem* TQVO_MainDesktopForm::CallMuteItem() const { return calls_->Mute1; }
bool TQVO_MainDesktopForm::DeflectCall(const std::string& CallGUID, const std::string& Destination) {
  return DEFLECT_CALL(CallGUID, Destination);
}
bool TQVO_MainDesktopForm::TransferCall(const std::string& CallGUID, const std::string& Destination,
                                        const std::string& Extra) {
  return TRANSFER_CALL(CallGUID, Destination, Extra);
}
TQVO_Contact* TQVO_MainDesktopForm::SelectedProfile() { return SelectedContact(); }
// The command does not run here but in step 2 of the misc timer, once DelayMs has passed. With a
// delay of 500 at tick 10000 it falls due at 10500; if several are due together, one runs per
// tick. A command name that RunQueuedCommand does not know is dropped there.
void TQVO_MainDesktopForm::QueueServiceCommand(const std::string& Command, const std::string& Parameter,
                                               uint32_t DelayMs) {
  QueueCommand(Command, Parameter, DelayMs);
}
std::string TQVO_MainDesktopForm::MasterId() const { return login_->MasterId; }
uint32_t TQVO_MainDesktopForm::MasterIdTick() const { return login_->MasterIdTick; }
int32_t TQVO_MainDesktopForm::MasterIdTimeout() const { return login_->MasterIdTimeout; }
// Asking needs both the service library and a completed service registration; a log-in that is
// only requested is not enough.
bool TQVO_MainDesktopForm::MasterIdAskable() const {
  return login_->XqtLibrary != nullptr && login_->ServiceLoginState == LOGIN_REGISTERED;
}
// The library pointer is used unchecked, so MasterIdAskable() must have returned true first.
// Nothing is returned here; the id is read through MasterId().
void TQVO_MainDesktopForm::AskMasterId() { login_->XqtLibrary->Refresh("masterID"); }

}  // namespace app
