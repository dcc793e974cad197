#pragma once
// TQVO_MainDesktopForm: the hidden form that drives login, calls, presence, chat, contacts and file transfer. Its
// start-up timer, work queue and handlers arrive with the issues that build them; the start-up makes it second.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QTimer>

#include "app/binding/PluginLibraries.h"
#include "app/binding/VkrLibrary.h"
#include "filetransfer/ZrxApi.h"
#include "app/callbacks/LibraryCallbacks.h"
#include "app/callbacks/CallbackTargetForm.h"
#include "app/calls/DesktopCalls.h"
#include "app/contacts/DesktopContactList.h"
#include "app/dialogs/ContactDialogs.h"
#include "app/desktop/DesktopComponent.h"
#include "app/forms/DesktopMessagingLink.h"
#include "app/forms/DesktopSetupTypes.h"
#include "app/duties/DesktopDuties.h"
#include "app/filetransfer/DesktopFileTransfer.h"
#include "app/launch/DesktopLaunch.h"
#include "app/handset/CmHidObject.h"
#include "app/forms/LoginHost.h"
#include "app/login/DesktopLogin.h"
#include "app/presence/DesktopPresence.h"
#include "app/records/CallRecord.h"
#include "app/records/ContactRecord.h"
#include "app/system/IdleSource.h"
#include "base/StringList.h"
#include "platform/Messages.h"
#include "ui/core/Form.h"

namespace framework::tspbridge {
class TRNQ_Library;
}


namespace app {

class TQVO_FileTransferProgressForm;
class TQVO_Form_Main;

class TQVO_MainDesktopForm : public ui::Form,
                             public TCallbackTargetForm,
                             public TDesktopCallsHost,
                             public TDesktopContactListHost,
                             private TDesktopPresenceHost,
                             private TDesktopFileTransferHost,
                             private TDesktopLaunchHost {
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

  // Handset steps of the terminal events (the terminal state is TCallbackTargetForm's).
  bool AnswerRingingCall() override;
  void UpdateDialTone() override;
  void ClickHangUp() override;

  // ---- Set-up, tear-down, contacts and pages (DesktopSetup.cpp, DesktopContacts.cpp, DesktopPages.cpp) ----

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

  // Fields made at creation.
  int32_t ControllerId = 1;
  base::TStringList Strings;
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
  virtual bool ImMessageSupported() const;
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

 private:
  bool destroyed_ = false;

 private:
  platform::LRESULT WindowProc(platform::UINT msg, platform::WPARAM w, platform::LPARAM l);

  platform::HWND handle_ = nullptr;
  std::map<platform::UINT, TMessageHandler> handlers_;
  // Where each call-control event goes: the form's parts and its components add their rows as they are made.
  TDesktopEventTable eventTable_;

  // ---- login sequence, work queue and the misc timer ----
  // The log-in (app/login/DesktopLogin.h): its stages, registrations, log-in step, log-off and periodic restart.
  // Declared before the rest of the form's parts: the libraries go after them.
 private:
  std::unique_ptr<TLoginHostAdapter> loginHost_ = MakeLoginHost();
  std::unique_ptr<TDesktopLogin> login_ = MakeLogin();

 public:
  TDesktopLogin& Login() const { return *login_; }
  using enum TDesktopLogin::TLoginState;
  using TMonitorLibraryPtr = TDesktopLogin::TMonitorLibraryPtr;

  // Appends the command to the work queue, due DelayMs from now (0: the next tick after this millisecond).
  void QueueCommand(const std::string& Command, const std::string& Parameter, uint32_t DelayMs);

  // Registers the SIP account on VkrChannel; false when there is no library or the library refused.
  virtual bool AccountRegister();
  // Registers instant messaging on ImChannel, or reuses the SIP registration when the main instance serves it.
  virtual bool AccountRegisterIM();
  void XQT_LoginEvent(int32_t Result, const char* Data);

  // The handler of the misc timer (the periodic duties' QVO_MiscTimer): the twenty steps below in their order,
  // under one exception guard.
  void QVO_MiscTimerTimer();

  // The steps of one tick, in their order. Those without a body here forward to the periodic duties.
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
  // The folder the libraries and plug-ins are taken from (the log-in's).
  const std::string& LibraryFolder() const { return login_->LibraryFolder(); }
  void SetLibraryFolder(const std::string& Folder) { login_->SetLibraryFolder(Folder); }

 private:
  std::unique_ptr<TLoginHostAdapter> MakeLoginHost();
  std::unique_ptr<TDesktopLogin> MakeLogin();
  friend class TLoginHostAdapter;

  // ---- end of login sequence, work queue and the misc timer ----

  // ------------------------------------------------------------------------------------------------------------
  // calls: operations, tabs, menu, display and tones (TDesktopCalls, app/calls/)
  //
  // The face's entry points of the calls forward to the component; those that are virtual stay so (test forms
  // replace them), and the component reaches them through the face (TDesktopCallsHost).
 public:
  TDesktopCalls& Calls() const { return *calls_; }

  bool MAKE_CALL(const std::string& CallingParty, const std::string& CallingName, const std::string& Number,
                 const std::string& CalledName, const std::string& Subject, std::string& CallGUID, int16_t CallType,
                 bool ClirOnce) override;
  bool RELEASE_CALL(const std::string& CallGUID, const std::string& Reason) override;
  TQVO_Call* FIND_DELIVERED_CALL() override;
  TQVO_Call* FIND_CALLING_CALL() override;
  TQVO_Call* FIND_ACTIVE_CALL() override;
  TQVO_Call* FIND_HELD_CALL() override;
  TQVO_Call* FIND_SELECTED_CALL(const std::string& Name) override;
  TQVO_Call* FIND_CONFERENCE_CALL() override;
  TQVO_Call* FIND_DISCONNECTED_CALL() override;
  TQVO_Call* ADD_CALL(const std::string& CallGUID, int32_t Kind, TQVO_CallState State,
                      const std::string& CallingParty, const std::string& CallingSub, const std::string& CalledParty,
                      const std::string& CalledSub, const std::string& Subject) override;
  void REMOVE_CALL(const std::string& CallGUID) override;
  TQVO_Call* FIND_CALL(const std::string& CallGUID, bool Select) override;
  bool ANSWER_CALL(const std::string& CallGUID, const std::string& Text) override;
  virtual bool DEFLECT_CALL(const std::string& CallGUID, const std::string& Destination);
  virtual bool TRANSFER_CALL(const std::string& CallGUID, const std::string& Destination, const std::string& Extra);
  bool IgnoreCall(const std::string& CallGUID, const std::string& Text) override;
  bool HOLD_CALL(const std::string& CallGUID) override;
  bool RETRIEVE_CALL(const std::string& CallGUID) override;
  bool CONFERENCE_ADD_USER(const std::string& CallGUID) override;
  bool START_PLAY_FILE(const std::string& CallGUID, const std::string& FileName, bool Repeat);
  void MakeCallEx(const std::string& Number, bool Clir, TQVO_Contact* Contact);
  void CallMenu(int Mode);
  void QVO_ToolButtonDialClick();
  void QVO_ToolButtonHangUpClick();
  void QVO_ToolButtonConferenceClick();
  void Hold1Click();
  void Resume1Click();
  void Answer1Click();
  void Ignore1Click();
  void Unconditional1Click();
  void Busy1Click();
  void NoAnswer1Click();
  void QVO_VolumeTimerTimer();
  int CallCount() const;
  TQVO_Call* CallOfTab(int Index) const;
  void QVO_ActivateDialTone(int32_t Tone);
  void QVO_AnsweringMachineTTimer();
  int32_t WantedDialTone();
  // Text Index of the form's string resource without its translator's note; Default without one.
  std::string CallText(int Index, const char* Default) const override;

 private:
  // What the calls reach of the rest of the desktop.
  TVKR_Library* CallLibrary() const override;
  TVKR_ChannelHandle CallChannel() const override;
  ui::TPageControl* CallPages() const override;
  ui::TComboBox* DialBox() const override;
  TQVO_Contact* OwnProfile() const override;
  TQVO_Contact* CallContact(const std::string& Number) override;
  bool CallMessagesSupported() const override;
  uint32_t CallTick() const override;
  void VisitContacts(const std::function<void(const TQVO_Contact&)>& Visit) override;
  bool ClirAlways() const override;
  std::string ServiceValue(const std::string& Name) const override;
  std::string ForwardingTarget(int Kind) const override;
  TCallbackTargetForm& CallTerminals() override;
  bool CallEventAccepted(const TVKR_Event& Event, bool Release) override;
  bool CallEventFromImLibrary() const override;
  bool CallWaitingOn() const override;
  bool DoNotDisturbOn() const override;
  std::string BlockedCallers() const override;
  void StartCallConversation(const std::string& Alias, const std::string& CallGUID) override;
  bool IsCallConversation(const std::string& CallGUID) override;
  void RaiseForIncomingCall() override;
  void QueueCallCommand(const std::string& Command, const std::string& Parameter, uint32_t DelayMs) override;
  const base::TStringList& ServicePrefixList() const override;
  TYMT_Library* CallListLibrary() const override;
  void SetCallMuted(const std::string& CallGUID, bool Mute) override;
  std::unique_ptr<TDesktopCalls> MakeCalls();
  std::unique_ptr<TDesktopCalls> calls_ = MakeCalls();

  // ------------------------------------------------------------------------------------------------------------
  // contacts, groups, blocked users and the call list (TDesktopContactList, app/contacts/; the face's side in
  // DesktopContacts.cpp)
  //
  // The face's entry points of the contacts forward to the component; the component reaches the face's virtual
  // ones through the face (TDesktopContactListHost).
 public:
  // The contacts: the list (Contacts().List), the own profile, the groups, the blocked users, the call list and
  // the contact dialogs' creation points.
  TDesktopContactList& Contacts() const { return *contacts_; }

  // The four message methods: WParam the name or key (text), LParam name=value lines.
  void WBQ_ContactAddedHandler(const char* Name, const char* Data);
  void WBQ_ContactDeletedHandler(const char* Name);
  // WM_WBQ_CONTACTS: the directory's reports that have arrived, through the two handlers above.
  void TakeDirectoryContacts();
  void YMT_CallAddedHandler(const char* Key, const char* Data);
  void YMT_CallDeletedHandler(const char* Key);

  static bool SameNumber(const std::string& A, const std::string& B) { return TDesktopContactList::SameNumber(A, B); }
  static std::string QualifyAddress(const std::string& Text) { return TDesktopContactList::QualifyAddress(Text); }
  std::string SelectedNumber();
  void RefreshContactLines();

  std::string GetContactGroups() const { return Contacts().ContactGroups; }
  void SetGroupFilter(const std::string& Name);
  void AddContactGroup(const std::string& Name, bool Select);
  void QVO_RemoveContactGroup(const std::string& Name);
  void AssignContactToGroup(const std::string& Key, const std::string& Groups);
  void RemoveContactFromGroup(const std::string& Key, const std::string& Groups);

  void ManageBlockedUsers1Click();
  void BlockThisUser1Click();
  void MyProfile1Click();
  void GotoMyAccountPage1Click() {}

  void QVO_CallListAdd(const std::string& Number, int Kind, double Start, double End, double Duration,
                       const std::string& Key, const std::string& Display, const std::string& FileName,
                       const std::string& Data, const std::string& ContactId);
  std::string CallListLine(const std::string& Number, int Kind, double Start, double Duration, const std::string& Key,
                           const std::string& Display, const std::string& FileName, const std::string& Data) const;
  void DeleteCallListLine(int Index);
  void ClearCallList();
  bool CallListWaiting() const { return Contacts().CallListWaiting(); }

 private:
  // What the contacts reach of the rest of the desktop.
  TQVO_Contact* DesktopFindContact(const std::string& Key, bool Loose, bool Strict) override;
  TQVO_Contact* DesktopSelectedContact() override;
  void DesktopDeleteContact(const std::string& Key, bool ThroughDirectory) override;
  void DesktopRefreshLineSlots() override;
  void AddContactsMessage(platform::UINT Msg, TMessageHandler Handler) override;
  bool ContactsLoggedIn() const override;
  TWBQ_Library* DirectoryLibrary() const override;
  std::string DesktopStoredText(int Index) const override;
  std::string ContactsServiceValue(const std::string& Name) const override;
  void ShowContactsMessage(const std::string& Text) override;
  TQVO_Call* DesktopSelectedCall() override;
  void SetDesktopEnabled(bool Enabled) override;
  std::unique_ptr<TDesktopContactList> MakeContacts();
  std::unique_ptr<TDesktopContactList> contacts_ = MakeContacts();
  // ---- end of contacts, groups, blocked users and the call list ----

  // ------------------------------------------------------------------------------------------------------------
  // log-in step, log-off and periodic restart (app/login/; the log-out step and the log-in's host in LogOff.cpp)
 public:
  // The log-in step, log-off and the periodic restart are the log-in's (Login()); these forward there.
  virtual void OnLogin();
  bool LoginStepWaiting() const { return login_->LoginStepWaiting(); }
  void UpdateCodecs() { login_->UpdateCodecs(); }
  void QVO_InternalRelogin() { login_->QVO_InternalRelogin(); }
  void Timer_PeriodicRestartTimer() { login_->Timer_PeriodicRestartTimer(); }
  bool LogOffRunning() const { return login_->LogOffRunning(); }
  void AfterLogOff(std::function<void()> Then) { login_->AfterLogOff(std::move(Then)); }

 private:
  // The login dialog of CreateLoginDialog, modal, prepared as asked; nothing without one.
  void ShowLoginDialog(int AutoLoginTick, bool ForceLogin, const std::string* Password);
  // ---- end of log-in step, log-off and periodic restart ----

  // ---- supplementary services, own presence and away detection (app/presence/DesktopPresence.h; the face's side
  // in PresenceFace.cpp) ----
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
  // What the presence reaches of the rest of the desktop.
  void SetPresenceMessageHandler(platform::UINT Msg, TMessageHandler Handler) override;
  uint32_t PresenceTick() const override;
  bool ServicesLoggedIn() const override;
  TVKR_Library* ServiceLibrary() const override;
  TVKR_ChannelHandle ServiceChannel() const override;
  std::string ServicePassword() const override;
  void PublishPresence(const std::string& Basic, const std::string& Note, const std::string& Text) override;
  ui::TPanel* PresenceStatusBar() const override;
  ui::TMenuItem* CallMuteItem() const override;
  bool DeflectCall(const std::string& CallGUID, const std::string& Destination) override;
  bool TransferCall(const std::string& CallGUID, const std::string& Destination, const std::string& Extra) override;
  TQVO_Contact* SelectedProfile() override;
  void QueueServiceCommand(const std::string& Command, const std::string& Parameter, uint32_t DelayMs) override;
  std::string MasterId() const override;
  uint32_t MasterIdTick() const override;
  int32_t MasterIdTimeout() const override;
  bool MasterIdAskable() const override;
  void AskMasterId() override;
  std::unique_ptr<TDesktopPresence> MakePresence();
  std::unique_ptr<TDesktopPresence> presence_ = MakePresence();
  // ---- end of supplementary services, own presence and away detection ----


  // ------------------------------------------------------------------------------------------------------------
  // conference set-up, call display and tones; load test, warnings and system events (app/forms/CallDisplay.cpp,
  // CallTones.cpp, LoadTest.cpp)
 public:
  void QVO_SetupConference(const std::string& Numbers, const std::string& Subject);
  TQVO_Call* QVO_SetupConference_AddSubCall(TQVO_Call* Conference, const std::string& CallingParty,
                                            const std::string& CallingSub, const std::string& CalledParty,
                                            const std::string& CalledSub);
  void RefreshConferencePanel(TQVO_Call* Conference);
  void RefreshCallDisplay();
  void UpdateCallPanel(TQVO_Call& Call, const std::string& StatusText);
  void Timer_UpdateCallTimeTimer();
  void UpdateCallTones(bool Start);
  // Rings the terminals (On 1) or stops them (On 0); Limit 0: no time limit (ms otherwise).
  void KZT_Ring(int32_t On, int32_t Limit) override;

  // The load test and the warning line (the periodic duties').
  void Timer_CPUTestTimer();
  void ResetCpuTest();
  bool CurrentWarning(std::string& Text, std::string& Link);
  // An exception that no handler caught: logged at level 0, nothing shown.
  void ApplicationEvents1Exception(const std::exception& E);
  // Power events, the "About" item and the URL check (the periodic duties').
  void WMPowerBroadcast(int32_t Code);
  void About1Click();
  void Timer_URLCheckTimer();

 private:
  // The call display's log-in hook and the application's exception handler (the constructor runs it).
  void InstallCallDisplay();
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
  // CallEventsCalls.cpp; the registration events are the log-in's, messaging's are its own) ----
  //
  // WM_VKR_EVENT and WM_RNQ_EVENT run on the GUI thread while the library's (or the bridge's) thread waits; the
  // record is read during the handler only and never kept. Fields are read through the record's own layout.
 public:
  // One call-control event: the case of its id, then the monitor step. Nothing for a null record. Always 0.
  platform::LRESULT VKR_Event(const TVKR_EventMessage* Message);
  // A request of the monitor bridge (832 make call, 834 answer, 835 release): 1 when a requested call was made,
  // its CallGUID written into the request's CALL_GUID; 0 otherwise. The sender is released before it returns.
  platform::LRESULT RNQ_MessageReceiveHandler(TVKR_EventMessage* Message);

  // The registration panel's text once the main registration is confirmed (the log-in's).
  std::string RegisteredPanelText() const { return login_->RegisteredPanelText(); }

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
  // The handlers of the call-control events and the monitor requests (the constructor runs it).
  void InstallCallEvents();
  void MonitorStep(const TVKR_EventMessage& Message);
  // The "not logged in" rule: false (logged) when logged out; Release also releases the call.
  bool EventLoggedIn(const TVKR_Event& Event, bool Release);
  // ---- end call-control events and monitor requests ----

  // ---- periodic duties (app/duties/DesktopDuties.h; the form's side in DutiesFace.cpp) ----
 public:
  TDesktopDuties& Duties() const { return *duties_; }

 private:
  class TDutiesHost;
  struct TDutiesHostDelete {
    void operator()(TDutiesHost* Host) const;
  };
  std::unique_ptr<TDutiesHost, TDutiesHostDelete> MakeDutiesHost();
  std::unique_ptr<TDesktopDuties> MakeDuties();
  std::unique_ptr<TDutiesHost, TDutiesHostDelete> dutiesHost_ = MakeDutiesHost();
  std::unique_ptr<TDesktopDuties> duties_ = MakeDuties();
  // ---- end periodic duties ----

  // ---- messaging (app/messaging/DesktopMessaging.h; its host DesktopMessagingLink.h) ----
 public:
  TDesktopMessaging& Messaging() const { return *messaging_; }
  // Sends Text as an instant message to each of the ";"-separated aliases (to its full alias); nothing without
  // the instant-messaging library or while its registrar refuses MESSAGE.
  virtual void SendChatText(const std::string& Recipients, const std::string& Text);

 private:
  friend class TDesktopMessagingLink;
  std::unique_ptr<TDesktopMessaging> MakeMessaging();
  std::unique_ptr<TDesktopMessagingLink> messagingLink_ = std::make_unique<TDesktopMessagingLink>(*this);
  std::unique_ptr<TDesktopMessaging> messaging_ = MakeMessaging();

 public:
  // ---- end messaging ----

  // ---- file transfer (app/filetransfer/DesktopFileTransfer.h; the windows in app/dialogs/FileTransferForms.h;
  // the face's side in FileTransferFace.cpp) ----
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
  // What the file transfer reaches of the rest of the desktop.
  void SetTransferMessageHandler(platform::UINT Msg, TMessageHandler Handler) override;
  platform::HWND TransferWindow() const override;
  std::string FileServers() const override;
  TQVO_Contact* TransferContact(const std::string& Key) override;
  void StartFileUpload(const std::string& FileName, const std::string& Recipient) override;
  void ShowFileOffer(const std::string& FileName, const std::string& Sender, const std::string& Size,
                     const std::string& FileId) override;
  void SendTransferMessage(const std::string& Recipients, const std::string& Command, const std::string& Headers,
                           const std::string& Body) override;
  void ShowTransferRefusal(const std::string& Text) override;
  std::unique_ptr<TDesktopFileTransfer> MakeFileTransfer();
  std::unique_ptr<TDesktopFileTransfer> fileTransfer_ = MakeFileTransfer();
  // ---- end file transfer ----

  // ---- start-up: the first tick and what the command line handed over (app/launch/DesktopLaunch.h; the face's
  // side in LaunchFace.cpp) ----
 public:
  TDesktopLaunch& Launch() const { return *launch_; }
  // The start-up timer's handler (the start's).
  void QVO_StartupTimerHandler();

 private:
  // What the start reaches of the rest of the desktop.
  void StartUrlCheck() override;
  void EnterLoggedOut() override;
  bool AccountLoggedIn() const override;
  void ShowStartMessage(const std::string& Text) override;
  std::unique_ptr<TDesktopLaunch> MakeLaunch();
  std::unique_ptr<TDesktopLaunch> launch_ = MakeLaunch();
  // ---- end start-up ----

  // ---- the library an event came from (CallEvents.cpp) ----
 public:
  // The handler's user value of the instant-messaging library of its own; the main library's is 0.
  static constexpr uint32_t kImLibraryEvents = 1;
  // While an event is handled: whether the instant-messaging library of its own sent it.
  bool EventFromImLibrary = false;
  // ---- end the library an event came from ----

  // ---- the main window, as the start-up hands it below the forms ----
 public:
  // The application's main window as the start-up hands it to the code below the forms; null while there is none.
  TQVO_Form_Main* Main() const;
  // ---- end the main window ----
};

}  // namespace app
