#pragma once
// TQVO_Form_Main: the skinned main window, the first form the program makes and so its main form (closing it ends
// the message loop). Its controls are all built by the skin engine from the skin package, and every control event
// reaches HandleCommand as a text command. Each step that needs the desktop form checks Desktop() first, since
// the desktop form is made after it and handed in by the start-up.
//
// Files: MainWindow.cpp (creation, destruction), MainWindowTimer.cpp (housekeeping timer, statistics, tray icon),
// MainWindowKeys.cpp (keyboard, handset keys), MainWindowPages.cpp (pages, lists, pictures, language refresh),
// MainWindowCommands.cpp (commands, closing), MainWindowTexts.cpp (the text table).
#include <QPoint>
#include <QPointer>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/MainWindowView.h"
#include "app/process/StartSwitches.h"
#include "base/instance/InstanceGuard.h"
#include "platform/Messages.h"
#include "ui/core/Form.h"

class QSystemTrayIcon;
class QTimer;

namespace base {
class TAppSound;
class TStringResource;
}  // namespace base

namespace ui {
class Bitmap;
class Control;
class TButton;
class TMenuItem;
class TPopupMenu;
class TQelFancyListBox;
class TQelFancyScrollBar;
class TQelSkinEngine;
}  // namespace ui

namespace app {

class tCmHidObject;
class TQVO_LinesForm;
class TQVO_MainDesktopForm;

class TQVO_Form_Main : public ui::Form, public TMainWindowView {
 public:
  // Makes the window and runs its creation steps for the command line (program path first). An exception of a
  // step ends the creation at that step: it is logged and handed to the application (which shows it unless
  // message boxes are off); the window still exists and Started stays false.
  TQVO_Form_Main(ui::Component* owner, std::vector<std::string> commandLine);
  ~TQVO_Form_Main() override;

  std::string ClassName() const override { return "TQVO_Form_Main"; }

  // True once every creation step has run; the window's timer does nothing while it is false.
  bool Started() const { return started_; }
  const TStartSwitches& Switches() const { return switches_; }
  // 1 (normal) or 7 (minimised without activation, "/minimized").
  int ShowCommand() const { return showCommand_; }
  // Set by "/minimized": the window goes to the tray on its first timer tick.
  bool GoToTrayOnFirstTick() const { return toTrayOnFirstTick_; }
  ui::TQelSkinEngine* SkinEngine() const override { return skinEngine_; }
  // The window's text table as shipped (English); StringTable holds it as translated.
  static const std::vector<std::string>& StoredStrings();
  // Entry Index of StringTable without its translator's note ("  --" on); empty outside the table.
  std::string Text(int Index) const;

  // Shows the window as its show command says.
  void ShowAsCommanded();

  // The desktop form the window's commands act on and the lines window, handed in by the start-up once they are
  // made and taken back before they go. Null until then, and where a test makes none: each step that needs one
  // is left out.
  void SetDesktop(TQVO_MainDesktopForm* Desktop) { desktop_ = Desktop; }
  TQVO_MainDesktopForm* Desktop() const { return desktop_; }
  void SetLinesWindow(TQVO_LinesForm* Lines) { linesWindow_ = Lines; }
  TQVO_LinesForm* LinesForm() const { return linesWindow_; }

  // ---- commands (MainWindowCommands.cpp) ----

  // The skin engine's OnCommand: DispatchCommand first; what it leaves goes on to the window's own tray commands
  // and then to the engine's built-in commands.
  void HandleCommand(ui::Component* Sender, const std::string& ControlName, const std::string& Command,
                     std::string& Response, bool& Handled);
  // A command without sender or control name (Enter, Esc, the handset, the timer), run as the skin would run it.
  void HandleCommand(const std::string& Command);
  // The command dispatcher (CommandDispatch.cpp): true when an entry of its chain handled the command.
  virtual bool DispatchCommand(ui::Component* Sender, const std::string& ControlName, const std::string& Command,
                               std::string& Response);

  // ---- housekeeping, statistics and the tray (MainWindowTimer.cpp) ----

  // One step of the window's timer while Started: the trip to the tray asked by "/minimized", the one raise after
  // the first show, a waiting later start's command line (carried out just after the step, RunLaterStart, so that a
  // question it raises, which runs a loop of its own, holds none of the timer's duties back), and the object
  // statistics every StatsIntervalMs.
  void Timer1Timer();
  // The wait until the timer's next step (Timer1NextMs) and its arming: 100 ms while one of the first three has
  // work, else until the statistics are due. A running timer is re-armed at once when work comes (a later
  // start's line, the window shown); a stopped one stays stopped.
  uint32_t Timer1NextMs() const;
  void ScheduleTimer1();
  void DumpObjectInfoStats1Click();
  // The debug menu's refreshes of the service plug-in: with an empty text, and for the master id.
  void XQTRefresh1Click();
  void XQTRefreshglobalID1Click();
  // The tick count the timer reads; GetTickCount unless a test sets a clock of its own.
  std::function<uint32_t()> TickSource;
  static constexpr uint32_t kStatsIntervalMs = 300000;
  // kStatsIntervalMs unless the setting "Options\ObjInfo interval" (seconds, machine-wide, a user's own first)
  // gives another; read at the window's creation.
  uint32_t StatsIntervalMs = kStatsIntervalMs;
  uint32_t LastStatsDump = 0;
  bool StartToTray = false;
  bool BringToFrontOnce = false;
  // True where the desktop offers a tray; tests may set it.
  std::function<bool()> TrayHostAvailable;
  // "CLOSE": to the tray where there is one (the icon added, the window hidden), else minimised; the window is
  // never hidden without a way back.
  void GoToTray();
  // The tray icon's double click (restore) and context request (the skin's "PopupMenu_TrayIcon" at QPos).
  void TrayDoubleClick();
  void TrayContextMenu(QPoint Pos);
  bool TrayIconShown() const;
  void DeleteTrayIcon();

  // ---- keys (MainWindowKeys.cpp) ----

  // The form's key handlers; Key is a Qt key code, set to 0 when the key was used.
  void FormKeyDown(int& Key, ui::TShiftState Shift);
  void FormKeyUp(int& Key, ui::TShiftState Shift);
  // A typed character; set to 0 when used.
  void FormKeyPress(char& Key);
  // The handset's keys: 8 gives "QVO_NUMPAD:" + #8, 13 "QVO_ENTER", 27 "QVO_ESC", digits "QVO_NUMPAD:<digit>".
  void UsbKeyPressed(char& Key);
  // Opens the network test window (Shift+Ctrl+N); tests set their own.
  std::function<void()> OpenNetTest;

  // ---- pages, lists, language (MainWindowPages.cpp) ----

  void MainPageChanged();
  // The list box and scroll bar of the active page (contacts or call list); nullptr on any other page.
  ui::TQelFancyListBox* CurrentListBox() const;
  ui::TQelFancyScrollBar* CurrentScrollBar() const;
  void SelectContactIndex(int Index);
  void UpdateContactsTitle();
  std::string SelectedContactMobile() const;
  // The list boxes' OnGetImage: a "jpeg" field of the item, decoded with the portrait decoder's limits.
  void ContactPictureProvider(ui::Component& Sender, const std::string& Item, intptr_t Tag, ui::Bitmap& Picture,
                              bool& Handled);
  void OnLanguageChanged();

  // ---- closing (MainWindowCommands.cpp) ----

  // Stores the position; with Shift and Ctrl held also writes the skin back without the window's own parts.
  void FormClose(ui::TCloseAction& Action);
  // The modifiers held now; tests set their own.
  std::function<Qt::KeyboardModifiers()> ModifiersSource;

  // Components and fields of the window.
  ui::TButton* Button_Default = nullptr;
  ui::TButton* Button_Cancel = nullptr;
  QTimer* Timer1 = nullptr;
  ui::TPopupMenu* PopupMenu_Debug = nullptr;
  ui::Control* PanelWarning = nullptr;
  ui::Control* LabelWarning = nullptr;
  std::unique_ptr<base::TStringResource> StringResource;
  std::vector<std::string> StringTable;
  std::unique_ptr<base::TAppSound> ChatMessageSound, LoggedInSound;
  std::unique_ptr<tCmHidObject> UsbPhone;
  bool SelectingContact = false;
  bool EditingNumber = false;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // HandleCommand without its log lines: the dispatcher, then the global handler, then the tray commands.
  void RouteCommand(ui::Component* Sender, const std::string& ControlName, const std::string& Command,
                    std::string& Response, bool& Handled);
  void FormCreate();
  void ReadSwitches();
  void MakeOwnComponents();
  void ResetControls();
  void CreateTrayIcon();
  void PlaceWindow();
  void FormDestroy();
  void FreeNonSkinComponents();
  void MoveWindow(int dx, int dy);
  void MoveListSelection(int Key);
  bool ClickAltButton(int Key);
  uint32_t Now() const;
  // StatsIntervalMs as the settings give it.
  static uint32_t StatsIntervalSetting();
  bool KeyFromThisWindow(QObject* watched) const;
  // The skin's component of that name and kind (ignoring case), or nullptr.
  ui::Component* FindSkin(const std::string& name) const;
  template <class T>
  T* Find(const std::string& name) const {
    return dynamic_cast<T*>(FindSkin(name));
  }

  std::vector<std::string> commandLine_;
  ui::TQelSkinEngine* skinEngine_ = nullptr;  // owned by the form
  TStartSwitches switches_;
  bool started_ = false;
  int showCommand_ = kShowNormal;
  bool toTrayOnFirstTick_ = false;
  bool shownReported_ = false;
  bool laterStartQueued_ = false;
  std::unique_ptr<QSystemTrayIcon> trayIcon_;
  TQVO_MainDesktopForm* desktop_ = nullptr;
  TQVO_LinesForm* linesWindow_ = nullptr;

  // ---- links, commands from a later start (MainLinks.cpp, SecondStartCommands.cpp) ----
 public:
  // The handler of the commands no dispatcher entry knows, and the skin handler of most dialogs. It takes every
  // "START:" command (ignoring case): Handled becomes true for those and false for anything else, which is left
  // to the skin engine's built-in commands. A link that is an http:// or https:// address gets the interface
  // language ("lang=") and the start switch "-urlsuffix" in its query, its placeholders replaced, and opens in
  // the desktop's browser as one argument, never through a shell; any other link is ignored. Response is not
  // changed; an error is logged, never shown.
  void HandleCommand_Global(ui::TQelSkinEngine* Sender, const std::string& ControlName, const std::string& Command,
                            std::string& Response, bool& Handled) override;
  // From the window's making on, each time a later start wakes the window (LaterStartArrived), also while a modal
  // dialog runs: each command line a later start left in the instance block is taken, once, and queued in
  // LaterStarts; a start that asked for the window raises it. A later start's "QUIT" (given with EXEC) does not
  // queue: the modal dialogs close, the lines still waiting are dropped (logged) and the window quits at once. Once
  // the program is ending nothing is taken: the starts keep their lines and start the program afresh after it.
  void TakeLaterStarts();
  // Any thread: a later start has left a command line; TakeLaterStarts runs on the window's thread. The caller
  // stops calling before the window goes.
  void LaterStartArrived();
  // The oldest waiting line is carried out, once the window has started and while no modal dialog is open; the
  // others wait their turns, one per step of the window's timer, which asks for each with QueueLaterStart: it runs
  // in a turn of the event loop of its own, once the step has ended and the timer is armed again.
  void RunLaterStart();
  void QueueLaterStart();
  // Looks for lines every 100 ms where later starts cannot wake the window; null where they can.
  QTimer* LaterStartTimer = nullptr;
  // The window of the message layer a later start's wake-up is posted to, from the listener's thread.
  platform::HWND LaterStartWake = nullptr;
  static constexpr platform::UINT kLaterStartWakeMessage = platform::WM_USER + 1;
  std::deque<std::string> LaterStarts;
  // Where the lines come from: the program's instance block unless a test gives its own.
  std::function<std::optional<base::InstanceCommand>()> TakeInstanceCommand;
  // Carries out one command line of a start (program path first): its first argument becomes a dispatcher
  // command, or a test switch (those only with "/debug") acts on the desktop form. Errors are logged.
  void RunSecondStartLine(const std::string& CommandLine);
  // The interface language's two-letter code, as links carry it.
  std::string LinkLanguage() const;  // entry 2 of the window's text table
  // Sees every command that reaches HandleCommand (tests watch the dispatcher through it).
  std::function<void(const std::string& Command)> CommandTrace;
  // ---- end links, commands from a later start ----

  // ---- command dispatcher (CommandDispatch.cpp, CommandTable.cpp, CommandActions*.cpp) ----
 public:
  // Asks whether a contact added from a web link may watch the user's presence (true: allowed); a question box
  // unless a test gives its own.
  std::function<bool(const std::string& Question)> ConfirmPresenceWatcher;
  // ---- end command dispatcher ----

  // ---- menu and settings commands (MenuCommands.h) ----
 public:
  // Where the language menu looks for "<base>.*.lng"; empty: the program's folder (with a trailing '/') and name.
  std::string LanguageFolder, LanguageBaseName;
  // A Yes/No question (true: Yes); a question box unless a test gives its own.
  std::function<bool(const std::string& Caption, const std::string& Text)> AskYesNo;
  // The greeting file the user picks in Folder (empty: none); a file dialog unless a test gives its own.
  std::function<std::string(const std::string& Folder, const std::string& Filter)> ChooseGreetingFile;
  // Opens a recording with the desktop's default program (false: failed); platform::OpenDocument unless a test
  // gives its own.
  std::function<bool(const std::string& File)> OpenRecording;
  // ---- end menu and settings commands ----
};

// The captions of the group filters "*" (all contacts) and "" (contacts without a group); set by the language
// refresh, cleared when the program ends.
extern std::string AllContactsText, UngroupedText;

}  // namespace app
