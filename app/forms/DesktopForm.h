#pragma once
// TQVO_MainDesktopForm: the hidden form that drives login, calls, presence, chat, contacts and file transfer. Its
// start-up timer, work queue and handlers arrive with the issues that build them; the start-up makes it second.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/callbacks/TerminalList.h"
#include "app/forms/DesktopSetupTypes.h"
#include "platform/Messages.h"
#include "ui/core/Form.h"

namespace app {

class TQVO_MainDesktopForm : public ui::Form {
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

  // The loaded terminal bindings.
  TTerminalList Terminals;
  // GetTickCount of the last key typed on a handset (0: none); the misc timer dials 2000 ms after it.
  uint32_t PendingDialTick = 0;
  // Set while the profile dialog is open: handset hook events are ignored.
  bool TerminalEventsSuspended = false;
  // The tone the terminals play; -999 is none, so the next tone update sends one again.
  int32_t CurrentTone = -999;

  // Handset steps of the terminal events. Answers the ringing call (with an empty text) and returns true, or
  // returns false when no call rings.
  bool AnswerRingingCall();
  // The dial-tone step of the tone update.
  void UpdateDialTone();
  // Clicks the hang-up tool button, which releases the selected call.
  void ClickHangUp();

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
  std::vector<ui::Form*> ReceiveForms;  // owned: the open file-receive windows
  std::unique_ptr<ui::Bitmap> CallPortrait;
  uint32_t LastReloginTick = 0;
  uint32_t ImRestartTick = 0;
  double RestartTimeOfDay = 0;  // fraction of a day, 04:00:00 to 05:59:59
  bool SubscribeEnabled = true;
  uint32_t CpuTestStart = 0;
  TQVO_Warning DiagnosticWarning, HighLoadWarning, SipOverdueWarning, ImOverdueWarning;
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

  // Later parts of the form fill these in; until then they do nothing.
  virtual void OnLogout() {}
  virtual void QVO_MenuLogOffClick() {}
  virtual void QVO_MenuLoginAsNewUserClick() {}
  virtual void ViewProfile1Click() {}
  virtual void DeleteContact(const std::string& Key, bool ThroughDirectory) { (void)Key, (void)ThroughDirectory; }
  virtual TQVO_Contact* FindContact(const std::string& Key, bool Loose, bool Strict);
  virtual TQVO_Contact* SelectedContact() { return nullptr; }
  virtual void ClearContacts();
  virtual bool ImMessageSupported() const { return false; }
  virtual void RefreshLineSlots() {}
  virtual void EnableUrlCheckTimer() {}
  virtual void FreeMonitorLibrary() {}
  // Seams to the login sequence and the call operations, whose sections hold the fields and routines named in the
  // comments; the lead wires them when those sections join the form.
  virtual bool SetupLoggedIn() const { return false; }                               // LoggedIn
  virtual std::string SetupServiceValue(const std::string&) const { return {}; }     // ServiceValues[name]
  virtual TVKR_Library* SetupVkrLibrary() const { return nullptr; }                  // VkrLibrary
  virtual int32_t SetupVkrChannel() const { return 0; }                              // VkrChannel
  virtual void SetupReleaseImLibrary() {}   // ReleaseCallControlLibrary(ImLibrary, ImChannel, VkrLibrary)
  virtual void SetupReleaseVkrLibrary() {}  // ReleaseCallControlLibrary(VkrLibrary, VkrChannel, nullptr)
  virtual TQVO_Call* SetupActiveCall() { return nullptr; }                           // FIND_ACTIVE_CALL
  virtual void SetupCallMenu(int Kind) { (void)Kind; }                              // CallMenu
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
};

}  // namespace app
