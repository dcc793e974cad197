#pragma once
// TQVO_AccountForm: the login dialog. It asks for the server, the user name and the password, keeps them in the
// "login" section of the user's settings, and runs both login stages of the desktop form (the service plug-in,
// then the call-control registration) while it waits with the message loop running and shows the progress in
// its title. It closes with OK only when both stages succeed; the start-up ends the program on anything else.
//
// Automatic login: 2000 ms after opening when the account is set to log in by itself (or when the opener asks
// for it); a busy server or a time-out arms a new attempt 30000 ms later. Any edit cancels both. The dialog's timer
// runs only while one of them is armed, and then once, when it falls due: an open dialog with nothing armed, or
// one waiting for its next attempt, does not wake the program. The waits of a login run the message loop until
// the awaited state comes (looked at each time the loop has handled what came) or the wait's time is up.
#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>

#include "app/dialogs/DialogFrame.h"
#include "ui/controls/Label.h"
#include "ui/core/Fonts.h"
#include "ui/standard/Buttons.h"
#include "ui/standard/Edit.h"
#include "ui/standard/Lists.h"

namespace app {

class TQVO_MainDesktopForm;

class TQVO_AccountForm : public TQVO_DialogFrame {
 public:
  // desktop: the desktop form whose login stages run (the start-up gives the program's); null: none.
  explicit TQVO_AccountForm(ui::Component* owner, TQVO_MainDesktopForm* desktop = nullptr);
  ~TQVO_AccountForm() override;

  // Set by whoever opens it: 0 no automatic login, 1 log in on the first tick, else the tick count it was armed
  // at; ForceLogin logs in on that tick even without automatic login; PasswordText fills the password edit when
  // the dialog shows.
  int AutoLoginTick = 0;
  bool ForceLogin = false;
  std::string PasswordText;
  // The tick count of the last failure worth another attempt (busy server, time-out); 0 none.
  uint32_t RetryTick = 0;
  // Kept from the advanced dialog while this dialog lives.
  std::string WebUsername, WebPassword;

  ui::TLabel* L_Title;
  ui::TLabel* L_Username;
  ui::TComboBox* CB_Username;
  ui::TLabel* L_Password;
  ui::TEdit* E_Password;
  ui::TLabel* L_Server;
  ui::TComboBox* CB_Server;
  ui::TLabel* L_DefaultServer;
  ui::TCheckBox* CB_AutoLogin;
  ui::TLabel* L_AutoLogin;
  ui::TCheckBox* CB_AutoStart;
  ui::TLabel* L_AutoStart;
  ui::TButton* B_Login;
  ui::TButton* B_Cancel;
  ui::TButton* B_Advanced;
  // Single-shot, at the due time of the automatic login or the retry (ArmTimer); stopped while neither is armed.
  QTimer* Timer;
  // Cleared by tests that run the dialog's ticks themselves (TimerTimer): the timer is then never started.
  bool RunsOwnTimer = true;

  // Status texts by index (see StatusText).
  static const char* const kStatusTexts[8];
  std::string StatusText(int Index) const;

  // Seams for tests. The desktop form whose login stages run (as made); the tick count (the
  // desktop form's clock, else the system's); one pass of a wait (50 ms of the message loop by default); the
  // limits of the two waits and the pause after success.
  TQVO_MainDesktopForm* Desktop = nullptr;
  std::function<uint32_t()> TickSource;
  std::function<void()> WaitStep;
  uint32_t AutoLoginDelayMs = 2000, RetryDelayMs = 30000, StageTimeoutMs = 30000, SuccessPauseMs = 200;
  // Where the network test opens (Ctrl+Shift+N); ShowNetTest by default.
  std::function<void()> OpenNetworkTest;

  uint32_t Now() const;
  void ShowStatus(const std::string& Text);
  // Starts the timer for the nearer of the armed automatic login and retry (at the earliest a tick from now, as
  // the dialog's first tick came), or stops it when neither is armed or a login runs. After a change of
  // AutoLoginTick or RetryTick from outside (the opener's are taken up when the dialog shows).
  void ArmTimer();
  static constexpr uint32_t kTickMs = 100;

  // Handlers.
  void CB_EditChange();
  void TimerTimer();
  void B_LoginClick();
  void B_AdvancedClick();
  void CB_AutoLoginClick();
  void L_AutoLoginClick();
  void L_AutoStartClick();
  void FormShow();
  void FormKeyDown(int& Key, ui::TShiftState Shift);

  // The server of a login: the first non-empty of the visible server box, the stored server, the command line's
  // server and the default.
  std::string ChooseServer() const;

 private:
  // Runs one stage's wait: passes of WaitStep until `Busy` is false or the stage's time is up; true when time ran
  // out. `Pass` runs after every pass.
  bool WaitForStage(const std::function<bool()>& Busy, const std::function<void()>& Pass);
  void RunLogin();
  void SaveAfterSuccess();
  void Pause(uint32_t Ms);
  // One pass of a wait: WaitStep, or the message loop until `Done` holds (looked at whenever the loop has handled
  // what came and is about to wait) or Ms have passed.
  void WaitPass(const std::function<bool()>& Done, uint32_t Ms);

  std::string titleText_;
  ui::FontSpec titleFont_;
  bool loginRunning_ = false;
};

// Completes an account: a user name without "@" gets "@" + Server; with one, an empty Server becomes the part
// after the first "@".
void CompleteAccount(std::string& Username, std::string& Server);

}  // namespace app
