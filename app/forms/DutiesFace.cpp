// The desktop form's side of its periodic duties (app/duties): the host they are given, which reaches the form's
// other parts, and the form's entry points, which forward to the duties.
#include <utility>

#include "app/desktop/DesktopTexts.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"
#include "base/DateTime.h"
#include "base/Exceptions.h"
#include "platform/Clock.h"
#include "tspbridge/RnqLibrary.h"

namespace app {

// Nested in the form so that it can reach private members such as destroyed_. It stores no copies:
// each getter reads the form's parts at the moment of the call, so a library or channel replaced
// by a new login is seen at the next question.
class TQVO_MainDesktopForm::TDutiesHost final : public TDesktopDutiesHost {
 public:
  explicit TDutiesHost(TQVO_MainDesktopForm& Form) : form_(Form) {}

  uint32_t Now() const override { return form_.Now(); }
  // A clock set in the login part takes precedence over the system's local time.
  double LocalNow() const override { return form_.Login().LocalNow ? form_.Login().LocalNow() : static_cast<double>(base::Now()); }

  bool LoggedIn() const override { return form_.Login().LoggedIn; }
  // True as long as at least one of the three logins, service, call control or messaging, is still
  // waiting for its turn.
  bool LoginStagesWaiting() const override {
    return form_.Login().ServiceLoginState == LOGIN_REQUESTED || form_.Login().VkrLoginState == LOGIN_REQUESTED ||
           form_.Login().ImStageWaiting();
  }
  // Goes back to the form, which runs the numbered steps in order; most of those forward to the
  // duties again.
  void QVO_MiscTimerTimer() override { form_.QVO_MiscTimerTimer(); }
  // This and the library getters below lend a pointer without ownership. It is null when the
  // library isn't loaded, and it shouldn't be kept beyond the current step, since a logoff can
  // free the library.
  TXQT_Library* XqtLibrary() const override { return form_.Login().XqtLibrary.get(); }
  TVKR_Library* VkrLibrary() const override { return form_.Login().VkrLibrary.get(); }
  TVKR_ChannelHandle VkrChannel() const override { return form_.Login().VkrChannel; }
  TVKR_Library* ImLibrary() const override { return form_.Login().ImLibrary; }
  TVKR_ChannelHandle ImChannel() const override { return form_.Login().ImChannel; }
  std::string ServiceValue(const std::string& Name) const override { return form_.Login().ServiceValues.Values(Name); }
  std::string NewVersionText() const override { return form_.Login().NewVersionText; }
  // Returns the login part's own variable, so the duties restart the refresh interval by assigning
  // to it.
  uint32_t& ServiceRefreshTick() override { return form_.Login().ServiceRefreshTick; }
  uint32_t ServiceRefreshInterval() const override { return form_.Login().ServiceRefreshInterval; }
  // A snapshot of when the registration was made, how long it lasts and when a renewal was last
  // tried, for messaging or for telephony. Writing to it changes nothing; ReRegister updates the
  // real fields.
  TRegistration Registration(bool Im) const override {
    return Im ? TRegistration{form_.Login().ImRegisteredTick, form_.Login().ImExpires, form_.Login().ImReRegisterTick}
              : TRegistration{form_.Login().SipRegisteredTick, form_.Login().SipExpires, form_.Login().SipReRegisterTick};
  }
  // The tick is stored before the request goes out, so the attempt is on record even if
  // registering throws, and code running during the call already sees it.
  void ReRegister(bool Im, uint32_t Tick) override {
    if (Im) {
      form_.Login().ImReRegisterTick = Tick;
      form_.AccountRegisterIM();
    } else {
      form_.Login().SipReRegisterTick = Tick;
      form_.AccountRegister();
    }
  }
  // Reads and clears in one go, so a number is dialled at most once: a second call gives an empty
  // string. HasDialAfterLogin looks without taking.
  std::string TakeDialAfterLogin() override { return std::exchange(form_.Launch().DialAfterLogin, std::string()); }
  bool HasDialAfterLogin() const override { return !form_.Launch().DialAfterLogin.empty(); }
  bool ProviderUnavailable(std::string& Why) const override {
    using TProviderLink = framework::tspbridge::TVKR_RNQ_Monitor::TProviderLink;
    // Two things may be absent, the monitor library and its monitor. In both cases the answer is
    // false and Why is left as it was, so no provider warning arises without a monitor.
    const auto* monitor = form_.Login().MonitorLibrary ? form_.Login().MonitorLibrary->Monitor() : nullptr;
    return monitor != nullptr && monitor->ProviderLink(&Why) == TProviderLink::Unavailable;
  }
  // True from the first moment of FormDestroy, before the libraries are released.
  bool Ending() const override { return form_.destroyed_; }
  void OnLogout() override { form_.OnLogout(); }
  void ReloginAfterResume() override {
    form_.Login().ReloginAfterResume();
  }

  // The settings objects exist only between CreateSettings and FreeSettings, so this and the next
  // getters check the pointer and fall back to a default outside that time.
  std::string AutoAnswerMessage() const override {
    return form_.Calls().AutoAnswerMessage ? form_.Calls().AutoAnswerMessage->Value() : std::string();
  }
  std::string AnsweringMessage() const override {
    return form_.Calls().AnsweringMessage ? form_.Calls().AnsweringMessage->Value() : std::string();
  }
  // Without the setting, tones count as enabled; only a stored false turns them off.
  bool TonesEnabled() const override { return !form_.Calls().TonesEnabled || form_.Calls().TonesEnabled->Value(); }
  // An empty value is the default and means that the user hasn't answered yet. A missing setting
  // gives false as well.
  bool BandwidthChosen() const override { return form_.Login().LowBandwidth && !form_.Login().LowBandwidth->Value().empty(); }
  bool SubscribeEnabled() const override { return form_.Contacts().SubscribeEnabled; }

  TQVO_Call* FIND_SELECTED_CALL(const std::string& Name) override { return form_.FIND_SELECTED_CALL(Name); }
  TQVO_Call* FIND_DELIVERED_CALL() override { return form_.FIND_DELIVERED_CALL(); }
  TQVO_Call* FIND_CALLING_CALL() override { return form_.FIND_CALLING_CALL(); }
  TQVO_Call* FIND_ACTIVE_CALL() override { return form_.FIND_ACTIVE_CALL(); }
  TQVO_Call* FIND_CONFERENCE_CALL() override { return form_.FIND_CONFERENCE_CALL(); }
  bool RELEASE_CALL(const std::string& CallGUID, const std::string& Reason) override {
    return form_.RELEASE_CALL(CallGUID, Reason);
  }
  int CallCount() const override { return form_.CallCount(); }
  // Collects the serial numbers of the calls on the tabs, in tab order, leaving out pages without
  // a call such as the contacts. With tabs Contacts, Call List and one call, the result has one
  // entry. Numbers stay harmless after a call has ended, where pointers would dangle.
  std::vector<uint32_t> CallSerials() const override {
    std::vector<uint32_t> serials;
    // Without a page control there are no pages, and the result is empty.
    const int pages = form_.QVO_PageControl ? form_.QVO_PageControl->PageCount() : 0;
    for (int i = 0; i < pages; ++i)
      if (TQVO_Call* call = form_.CallOfTab(i)) serials.push_back(call->Serial());
    return serials;
  }
  void RefreshConferencePanel(TQVO_Call* Conference) override { form_.RefreshConferencePanel(Conference); }
  const TQueuedOperations& QueuedOperations() const override { return form_.Login().QueuedOperations; }
  std::string CallText(int Index, const char* Default) const override { return form_.CallText(Index, Default); }
  // The form itself is the callback target, so terminal actions go straight to it.
  TCallbackTargetForm& Terminals() override { return form_; }
  int32_t WantedDialTone() override { return form_.WantedDialTone(); }
  void QVO_ActivateDialTone(int32_t Tone) override { form_.QVO_ActivateDialTone(Tone); }
  void KZT_Ring(int32_t On, int32_t Limit) override { form_.KZT_Ring(On, Limit); }
  uint32_t RingStartTick() const override { return form_.Calls().RingStartTick; }
  uint32_t RingDuration() const override { return form_.Calls().RingDuration; }
  // Gives access to the owning pointer, so the duties can replace the picture as well as draw on
  // it. It is null after FormDestroy has released it.
  std::unique_ptr<ui::Bitmap>& CallPortrait() override { return form_.Calls().CallPortrait; }

  // Walks the contacts until Each returns true. The list's lock is held during the whole walk, so
  // Each should be quick and must not add or remove contacts, which would upset the running loop.
  void ForEachContact(const std::function<bool(TQVO_Contact&)>& Each) override {
    platform::Lock guard(form_.Contacts().List.Lock);
    for (const auto& contact : form_.Contacts().List.Items)
      if (Each(*contact)) break;
  }
  void WatchContacts(TVKR_Library& Im, TVKR_ChannelHandle Channel, uint32_t Now) override {
    form_.Contacts().WatchContacts(Im, Channel, Now);
  }
  std::optional<uint32_t> NextWatchDue(uint32_t Now) override { return form_.Contacts().NextWatchDue(Now); }
  TQVO_Contact* OwnContact() const override { return form_.Contacts().OwnContact.get(); }
  TQVO_Contact* ContactForKey(const std::string& Key) override { return form_.ContactForKey(Key); }
  // ThroughDirectory is passed on unchanged.
  void DeleteContact(const std::string& Key, bool ThroughDirectory) override {
    form_.DeleteContact(Key, ThroughDirectory);
  }
  // The message is dropped when no message box function is set.
  void ShowMessageBox(const std::string& Text) override {
    if (form_.ShowMessageBox) form_.ShowMessageBox(Text);
  }

  std::string StatusPanelText() const override { return form_.Presence().StatusPanelText; }
  std::string RegistrationPanelText() const override { return form_.Login().RegistrationPanelText; }

  // The command is dropped while there is no main window.
  void MainWindowCommand(const std::string& Command) override {
    if (TQVO_Form_Main* main = form_.Main()) main->HandleCommand(Command);
  }
  ui::Component* DialogOwner() override { return &form_; }
  // Both conditions are needed: a visible form may lie behind other windows without being the
  // active one.
  bool FaceShowingAndActive() const override { return form_.isVisible() && form_.isActiveWindow(); }

 private:
  TQVO_MainDesktopForm& form_;
};

// The delete stands here, where the class is complete. The form's smart pointer can therefore be
// declared with TDutiesHost only named, and code that destroys it needs no definition of the
// class.
void TQVO_MainDesktopForm::TDutiesHostDelete::operator()(TDutiesHost* Host) const { delete Host; }

std::unique_ptr<TQVO_MainDesktopForm::TDutiesHost, TQVO_MainDesktopForm::TDutiesHostDelete>
TQVO_MainDesktopForm::MakeDutiesHost() {
  // Uses new directly, because std::make_unique can't produce a pointer with a deleter of one's
  // own.
  return std::unique_ptr<TDutiesHost, TDutiesHostDelete>(new TDutiesHost(*this));
}

// The duties get the host by reference, so dutiesHost_ must be set before this call and must live
// at least as long as the duties.
std::unique_ptr<TDesktopDuties> TQVO_MainDesktopForm::MakeDuties() {
  return std::make_unique<TDesktopDuties>(ComponentContext(), *dutiesHost_);
}


// A TickSource, when set, replaces the system's tick count for everything that asks the form or
// its duties host for the time.
uint32_t TQVO_MainDesktopForm::Now() const { return TickSource ? TickSource() : platform::GetTickCount(); }

// One tick of the periodic work, with the steps in fixed order: queued work and the login stages
// come before the steps that depend on a login. One handler covers them all, so an exception ends
// this tick and the remaining steps wait for the next one, while the timer itself goes on.
void TQVO_MainDesktopForm::QVO_MiscTimerTimer() {
  try {
    MiscStep01_HandsetPortrait();
    MiscStep02_WorkQueue();
    MiscStep03_ServiceStage();
    MiscStep04_CallControlStage();
    MiscStep05_InstantMessagingStage();
    MiscStep06_PendingDial();
    MiscStep07_DialTone();
    MiscStep08_RenewSubscriptions();
    MiscStep09_ConferenceMembers();
    MiscStep10_CallTimeouts();
    MiscStep11_ServiceRefresh();
    MiscStep12_InfoLine();
    MiscStep13_MessageOfTheDay();
    MiscStep14_ChangedNumbers();
    MiscStep15_BandwidthQuestion();
    MiscStep16_RingTimeout();
    MiscStep17_HandsetClock();
    MiscStep18_HighLoadMark();
    MiscStep19_ReRegisterWatchdog();
    MiscStep20_LoadWarning();
  } catch (...) {
    // Both helpers look at the exception being handled, so they work only inside this handler.
    // They also cover objects not derived from std::exception, which catch (...) lets in.
    const std::string kind = base::CurrentExceptionClassName();
    const std::string message = base::CurrentExceptionMessage();
    Log(1, "", {"MiscTimerTimer", "EXCEPTION", "General", kind, message});
  }
}
// DelayMs is how long the command waits in the queue; the call itself returns without running it
// here.
void TQVO_MainDesktopForm::QueueCommand(const std::string& Command, const std::string& Parameter, uint32_t DelayMs) {
  duties_->QueueCommand(Command, Parameter, DelayMs);
}
void TQVO_MainDesktopForm::MiscStep01_HandsetPortrait() { duties_->MiscStep01_HandsetPortrait(); }
void TQVO_MainDesktopForm::MiscStep02_WorkQueue() { duties_->MiscStep02_WorkQueue(); }
void TQVO_MainDesktopForm::MiscStep06_PendingDial() { duties_->MiscStep06_PendingDial(); }
void TQVO_MainDesktopForm::MiscStep07_DialTone() { duties_->MiscStep07_DialTone(); }
void TQVO_MainDesktopForm::MiscStep08_RenewSubscriptions() { duties_->MiscStep08_RenewSubscriptions(); }
void TQVO_MainDesktopForm::MiscStep09_ConferenceMembers() { duties_->MiscStep09_ConferenceMembers(); }
void TQVO_MainDesktopForm::MiscStep10_CallTimeouts() { duties_->MiscStep10_CallTimeouts(); }
void TQVO_MainDesktopForm::MiscStep11_ServiceRefresh() { duties_->MiscStep11_ServiceRefresh(); }
void TQVO_MainDesktopForm::MiscStep12_InfoLine() { duties_->MiscStep12_InfoLine(); }
void TQVO_MainDesktopForm::MiscStep13_MessageOfTheDay() { duties_->MiscStep13_MessageOfTheDay(); }
void TQVO_MainDesktopForm::MiscStep14_ChangedNumbers() { duties_->MiscStep14_ChangedNumbers(); }
void TQVO_MainDesktopForm::MiscStep15_BandwidthQuestion() { duties_->MiscStep15_BandwidthQuestion(); }
void TQVO_MainDesktopForm::MiscStep16_RingTimeout() { duties_->MiscStep16_RingTimeout(); }
void TQVO_MainDesktopForm::MiscStep17_HandsetClock() { duties_->MiscStep17_HandsetClock(); }
void TQVO_MainDesktopForm::MiscStep18_HighLoadMark() { duties_->MiscStep18_HighLoadMark(); }
void TQVO_MainDesktopForm::MiscStep19_ReRegisterWatchdog() { duties_->MiscStep19_ReRegisterWatchdog(); }
void TQVO_MainDesktopForm::MiscStep20_LoadWarning() { duties_->MiscStep20_LoadWarning(); }
// Works out which tone is wanted now and applies it at once, without waiting for the dial tone
// step of the next tick.
void TQVO_MainDesktopForm::UpdateDialTone() { QVO_ActivateDialTone(WantedDialTone()); }
void TQVO_MainDesktopForm::Timer_CPUTestTimer() { duties_->Timer_CPUTestTimer(); }
void TQVO_MainDesktopForm::ResetCpuTest() { duties_->ResetCpuTest(); }
// Text and Link are outputs, to be used when the result is true.
bool TQVO_MainDesktopForm::CurrentWarning(std::string& Text, std::string& Link) {
  return duties_->CurrentWarning(Text, Link);
}
// Code is the event code of the Windows power message, passed on as it came.
void TQVO_MainDesktopForm::WMPowerBroadcast(int32_t Code) { duties_->WMPowerBroadcast(Code); }
void TQVO_MainDesktopForm::About1Click() { duties_->About1Click(); }
void TQVO_MainDesktopForm::EnableUrlCheckTimer() { duties_->EnableUrlCheckTimer(); }
void TQVO_MainDesktopForm::Timer_URLCheckTimer() { duties_->Timer_URLCheckTimer(); }

}  // namespace app
