// The face's side of the log-in (app/login/DesktopLogin.h): the log-out step, which reaches every part of the
// desktop; the log-in's host, which forwards to the form's entry points and parts; and the form's entry points that
// forward to the log-in.
#include <memory>
#include <string>

#include "app/desktop/DesktopTexts.h"
#include "app/forms/AccountForm.h"
#include "app/messaging/ChatForm.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/LoginHost.h"
#include "app/forms/MainWindow.h"
#include "app/login/DesktopLogin.h"
#include "base/sys/AppSound.h"
#include "ui/core/Application.h"
#include "ui/forms/SkinEngine.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/standard/Panel.h"

namespace app {

// The constant is declared in both classes; the build stops here if one is changed without the
// other.
static_assert(TDesktopLogin::kImLibraryEvents == TQVO_MainDesktopForm::kImLibraryEvents);

namespace {

// The main window's skin component of that name and kind; nullptr without one.
template <class T>
T* LogOutSkinPart(const char* Name) {
  // The result is also nullptr when the name is found but the component is of another kind, so
  // callers test it before use.
  TMainWindowView* main = MainWindowView();
  if (main == nullptr || main->SkinEngine() == nullptr) return nullptr;
  return dynamic_cast<T*>(main->SkinEngine()->FindComponentR(Name));
}

}  // namespace

uint32_t TLoginHostAdapter::Now() const { return form_.Now(); }

platform::HWND TLoginHostAdapter::Handle() const { return form_.Handle(); }

void TLoginHostAdapter::SetMessageHandler(
    platform::UINT Msg, std::function<platform::LRESULT(platform::WPARAM, platform::LPARAM)> Handler) {
  form_.SetMessageHandler(Msg, std::move(Handler));
}

// The pointer is made from a TQVO_MainDesktopForm*, so whoever gets it must cast the void* back to
// exactly that type, not to a base class.
void* TLoginHostAdapter::PluginContext() { return &form_; }

int32_t TLoginHostAdapter::RetrieveLibraryProfile(TVKR_Library* Library) {
  return form_.RetrieveLibraryProfile(Library);
}

bool TLoginHostAdapter::LoginAccountRegister() { return form_.AccountRegister(); }

bool TLoginHostAdapter::LoginAccountRegisterIM() { return form_.AccountRegisterIM(); }

void TLoginHostAdapter::LoginOnLogin() { form_.OnLogin(); }

void TLoginHostAdapter::LoginOnLogout() { form_.OnLogout(); }

void TLoginHostAdapter::LoginLogOffClick() { form_.QVO_MenuLogOffClick(); }

void TLoginHostAdapter::LoginCallMenu(int Mode) { form_.CallMenu(Mode); }

void TLoginHostAdapter::OpenLoginDialog(int AutoLoginTick, bool ForceLogin, const std::string* Password) {
  form_.ShowLoginDialog(AutoLoginTick, ForceLogin, Password);
}

// The contacts part keeps ownership; the caller must not delete the pointer.
TQVO_Contact* TLoginHostAdapter::OwnContact() { return form_.Contacts().OwnContact.get(); }

std::string TLoginHostAdapter::CurrentPresence() const { return form_.Presence().CurrentPresence; }

void TLoginHostAdapter::SetPresence(const std::string& Presence) { form_.Presence().SetPresence(Presence); }

// The text is stored first, so it is kept even while there is no status bar to show it.
void TLoginHostAdapter::SetStatusPanelText(const std::string& Text) {
  form_.Presence().StatusPanelText = Text;
  if (form_.QVO_StatusBar != nullptr) form_.QVO_StatusBar->SetCaption(Text);
}

void TLoginHostAdapter::ApplyServiceState(const std::string& Service, bool Active, const std::string& Target) {
  form_.Presence().ApplyServiceState(Service, Active, Target);
}


// Without a device setting the name is empty, as in VoiceInDeviceName.
std::string TLoginHostAdapter::VoiceOutDeviceName() const {
  return form_.Calls().VoiceOutDevice ? form_.Calls().VoiceOutDevice->Value() : std::string();
}

std::string TLoginHostAdapter::VoiceInDeviceName() const {
  return form_.Calls().VoiceInDevice ? form_.Calls().VoiceInDevice->Value() : std::string();
}

void TLoginHostAdapter::GetContacts(const std::string& User, const std::string& Password) {
  form_.GetContacts(User, Password);
}

void TLoginHostAdapter::GetCallList(const std::string& User, const std::string& Password) {
  form_.GetCallList(User, Password);
}

void TLoginHostAdapter::SetBlockedUsers(const std::string& List) { form_.Contacts().BlockedUsers = List; }

void TLoginHostAdapter::QueueCommand(const std::string& Command, const std::string& Parameter, uint32_t DelayMs) {
  form_.QueueCommand(Command, Parameter, DelayMs);
}

// The contact check tick is set 45000 before Now, so a check that waits for 60000 to pass comes
// due 15000 after the log-in. With Now = 10000 the value wraps to 4294932296, which still gives
// the right elapsed time as long as it is taken by uint32_t subtraction.
void TLoginHostAdapter::RestartLoginDuties(uint32_t Now) {
  form_.Duties().MessageOfTheDayIndex = 0;
  form_.Duties().MessageOfTheDayTick = Now;
  form_.Duties().ContactNumberCheckTick = Now - 60000 + 15000;
}

void TLoginHostAdapter::RestartLoadTest(uint32_t Now) { form_.Duties().CpuTestStart = Now; }

void TLoginHostAdapter::PlayLoggedInSound() {
  TQVO_Form_Main* main = form_.Main();
  if (main != nullptr && main->LoggedInSound) main->LoggedInSound->Play();
}

int TLoginHostAdapter::CallCount() const { return form_.CallCount(); }

std::string TLoginHostAdapter::CallText(int Index, const char* Default) const { return form_.CallText(Index, Default); }

bool TLoginHostAdapter::EventLoggedIn(const TVKR_Event& Event, bool Release) {
  return form_.EventLoggedIn(Event, Release);
}

bool TLoginHostAdapter::EventFromImLibrary() const { return form_.EventFromImLibrary; }

void TLoginHostAdapter::SetImMessages(bool Announced, bool Refused) {
  form_.Messaging().ImMessagesAnnounced = Announced;
  form_.Messaging().ImMessagesRefused = Refused;
}

std::unique_ptr<TLoginHostAdapter> TQVO_MainDesktopForm::MakeLoginHost() {
  return std::make_unique<TLoginHostAdapter>(*this);
}

// loginHost_ is dereferenced here, so the result of MakeLoginHost must be stored there before this
// runs. The log-in adds its own rows to the form's event table before it is handed over.
std::unique_ptr<TDesktopLogin> TQVO_MainDesktopForm::MakeLogin() {
  auto component = std::make_unique<TDesktopLogin>(ComponentContext(), *loginHost_, *this);
  component->AddEventRows(eventTable_);
  return component;
}

void TQVO_MainDesktopForm::OnLogout() {
  // 1.
  Log(7, "", {"OnLogout", "OnLogout IN"});
  // The flag falls before chats and calls are closed, so code that runs during those steps already
  // finds the desktop logged out.
  login_->LoggedIn = false;
  if (login_->LoginStepHooks.SetPresence) login_->LoginStepHooks.SetPresence("inactive;offline");
  // 2.
  Log(7, "", {"OnLogout", "Closing chat forms", std::to_string(ChatForms.size())});
  // The last window is fetched anew on each pass because its destructor shortens the list, which
  // would invalidate an iterator. The loop ends only because each deleted window removes itself.
  while (!ChatForms.empty()) {
    TQVO_ChatForm* chat = ChatForms.back();
    chat->KeepHistory();  // what was said is kept, as closing the window keeps it
    delete chat;          // a chat window leaves the list as it goes
  }
  // 3.
  Log(7, "", {"OnLogout", "Hanging up active calls"});
  // Counting down keeps the tabs still to be visited at their index when a released call's tab
  // goes away: of three tabs, 2 is handled first, then 1, then 0. Without a page control the count
  // starts at -1 and the loop is skipped.
  for (int i = QVO_PageControl ? QVO_PageControl->PageCount() - 1 : -1; i >= 0; --i) {
    // Checked again on each pass, since releasing a call may change the pages. If the release at
    // index 2 leaves one page, index 1 is passed over and index 0 still gets its turn.
    if (QVO_PageControl == nullptr || i >= QVO_PageControl->PageCount()) continue;
    if (TQVO_Call* call = CallOfTab(i)) RELEASE_CALL(call->CallGUID(), "");
  }
  KZT_Ring(0, 0);
  // 4.
  Log(7, "", {"OnLogout", "Releasing internal memory structures"});
  // Work still waiting is dropped along with the account, so that it does not run after the
  // log-out.
  Duties().WorkQueue.Clear();
  login_->ForgetAccount();
  Duties().InfoText.clear();  // the information line is written afresh on the next tick
  // Limit and count go back together, so rings counted in this session do not carry over to the
  // next.
  Calls().AutoAnswerRingLimit = 15;
  Calls().AutoAnswerRingCount = 0;
  // 5.
  login_->ShowLoggedOut();
  // A skin may lack this control, and then the step is skipped; the same holds for the call list
  // below.
  if (auto* pages = LogOutSkinPart<ui::TQelFancyPageControl>("QVO_MainPageControl")) pages->SetActivePageIndex(0);
  // 6.
  ClearContacts();
  // The own contact is made anew after the clearing, so OwnContact does not hand out the old
  // account's data.
  Contacts().NewOwnContact();
  if (auto* calls = LogOutSkinPart<ui::TQelFancyListBox>("ListBoxCalls")) calls->Items().Clear();
  // Comes after the calls are released and the contacts replaced, so the slots are redrawn from
  // the cleared state.
  RefreshLineSlots();
  // 7.
  Log(7, "", {"OnLogout", "Releasing ZRX library"});
  // The hook is optional; calling an empty std::function would throw and cut the log-out short.
  if (login_->LoginStepHooks.ReleaseFileTransfer) login_->LoginStepHooks.ReleaseFileTransfer();
  // 8.
  login_->RegistrationPanelText = CallText(4, "NOT REGISTERED");
  login_->Llogin->SetVisible(true);
  Log(7, "", {"OnLogout", "OnLogout OUT"});
}

// The host adapter's LoginAccountRegister ends here and goes on to the log-in, so the log-in's own
// AccountRegister must not call that host method unconditionally, or the two would recurse without
// end. The same goes for AccountRegisterIM, OnLogin and QVO_MenuLogOffClick. OnLogout is
// different: its work is done above, in the form.
bool TQVO_MainDesktopForm::AccountRegister() { return login_->AccountRegister(); }
bool TQVO_MainDesktopForm::AccountRegisterIM() { return login_->AccountRegisterIM(); }
void TQVO_MainDesktopForm::XQT_LoginEvent(int32_t Result, const char* Data) { login_->XQT_LoginEvent(Result, Data); }
void TQVO_MainDesktopForm::MiscStep03_ServiceStage() { login_->MiscStep03_ServiceStage(); }
void TQVO_MainDesktopForm::MiscStep04_CallControlStage() { login_->MiscStep04_CallControlStage(); }
void TQVO_MainDesktopForm::MiscStep05_InstantMessagingStage() { login_->MiscStep05_InstantMessagingStage(); }
void TQVO_MainDesktopForm::OnLogin() { login_->OnLogin(); }
void TQVO_MainDesktopForm::QVO_MenuLogOffClick() { login_->QVO_MenuLogOffClick(); }
void TQVO_MainDesktopForm::FreeMonitorLibrary() { login_->FreeMonitorLibrary(); }

// Does nothing when no dialog factory is set or the factory returns no dialog. The options must be
// filled in before ShowModal, which returns only when the dialog closes; the unique_ptr then frees
// it.
void TQVO_MainDesktopForm::ShowLoginDialog(int AutoLoginTick, bool ForceLogin, const std::string* Password) {
  if (!launch_->CreateLoginDialog) return;
  std::unique_ptr<ui::Form> dialog = launch_->CreateLoginDialog(ui::Application::MainForm());
  if (!dialog) return;
  // A dialog of another class is still shown, just without these options.
  if (auto* account = dynamic_cast<TQVO_AccountForm*>(dialog.get())) {
    account->AutoLoginTick = AutoLoginTick;
    account->ForceLogin = ForceLogin;
    // A null Password leaves the dialog's own value alone, while a pointer to an empty string sets
    // it to empty.
    if (Password) account->PasswordText = *Password;
  }
  dialog->ShowModal();
}

// Opened by hand: no automatic log-in tick, no forced log-in and the dialog's password left as it
// is.
void TQVO_MainDesktopForm::QVO_MenuLoginAsNewUserClick() { ShowLoginDialog(0, false, nullptr); }

}  // namespace app
