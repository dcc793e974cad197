#pragma once
// TDesktopDuties: the desktop's periodic duties. Its misc timer runs the twenty steps of a tick (the log-in stages,
// steps 3 to 5, belong to the log-in and run through the host) whenever a step has work or a duty falls due; with
// it go the work queue, the load test and the warning line, the handset's picture and clock, the information line
// and the message of the day, the bandwidth question, the "About" item with its URL-check timer, and the system's
// suspend and resume.
#include <QImage>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/binding/PluginLibraries.h"
#include "app/binding/VkrLibrary.h"
#include "app/callbacks/CallbackTargetForm.h"
#include "app/desktop/DesktopComponent.h"
#include "app/duties/DutyTimer.h"
#include "app/duties/WorkQueue.h"
#include "app/handset/CmHidObject.h"
#include "app/records/QueuedOperations.h"
#include "app/records/CallRecord.h"
#include "app/records/ContactRecord.h"
#include "ui/core/Form.h"
#include "ui/graphics/Bitmap.h"

class QDBusConnection;

namespace app {

class TSleepWatch;

// A warning the main window shows for a while (text, link, priority, how long, since when).
struct TQVO_Warning {
  std::string Text;
  std::string Link;
  int32_t Priority = 0;
  uint32_t DurationMs = 0;
  uint32_t StartTick = 0;
};

// What the duties need of the rest of the desktop.
struct TDesktopDutiesHost {
  // The tick count every step reads, and the local date and time (days).
  virtual uint32_t Now() const = 0;
  virtual double LocalNow() const = 0;

  // One tick of the misc timer: its twenty steps in their order (the log-in's stages among them), under one
  // exception guard.
  virtual void QVO_MiscTimerTimer() = 0;
  // The log-in: whether it is done, and whether one of its stages has work on the next tick.
  virtual bool LoggedIn() const = 0;
  virtual bool LoginStagesWaiting() const = 0;
  virtual TXQT_Library* XqtLibrary() const = 0;
  virtual TVKR_Library* VkrLibrary() const = 0;
  virtual TVKR_ChannelHandle VkrChannel() const = 0;
  virtual TVKR_Library* ImLibrary() const = 0;
  virtual TVKR_ChannelHandle ImChannel() const = 0;
  virtual std::string ServiceValue(const std::string& Name) const = 0;
  virtual std::string NewVersionText() const = 0;
  virtual uint32_t& ServiceRefreshTick() = 0;
  virtual uint32_t ServiceRefreshInterval() const = 0;
  // The last confirmed registration of the main channel or of instant messaging (Im), and its forced renewal:
  // the renewal's tick becomes Tick and the account registers again.
  struct TRegistration {
    uint32_t RegisteredTick = 0;
    int32_t Expires = 0;
    uint32_t ReRegisterTick = 0;
  };
  virtual TRegistration Registration(bool Im) const = 0;
  virtual void ReRegister(bool Im, uint32_t Tick) = 0;
  // The number handed over before the log-in, taken (empty: none).
  virtual std::string TakeDialAfterLogin() = 0;
  virtual bool HasDialAfterLogin() const = 0;
  // Whether the telephony provider's link cannot listen, and why.
  virtual bool ProviderUnavailable(std::string& Why) const = 0;
  // True once the desktop is being taken down: the timer is no longer armed.
  virtual bool Ending() const = 0;
  // Suspend and resume: the log-off, and the log-in again with the saved account.
  virtual void OnLogout() = 0;
  virtual void ReloginAfterResume() = 0;

  // Settings.
  virtual std::string AutoAnswerMessage() const = 0;
  virtual std::string AnsweringMessage() const = 0;
  virtual bool TonesEnabled() const = 0;
  virtual bool BandwidthChosen() const = 0;
  virtual bool SubscribeEnabled() const = 0;

  // Calls.
  virtual TQVO_Call* FIND_SELECTED_CALL(const std::string& Name) = 0;
  virtual TQVO_Call* FIND_DELIVERED_CALL() = 0;
  virtual TQVO_Call* FIND_CALLING_CALL() = 0;
  virtual TQVO_Call* FIND_ACTIVE_CALL() = 0;
  virtual TQVO_Call* FIND_CONFERENCE_CALL() = 0;
  virtual bool RELEASE_CALL(const std::string& CallGUID, const std::string& Reason) = 0;
  virtual int CallCount() const = 0;
  // The serials of the calls on the tabs, in tab order.
  virtual std::vector<uint32_t> CallSerials() const = 0;
  virtual void RefreshConferencePanel(TQVO_Call* Conference) = 0;
  virtual const TQueuedOperations& QueuedOperations() const = 0;
  virtual std::string CallText(int Index, const char* Default) const = 0;
  // The terminals and the state their events share with the desktop.
  virtual TCallbackTargetForm& Terminals() = 0;
  // The calls' terminal tones and ring: the dial tone the calls ask for, the tone given, the ring (On 0 stops
  // it), and the time limit of the ring running (start tick 0: none).
  virtual int32_t WantedDialTone() = 0;
  virtual void QVO_ActivateDialTone(int32_t Tone) = 0;
  virtual void KZT_Ring(int32_t On, int32_t Limit) = 0;
  virtual uint32_t RingStartTick() const = 0;
  virtual uint32_t RingDuration() const = 0;
  // The calls' picture of the skin's "Image_Call_Portrait", taken at the first tick.
  virtual std::unique_ptr<ui::Bitmap>& CallPortrait() = 0;

  // Contacts: Each runs for every contact under the contact list's lock until it answers true.
  virtual void ForEachContact(const std::function<bool(TQVO_Contact&)>& Each) = 0;
  // The watch of the contacts' presence: what is due sent to the instant-messaging library, and when more is due.
  virtual void WatchContacts(TVKR_Library& Im, TVKR_ChannelHandle Channel, uint32_t Now) = 0;
  virtual std::optional<uint32_t> NextWatchDue(uint32_t Now) = 0;
  virtual TQVO_Contact* OwnContact() const = 0;
  virtual TQVO_Contact* ContactForKey(const std::string& Key) = 0;
  virtual void DeleteContact(const std::string& Key, bool ThroughDirectory) = 0;
  virtual void ShowMessageBox(const std::string& Text) = 0;

  // The texts of the status bar's two panels (presence, registration).
  virtual std::string StatusPanelText() const = 0;
  virtual std::string RegistrationPanelText() const = 0;

  // The main window's command dispatcher; the owner of the duties' dialogs; whether the desktop form is showing
  // and active.
  virtual void MainWindowCommand(const std::string& Command) = 0;
  virtual ui::Component* DialogOwner() = 0;
  virtual bool FaceShowingAndActive() const = 0;

 protected:
  ~TDesktopDutiesHost() = default;
};

class TDesktopDuties : public TDesktopComponent {
 public:
  TDesktopDuties(const TDesktopContext& Context, TDesktopDutiesHost& Host);
  ~TDesktopDuties() override;

  // ---- the misc timer (DutySchedule.cpp, MiscTimer.cpp) ----
  // Runs from the creation: every 100 ms while a step has work on each tick, else when the next duty falls due;
  // stop() holds it off (tests run the ticks themselves).
  TDutyTimer QVO_MiscTimer{[this] { MiscTimerTick(); }};
  // Arms the misc timer for what the steps have to do now (the event loop calls it whenever it wakes or waits).
  void ScheduleMiscTimer();
  // Whether a step has work on every tick; the next tick a step with an interval of its own is due (none: nothing
  // is due).
  bool MiscStepsBusy();
  std::optional<uint32_t> MiscNextDue();
  bool ConferenceMembersWaiting();
  void CallDuesInto(std::optional<uint32_t>& Due, uint32_t Now);
  // Leaves the event loop's wake-ups; the desktop calls it before it takes anything the steps read away.
  void EndSchedule();

  void MiscStep01_HandsetPortrait();
  void MiscStep02_WorkQueue();
  void MiscStep06_PendingDial();
  void MiscStep07_DialTone();
  void MiscStep08_RenewSubscriptions();
  void MiscStep09_ConferenceMembers();
  void MiscStep10_CallTimeouts();
  void MiscStep11_ServiceRefresh();
  void MiscStep12_InfoLine();
  void MiscStep13_MessageOfTheDay();
  void MiscStep14_ChangedNumbers();
  void MiscStep15_BandwidthQuestion();
  void MiscStep16_RingTimeout();
  void MiscStep17_HandsetClock();
  void MiscStep18_HighLoadMark();
  void MiscStep19_ReRegisterWatchdog();
  void MiscStep20_LoadWarning();

  // ---- the work queue (WorkQueueDuty.cpp) ----
  TQVO_WorkQueue WorkQueue;
  // Appends the command to the work queue, due DelayMs from now (0: the next tick after this millisecond).
  void QueueCommand(const std::string& Command, const std::string& Parameter, uint32_t DelayMs);
  void RunQueuedCommand(const std::string& Command, const std::string& Parameter);

  // The last round of the presence watch (step 8), and the least time between two.
  uint32_t WatchRoundTick = 0;
  static constexpr uint32_t kWatchRoundMs = 250;

  // ---- the load test and the warning line (LoadWatch.cpp) ----
  // The load of the message loop: how many of the 100 ms ticks of the last 10 s were late (percent). It runs
  // every 100 ms beside the misc timer's 100 ms steps, and in a call without them as a probe every
  // kCallProbeMs, which counts the ticks a loop as late as it found would have served (ScheduleMiscTimer starts a
  // new measurement with either). The probe rides on the loop's other wake-ups (the call time each second) as the
  // loop goes to sleep (RideCpuProbe), so that its own timer only runs in a loop that nothing else wakes.
  QTimer Timer_CPUTest;
  static constexpr int kCallProbeMs = 1000;
  void Timer_CPUTestTimer();
  void RideCpuProbe();
  void ProbeLoad(bool Ridden);
  int CpuProbePace = 0;      // the probe's period (100 ms or kCallProbeMs); 0: the timer's interval
  uint32_t CpuProbeAt = 0;   // when the last probe ran (0: at CpuProbeTick)
  uint32_t CpuProbeDue = 0;  // when the probe's own timer is due (0: a pace after the last probe)
  void ResetCpuTest();
  uint32_t CpuProbeTick = 0;  // what the stamps have counted up to (the last probe, or the measurement's start)
  uint32_t CpuStamps[100] = {};
  int32_t CpuStampCount = 0;
  int32_t CpuLoad = 0;
  uint32_t CpuTestStart = 0;
  TQVO_Warning DiagnosticWarning, HighLoadWarning, SipOverdueWarning, ImOverdueWarning;
  // Stands while the link to the telephony provider cannot listen on its port; its text says why.
  TQVO_Warning ProviderWarning;
  // The warning to show now: the active warning of the highest priority; false when none. Expired warnings end.
  bool CurrentWarning(std::string& Text, std::string& Link);

  // ---- the handset, the information line, the message of the day, the bandwidth question (DisplayDuties.cpp,
  // ContactDuties.cpp) ----
  // The handset the display steps draw on; none unless set.
  std::function<tCmHidObject*()> Handset;
  // What the handset showed last (132 x 64, one bit: black on white), drawn whether or not a handset is there.
  QImage HandsetCanvas;
  // The start-up picture, centred on the handset at the first tick.
  QImage Image3;
  bool ShowStartupPicture = true;
  // The clock text "hh:nn:ss" of the handset; the local time unless a test gives its own.
  std::function<std::string()> ClockText;
  uint32_t HandsetClockTick = 0;
  std::string InfoText;
  // The message-of-the-day position and the contact-number check (the log-in step sets them).
  uint32_t MessageOfTheDayIndex = 0;
  uint32_t MessageOfTheDayTick = 0;
  uint32_t ContactNumberCheckTick = 0;
  bool NumberCheckBusy = false;
  bool BandwidthAsked = false;
  // The bandwidth question: a modeless dialog owned by the desktop form. The creation point starts as
  // DefaultBandwidthDialog; without one nothing opens.
  static std::function<std::unique_ptr<ui::Form>(ui::Component* Owner)> DefaultBandwidthDialog;
  std::function<std::unique_ptr<ui::Form>(ui::Component* Owner)> CreateBandwidthDialog = DefaultBandwidthDialog;
  std::unique_ptr<ui::Form> BandwidthDialog;

  // ---- "About", the URL check, suspend and resume (SystemDuties.cpp) ----
  // The about dialog, owned by the application's main form, shown modally and freed. The creation point starts
  // as DefaultAboutDialog; without one nothing opens (logged).
  void About1Click();
  static std::function<std::unique_ptr<ui::Form>(ui::Component* Owner)> DefaultAboutDialog;
  std::function<std::unique_ptr<ui::Form>(ui::Component* Owner)> CreateAboutDialog = DefaultAboutDialog;
  // The URL check: off at creation and switched on by the first start-up tick (EnableUrlCheckTimer); it goes off
  // once the desktop form is showing and active, and does nothing else. It looks when it is switched on and then
  // whenever the active window changes, not on a tick.
  void EnableUrlCheckTimer();
  void Timer_URLCheckTimer();
  bool UrlCheckOn() const { return static_cast<bool>(urlCheckWatch_); }
  // Power events: 4 the system is suspending (log off); 6 and 7 it resumed (log in again with the saved
  // account). Other codes: nothing.
  void WMPowerBroadcast(int32_t Code);
  // Follows suspend and resume as announced on that bus (the system bus once the desktop runs; tests give a
  // private one).
  void WatchSystemSleep(const QDBusConnection& System);
  std::shared_ptr<TSleepWatch> SleepWatch;

 private:
  void MiscTimerTick();
  // Draws the canvas onto the handset's picture and sends it.
  void SendHandsetCanvas(uint32_t BacklightMs);
  uint32_t Now() const { return host_.Now(); }

  TDesktopDutiesHost& host_;
  QMetaObject::Connection scheduleWake_, scheduleBlock_;
  QObject receiver_;  // the receiver of the duties' queued calls and window watches; goes with them
  QMetaObject::Connection urlCheckWatch_;
  // The contacts' next subscription, as last looked at.
  bool watchScanned_ = false;
  uint32_t watchScanTick_ = 0;
  std::optional<uint32_t> watchDue_;
};

}  // namespace app
