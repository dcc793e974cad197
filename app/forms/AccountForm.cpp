/*
 * Collects the account and drives a login through the desktop form's two stages. The constructor
 * builds the dialog, applies the skin, loads the settings and may arm an automatic login. The
 * button and TimerTimer both enter B_LoginClick, which locks the dialog around RunLogin. RunLogin
 * requests a stage by setting a state in the desktop's Login() and waits in WaitForStage until
 * that state moves on. AutoLoginTick, RetryTick and loginRunning_ decide in ArmTimer whether the
 * timer runs, so a change to one of them is followed by a call to it.
 */
#include "app/forms/AccountForm.h"

#include <algorithm>
#include <optional>

#include <QAbstractEventDispatcher>
#include <QComboBox>
#include <QEventLoop>
#include <QFontMetrics>
#include <QLineEdit>

#include "app/desktop/DesktopTexts.h"
#include "app/forms/AccountAdvancedForm.h"
#include "app/forms/AccountSetup.h"
#include "app/forms/DesktopForm.h"
#include "app/nettest/NetTestForm.h"
#include "app/process/StartupProbe.h"
#include "base/settings/RegSettings.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "ui/core/Application.h"
#include "ui/core/Cursors.h"

namespace app {

namespace {

// Passed as the default of ReadString, so that a value that is absent can be told from one stored
// empty.
constexpr const char* kMissing = "$$$";
constexpr const char* kLoopback = "127.0.0.1";
constexpr const char* kPasswordLostText = "The stored password cannot be read: please enter it again";
constexpr int kKeyN = 'N';

void LogAccount(const std::string& Text) { Log(7, "QVO", {"AccountForm", Text}); }

}  // namespace

// Index 0 starts the progress title, 1 to 3 are the service stage's failures, 4 to 6 those of the
// registration and 7 is success. RunLogin uses the indexes as literals, so the order must stay.
const char* const TQVO_AccountForm::kStatusTexts[8] = {
    "Logging in",           "Login server busy",     "Timeout, try again later", "Bad username or password",
    "Telephony server busy", "Timeout, try again later", "Bad username or password", "Login Successful"};

TQVO_AccountForm::TQVO_AccountForm(ui::Component* owner, TQVO_MainDesktopForm* desktop)
    : TQVO_DialogFrame(owner, "QVO_AccountForm", TDialogCommands::Global, true), Desktop(desktop) {
  SetCaption("Log in");
  SetBounds(0, 0, 360, 292);
  L_Title = MakeControl<ui::TLabel>("L_Title", 16, 14, 328, 20);
  L_Title->SetCaption("Log In");
  L_Username = MakeControl<ui::TLabel>("L_Username", 16, 52, 84, 16);
  L_Username->SetCaption("User name:");
  CB_Username = MakeControl<ui::TComboBox>("CB_Username", 104, 48, 240, 24);
  L_Password = MakeControl<ui::TLabel>("L_Password", 16, 84, 84, 16);
  L_Password->SetCaption("Password:");
  E_Password = MakeControl<ui::TEdit>("E_Password", 104, 80, 240, 24);
  E_Password->LineEdit()->setEchoMode(QLineEdit::Password);
  L_Server = MakeControl<ui::TLabel>("L_Server", 16, 116, 84, 16);
  L_Server->SetCaption("Server:");
  CB_Server = MakeControl<ui::TComboBox>("CB_Server", 104, 112, 240, 24);
  L_DefaultServer = MakeControl<ui::TLabel>("L_DefaultServer", 16, 142, 328, 16);
  CB_AutoLogin = MakeControl<ui::TCheckBox>("CB_AutoLogin", 16, 172, 20, 18);
  L_AutoLogin = MakeControl<ui::TLabel>("L_AutoLogin", 40, 173, 300, 16);
  L_AutoLogin->SetCaption("Log this user on automatically when phone starts");
  CB_AutoStart = MakeControl<ui::TCheckBox>("CB_AutoStart", 16, 198, 20, 18);
  L_AutoStart = MakeControl<ui::TLabel>("L_AutoStart", 40, 199, 300, 16);
  L_AutoStart->SetCaption("Start when the Computer Starts");
  B_Advanced = MakeControl<ui::TButton>("B_Advanced", 16, 246, 104, 28);
  B_Advanced->SetCaption("Advanced Settings");
  B_Advanced->SetEnabled(false);
  B_Login = MakeControl<ui::TButton>("B_Login", 168, 246, 84, 28);
  B_Login->SetCaption("Login");
  B_Login->SetDefault(true);
  B_Cancel = MakeControl<ui::TButton>("B_Cancel", 260, 246, 84, 28);
  B_Cancel->SetCaption("Exit");
  B_Cancel->SetCancel(true);
  Timer = new QTimer(this);
  Timer->setSingleShot(true);
  // Not early, as a coarse timer may be: a tick before the due time would only have to be armed again.
  Timer->setTimerType(Qt::PreciseTimer);

  auto edited = [this](ui::Component&) { CB_EditChange(); };
  CB_Server->OnChange = edited;
  CB_Username->OnChange = edited;
  E_Password->OnChange = edited;
  CB_AutoLogin->OnClick = [this](ui::Component&) { CB_AutoLoginClick(); };
  L_AutoLogin->OnClick = [this](ui::Component&) { L_AutoLoginClick(); };
  L_AutoStart->OnClick = [this](ui::Component&) { L_AutoStartClick(); };
  B_Login->OnClick = [this](ui::Component&) { B_LoginClick(); };
  B_Advanced->OnClick = [this](ui::Component&) { B_AdvancedClick(); };
  B_Cancel->OnClick = [this](ui::Component&) { SetModalResult(ui::mrCancel); };
  OnShow = [this](ui::Component&) { FormShow(); };
  KeyPreview = true;
  OnKeyDown = [this](ui::Component&, int& key, ui::TShiftState shift) { FormKeyDown(key, shift); };
  QObject::connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });

  // 1.
  CB_Server->SetText("");
  CB_Username->SetText("");
  E_Password->SetText("");
  // 2.
  FormCreate();
  // The skin gives the default server's label a hint of its own: the label only holds the default.
  L_DefaultServer->SetCaption(kLoopback);
  L_DefaultServer->SetVisible(false);
  if (B_Login->Caption().empty()) B_Login->SetCaption("Login");
  if (B_Cancel->Caption().empty()) B_Cancel->SetCaption("Exit");
  if (B_Advanced->Caption().empty()) B_Advanced->SetCaption("Advanced Settings");
  // An empty server field says what an empty server means.
  if (QLineEdit* line = CB_Server->ComboWidget()->lineEdit())
    line->setPlaceholderText(QString::fromUtf8("default: ") + QString::fromUtf8(kLoopback));
  // A layout that hides the server field hides its label with it.
  L_Server->SetVisible(L_Server->Visible() && CB_Server->Visible());
  // 3.
  titleText_ = L_Title->Caption();
  // Taken after FormCreate, so both are the skin's. Until titleText_ is filled CB_EditChange
  // leaves the title alone; later it puts this text back, and ShowStatus returns to this font for
  // a text that fits.
  titleFont_ = L_Title->Font();
  // 4.
  auto ini = base::AppRegIniFile();
  // A hidden box stays empty here; ChooseServer then reads the stored server itself.
  if (CB_Server->Visible()) CB_Server->SetText(ini->ReadString("login", "server", ""));
  CB_Username->SetText(ini->ReadString("login", "username", ""));
  CB_AutoLogin->SetChecked(ini->ReadBool("login", "autologin", false));
  // A stored password that cannot be read back (its key was lost or damaged) is asked for, not guessed at.
  bool passwordLost = false;
  if (CB_AutoLogin->Checked()) {
    std::string password;
    // False means the stored value could not be read back. The flag then keeps the automatic login
    // from being armed below, which would otherwise send an unusable password.
    passwordLost = !ini->ReadWrappedString("login", "password", password);
    E_Password->SetText(password);
  }
  // 5.
  try {
    // A failed look-up leaves the box as it is and does not keep the dialog from opening.
    CB_AutoStart->SetChecked(AutostartEntryExists());
  } catch (const std::exception&) {
  }
  // 6.
  try {
    ini->WriteBool("login", "autologin", CB_AutoLogin->Checked());
    // Gives each absent value an empty string and leaves those that exist untouched.
    for (const char* name : {"username", "password", "server", "imUsername", "imPassword", "imServer",
                             "sipUsername", "sipPassword", "sipServer"})
      if (ini->ReadString("login", name, kMissing) == kMissing) ini->WriteString("login", name, "");
  } catch (const std::exception& e) {
    Log(3, "QVO", {"AccountForm", "settings", e.what()});
  }
  // The box's text set above is no typing: the login button follows it here.
  CB_EditChange();
  // Comes after CB_EditChange, which puts the plain title back and would wipe this message.
  if (passwordLost) {
    Log(1, "QVO", {"AccountForm", "WARNING", "the stored password cannot be read", LogDamagedFiles()});
    ShowStatus(kPasswordLostText);
  }
  // 7.
  if (CB_AutoLogin->Checked() && !passwordLost) AutoLoginTick = static_cast<int>(Now());
  // The tick is set this late because CB_EditChange above zeroes it. An opener may still change it
  // before the dialog shows, and FormShow arms the timer again for that.
  ArmTimer();
}

TQVO_AccountForm::~TQVO_AccountForm() { Timer->stop(); }

// Index must be 0 to 7; it is not checked.
std::string TQVO_AccountForm::StatusText(int Index) const { return kStatusTexts[Index]; }

// AutoLoginTick and RetryTick are compared with this clock, so a tick set from outside has to come
// from the same one.
uint32_t TQVO_AccountForm::Now() const {
  if (TickSource) return TickSource();
  if (Desktop != nullptr) return Desktop->Now();
  return platform::GetTickCount();
}

void TQVO_AccountForm::ShowStatus(const std::string& Text) {
  L_Title->SetCaption(Text);
  const QFontMetrics metrics(ui::ToQFont(L_Title->Font()));
  if (metrics.horizontalAdvance(QString::fromStdString(Text)) > L_Title->Width()) {
    // A text too wide for the label gets the form's own font size; the other properties of the
    // title's font stay.
    ui::FontSpec font = L_Title->Font();
    font.Size = Font().Size;
    L_Title->SetFont(font);
  } else {
    L_Title->SetFont(titleFont_);
  }
  LogAccount("title=" + Text);
}

// Also called directly where the fields are filled by code, in the constructor and after the
// advanced dialog. During a login the button is left alone, since B_LoginClick sets it again at
// the end.
void TQVO_AccountForm::CB_EditChange() {
  AutoLoginTick = 0;
  RetryTick = 0;
  ArmTimer();
  if (L_Title != nullptr && B_Login != nullptr && !titleText_.empty()) ShowStatus(titleText_);
  if (B_Login != nullptr && !loginRunning_) B_Login->SetEnabled(!CB_Username->Text().empty());
}

void TQVO_AccountForm::ArmTimer() {
  if (Timer == nullptr) return;
  std::optional<uint32_t> wait;
  const uint32_t now = Now();
  // Due once more than `Delay` ms have passed since `Since` (differences wrap as the tick count does).
  auto dueIn = [&](uint32_t Since, uint32_t Delay) {
    // With Since 1000, Delay 2000 and now 1500, 500 ms have passed and 1501 are left. The timer
    // then fires at 3001, when 2001 ms have passed and TimerTimer's "more than" test holds. Across
    // a wrap, from 0xFFFFFF00 to 0x100, the unsigned difference is still 512.
    const uint32_t passed = now - Since;
    const uint32_t left = passed > Delay ? 0 : Delay - passed + 1;
    wait = wait ? std::min(*wait, left) : left;
  };
  if (AutoLoginTick != 0) dueIn(static_cast<uint32_t>(AutoLoginTick), AutoLoginDelayMs);
  if (RetryTick != 0) dueIn(RetryTick, RetryDelayMs);
  // A running login arms the timer again as it ends.
  if (!wait || loginRunning_ || !RunsOwnTimer) {
    Timer->stop();
    return;
  }
  // An attempt already overdue still waits kTickMs. The upper bound is there because QTimer takes
  // an int.
  Timer->start(static_cast<int>(std::min<uint32_t>(std::max(*wait, kTickMs), INT32_MAX)));
}

void TQVO_AccountForm::FormShow() {
  ReportLoginFormShown();
  if (PasswordText.empty()) {
    ArmTimer();  // the opener's AutoLoginTick
    return;
  }
  // The opener's password must not cancel the automatic login it asked for.
  const int autoTick = AutoLoginTick;
  const uint32_t retry = RetryTick;
  // Setting the text can run CB_EditChange through OnChange, and that zeroes both ticks; hence the
  // copies before and the restoring after.
  E_Password->SetText(PasswordText);
  AutoLoginTick = autoTick;
  RetryTick = retry;
  ArmTimer();
}

void TQVO_AccountForm::TimerTimer() {
  if (loginRunning_) return;
  const uint32_t now = Now();
  const uint32_t armed = static_cast<uint32_t>(AutoLoginTick);
  const bool autoDue = armed != 0 && now - armed > AutoLoginDelayMs;
  const bool retryDue = RetryTick != 0 && now - RetryTick > RetryDelayMs;
  // A tick that comes too soon, for instance after a delay was raised, only arms the timer anew.
  if (!autoDue && !retryDue) {
    ArmTimer();
    return;
  }
  // Cleared whether or not a login follows, so that an automatic login is tried once and then
  // needs a RetryTick to be repeated.
  AutoLoginTick = 0;
  // An expired automatic login needs the ticked box or ForceLogin, while a pending retry is enough
  // by itself. A disabled button, as with an empty user name, blocks all three.
  if (B_Login->Enabled() && (CB_AutoLogin->Checked() || ForceLogin || RetryTick != 0)) {
    ForceLogin = false;
    RetryTick = 0;
    B_LoginClick();
  }
  ArmTimer();
}

void TQVO_AccountForm::WaitPass(const std::function<bool()>& Done, uint32_t Ms) {
  if (WaitStep) {
    WaitStep();
    return;
  }
  // Asked before the loop starts, because a state already reached might bring no further event to
  // wake it.
  if (Done()) return;
  // The message loop: the desktop form's timers and the libraries' sends are served meanwhile, and whatever they
  // change is looked at once the loop has handled it, instead of at a poll's next turn.
  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  deadline.start(static_cast<int>(std::min<uint32_t>(Ms, INT32_MAX)));
  // aboutToBlock comes when the dispatcher has handled its events and is about to sleep, which is
  // the moment a changed state can be seen. Without a dispatcher this stays empty, and then the
  // deadline ends the loop.
  QMetaObject::Connection look;
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
    look = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
      if (Done()) loop.quit();
    });
  loop.exec();
  QObject::disconnect(look);
}

void TQVO_AccountForm::Pause(uint32_t Ms) {
  // Loops because one pass may end early, as a WaitStep does; the end of the program cuts the
  // pause short.
  const uint32_t start = Now();
  while (Now() - start < Ms && !ui::Application::Ending())
    WaitPass([] { return ui::Application::Ending(); }, Ms - (Now() - start));
}

bool TQVO_AccountForm::WaitForStage(const std::function<bool()>& Busy, const std::function<void()>& Pass) {
  const uint32_t start = Now();
  for (;;) {
    const uint32_t spent = Now() - start;
    // The extra millisecond carries the wait past the limit: with 29000 of 30000 ms spent it lasts
    // 1001, so the "greater than" test below sees 30001. A wait already over the limit still gets
    // 1 ms.
    WaitPass(
        [&] {
          // Runs each time the loop is about to sleep, so Pass must be cheap and bear being
          // repeated.
          if (Pass) Pass();
          return !Busy() || ui::Application::Ending();
        },
        spent > StageTimeoutMs ? 1 : StageTimeoutMs - spent + 1);
    // Once more after the wait, for what changed in its last moments or during a WaitStep. Busy is
    // then asked before the time, so a stage that finishes right at the limit counts as finished.
    if (Pass) Pass();
    if (!Busy()) return false;
    // The program is ending: its loops no longer wait, and neither does the login.
    if (ui::Application::Ending()) return true;
    if (Now() - start > StageTimeoutMs) return true;
  }
}

void TQVO_AccountForm::B_LoginClick() {
  // The waits run the message loop, so a click or a timer tick can arrive while a login is under
  // way.
  if (loginRunning_) return;
  LogAccount("login clicked");
  loginRunning_ = true;
  // The destructor restores the dialog on each way out, an exception included. It clears
  // loginRunning_ before ArmTimer, which would otherwise keep the timer stopped and lose the
  // retry.
  struct TFinal {
    TQVO_AccountForm& form;
    ~TFinal() {
      form.B_Login->SetEnabled(!form.CB_Username->Text().empty());
      form.B_Cancel->SetEnabled(true);
      form.SetEnabled(true);
      form.loginRunning_ = false;
      LogAccount("login.out");
      form.ArmTimer();  // a retry the login armed
    }
  } final{*this};
  try {
    ui::WaitCursor hourglass;
    B_Login->SetEnabled(false);
    B_Cancel->SetEnabled(false);
    // The whole dialog is locked, since the message loop goes on and would let the user edit
    // fields the login is reading.
    SetEnabled(false);
    AutoLoginTick = 0;
    RetryTick = 0;
    ArmTimer();  // stopped while the login runs
    RunLogin();
  } catch (const std::exception& e) {
    // The attempt ends here with a log line: the title keeps its last status and no retry is
    // armed.
    Log(1, "QVO", {"AccountForm", "EXCEPTION", e.what()});
  }
}

std::string TQVO_AccountForm::ChooseServer() const {
  if (CB_Server->Visible() && !CB_Server->Text().empty()) return CB_Server->Text();
  const std::string stored = base::AppRegIniFile()->ReadString("login", "server", "");
  if (!stored.empty()) return stored;
  if (Desktop != nullptr && !Desktop->Launch().CommandLineServer.empty()) return Desktop->Launch().CommandLineServer;
  return L_DefaultServer->Caption();
}

void TQVO_AccountForm::RunLogin() {
  TQVO_MainDesktopForm* d = Desktop;
  auto processMessages = [] { QCoreApplication::processEvents(); };
  // 3.
  ShowStatus(StatusText(0) + "..");
  processMessages();
  LogAccount("logging out");
  if (d != nullptr) {
    // The previous session has to be gone before its globals are reset below. The loop after it
    // has no limit of its own: StageTimeoutMs bounds one pass, and passes repeat until the log-off
    // is done or the program ends.
    d->QVO_MenuLogOffClick();
    // The log-off's libraries go in the background: the new login starts once they have gone.
    while (d->LogOffRunning() && !ui::Application::Ending())
      WaitPass([d] { return !d->LogOffRunning() || ui::Application::Ending(); }, StageTimeoutMs);
  }
  if (ui::Application::Ending()) return;
  ShowStatus(StatusText(0) + "...");
  processMessages();
  // 4.
  LogAccount("updating \"Run\" registry key");
  // The box takes effect here and not when it is clicked. A failure is logged and the login goes
  // on.
  try {
    if (CB_AutoStart->Checked())
      WriteAutostartEntry(platform::ProgramPath());
    else
      DeleteAutostartEntry();
  } catch (const std::exception& e) {
    Log(3, "QVO", {"AccountForm", "autostart", e.what()});
  }
  // 5.
  LogAccount("resetting globals");
  // Cleared before the new login, so that no account or secret of the previous user is left for it
  // to pick up.
  gSipUsername.clear();
  gSipServer.clear();
  gImUsername.clear();
  gImServer.clear();
  if (d != nullptr) {
    d->Login().Secrets.Sip.Clear();
    d->Login().Secrets.Im.Clear();
  }
  if (d != nullptr) d->Login().ServiceValues.Clear();
  // 6, 7.
  gLoginUsername = CB_Username->Text();
  if (d != nullptr) d->Login().Secrets.Login.Set(E_Password->Text());
  gLoginServer = ChooseServer();
  // Needs the chosen server, so it follows ChooseServer; both globals are completed in place.
  CompleteAccount(gLoginUsername, gLoginServer);
  // Without a desktop form there are no stages to run, and the dialog stays open.
  if (d == nullptr) return;
  // 9.
  Log(7, "QVO", {"AccountForm", "requesting XQT login", gLoginServer});
  // Setting the state is the request. The wait below lasts while it is 1 or 2, so it must be set
  // before the wait starts.
  d->Login().ServiceLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  const bool serviceTimedOut = WaitForStage(
      [d] { return d->Login().ServiceLoginState == 1 || d->Login().ServiceLoginState == 2; }, nullptr);
  // WaitForStage also returns true when the program ends, so this is asked before the result is
  // taken for a time-out.
  if (ui::Application::Ending()) return;
  // 10.
  const uint8_t service = d->Login().ServiceLoginState;
  // A refused password arms no retry, as the same input would be refused again; the user has to
  // change it.
  if (service == TQVO_MainDesktopForm::LOGIN_BAD_PASSWORD) {
    ShowStatus(StatusText(3));
    return;
  }
  if (service == TQVO_MainDesktopForm::LOGIN_LOAD_FAILED) {
    d->Login().ServiceLoginState = TQVO_MainDesktopForm::LOGIN_FAILED;
    ShowStatus(StatusText(1));
    // This only notes the time. The timer starts when B_LoginClick's TFinal calls ArmTimer, and
    // with the default delay the next attempt comes 30001 ms after this tick.
    RetryTick = Now();
    return;
  }
  if (serviceTimedOut) {
    d->Login().ServiceLoginState = TQVO_MainDesktopForm::LOGIN_FAILED;
    ShowStatus(StatusText(2));
    RetryTick = Now();
    return;
  }
  // 3 and 4 are the states that count as success; another one is shown as a time-out and tried
  // again.
  if (service != 3 && service != 4) {
    ShowStatus(StatusText(2));
    RetryTick = Now();
    return;
  }
  LogAccount("XQT login successful");
  // 11 - 13.
  FillCallAccounts(ReadAccountOverrides(), d->Login().Secrets);
  // 14.
  LogAccount("requesting VKR login");
  d->Login().VkrLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  // Requested along with the registration but not waited for: the outcome of this login does not
  // hold up the dialog.
  d->Login().ImLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  const std::string progress = StatusText(0) + "....";
  ShowStatus(progress);
  uint32_t seenAttempts = 0;
  const bool vkrTimedOut = WaitForStage([d] { return d->Login().VkrLoginState == 1 || d->Login().VkrLoginState == 2; },
                                        [&] {
                                          // The title is rewritten only when the count has
                                          // changed, since this runs at each turn of the wait.
                                          // After 3 attempts it shows the four dots of the
                                          // progress text and three more; the added dots stop at
                                          // 200.
                                          if (d->Login().SipRegisterAttempts == seenAttempts) return;
                                          seenAttempts = d->Login().SipRegisterAttempts;
                                          ShowStatus(progress +
                                                     std::string(std::min<uint32_t>(seenAttempts, 200), '.'));
                                        });
  if (ui::Application::Ending()) return;
  // 15.
  const uint8_t vkr = d->Login().VkrLoginState;
  // Each failure of this stage also changes the desktop's registration panel, which the service
  // stage's failures leave alone.
  auto notRegistered = [d] { d->Login().RegistrationPanelText = d->CallText(4, "NOT REGISTERED"); };
  if (vkr == TQVO_MainDesktopForm::LOGIN_LOAD_FAILED) {
    d->Login().VkrLoginState = TQVO_MainDesktopForm::LOGIN_FAILED;
    notRegistered();
    ShowStatus(StatusText(4));
    RetryTick = Now();
    return;
  }
  if (vkrTimedOut) {
    d->Login().VkrLoginState = TQVO_MainDesktopForm::LOGIN_FAILED;
    notRegistered();
    ShowStatus(StatusText(5));
    RetryTick = Now();
    return;
  }
  // Unlike in the service stage, an unexpected state arms no retry here; it is shown as a bad user
  // name or password.
  if (vkr != 3 && vkr != 4) {
    notRegistered();
    ShowStatus(StatusText(6));
    return;
  }
  LogAccount("VKR login successful");
  ShowStatus(StatusText(7));
  processMessages();
  // Leaves the success text on show for a moment before the dialog closes.
  Pause(SuccessPauseMs);
  // Saved here alone, so a failed login does not replace the stored user name, password or server.
  SaveAfterSuccess();
  SetModalResult(ui::mrOk);
}

void TQVO_AccountForm::SaveAfterSuccess() {
  try {
    auto ini = base::AppRegIniFile();
    if (ini->ReadString("login", "username", kMissing) != CB_Username->Text())
      ini->WriteString("login", "username", CB_Username->Text());
    // The password is kept only for the automatic login, and then protected.
    if (CB_AutoLogin->Checked()) {
      if (ini->ReadString("login", "password", kMissing) != E_Password->Text())
        ini->WriteWrappedString("login", "password", E_Password->Text());
    } else {
      ini->WriteString("login", "password", "");
    }
    // The text of a hidden box is not written, which keeps the stored server.
    if (CB_Server->Visible() && ini->ReadString("login", "server", kMissing) != CB_Server->Text())
      ini->WriteString("login", "server", CB_Server->Text());
  } catch (const std::exception& e) {
    // A failure to save is logged and does not undo the login.
    Log(3, "QVO", {"AccountForm", "saving", e.what()});
  }
}

void TQVO_AccountForm::B_AdvancedClick() {
  TQVO_AccountAdvancedForm advanced(this);
  advanced.E_SIP_Username->SetText(CB_Username->Text());
  advanced.E_SIP_Password->SetText(E_Password->Text());
  advanced.E_WEB_Username->SetText(WebUsername);
  advanced.E_WEB_Password->SetText(WebPassword);
  // Only the user names are compared. On a first opening with a user name typed, WebUsername is
  // still empty, so the box comes up unticked.
  advanced.CB_WEB_Same->SetChecked(advanced.E_SIP_Username->Text() == advanced.E_WEB_Username->Text());
  if (advanced.ShowModal() != ui::mrOk) return;
  CB_Username->SetText(advanced.E_SIP_Username->Text());
  E_Password->SetText(advanced.E_SIP_Password->Text());
  // Called by hand because setting the user name by code does not count as typing; it also cancels
  // a pending automatic login or retry.
  CB_EditChange();
  WebUsername = advanced.E_WEB_Username->Text();
  WebPassword = advanced.E_WEB_Password->Text();
}

// Ticking the box arms nothing for this session; unticking drops a pending automatic login, and
// either way a pending retry goes.
void TQVO_AccountForm::CB_AutoLoginClick() {
  RetryTick = 0;
  if (!CB_AutoLogin->Checked()) AutoLoginTick = 0;
  ArmTimer();
  try {
    // Saved at once and not after a successful login; a failure is ignored.
    base::AppRegIniFile()->WriteBool("login", "autologin", CB_AutoLogin->Checked());
  } catch (const std::exception&) {
  }
}

// Setting the check mark clicks the box.
void TQVO_AccountForm::L_AutoLoginClick() { CB_AutoLogin->SetChecked(!CB_AutoLogin->Checked()); }

// The start-up entry itself is written or deleted by the next login.
void TQVO_AccountForm::L_AutoStartClick() { CB_AutoStart->SetChecked(!CB_AutoStart->Checked()); }

void TQVO_AccountForm::FormKeyDown(int& Key, ui::TShiftState Shift) {
  const bool ctrl = (Shift & ui::ssCtrl) != 0, shift = (Shift & ui::ssShift) != 0;
  if (Key == kKeyN && ctrl && shift) {
    // Zeroing the key marks it as handled, so the field with the focus does not get it too.
    Key = 0;
    if (OpenNetworkTest)
      OpenNetworkTest();
    else
      ShowNetTest(this, AccountNetTestDefaults(Desktop, base::Trim(CB_Server->Text())));
  }
}

}  // namespace app
