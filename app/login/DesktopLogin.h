#pragma once
// TDesktopLogin: the log-in of the desktop. The login runs in three stages driven by the misc timer on the GUI
// thread: the service plug-in, the call-control library and the instant-messaging instance. Each stage has a state
// byte (the login dialog sets 1 and waits for the outcome); the registration events move stages 2 and 3 to 4 or 5.
// Once the registration is confirmed the log-in step runs; the log-off takes the libraries down again; the periodic
// restart logs in again once a night and restarts instant messaging at an interval. The account passwords live
// here and nowhere else. The desktop form's entry points of the same names forward here.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QTimer>

#include "app/binding/LibraryLoader.h"
#include "app/binding/PluginLibraries.h"
#include "app/binding/VkrLibrary.h"
#include "app/desktop/DesktopComponent.h"
#include "app/desktop/MainWindowView.h"
#include "app/login/AccountSecret.h"
#include "app/login/BlockedUsersFetch.h"
#include "app/login/LibraryPreload.h"
#include "app/login/LibraryReleases.h"
#include "app/login/SelfDestructThread.h"
#include "app/records/QueuedOperations.h"
#include "app/records/CallRecord.h"
#include "app/records/ContactRecord.h"
#include "base/StringList.h"
#include "base/settings/IniVariables.h"
#include "platform/Messages.h"

namespace framework::tspbridge {
class TRNQ_Library;
}

namespace ui {
class Form;
class TMenuItem;
class TPanel;
}  // namespace ui

namespace app {

// What the log-in needs of the rest of the desktop. The desktop form implements it by forwarding to its own entry
// points (tests override some of them) and to the other components.
struct TDesktopLoginHost {
  // The tick count of the desktop's clock.
  virtual uint32_t Now() const = 0;
  // The window the libraries' and plug-ins' callbacks send to, its handlers, and the context the plug-ins' records
  // carry (the callbacks answer only that one).
  virtual platform::HWND Handle() const = 0;
  virtual void SetMessageHandler(platform::UINT Msg,
                                 std::function<platform::LRESULT(platform::WPARAM, platform::LPARAM)> Handler) = 0;
  virtual void* PluginContext() = 0;
  // The controller number of a library (read from and written back to its settings section).
  virtual int32_t RetrieveLibraryProfile(TVKR_Library* Library) = 0;
  // The desktop's entry points the log-in runs: each may be overridden.
  virtual bool LoginAccountRegister() = 0;
  virtual bool LoginAccountRegisterIM() = 0;
  virtual void LoginOnLogin() = 0;
  virtual void LoginOnLogout() = 0;
  virtual void LoginLogOffClick() = 0;
  virtual void LoginCallMenu(int Mode) = 0;
  // The login dialog, modal, prepared as asked (Password: the opener's password; null: none).
  virtual void OpenLoginDialog(int AutoLoginTick, bool ForceLogin, const std::string* Password) = 0;
  // The own contact (null while there is none).
  virtual TQVO_Contact* OwnContact() = 0;
  // The own presence ("basic;note;text") and setting it; the status bar's presence panel.
  virtual std::string CurrentPresence() const = 0;
  virtual void SetPresence(const std::string& Presence) = 0;
  virtual void SetStatusPanelText(const std::string& Text) = 0;
  virtual void ApplyServiceState(const std::string& Service, bool Active, const std::string& Target) = 0;
  // The settings the log-in step reads.
  virtual std::string VoiceOutDeviceName() const = 0;
  virtual std::string VoiceInDeviceName() const = 0;
  // The lists the directory and the call-list plug-ins fill, and the blocked users the directory gave.
  virtual void GetContacts(const std::string& User, const std::string& Password) = 0;
  virtual void GetCallList(const std::string& User, const std::string& Password) = 0;
  virtual void SetBlockedUsers(const std::string& List) = 0;
  // The work queue: Command is due DelayMs from now.
  virtual void QueueCommand(const std::string& Command, const std::string& Parameter, uint32_t DelayMs) = 0;
  // The periodic duties that start afresh with a log-in (message of the day, contact numbers), and the load test.
  virtual void RestartLoginDuties(uint32_t Now) = 0;
  virtual void RestartLoadTest(uint32_t Now) = 0;
  virtual void PlayLoggedInSound() = 0;
  // The number of calls on the tabs.
  virtual int CallCount() const = 0;
  // Text Index of the form's strings (Default without one).
  virtual std::string CallText(int Index, const char* Default) const = 0;
  // The call-control events: the "not logged in" rule, and whether the instant-messaging library of its own sent
  // the event being handled; what the instant-messaging registrar announced of MESSAGE.
  virtual bool EventLoggedIn(const TVKR_Event& Event, bool Release) = 0;
  virtual bool EventFromImLibrary() const = 0;
  virtual void SetImMessages(bool Announced, bool Refused) = 0;

 protected:
  ~TDesktopLoginHost() = default;
};

// The registrations of the SIP account (the main library) and of instant messaging.
struct TLoginRegistrations {
  int32_t SipRegistrationId = -1, ImRegistrationId = -1;  // -1: none
  uint32_t SipRegisterAttempts = 0, ImRegisterAttempts = 0;
  uint32_t SipRegisteredTick = 0, ImRegisteredTick = 0;  // last confirmed registration
  int32_t SipExpires = 0, ImExpires = 0;                 // seconds granted; 0 or less: none
  uint32_t SipReRegisterTick = 0, ImReRegisterTick = 0;  // last forced re-registration
  // The main registration failed after the log-in and has not been confirmed since.
  bool SipRegistrationLapsed = false;
};

// What the service login answered, and when the service is asked again.
struct TServiceAnswer {
  // Every value of the service login's answer (name=value; also "MSK_phonebook_num").
  base::TStringList ServiceValues;
  // "dial prefix TAB service name" per supplementary service the service announced (kept sorted).
  base::TStringList ServicePrefixes = SortedList();
  std::string NewVersionText;
  std::string MasterId;
  uint32_t MasterIdTick = 0;
  int32_t MasterIdTimeout = 0;  // ms
  uint32_t ServiceRefreshInterval = 600000;  // ms
  uint32_t ServiceRefreshTick = 0;

 private:
  static base::TStringList SortedList();
};

class TDesktopLogin : public TDesktopComponent, public TLoginRegistrations, public TServiceAnswer {
 public:
  // Owner: the form that owns the log-in's menu items and label.
  TDesktopLogin(const TDesktopContext& Context, TDesktopLoginHost& Host, ui::Form& Owner);
  ~TDesktopLogin() override;

  void AddEventRows(TDesktopEventTable& Events) override;

  // The handler's user value of the instant-messaging library of its own; the main library's is 0.
  static constexpr uint32_t kImLibraryEvents = 1;

  enum TLoginState : uint8_t {
    LOGIN_IDLE = 0,
    LOGIN_REQUESTED = 1,
    LOGIN_RUNNING = 2,
    LOGIN_NO_SERVICE = 3,  // service stage: no plug-in, or the plug-in refused the request at once
    LOGIN_REGISTERED = 4,
    LOGIN_FAILED = 5,
    LOGIN_LOAD_FAILED = 6,
    LOGIN_BAD_PASSWORD = 7,  // service stage: the service refused the password
  };

  // ---- the login stages (LoginSequence.cpp) ----
 private:
  // Declared before the libraries: when the log-in goes, the libraries go before these.
  struct TLoginSequenceEnd {
    ~TLoginSequenceEnd();  // the contacts no longer reach a library of the log-in
  } loginSequenceEnd_;
  std::string libraryFolder_;
  std::unique_ptr<TFolderLibraryLoader> libraryLoader_;
  uint32_t imLoadPauseStart_ = 0;  // the pause before the instant-messaging library loads runs since; 0: none
  int8_t imSeparate_ = -1;  // an instant-messaging library of its own is in the folder (1), is not (0), unknown

 public:
  // True while the pause before the instant-messaging library loads runs.
  bool ImLoadPauseRunning() const { return imLoadPauseStart_ != 0; }
  // True while the instant-messaging stage (step 5) has work on the misc timer's next tick: the pause before its
  // library loads, or a request it can take up now (the main library's channel to share, or, with a library of
  // its own, the log-in done). A request that waits for one of those waits for an event,
  // not for ticks.
  bool ImStageWaiting();
  // The accounts' passwords: the login dialog sets the service's, the service's answer (or the account settings)
  // the others; the log-out clears them.
  TAccountSecrets Secrets;

  uint8_t ServiceLoginState = LOGIN_IDLE;
  uint8_t VkrLoginState = LOGIN_IDLE;
  uint8_t ImLoginState = LOGIN_IDLE;

  std::unique_ptr<TXQT_Library> XqtLibrary;
  std::unique_ptr<TVKR_Library> VkrLibrary;
  TVKR_ChannelHandle VkrChannel = 0;
  // The instant-messaging instance: the main library (shared) or ImLibraryOwn (a library of its own).
  TVKR_Library* ImLibrary = nullptr;
  std::unique_ptr<TVKR_Library> ImLibraryOwn;
  TVKR_ChannelHandle ImChannel = 0;


  // What the work queue's commands need of the call operations and dialogs (the duties run the queue).
  TQueuedOperations QueuedOperations;

  // Set by the log-in step, cleared at log-off.
  bool LoggedIn = false;
  // "Options\VKR_IM library enabled" (machine, looked up under the user's key first; default true): false, the main
  // library's channel carries instant messaging too.
  std::unique_ptr<base::tIniBoolean> ImEnabled;
  // The call-control library's settings the desktop keeps: "Options\Verbose Logging" (machine; the library's
  // trace follows it) and "Options\LowBandwidth" (the user's; "1" dial-up codecs, "0" broadband, empty: not
  // asked yet). The desktop makes them at creation and frees them when it goes.
  std::unique_ptr<base::tIniBoolean> VerboseLogging;
  std::unique_ptr<base::tIniString> LowBandwidth;
  // The pause before the instant-messaging library loads; the timer's ticks go on meanwhile.
  uint32_t ImLoadPauseMs = 500;
  // The folder the libraries and plug-ins are taken from (the program folder); a test gives its own before any
  // library is loaded.
  const std::string& LibraryFolder() const { return libraryFolder_; }
  void SetLibraryFolder(const std::string& Folder);

  // The stages of the misc timer's steps 3 to 5.
  void MiscStep03_ServiceStage();
  void MiscStep04_CallControlStage();
  void MiscStep05_InstantMessagingStage();
  // Registers the SIP account on VkrChannel; false when there is no library or the library refused.
  bool AccountRegister();
  // Registers instant messaging on ImChannel, or reuses the SIP registration when the main instance serves it.
  bool AccountRegisterIM();
  // The service plug-in's login answer (WM_XQT_LOGIN): Result 0 success, 2 password refused; Data name=value
  // lines (may be null). Data holds passwords: it is never logged.
  void XQT_LoginEvent(int32_t Result, const char* Data);
  // The main library goes; a shared instant-messaging instance goes with it.
  void FreeVkrLibrary();
  void FreeImLibrary();

 private:
  // Items 2 (after the pause) to 4 of the instant-messaging stage.
  void LoadImLibrary();
  // Items 4 to 10 of loading a call-control library: logging handler, controller, channel, properties, handler,
  // registration. Leaves Channel 0 (and State 6) when the library did not come up; the caller frees it then.
  void StartCallControl(TVKR_Library& Library, TVKR_ChannelHandle& Channel, TVKR_LogHandler LogHandler,
                        const char* Operation, const std::vector<std::pair<std::string, std::string>>& Properties,
                        bool Im, uint8_t& State);
  // The same as the Free calls, but the library is handed out instead of freed (the log-in no longer reaches it).
  std::unique_ptr<TVKR_Library> TakeVkrLibrary();
  std::unique_ptr<TVKR_Library> TakeImLibrary();
  // "<program name> <version>".
  static std::string UserAgentText();
  std::string SipDomain() const;

  // ---- the registration events (LoginEvents.cpp) ----
 public:
  // The text of the status bar's registration panel.
  std::string RegistrationPanelText;
  // That panel's text once the main registration is confirmed: text 2 with the login user's name (before "@")
  // and the own profile's number.
  std::string RegisteredPanelText() const;

 private:
  // Whether the event is the main library's (its events carry the handler's user value 0), or the
  // instant-messaging instance's (that of its own library, or the main library when it is shared), on its channel.
  bool EventOfMainLibrary(const TVKR_Event& Event) const;
  bool EventOfImInstance(const TVKR_Event& Event) const;
  void OnRegistering(const TVKR_Event& Event);
  void OnRegistered(const TVKR_Event& Event);
  void OnServiceStatus(const TVKR_Event& Event);

  // ---- the log-in step (LoginStep.cpp) ----
 public:
  // Deletes the monitor bridge where its type is complete (this header only names it).
  struct TMonitorLibraryDelete {
    void operator()(framework::tspbridge::TRNQ_Library* Library) const;
  };
  using TMonitorLibraryPtr = std::unique_ptr<framework::tspbridge::TRNQ_Library, TMonitorLibraryDelete>;

  // The directory and call-list plug-ins, loaded at log-in.
  std::unique_ptr<TWBQ_Library> WbqLibrary;
  std::unique_ptr<TYMT_Library> YmtLibrary;
  // The login password at the last log-in, for logging in again after the system resumed.
  TAccountSecret LoginPasswordCopy;
  bool RelogInProgress = false;
  // The monitor and telephony-provider bridge, made at log-in.
  TMonitorLibraryPtr MonitorLibrary;
  // How the bridge is made; tests give one with loopback ports of their own.
  std::function<TMonitorLibraryPtr()> CreateMonitorLibrary;
  // The monitor server's host: "Options\Monitor server" (machine, default "LOCALHOST": this machine).
  std::unique_ptr<base::tIniString> MonitorServerHost = MakeMonitorServerHost();
  // The log-in menu items (File menu items 1, 3, 4 and 6, View, Tools, Call): enabled only while logged in.
  std::vector<ui::TMenuItem*> LoginMenuItems;
  // "Click here to log in".
  ui::TPanel* Llogin = nullptr;

  // What the log-in and log-out steps need of parts built elsewhere (presence, services, groups, file transfer,
  // the processor-load test); an unset hook is skipped.
  struct TLoginStepHooks {
    std::function<void(const std::string& Presence)> SetPresence;
    std::function<void(const std::string& Service)> GetService;  // with the login account
    std::function<void()> ClearGroups;
    std::function<void()> ReleaseFileTransfer;
    std::function<void()> ResetCpuTest;
    // Sets a volume scroll bar of the main window's skin ("SB_MicrophoneVolume", "SB_HeadphoneVolume").
    std::function<void(const std::string& Control, int Position)> SetVolumeBar;
  };
  TLoginStepHooks LoginStepHooks;

  // The log-in step: once per log-in, when the registration is confirmed. The blocked users are fetched from the
  // directory on a thread of their own and taken when the answer comes; the step's later steps do not wait.
  void OnLogin();
  // True while the directory's blocked users of the log-in step are still awaited.
  bool LoginStepWaiting() const { return blockedUsersFetch_ != nullptr; }
  // "PKR_Codecs" from the service's list for the bandwidth chosen.
  void UpdateCodecs();
  void FreeMonitorLibrary();
  void EnableLoginMenus(bool Enabled);

 private:
  static std::unique_ptr<base::tIniString> MakeMonitorServerHost();
  void LoadPlugin(bool Directory);
  // Starts the blocked-user fetch (a failure to start it is logged).
  void StartBlockedUsersFetch();
  // WM_BLOCKED_USERS_FETCHED: the fetch's answer, the blocked users of the log-in still standing.
  void BlockedUsersFetched(uint32_t Serial);
  void FinishLogin();
  // The directory binding goes: a fetch still running is ended first (the binding is finalised, the fetch's
  // thread joined, then the module freed).
  void FreeWbqLibrary();
  // Opens the directory plug-in's file in the background while the registration runs, so that the log-in step
  // finds it open.
  void PreloadDirectory();
  void StartMonitorLibrary();

  // ---- log-off and periodic restart (LogOff.cpp, PeriodicRestart.cpp) ----
 public:
  // What the log-out step clears of the log-in: the state, the accounts and the service's values; then what it
  // shows (the menus off, the log-in label).
  void ForgetAccount();
  void ShowLoggedOut();
  // The log-off command; a log-off under way covers a second request.
  void QVO_MenuLogOffClick();
  // The login dialog prepared to log in again by itself; once at a time.
  void QVO_InternalRelogin();
  // The system resumed: the login password of the last log-in comes back, then the relogin.
  void ReloginAfterResume();

  // Nightly relogin and the instant-messaging restart; running from the creation. After each tick it sleeps
  // until the next of them falls due (PeriodicRestartNextMs); a stopped timer stays stopped (tests run the ticks).
  QTimer Timer_PeriodicRestart;
  void Timer_PeriodicRestartTimer();
  // Milliseconds until the timer has work: the instant-messaging restart, the end of the relogin's four hours or
  // the start of its window; within the window with a call, the next second. Never less than a second (the
  // timer's old period), never more than kPeriodicRestartLongestMs, so a changed interval or a clock that was set
  // is seen within a minute.
  int PeriodicRestartNextMs();
  static constexpr int kPeriodicRestartStepMs = 1000, kPeriodicRestartLongestMs = 60000;
  // The local date and time (days); tests set their own.
  std::function<double()> LocalNow;
  uint32_t LastReloginTick = 0;
  uint32_t ImRestartTick = 0;
  double RestartTimeOfDay = 0;  // fraction of a day, 04:00:00 to 05:59:59
  std::unique_ptr<base::tIniInteger> ImRestartInterval;

  // True from a log-off's start until its last step has run: its libraries go one after the other in the
  // background, after their pauses, and the GUI thread's loop runs on meanwhile.
  bool LogOffRunning() const { return logOff_ != nullptr; }
  // Runs Then once the running log-off has finished (at once when none runs).
  void AfterLogOff(std::function<void()> Then);
  // The desktop goes: its end check is taken off, the log-off runs and the releases it queued run to their end.
  void LogOffForDestroy();

  // The log-off watchdog: the process ends with exit code 1 when a log-off takes SelfDestructMs or more; the log
  // is written out first and SelfDestructGraceMs waited.
  uint32_t SelfDestructMs = 60000;
  uint32_t SelfDestructGraceMs = 3000;
  // Writes out what the log holds (the log manager's, unless a test gives another).
  std::function<void()> FlushLog;
  // The waits before a channel is deallocated (log-off, the restart); sends to the GUI thread are served.
  uint32_t ImReleaseWaitMs = 1000, VkrReleaseWaitMs = 1000, ImRestartWaitMs = 500;
  // Log-off's grace time in the tear-down; sends to the GUI thread are served meanwhile.
  uint32_t LogOffWaitMs = 1000;

 private:
  // What a plug-in is handed at its start: the host's build and context and the account it logs in with.
  void FillPluginHostRecord(TPluginHostRecord& Record) const;
  void RestartInstantMessaging();
  // Unregisters the instant-messaging instance.
  void UnregisterIm();
  // The instant-messaging instance leaves the log-in; a library of its own goes after WaitMs in the background,
  // and Then runs once it has gone (at once for the shared instance). Operation labels its log lines.
  void ReleaseIm(const char* Operation, uint32_t WaitMs, std::function<void()> Then);
  // Queues a library (out of the log-in already) for its release; exceptions are logged as Operation,
  // "EXCEPTION", Label.
  void QueueLibraryRelease(std::unique_ptr<TVKR_Library> Library, TVKR_ChannelHandle Channel, uint32_t PauseMs,
                           const char* Operation, const char* Label, std::function<void()> Then);
  // Steps 8 to 10 of the log-off, once its libraries have gone.
  void FinishLogOff();
  // The application's end waits for a log-off (a termination check): false while one has to run or runs.
  bool EndAfterLogOff();

  struct TLogOff {
    std::unique_ptr<tSelfDestructThread> Watchdog;
    std::vector<std::function<void()>> Then;
  };

  TDesktopLoginHost& host_;
  bool destroyed_ = false;
  // The log-in step's blocked-user fetch while it runs. Declared after the directory binding, so that it goes
  // first when the log-in goes without a log-off.
  std::unique_ptr<TBlockedUsersFetch> blockedUsersFetch_;
  uint32_t blockedUsersSerial_ = 0;
  std::unique_ptr<TLibraryPreload> directoryPreload_;
  // The running log-off; none between log-offs.
  std::unique_ptr<TLogOff> logOff_;
  // The call-control libraries on their way out. After every binding: a release still queued when the log-in
  // goes runs its continuation first.
  std::unique_ptr<TLibraryReleases> libraryReleases_ = std::make_unique<TLibraryReleases>();
  // The application's termination check of EndAfterLogOff; taken off by LogOffForDestroy.
  int endCheck_ = 0;
  // The application ends with the libraries and plug-ins gone already (their log-off ran in the event loop).
  bool endsReleased_ = false;
};

}  // namespace app
