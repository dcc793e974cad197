#pragma once
// TQVO_MainDesktopForm: the hidden form that drives login, calls, presence, chat, contacts and file transfer. Its
// start-up timer, work queue and handlers arrive with the issues that build them; the start-up makes it second.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QTimer>

#include "app/binding/PluginLibraries.h"
#include "app/binding/VkrLibrary.h"
#include "filetransfer/ZrxApi.h"
#include "app/callbacks/LibraryCallbacks.h"
#include "app/callbacks/CallbackTargetForm.h"
#include "app/forms/BlockedUsersFetch.h"
#include "app/forms/LibraryPreload.h"
#include "app/forms/LibraryReleases.h"
#include "app/forms/SelfDestructThread.h"
#include "app/forms/CallControls.h"
#include "app/dialogs/ContactDialogs.h"
#include "app/desktop/DesktopComponent.h"
#include "app/forms/DesktopFileTransfer.h"
#include "app/forms/DesktopPresence.h"
#include "app/forms/DesktopSetupTypes.h"
#include "app/forms/WorkQueue.h"
#include "app/handset/CmHidObject.h"
#include "app/records/CallRecord.h"
#include "app/records/ContactRecord.h"
#include "app/system/IdleSource.h"
#include "base/StringList.h"
#include "platform/Messages.h"
#include "ui/core/Form.h"

namespace framework::tspbridge {
class TRNQ_Library;
}

class QDBusConnection;

namespace app {

class TSleepWatch;
class TQVO_FileTransferProgressForm;

class TQVO_MainDesktopForm : public ui::Form, public TCallbackTargetForm {
 public:
  explicit TQVO_MainDesktopForm(ui::Component* owner);
  ~TQVO_MainDesktopForm() override;

  std::string ClassName() const override { return "TQVO_MainDesktopForm"; }

  // The window the libraries' and plug-ins' callbacks send to (app/callbacks); owned by the GUI thread.
  platform::HWND Handle() const { return handle_; }
  // The handler of one of the window's messages (WM_VKR_EVENT, WM_WBQ_CONTACT, ...); a message without one
  // answers 0. An exception of a handler is logged with its message's label and answers 0.
  using TMessageHandler = std::function<platform::LRESULT(platform::WPARAM, platform::LPARAM)>;
  void SetMessageHandler(platform::UINT msg, TMessageHandler handler);
  // What the form's components are given when they are made.
  TDesktopContext ComponentContext();

  // A number or call link handed over before the log-in (the command line of a first start): the misc timer
  // dials it once the log-in has succeeded. The last one given wins.
  std::string DialAfterLogin;

  // Handset steps of the terminal events (the terminal state is TCallbackTargetForm's).
  bool AnswerRingingCall() override;
  void UpdateDialTone() override;
  void ClickHangUp() override;

  // ---- Set-up, start-up, tear-down, contacts and pages (DesktopSetup.cpp, DesktopStartup.cpp,
  // DesktopContacts.cpp, DesktopPages.cpp) ----

  // The switches of the command line (program path first) the form reads at creation; tests give their own.
  static std::vector<std::string> CommandLine;
  // What the login-dialog creation point of a new form starts as; the program sets it, tests leave it empty.
  static std::function<std::unique_ptr<ui::Form>(ui::Component* Owner)> DefaultLoginDialog;

  // Designer-made controls: the form is never shown, but other parts of the program read and fill them.
  ui::TPageControl* QVO_PageControl = nullptr;
  ui::TTabSheet* QVO_TabSheetContacts = nullptr;
  ui::TTabSheet* QVO_TabSheetCallList = nullptr;
  ui::TListBox* QVO_ListViewCallList = nullptr;
  ui::TComboBox* QVO_ComboBox_Dial = nullptr;
  ui::TListBox* QVO_TreeViewContacts = nullptr;  // the first line is the tree's first top-level node
  ui::TPanel* QVO_PanelUpper = nullptr;
  ui::TPanel* QVO_StatusBar = nullptr;
  ui::TMenuItem* ViewToolbar1 = nullptr;
  ui::TMenuItem* ViewStatusbar1 = nullptr;
  std::unique_ptr<base::TStringResource> StringResource;
  // The progress bar of the call-list sheet while the list loads; null otherwise.
  ui::TProgressBar* pbCallList = nullptr;

  // Fields made at creation.
  int32_t ControllerId = 1;
  TDesktopContacts Contacts;
  std::unique_ptr<ui::Bitmap> CallPortrait;
  uint32_t LastReloginTick = 0;
  uint32_t ImRestartTick = 0;
  double RestartTimeOfDay = 0;  // fraction of a day, 04:00:00 to 05:59:59
  bool SubscribeEnabled = true;
  uint32_t CpuTestStart = 0;
  TQVO_Warning DiagnosticWarning, HighLoadWarning, SipOverdueWarning, ImOverdueWarning;
  // Stands while the link to the telephony provider cannot listen on its port; its text says why.
  TQVO_Warning ProviderWarning;
  base::TStringList Strings;
  std::unique_ptr<TQVO_Contact> OwnContact;
  std::string GroupFilter = "*";
  std::string DefaultAnsweringMessage;
  std::string LinkSuffix;
  std::string CommandLineServer;
  // The directory and call-list plug-ins, loaded at log-in.
  std::unique_ptr<TWBQ_Library> WbqLibrary;
  std::unique_ptr<TYMT_Library> YmtLibrary;

  // Settings variables (the login section adds "Options\VKR_IM library enabled").
  std::unique_ptr<base::tIniBoolean> VerboseLogging;
  std::unique_ptr<base::tIniInteger> ImRestartInterval;
  std::unique_ptr<base::tIniString> VoiceOutDevice, VoiceInDevice;
  std::unique_ptr<base::tIniBoolean> DndEnabled, CallWaitingEnabled, ClipEnabled, ClirEnabled;
  std::unique_ptr<base::tIniString> AutoAnswerMessage, AutoAnswerMessageMru, AnsweringMessage, AnsweringMessageMru;
  std::unique_ptr<base::tIniString> DefaultRingtone;
  std::unique_ptr<base::tIniBoolean> TonesEnabled;
  std::unique_ptr<base::tIniString> LowBandwidth;

  // The start-up timer (100 ms, enabled when the creation ends) and its handler. Where the terminal plug-ins are
  // looked for: the program folder unless a test names another.
  QTimer* QVO_StartupTimer = nullptr;
  void QVO_StartupTimerHandler();
  std::string PluginFolder;

  // Creation points of the dialogs this part opens; tests put scripted dialogs here. Without a login dialog the
  // start-up asks for no login; without a profile dialog adding a contact does nothing.
  std::function<std::unique_ptr<ui::Form>(ui::Component* Owner)> CreateLoginDialog;
  std::function<std::unique_ptr<TAddContactDialog>()> CreateProfileDialog;
  std::function<void(const std::string& Text)> ShowMessageBox;

  // The form's own events. FormDestroy runs once, before the form goes (the destructor runs it when nobody did).
  void FormCreate();
  void FormDestroy();
  void FormClose();
  // The controller number for the library (default ControllerId), read from and written back to the value
  // "ControllerID" of the section named after the library's file; the caller applies it to the library.
  int32_t RetrieveLibraryProfile(TVKR_Library* Library);
  TQVO_Contact* ContactForKey(const std::string& Key);
  int QVO_SelectChatForm(const std::string& Alias, const std::string& ChatId);
  void GetContacts(const std::string& User, const std::string& Password);
  void GetCallList(const std::string& User, const std::string& Password);
  // Published handlers.
  void QVO_ToolButtonAddContactClick();
  void AddContact1Click() { QVO_ToolButtonAddContactClick(); }
  void QVO_ToolButtonProfileClick();
  void QVO_ToolButtonChatClick();
  void QVO_PageControlChange(ui::Component* Sender);
  void Rename1Click();
  void RemoveFromContacts1Click();
  void QVO_TreeViewContactsChange();
  void QVO_TreeViewContactsClick();
  void QVO_TreeViewContactsCollapsed();
  void ViewToolbar1Click();
  void ViewStatusbar1Click();
  void Lines1Click();
  void LloginClick();
  void Close1Click();
  void QVO_ToolButtonSearchClick() {}
  void SearchforMorivUsers1Click() {}
  void ApplicationEvents1Message() {}

  // The call-list wait: the progress bar shows and the form is disabled until the entries stop arriving (EndMs
  // after the last one) or LimitMs have passed.
  uint32_t CallListQuietMs = 2000;
  uint32_t CallListLimitMs = 10000;
  bool CallListWaiting() const { return pbCallList != nullptr; }
  // Log-off's grace time in the tear-down; sends to the GUI thread are served meanwhile.
  uint32_t LogOffWaitMs = 1000;

  // Later parts of the form fill these in (those without a body here already have theirs).
  virtual void OnLogout();
  virtual void QVO_MenuLogOffClick();
  virtual void QVO_MenuLoginAsNewUserClick();
  virtual void ViewProfile1Click();
  virtual void DeleteContact(const std::string& Key, bool ThroughDirectory);
  virtual TQVO_Contact* FindContact(const std::string& Key, bool Loose, bool Strict);
  // The contact a presence or dialog document's entity speaks for: found by FindContact, else the contact whose
  // address compares alike by PresenceEntityKey (a server named with or without its port).
  TQVO_Contact* FindNotifiedContact(const std::string& Entity);
  virtual TQVO_Contact* SelectedContact();
  virtual void ClearContacts();
  virtual bool ImMessageSupported() const { return ImMessagesAnnounced; }
  virtual void RefreshLineSlots();  // LineSlots.cpp
  virtual void EnableUrlCheckTimer();
  virtual void FreeMonitorLibrary();
  // What the set-up reads of the login sequence and the call operations, through one seam each (tests give their
  // own): LoggedIn, ServiceValues[name], VkrLibrary, VkrChannel, the release of the two call-control libraries,
  // FIND_ACTIVE_CALL and CallMenu.
  virtual bool SetupLoggedIn() const;
  virtual std::string SetupServiceValue(const std::string& Name) const;
  virtual TVKR_Library* SetupVkrLibrary() const;
  virtual TVKR_ChannelHandle SetupVkrChannel() const;
  virtual void SetupReleaseImLibrary();
  virtual void SetupReleaseVkrLibrary();
  virtual TQVO_Call* SetupActiveCall();
  virtual void SetupCallMenu(int Kind);
  // Hands a control's command to the main window's dispatcher (its skin's command handler); nothing without the
  // main window.
  void SendMainWindowCommand(const std::string& Control, const std::string& Command);

 protected:
  // The creation steps; the constructor runs them (a failing step is logged and the form still stands).
  void CreateDesignedControls();
  void CreateSettingsVariables();
  void ReadCommandLine();
  // A call-list entry arrived: the wait ends CallListQuietMs later.
  void NoteCallListEntry();
  void EndCallListWait();

 private:
  void LoadTerminalPlugins();
  // Tells the user (message box and log) what was found damaged and set aside at start, and when this start runs
  // without the single-instance guard.
  void ShowStartupProblems();
  void FreeTerminals();

  bool startupBusy_ = false;
  bool firstStartupTick_ = true;
  bool destroyed_ = false;
  QTimer* callListQuiet_ = nullptr;
  QTimer* callListLimit_ = nullptr;
  std::vector<std::unique_ptr<TQVO_KZT_Library>> ownedTerminals_;
  std::unique_ptr<TLibraryLoader> pluginLoader_;

 private:
  platform::LRESULT WindowProc(platform::UINT msg, platform::WPARAM w, platform::LPARAM l);

  platform::HWND handle_ = nullptr;
  std::map<platform::UINT, TMessageHandler> handlers_;
  // Where each call-control event goes: the form's parts and its components add their rows as they are made.
  TDesktopEventTable eventTable_;

  // ---- login sequence, work queue and the misc timer ----
  // The login runs in three stages driven by the misc timer on the GUI thread: the service plug-in, the
  // call-control library and the instant-messaging instance. Each stage has a state byte (the login dialog sets
  // 1 and waits for the outcome); the call-control event handler moves stages 2 and 3 to 4 or 5.
 private:
  // Declared before the libraries: when the form goes, the libraries go before these.
  struct TLoginSequenceEnd {
    ~TLoginSequenceEnd();  // the contacts no longer reach a library of the form
  } loginSequenceEnd_;
  std::string libraryFolder_;
  std::unique_ptr<TFolderLibraryLoader> libraryLoader_;
  uint32_t imLoadPauseStart_ = 0;  // the pause before the instant-messaging library loads runs since; 0: none
  int8_t imSeparate_ = -1;  // an instant-messaging library of its own is in the folder (1), is not (0), unknown

 public:
  enum : uint8_t {
    LOGIN_IDLE = 0,
    LOGIN_REQUESTED = 1,
    LOGIN_RUNNING = 2,
    LOGIN_NO_SERVICE = 3,  // service stage: no plug-in, or the plug-in refused the request at once
    LOGIN_REGISTERED = 4,
    LOGIN_FAILED = 5,
    LOGIN_LOAD_FAILED = 6,
    LOGIN_BAD_PASSWORD = 7,  // service stage: the service refused the password
  };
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
  int32_t SipRegistrationId = -1, ImRegistrationId = -1;  // -1: none
  uint32_t SipRegisterAttempts = 0, ImRegisterAttempts = 0;
  uint32_t SipRegisteredTick = 0, ImRegisteredTick = 0;  // last confirmed registration
  int32_t SipExpires = 0, ImExpires = 0;                 // seconds granted; 0 or less: none
  uint32_t SipReRegisterTick = 0, ImReRegisterTick = 0;  // last forced re-registration
  // The main registration failed after the log-in and has not been confirmed since.
  bool SipRegistrationLapsed = false;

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

  TQVO_WorkQueue WorkQueue;
  // Appends the command to the work queue, due DelayMs from now (0: the next tick after this millisecond).
  void QueueCommand(const std::string& Command, const std::string& Parameter, uint32_t DelayMs);

  // Registers the SIP account on VkrChannel; false when there is no library or the library refused.
  virtual bool AccountRegister();
  // Registers instant messaging on ImChannel, or reuses the SIP registration when the main instance serves it.
  virtual bool AccountRegisterIM();
  // The service plug-in's login answer (WM_XQT_LOGIN): Result 0 success, 2 password refused; Data name=value
  // lines (may be null). Data holds passwords: it is never logged.
  void XQT_LoginEvent(int32_t Result, const char* Data);

  // The handler of QVO_MiscTimer: the twenty steps below in their order, under one exception guard.
  void QVO_MiscTimerTimer();
  QTimer QVO_MiscTimer;  // 100 ms, running from the form's creation

  // The steps of one tick, in their order. Those without a body here belong to the periodic duties.
  virtual void MiscStep01_HandsetPortrait();
  virtual void MiscStep02_WorkQueue();
  virtual void MiscStep03_ServiceStage();
  virtual void MiscStep04_CallControlStage();
  virtual void MiscStep05_InstantMessagingStage();
  virtual void MiscStep06_PendingDial();
  virtual void MiscStep07_DialTone();
  virtual void MiscStep08_RenewSubscriptions();
  virtual void MiscStep09_ConferenceMembers();
  virtual void MiscStep10_CallTimeouts();
  virtual void MiscStep11_ServiceRefresh();
  virtual void MiscStep12_InfoLine();
  virtual void MiscStep13_MessageOfTheDay();
  virtual void MiscStep14_ChangedNumbers();
  virtual void MiscStep15_BandwidthQuestion();
  virtual void MiscStep16_RingTimeout();
  virtual void MiscStep17_HandsetClock();
  virtual void MiscStep18_HighLoadMark();
  virtual void MiscStep19_ReRegisterWatchdog();
  virtual void MiscStep20_LoadWarning();

  // The tick count every step reads; GetTickCount unless a test sets a clock of its own.
  std::function<uint32_t()> TickSource;
  uint32_t Now() const;
  // The pause before the instant-messaging library loads; the timer's ticks go on meanwhile.
  uint32_t ImLoadPauseMs = 500;
  // The folder the libraries and plug-ins are taken from (the program folder); a test gives its own before any
  // library is loaded.
  const std::string& LibraryFolder() const { return libraryFolder_; }
  void SetLibraryFolder(const std::string& Folder);

  // What the work queue's commands need of the call operations and dialogs, built elsewhere; until they are
  // wired in, no call is found and no dialog opens.
  struct TQueuedOperations {
    std::function<TQVO_Call*()> FindDeliveredCall;
    std::function<TQVO_Call*()> FindActiveCall;
    std::function<bool(const std::string& CallGUID, const char* Text)> AnswerCall;
    std::function<bool(const std::string& CallGUID, const std::string& FileName, bool Repeat)> StartPlayFile;
    std::function<void(const std::string& VersionText)> ShowNewVersion;
  };
  TQueuedOperations QueuedOperations;

  // Set by the log-in step, cleared at log-off.
  bool LoggedIn = false;
  // "Options\VKR_IM library enabled" (machine, looked up under the user's key first; default true): false, the main
  // library's channel carries instant messaging too.
  std::unique_ptr<base::tIniBoolean> ImEnabled;

 private:
  static base::TStringList SortedList();
  // Items 4 to 10 of loading a call-control library: logging handler, controller, channel, properties, handler,
  // registration. Leaves Channel 0 (and State 6) when the library did not come up; the caller frees it then.
  // Items 2 (after the pause) to 4 of the instant-messaging stage.
  void LoadImLibrary();
  void StartCallControl(TVKR_Library& Library, TVKR_ChannelHandle& Channel, TVKR_LogHandler LogHandler,
                        const char* Operation, const std::vector<std::pair<std::string, std::string>>& Properties,
                        bool (TQVO_MainDesktopForm::*Register)(), uint8_t& State);
  // The main library goes; a shared instant-messaging instance goes with it.
  void FreeVkrLibrary();
  void FreeImLibrary();
  // The same, but the library is handed out instead of freed (the form no longer reaches it).
  std::unique_ptr<TVKR_Library> TakeVkrLibrary();
  std::unique_ptr<TVKR_Library> TakeImLibrary();
  // "<program name> <version>".
  static std::string UserAgentText();
  std::string SipDomain() const;
  void RunQueuedCommand(const std::string& Command, const std::string& Parameter);
  bool InstallLoginSequence();

  bool loginSequenceInstalled_ = InstallLoginSequence();
  // ---- end of login sequence, work queue and the misc timer ----

  // ------------------------------------------------------------------------------------------------------------
  // call operations and call tabs (app/forms/CallOperations.cpp, CallTabs.cpp, CallMenu.cpp)
  //
  // The operations carry their log labels as names. Each catches its exceptions, logs them (level 1, label,
  // "EXCEPTION", CallGUID, class, message) and answers false or nullptr. An operation that talks to the library
  // does nothing and answers false without VkrLibrary, without VkrChannel or with an empty CallGUID.
 public:
  // The forwarding targets: the service plug-in's reports set them (supplementary services, below).
  std::string CfuTarget, CfbTarget, CfnrTarget;  // the call-forwarding targets; empty: off
  // What other parts of the form do for these operations (contacts, call display, conference set-up, chats,
  // tones, dialogs); an unset hook is skipped.
  TCallHooks CallHooks;

  // Menu items and tool buttons whose state CallMenu sets, and the forwarding menu. Each call has a
  // TQVO_CallTab on QVO_PageControl.
  ui::TMenuItem* Answer1 = MakeCallMenuItem(*this, "Answer1");
  ui::TMenuItem* Ignore1 = MakeCallMenuItem(*this, "Ignore1");
  ui::TMenuItem* Resume1 = MakeCallMenuItem(*this, "Resume1");
  ui::TMenuItem* Hold1 = MakeCallMenuItem(*this, "Hold1");
  ui::TMenuItem* Mute1 = MakeCallMenuItem(*this, "Mute1");
  ui::TMenuItem* HangUp1 = MakeCallMenuItem(*this, "HangUp1");
  ui::TMenuItem* Divert1 = MakeCallMenuItem(*this, "Divert1");
  TQVO_ToolButton* QVO_ToolButtonDial = MakeCallToolButton(*this, "QVO_ToolButtonDial");
  TQVO_ToolButton* QVO_ToolButtonHangUp = MakeCallToolButton(*this, "QVO_ToolButtonHangUp");
  TQVO_ToolButton* QVO_ToolButtonConference = MakeCallToolButton(*this, "QVO_ToolButtonConference");
  // Single shot; its tick runs QVO_VolumeTimerTimer. The event handling starts it when a call connects or is
  // retrieved.
  QTimer* QVO_VolumeTimer = MakeVolumeTimer(*this);
  // The pause between the steps of QVO_VolumeTimerTimer (ms).
  int VolumeStepInterval = 200;

  virtual bool MAKE_CALL(const std::string& CallingParty, const std::string& CallingName, const std::string& Number,
                         const std::string& CalledName, const std::string& Subject, std::string& CallGUID,
                         int16_t CallType, bool ClirOnce);
  virtual bool RELEASE_CALL(const std::string& CallGUID, const std::string& Reason);
  virtual TQVO_Call* FIND_DELIVERED_CALL();
  virtual TQVO_Call* FIND_CALLING_CALL();
  virtual TQVO_Call* FIND_ACTIVE_CALL();
  virtual TQVO_Call* FIND_HELD_CALL();
  virtual TQVO_Call* FIND_SELECTED_CALL(const std::string& Name);
  virtual TQVO_Call* FIND_CONFERENCE_CALL();
  virtual TQVO_Call* FIND_DISCONNECTED_CALL();
  virtual TQVO_Call* ADD_CALL(const std::string& CallGUID, int32_t Kind, TQVO_CallState State,
                              const std::string& CallingParty, const std::string& CallingSub,
                              const std::string& CalledParty, const std::string& CalledSub,
                              const std::string& Subject);
  virtual void REMOVE_CALL(const std::string& CallGUID);
  virtual TQVO_Call* FIND_CALL(const std::string& CallGUID, bool Select);
  virtual bool ANSWER_CALL(const std::string& CallGUID, const std::string& Text);
  virtual bool DEFLECT_CALL(const std::string& CallGUID, const std::string& Destination);
  virtual bool TRANSFER_CALL(const std::string& CallGUID, const std::string& Destination, const std::string& Extra);
  // Stops the ringing of that call and leaves its end to the network (the caller gives up or the network times
  // it out); nothing is sent. Always false.
  virtual bool IgnoreCall(const std::string& CallGUID, const std::string& Text);
  virtual bool HOLD_CALL(const std::string& CallGUID);
  virtual bool RETRIEVE_CALL(const std::string& CallGUID);
  virtual bool CONFERENCE_ADD_USER(const std::string& CallGUID);
  bool START_PLAY_FILE(const std::string& CallGUID, const std::string& FileName, bool Repeat);
  // Dials from the user interface: squeezes blanks out of the number, the words after it become the subject.
  void MakeCallEx(const std::string& Number, bool Clir, TQVO_Contact* Contact);
  // Mode 0..3: bit 1 a call is present, bit 0 it rings or is being set up.
  void CallMenu(int Mode);

  // Tool-button and menu handlers.
  void QVO_ToolButtonDialClick();
  void QVO_ToolButtonHangUpClick();
  void QVO_ToolButtonConferenceClick();
  void Hold1Click();
  void Resume1Click();
  void Answer1Click();
  void Ignore1Click();
  void Unconditional1Click() { ForwardingClick(1); }
  void Busy1Click() { ForwardingClick(2); }
  void NoAnswer1Click() { ForwardingClick(3); }
  void QVO_VolumeTimerTimer();

  // The number of calls: tabs of QVO_PageControl that hold one.
  int CallCount() const;
  // The call of a tab of QVO_PageControl (nullptr for a tab without one).
  TQVO_Call* CallOfTab(int Index) const;
  // True while the steps of QVO_VolumeTimerTimer run.
  bool VolumeStepsRunning() const { return volumeStep_ != 0; }
  // Text Index of the form's string resource without its translator's note; Default without one.
  std::string CallText(int Index, const char* Default) const;
  // Whether IgnoreCall silenced the call.
  bool IsIgnored(const TQVO_Call& Call) const { return ignored_.count(Call.Serial()) != 0; }

 private:
  // The call of the selected tab when it matches, else the first other tab's call that matches.
  TQVO_Call* FindCallWhere(const std::function<bool(const TQVO_Call&)>& Matches);
  TQVO_Call* FindInState(TQVO_CallState State);
  TQVO_CallTab* TabOfCall(const TQVO_Call& Call) const;
  void RemoveCallTab(TQVO_CallTab* Tab);
  void BuildSkinnedTab(TQVO_Call& Call, TQVO_CallTab& Tab, TQVO_Contact* Contact);
  void ForwardingClick(int Kind);
  void VolumeStep();
  // Connects the controls above to their handlers; runs as the form's fields are made.
  bool WireCallControls();

  std::set<uint32_t> ignored_;  // serials of ringing calls that IgnoreCall silenced
  int volumeStep_ = 0;          // 0: idle; 1, 2: the step that runs next
  int32_t volumeSaved_ = 0;
  QTimer* volumeStepTimer_ = MakeVolumeTimer(*this);
  bool callControlsWired_ = WireCallControls();

  // ------------------------------------------------------------------------------------------------------------
  // contacts, groups, blocked users and the call list (app/forms/ContactList.cpp, ContactGroups.cpp,
  // BlockedUsers.cpp, CallList.cpp)
  //
  // The directory's and the call list's messages arrive on the GUI thread (the call list's thread waits, the
  // directory's reports are taken in runs); while the form is logged off each is logged and dropped.
 public:
  std::string ContactGroups;  // the known group names, TAB-separated
  std::string BlockedUsers;   // instant-messaging aliases of blocked users, separated by the byte 1
  uint8_t CallListSortMode = 0;  // 0 newest first, 1 by display name, 3 by number; others as 0
  // The most lines the call list keeps, and the most old lines one addition deletes.
  static constexpr int kCallListLimit = 1000;
  static constexpr int kCallListTrimPerAdd = 100;

  // The four message methods: WParam the name or key (text), LParam name=value lines.
  void WBQ_ContactAddedHandler(const char* Name, const char* Data);
  void WBQ_ContactDeletedHandler(const char* Name);
  // WM_WBQ_CONTACTS: the directory's reports that have arrived, through the two handlers above.
  void TakeDirectoryContacts();
  void YMT_CallAddedHandler(const char* Key, const char* Data);
  void YMT_CallDeletedHandler(const char* Key);

  // Two numbers or addresses are the same: blanks, control bytes and "+" left out, user parts of five or more
  // digits compared by their last digits (all but one of the shorter's from six on), anything else ignoring case.
  static bool SameNumber(const std::string& A, const std::string& B);
  // Text with "@" and the service domain appended when it has no "@".
  static std::string QualifyAddress(const std::string& Text);
  // The number of the selection (a list line's number without the own domain, else the selected call's peer).
  std::string SelectedNumber();
  // Every contact's line rewritten, in list order.
  void RefreshContactLines();

  std::string GetContactGroups() const { return ContactGroups; }
  // Shows one group ("*" all, empty the contacts without a group) and asks the directory for the list again.
  void SetGroupFilter(const std::string& Name);
  // An empty Name is asked for in an input box; Select also shows the new group.
  void AddContactGroup(const std::string& Name, bool Select);
  void QVO_RemoveContactGroup(const std::string& Name);
  void AssignContactToGroup(const std::string& Key, const std::string& Groups);
  void RemoveContactFromGroup(const std::string& Key, const std::string& Groups);

  void ManageBlockedUsers1Click();
  void BlockThisUser1Click();
  void MyProfile1Click();
  void GotoMyAccountPage1Click() {}

  // Adds a line to "ListBoxCalls" and trims the list to its limit (each trimmed line's plug-in entry and recording
  // go with it). Times are date-times; Duration a span of days.
  void QVO_CallListAdd(const std::string& Number, int Kind, double Start, double End, double Duration,
                       const std::string& Key, const std::string& Display, const std::string& FileName,
                       const std::string& Data, const std::string& ContactId);
  // The call-list line of those values in the current sort mode (14 fields joined by the byte 1).
  std::string CallListLine(const std::string& Number, int Kind, double Start, double Duration, const std::string& Key,
                           const std::string& Display, const std::string& FileName, const std::string& Data) const;
  // Deletes line Index of "ListBoxCalls" with its entry in the call-list plug-in and its recording.
  void DeleteCallListLine(int Index);
  void ClearCallList();

  // Creation points of the dialogs and input boxes these handlers open; tests put scripted ones here. Without
  // one the handler does nothing.
  std::function<std::unique_ptr<TProfileDialog>()> CreateContactProfileDialog;
  std::function<std::unique_ptr<TBlockedUsersDialog>()> CreateBlockedUsersDialog;
  std::function<std::unique_ptr<QInputDialog>()> CreateInputBox;

 private:
  // DeleteContact's body; KeepPresenceRule leaves the own presence rules alone (a contact only filtered out).
  void RemoveContact(const std::string& Key, bool Remote, bool KeepPresenceRule);
  // The list box the main window shows on its current page ("ListBoxContacts" or "ListBoxCalls"); null else.
  ui::TQelFancyListBox* CurrentListBox() const;
  // The main window's "ListBoxContacts" (null without it), found once for a run of the directory's reports.
  ui::TQelFancyListBox* ContactLines() const;
  ui::TQelFancyListBox* contactLinesOfRun_ = nullptr;
  void StoreBlockedUsers();
  bool InstallContactList();

  bool contactListInstalled_ = InstallContactList();
  // ---- end of contacts, groups, blocked users and the call list ----

  // ------------------------------------------------------------------------------------------------------------
  // log-in step, log-off and periodic restart (app/forms/LoginStep.cpp, LogOff.cpp, PeriodicRestart.cpp)
 public:
  // Deletes the monitor bridge where its type is complete (this header only names it).
  struct TMonitorLibraryDelete {
    void operator()(framework::tspbridge::TRNQ_Library* Library) const;
  };
  using TMonitorLibraryPtr = std::unique_ptr<framework::tspbridge::TRNQ_Library, TMonitorLibraryDelete>;

  std::string LoginPasswordCopy;
  bool RelogInProgress = false;
  // The monitor and telephony-provider bridge, made at log-in.
  TMonitorLibraryPtr MonitorLibrary;
  // How the bridge is made; tests give one with loopback ports of their own.
  std::function<TMonitorLibraryPtr()> CreateMonitorLibrary;
  // The monitor server's host: "Options\Monitor server" (machine, default "LOCALHOST": this machine).
  std::unique_ptr<base::tIniString> MonitorServerHost = MakeMonitorServerHost();
  // The message-of-the-day position and the contact-number check (the periodic duties read them).
  uint32_t MessageOfTheDayIndex = 0;
  uint32_t MessageOfTheDayTick = 0;
  uint32_t ContactNumberCheckTick = 0;
  // Rings before the answering machine answers; reset at log-out.
  int32_t AutoAnswerRingLimit = 15;
  int32_t AutoAnswerRingCount = 0;
  // The log-in menu items (File menu items 1, 3, 4 and 6, View, Tools, Call): enabled only while logged in.
  std::vector<ui::TMenuItem*> LoginMenuItems = MakeLoginMenuItems();
  // "Click here to log in".
  ui::TPanel* Llogin = MakeLoginLabel();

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

  // The log-in step: once per log-in, when the registration is confirmed. Its steps after the blocked-user fetch
  // follow the fetch's answer (FinishLogin), which comes from a thread of its own.
  virtual void OnLogin();
  // True while the log-in step waits for the directory's blocked users (its later steps follow the answer).
  bool LoginStepWaiting() const { return blockedUsersFetch_ != nullptr; }
  // "PKR_Codecs" from the service's list for the bandwidth chosen.
  void UpdateCodecs();
  // The login dialog prepared to log in again by itself; once at a time.
  void QVO_InternalRelogin();

  // Nightly relogin and the instant-messaging restart; 1000 ms, running from the form's creation.
  QTimer Timer_PeriodicRestart;
  void Timer_PeriodicRestartTimer();
  // The local date and time (days); tests set their own.
  std::function<double()> LocalNow;

  // True from a log-off's start until its last step has run: its libraries go one after the other in the
  // background, after their pauses, and the GUI thread's loop runs on meanwhile.
  bool LogOffRunning() const;
  // Runs Then once the running log-off has finished (at once when none runs).
  void AfterLogOff(std::function<void()> Then);

  // The log-off watchdog: the process ends with exit code 1 when a log-off takes SelfDestructMs or more; the log
  // is written out first and SelfDestructGraceMs waited.
  uint32_t SelfDestructMs = 60000;
  uint32_t SelfDestructGraceMs = 3000;
  // Writes out what the log holds (the log manager's, unless a test gives another).
  std::function<void()> FlushLog;
  // The waits before a channel is deallocated (log-off, the restart); sends to the GUI thread are served.
  uint32_t ImReleaseWaitMs = 1000, VkrReleaseWaitMs = 1000, ImRestartWaitMs = 500;

 private:
  static std::unique_ptr<base::tIniString> MakeMonitorServerHost();
  std::vector<ui::TMenuItem*> MakeLoginMenuItems();
  ui::TPanel* MakeLoginLabel();
  void EnableLoginMenus(bool Enabled);
  void LoadPlugin(bool Directory);
  // Starts the blocked-user fetch; false when it could not start (the log-in goes on at once then).
  bool StartBlockedUsersFetch();
  // WM_BLOCKED_USERS_FETCHED: the fetch's answer, then the rest of the log-in step.
  void BlockedUsersFetched(uint32_t Serial);
  void FinishLogin();
  // The directory binding goes: a fetch still running is ended first (the binding is finalised, the fetch's
  // thread joined, then the module freed).
  void FreeWbqLibrary();
  // Opens the directory plug-in's file in the background while the registration runs, so that the log-in step
  // finds it open.
  void PreloadDirectory();
  void StartMonitorLibrary();
  void RestartInstantMessaging();
  // Unregisters the instant-messaging instance.
  void UnregisterIm();
  // The instant-messaging instance leaves the form; a library of its own goes after WaitMs in the background,
  // and Then runs once it has gone (at once for the shared instance). Operation labels its log lines.
  void ReleaseIm(const char* Operation, uint32_t WaitMs, std::function<void()> Then);
  // Queues a library (out of the form already) for its release; exceptions are logged as Operation, "EXCEPTION",
  // Label.
  void QueueLibraryRelease(std::unique_ptr<TVKR_Library> Library, TVKR_ChannelHandle Channel, uint32_t PauseMs,
                           const char* Operation, const char* Label, std::function<void()> Then);
  // Steps 8 to 10 of the log-off, once its libraries have gone.
  void FinishLogOff();
  // The application's end waits for a log-off (a termination check): false while one has to run or runs.
  bool EndAfterLogOff();
  int AddEndCheck();
  bool InstallPeriodicRestart();

  struct TLogOff {
    std::unique_ptr<tSelfDestructThread> Watchdog;
    std::vector<std::function<void()>> Then;
  };
  bool periodicRestartInstalled_ = InstallPeriodicRestart();
  // The log-in step's blocked-user fetch while it runs. Declared after the directory binding, so that it goes
  // first when the form goes without a log-off.
  std::unique_ptr<TBlockedUsersFetch> blockedUsersFetch_;
  uint32_t blockedUsersSerial_ = 0;
  std::unique_ptr<TLibraryPreload> directoryPreload_;
  // The running log-off; none between log-offs.
  std::unique_ptr<TLogOff> logOff_;
  // The call-control libraries on their way out. After every binding of the form: a release still queued when
  // the form goes runs its continuation first.
  std::unique_ptr<TLibraryReleases> libraryReleases_ = std::make_unique<TLibraryReleases>();
  // The application's termination check of EndAfterLogOff; taken off by FormDestroy.
  int endCheck_ = AddEndCheck();
  // The application ends with the libraries and plug-ins gone already (their log-off ran in the event loop).
  bool endsReleased_ = false;
  // ---- end of log-in step, log-off and periodic restart ----

  // ---- supplementary services, own presence and away detection (DesktopPresence.h) ----
 public:
  TDesktopPresence& Presence() const { return *presence_; }
  void XQT_ServiceChangedHandler(const TXQT_ServiceEvent* Event);
  void ApplyServiceState(const std::string& Service, bool Active, const std::string& Target);
  void DND1Click();
  void CW1Click();
  void CLIR1Click();
  void CLIP1Click();
  void getService(const std::string& Service, const std::string& User, std::string& Status,
                  const std::string& Server, const std::string& Password);
  void setService(const std::string& Service, const std::string& User, const std::string& Value,
                  const std::string& Server, const std::string& Password);
  void Deflect1Click();
  bool MuteCall(const std::string& CallGUID, bool Mute);
  void GetMasterId(std::string& Id);
  void SetPresence(const std::string& Presence);
  int PresenceImageIndex(const std::string& Presence);
  void TimerAFKTimer();
  void Of1Click();
  void Online1Click();
  void CallMeClick();
  void AwayClick();
  void NotAvailable1Click();
  void DoNotDisturb1Click();

 private:
  std::unique_ptr<TDesktopPresence> MakePresence();
  std::unique_ptr<TDesktopPresence> presence_ = MakePresence();
  // ---- end of supplementary services, own presence and away detection ----


  // ------------------------------------------------------------------------------------------------------------
  // conference set-up, call display and tones; load test, warnings and system events (app/forms/CallDisplay.cpp,
  // CallTones.cpp, LoadTest.cpp)
 public:
  // A conference from TAB-separated numbers (an empty field still gives a member); nothing for an empty text.
  void QVO_SetupConference(const std::string& Numbers, const std::string& Subject);
  // One member more (kind 2, csIdle) for the conference; throws without one.
  TQVO_Call* QVO_SetupConference_AddSubCall(TQVO_Call* Conference, const std::string& CallingParty,
                                            const std::string& CallingSub, const std::string& CalledParty,
                                            const std::string& CalledSub);
  // The member slots of a conference tab, then the call display.
  void RefreshConferencePanel(TQVO_Call* Conference);
  // Status and subject labels of every call tab, and the mute button.
  void RefreshCallDisplay();
  void UpdateCallPanel(TQVO_Call& Call, const std::string& StatusText);
  // The call-time display of the selected call. Its timer runs while calls are on the tabs, each step when the
  // next shown time turns over (at most a second), and stops without calls; a new call tab starts it.
  QTimer Timer_UpdateCallTime;
  void Timer_UpdateCallTimeTimer();
  // Milliseconds until a shown call time turns over; 0 while no tab holds a call (CallTimeSchedule.cpp).
  uint32_t CallTimeNextMs() const;
  // Arms the display's timer for Ms, or stops it for 0.
  void ScheduleCallTime(uint32_t Ms);
  // "m:ss" below an hour, else "h:mm:ss".
  static std::string FormatDuration(int32_t Seconds);
  // Chooses and starts (or stops) the call tone.
  void UpdateCallTones(bool Start);
  // Rings the terminals (On 1) or stops them (On 0); Limit 0: no time limit (ms otherwise).
  virtual void KZT_Ring(int32_t On, int32_t Limit);
  // The sound player: plays a file without waiting (Loop: again and again) or, with an empty name, stops. The
  // process's sound player from the form's creation; tests may record instead.
  std::function<void(const std::string& File, bool Loop)> PlaySoundFile;
  // Where "RingTones/" and "busy.wav" are looked for; empty: the program folder (tests give their own).
  std::string ToneFolder;

  // The load of the message loop: how many of the 100 ms ticks of the last 10 s were late (percent).
  QTimer Timer_CPUTest;
  void Timer_CPUTestTimer();
  void ResetCpuTest();
  uint32_t CpuStamps[100] = {};
  int32_t CpuStampCount = 0;
  int32_t CpuLoad = 0;
  // The warning to show now: the active warning of the highest priority; false when none. Expired warnings end.
  bool CurrentWarning(std::string& Text, std::string& Link);
  // An exception that no handler caught: logged at level 0, nothing shown.
  void ApplicationEvents1Exception(const std::exception& E);
  // Power events: 4 the system is suspending (log off); 6 and 7 it resumed (log in again with the saved
  // account). Other codes: nothing.
  void WMPowerBroadcast(int32_t Code);
  // Follows suspend and resume as announced on that bus (the system bus from the form's creation; tests give a
  // private one).
  void WatchSystemSleep(const QDBusConnection& System);
  std::shared_ptr<TSleepWatch> SleepWatch;
  // The "About" menu item (AboutAndUrlCheck.cpp): the about dialog, owned by the application's main form, shown
  // modally and freed. The creation point starts as DefaultAboutDialog; without one nothing opens (logged).
  void About1Click();
  static std::function<std::unique_ptr<ui::Form>(ui::Component* Owner)> DefaultAboutDialog;
  std::function<std::unique_ptr<ui::Form>(ui::Component* Owner)> CreateAboutDialog = DefaultAboutDialog;
  // 100 ms, off at creation and switched on by the first start-up tick (EnableUrlCheckTimer); it goes off once
  // the form is showing and active, and does nothing else.
  QTimer Timer_URLCheck;
  void Timer_URLCheckTimer();

 private:
  bool InstallUrlCheck();
  bool urlCheckInstalled_ = InstallUrlCheck();
  bool InstallCallDisplay();
  bool callDisplayInstalled_ = InstallCallDisplay();
  // Takes the form's exception handler off the application when the form goes.
  struct TOnExceptionReset {
    ~TOnExceptionReset();
  };
  TOnExceptionReset onExceptionReset_;
  // ---- end of conference set-up, call display and tones; load test, warnings and system events ----

  // ---- line slots and the requests of later starts (LineSlots.cpp, SecondStartCommands.cpp) ----
 public:
  // RefreshLineSlots (above) writes every slot from the contacts: the first contact in list order whose
  // "LinesSlot" names a slot shows there (ContactName, its first call status and LineState, "DisplayName" CR LF
  // "VoipPhone" as hint); every other slot is written empty.
  //
  // Adds to List the name of every line slot on any skinned form (a control whose command is "LINE:<slot>" or
  // "LINE:<slot>:<more>"), each once, ignoring case.
  static void CollectLineSlots(base::TStringList& List);
  // Writes one slot on every skinned form: a label shows Name with Hint as its hint, an image Status as its hint
  // and, for an image naming an image list of its form, picture State of the list when the list has more than
  // State pictures (else picture 0); a fancy button takes Hint. An empty hint is not shown.
  static void ShowLineSlot(const std::string& Slot, int State, const std::string& Status, const std::string& Name,
                           const std::string& Hint);
  // The bandwidth question comes again: "Options\LowBandwidth" is emptied (the duty that asks keeps its own
  // flag).
  virtual void AskBandwidthAgain();
  // ---- end line slots and the requests of later starts ----

  // ------------------------------------------------------------------------------------------------------------
  // ---- call-control events and monitor requests (app/forms/CallEvents.cpp, CallEventsCalls.cpp,
  // CallEventsAccount.cpp, CallEventsMessages.cpp) ----
  //
  // WM_VKR_EVENT and WM_RNQ_EVENT run on the GUI thread while the library's (or the bridge's) thread waits; the
  // record is read during the handler only and never kept. Fields are read through the record's own layout.
 public:
  // One call-control event: the case of its id, then the monitor step. Nothing for a null record. Always 0.
  platform::LRESULT VKR_Event(const TVKR_EventMessage* Message);
  // A request of the monitor bridge (832 make call, 834 answer, 835 release): 1 when a requested call was made,
  // its CallGUID written into the request's CALL_GUID; 0 otherwise. The sender is released before it returns.
  platform::LRESULT RNQ_MessageReceiveHandler(TVKR_EventMessage* Message);

  // The instant-messaging registrar announced "MESSAGE" (ImMessageSupported answers it).
  bool ImMessagesAnnounced = false;
  // Its Allow list named methods but not MESSAGE: no instant message is sent (chats and file offers alike).
  bool ImMessagesRefused = false;
  // Answering machine and automatic answer, switched by the user; both start off.
  bool AnsweringMachineOn = false, AutoAnswerOn = false;
  // The answering machine's ring timer (1000 ms); an incoming call starts it, its ticks count the rings.
  QTimer* QVO_AnsweringMachineT = MakeAnsweringMachineTimer();
  // The text of the status bar's registration panel.
  std::string RegistrationPanelText;
  // That panel's text once the main registration is confirmed: text 2 with the login user's name (before "@")
  // and the own profile's number.
  std::string RegisteredPanelText() const;

  // Where the events hand over to the chat windows, the watcher dialog, file offers and the application window;
  // the parts that own them fill these in. Until then each logs what it got.
  // A message conversation set up by a peer: its chat window now carries CallGUID.
  virtual void StartMessageConversation(const std::string& Alias, const std::string& CallGUID);
  // Whether CallGUID is a message conversation (a chat window carries it with Tag 1); no window is made.
  virtual bool IsMessageConversation(const std::string& CallGUID);
  // A chat message, already found not to repeat the chat's last one.
  virtual void ReceiveChatMessage(const std::string& From, const std::string& CallGUID, const std::string& Text);
  // A sent chat message failed, and a user-information line of a message conversation.
  virtual void ChatDeliveryFailed(const std::string& Alias, const std::string& CallGUID);
  virtual void ChatUserInformation(const std::string& Text, const std::string& CallGUID);
  // A system message (file offers and the like): its header lines and its body.
  virtual void HandleSystemMessage(const std::string& From, const std::string& Header, const std::string& Body);
  // A peer asks to watch the own presence: watcher alias, display name, transaction id, event.
  virtual void HandleWatcherRequest(const std::string& Watcher, const std::string& DisplayName,
                                    const std::string& TransactionId, const std::string& Event);
  // An incoming call: the application window restored and raised.
  virtual void RestoreForIncomingCall();

 private:
  QTimer* MakeAnsweringMachineTimer();
  bool InstallCallEvents();
  // The rows of the event table, by the kind of event: calls, registration and services, messaging and presence.
  void AddCallEventRows(TDesktopEventTable& Events);
  void AddAccountEventRows(TDesktopEventTable& Events);
  void AddMessageEventRows(TDesktopEventTable& Events);
  void MonitorStep(const TVKR_EventMessage& Message);
  // The "not logged in" rule: false (logged) when logged out; Release also releases the call.
  bool EventLoggedIn(const TVKR_Event& Event, bool Release);
  void OnIncomingCall(const TVKR_EventMessage& Message);
  void OnCallConnected(const TVKR_Event& Event);
  void OnCallDisconnected(const TVKR_Event& Event);
  void OnCallReleased(const TVKR_Event& Event);
  // Whether the event is the main library's (its events carry the handler's user value 0), or the
  // instant-messaging instance's (that of its own library, or the main library when it is shared), on its channel.
  bool EventOfMainLibrary(const TVKR_Event& Event) const;
  bool EventOfImInstance(const TVKR_Event& Event) const;
  void OnRegistering(const TVKR_Event& Event);
  void OnRegistered(const TVKR_Event& Event);
  void OnServiceStatus(const TVKR_Event& Event);
  void OnInstantMessage(const TVKR_EventMessage& Message);
  void OnWatcherRequest(const TVKR_Event& Event);
  void OnSubscriptionNotify(const TVKR_EventMessage& Message);
  void OnSubscriptionFailure(const TVKR_Event& Event);
  void OnUserInformation(const TVKR_Event& Event);
  void OnMessageFailure(const TVKR_Event& Event);
  // A chat (or system) message or a watcher request of a blocked user; logged.
  bool BlockedSender(const TVKR_Event& Event, const char* What);

  // The last text received per chat (sender + text), for dropping repeats; keyed by sender and conversation.
  std::map<std::string, std::string> lastChatText_;
  bool callEventsInstalled_ = InstallCallEvents();
  // ---- end call-control events and monitor requests ----

  // ---- periodic duties of the misc timer (MiscDuties.cpp, MiscDutiesDisplay.cpp, MiscDutiesContacts.cpp) ----
 public:
  // Gives the terminals a tone when tones are on and it differs from CurrentTone: each terminal ToneOff, then
  // Tone >= 0 plays it; -2 plays 1 and -3 plays 0 off hook only; any other value stays off.
  void QVO_ActivateDialTone(int32_t Tone);
  // The answering machine's ring timer: counts rings up to AutoAnswerRingLimit, then answers the ringing call
  // for recording and mutes the microphone.
  void QVO_AnsweringMachineTTimer();
  // The dial tone the calls ask for: -3 no call, 2 the selected call is being set up, -1 otherwise.
  int32_t WantedDialTone();

  // The handset the display steps draw on; none unless set. stand-in (lead reconciles): the main window's
  // handset object.
  std::function<tCmHidObject*()> Handset;
  // What the handset showed last (132 x 64, one bit: black on white), drawn whether or not a handset is there.
  QImage HandsetCanvas;
  // The start-up picture, centred on the handset at the first tick.
  QImage Image3;
  bool ShowStartupPicture = true;
  // The clock text "hh:nn:ss" of the handset; the local time unless a test gives its own.
  std::function<std::string()> ClockText;

  uint32_t RingStartTick = 0;  // 0: not ringing with a limit
  uint32_t RingDuration = 0;   // ms
  uint32_t WatchRoundTick = 0;
  std::string InfoText;
  bool NumberCheckBusy = false;
  bool BandwidthAsked = false;
  uint32_t HandsetClockTick = 0;

  // The bandwidth question: a modeless dialog owned by the form. The creation point starts as
  // DefaultBandwidthDialog; without one nothing opens.
  static std::function<std::unique_ptr<ui::Form>(ui::Component* Owner)> DefaultBandwidthDialog;
  std::function<std::unique_ptr<ui::Form>(ui::Component* Owner)> CreateBandwidthDialog = DefaultBandwidthDialog;
  std::unique_ptr<ui::Form> BandwidthDialog;

 private:
  // Draws the canvas onto the handset's picture and sends it.
  void SendHandsetCanvas(uint32_t BacklightMs);
  bool InstallPeriodicDuties();
  bool periodicDutiesInstalled_ = InstallPeriodicDuties();
  // ---- end periodic duties of the misc timer ----

  // ---- chat windows ----
 public:
  // Sends Text as an instant message to each of the ";"-separated aliases (to its full alias); nothing without
  // the instant-messaging library or while its registrar refuses MESSAGE.
  virtual void SendChatText(const std::string& Recipients, const std::string& Text);
 private:
  // What SendChatText and SendSystemMessage share: one rule for whether anything is sent, then one MESSAGE per
  // alias. Label names the caller in the log.
  void SendInstantMessages(const char* Label, const std::string& Recipients, const std::string& Text);
 public:
  // ---- end chat windows ----

  // ---- file transfer (DesktopFileTransfer.h; the windows in app/dialogs/FileTransferForms.h) ----
 public:
  TDesktopFileTransfer& FileTransfer() const { return *fileTransfer_; }
  // Uploads FileName (the user chooses one when empty) and offers it to Recipient once the server gave it an id.
  // Raises when the service gives no file server or an upload runs.
  virtual void StartUpload(const std::string& FileName, const std::string& Recipient);
  virtual void QVO_ToolButtonSendFileClick();
  // An offer that passed the checks: a receive window.
  virtual void FileOfferReceived(const std::string& FileName, const std::string& Sender, const std::string& Size,
                                 const std::string& FileId);
  // Downloads the offer FileId (id TAB server ...) to FileName (the user chooses the target when it has no
  // folder). Raises while a download runs.
  virtual void StartDownload(const std::string& FileName, const std::string& Sender, const std::string& Size,
                             const std::string& FileId);
  bool DownloadRunning() const;
  // A system message to each of the ";"-separated recipients, as SendChatText sends a chat text.
  virtual void SendSystemMessage(const std::string& Recipients, const std::string& Command,
                                 const std::string& Headers, const std::string& Body);
  // Binds the file-transfer library; a failure is logged, not passed on.
  void ZRX_Needed();
  platform::LRESULT ZrxUploadEvent(platform::WPARAM Code, const std::string& Text);
  platform::LRESULT ZrxDownloadEvent(platform::WPARAM Code, const std::string& Text);

 private:
  std::unique_ptr<TDesktopFileTransfer> MakeFileTransfer();
  std::unique_ptr<TDesktopFileTransfer> fileTransfer_ = MakeFileTransfer();
  // ---- end file transfer ----

  // ---- the library an event came from (CallEvents.cpp) ----
 public:
  // The handler's user value of the instant-messaging library of its own; the main library's is 0.
  static constexpr uint32_t kImLibraryEvents = 1;
  // While an event is handled: whether the instant-messaging library of its own sent it.
  bool EventFromImLibrary = false;
  // ---- end the library an event came from ----
};

}  // namespace app
