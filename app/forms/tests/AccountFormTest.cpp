// The login dialog on a desktop form of its own (the login tests' form: fake clock, misc timer run by the test),
// built from the default skin, its settings in a test home. The dialog's waits run the form's ticks, so a whole
// login (and a 30 s time-out) takes no time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QTimer>
#include <QLineEdit>

#include "app/forms/AccountAdvancedForm.h"
#include "app/forms/AccountForm.h"
#include "app/forms/AccountSetup.h"
#include "app/forms/tests/CallEventRecords.h"
#include "app/forms/tests/LoginTestForm.h"
#include "app/globals/Globals.h"
#include "app/startup/Startup.h"
#include "base/settings/RegSettings.h"
#include "platform/Clock.h"
#include "testsupport/fakecallcontrol/FakeVkrControl.h"
#include "ui/forms/SkinEngine.h"
#include "ui/skin/SkinFileManager.h"

namespace app::logintest {
namespace {

using namespace std::chrono_literals;

class AccountFormTest : public LoginFormTest {
 protected:
  void SetUp() override {
    LoginFormTest::SetUp();
    const std::string package = env.makeDir("prog/skins") + "/default.skn";
    std::filesystem::copy_file(QUILLET_DEFAULT_SKIN, package);
    ui::SetSkinEnginePackagePath(package);
    InitSkinEngineUnit();
  }
  void TearDown() override {
    dialog.reset();
    ui::FreeSkinFileManager();
    LoginFormTest::TearDown();
  }

  // The dialog on the test's form and clock; every pass of a wait is one tick of the form, then `script`.
  TQVO_AccountForm& Open() {
    dialog = std::make_unique<TQVO_AccountForm>(nullptr, form.get());  // the dialog's clock at its creation
    dialog->RunsOwnTimer = false;  // the test runs the dialog's ticks
    dialog->Timer->stop();
    dialog->Desktop = form.get();
    dialog->TickSource = [this] { return now; };
    dialog->WaitStep = [this] {
      if (script) script();
      Tick();
      // The messages a log-off's library releases run on (they go over the window's loop).
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    return *dialog;
  }
  static void Store(const std::string& name, const std::string& value) {
    base::AppRegIniFile()->WriteString("login", name, value);
  }
  static std::string Stored(const std::string& name) {
    return base::AppRegIniFile()->ReadString("login", name, "<missing>");
  }
  // The value as the store holds it, protection and all.
  static std::string StoredRaw(const std::string& name) {
    platform::RegIniFile& raw = *base::AppRegIniFile();
    return raw.ReadString("login", name, "<missing>");
  }
  // The text as the user types it.
  static void Type(ui::TComboBox& box, const std::string& text) {
    box.SetText(text);
    Q_EMIT box.ComboWidget()->lineEdit()->textEdited(QString::fromStdString(text));
  }
  int LoginsClicked() {
    int n = 0;
    for (const auto& line : Lines())
      if (line.find("AccountForm\tlogin clicked") != std::string::npos) ++n;
    return n;
  }
  void DialogTick(uint32_t at) {
    now = at;
    dialog->TimerTimer();
  }

  std::unique_ptr<TQVO_AccountForm> dialog;
  std::function<void()> script;
};

TEST_F(AccountFormTest, CreationFillsFromTheSettingsAndCreatesTheMissingValues) {
  Store("username", "ann");
  Store("server", "svc.example");
  base::AppRegIniFile()->WriteWrappedString("login", "password", "pw-1");
  Open();
  EXPECT_EQ(dialog->CB_Username->Text(), "ann");
  EXPECT_EQ(dialog->CB_Server->Text(), "svc.example");
  EXPECT_EQ(dialog->E_Password->Text(), "");  // without automatic login the password stays out
  EXPECT_FALSE(dialog->CB_AutoLogin->Checked());
  EXPECT_EQ(dialog->AutoLoginTick, 0);
  EXPECT_TRUE(dialog->B_Login->Enabled());
  for (const char* name : {"imUsername", "imPassword", "imServer", "sipUsername", "sipPassword", "sipServer"})
    EXPECT_EQ(Stored(name), "") << name;
  EXPECT_EQ(Stored("autologin"), "0");
  EXPECT_EQ(dialog->L_DefaultServer->Caption(), "127.0.0.1");
  EXPECT_FALSE(dialog->L_DefaultServer->Visible());

  // An empty user name leaves nothing to log in with.
  Type(*dialog->CB_Username, "");
  EXPECT_FALSE(dialog->B_Login->Enabled());
}

TEST_F(AccountFormTest, AutomaticLoginAfter2000MsAndNotAfterAnEdit) {
  Store("username", "ann");
  Store("autologin", "1");
  base::AppRegIniFile()->WriteWrappedString("login", "password", "pw-1");
  const uint32_t opened = now;
  Open();
  EXPECT_EQ(dialog->E_Password->Text(), "pw-1");
  EXPECT_EQ(static_cast<uint32_t>(dialog->AutoLoginTick), opened);
  DialogTick(opened + 2000);
  EXPECT_EQ(LoginsClicked(), 0);
  DialogTick(opened + 2001);
  EXPECT_EQ(LoginsClicked(), 1);

  // Typing cancels the pending login; the opener's password does not.
  now = opened;
  Open();
  dialog->E_Password->SetText("pw-2");
  DialogTick(opened + 5000);
  EXPECT_EQ(LoginsClicked(), 1);

  // A relogin forces the login on the first tick even without automatic login, with the opener's password.
  Store("autologin", "0");
  Open();
  dialog->AutoLoginTick = 1;
  dialog->ForceLogin = true;
  dialog->PasswordText = "pw-3";
  dialog->FormShow();
  EXPECT_EQ(dialog->E_Password->Text(), "pw-3");
  DialogTick(now + 100);
  EXPECT_EQ(LoginsClicked(), 2);
  EXPECT_FALSE(dialog->ForceLogin);
  EXPECT_EQ(form->Login().Secrets.Login.Value(), "pw-3");
}

TEST_F(AccountFormTest, TickDifferencesWrapAround) {
  now = 0xFFFFFF00u;
  Store("username", "ann");
  Store("autologin", "1");
  Open();
  DialogTick(0xFFFFFF00u + 1000);
  EXPECT_EQ(LoginsClicked(), 0);
  DialogTick(0x00000800u);  // 2304 ms later, past the wrap
  EXPECT_EQ(LoginsClicked(), 1);
}

// The dialog's timer runs only while a login is armed, and then once, for the time left until it falls due.
TEST_F(AccountFormTest, TheTimerIsArmedOnlyForTheNextDueLogin) {
  Store("username", "ann");
  Open();
  dialog->RunsOwnTimer = true;
  auto armed = [this]() -> int {
    dialog->ArmTimer();
    return dialog->Timer->isActive() ? dialog->Timer->interval() : -1;
  };
  EXPECT_EQ(armed(), -1);  // nothing armed: the open dialog sleeps

  const uint32_t opened = now;
  dialog->AutoLoginTick = static_cast<int>(opened);
  EXPECT_EQ(armed(), 2001);
  now = opened + 1500;
  EXPECT_EQ(armed(), 501);
  // A tick that comes before the due time (a late clock, a coarse timer) only arms it again for the rest.
  DialogTick(opened + 1900);
  EXPECT_EQ(LoginsClicked(), 0);
  ASSERT_TRUE(dialog->Timer->isActive());
  EXPECT_EQ(dialog->Timer->interval(), 101);
  // An edit cancels the pending login and stops the timer.
  Type(*dialog->CB_Username, "ann");
  EXPECT_FALSE(dialog->Timer->isActive());
  // The relogin's tick of 1 is due at once: on the first tick, as before.
  dialog->AutoLoginTick = 1;
  EXPECT_EQ(armed(), static_cast<int>(TQVO_AccountForm::kTickMs));
  dialog->AutoLoginTick = 0;

  // A retryable failure arms the retry 30 s on; the attempt it runs stops the timer until it has ended.
  script = [this] { form->Login().ServiceLoginState = 6; };
  dialog->B_LoginClick();
  ASSERT_NE(dialog->RetryTick, 0u);
  ASSERT_TRUE(dialog->Timer->isActive());
  EXPECT_EQ(dialog->Timer->interval(), static_cast<int>(30001 - (now - dialog->RetryTick)));
  script = [this] {
    EXPECT_FALSE(dialog->Timer->isActive());
    form->Login().ServiceLoginState = 7;
  };
  DialogTick(dialog->RetryTick + 30001);
  EXPECT_EQ(dialog->L_Title->Caption(), "Bad username or password");
  EXPECT_FALSE(dialog->Timer->isActive());  // a refused password is not retried
}

// On the real clock and the real message loop: the armed login comes from the dialog's own timer, and a stage's
// wait ends when its state comes, not at its 60 s limit.
TEST_F(AccountFormTest, TheOwnTimerStartsTheLoginAndAStageWaitEndsWithItsState) {
  Store("username", "ann");
  Store("autologin", "1");
  base::AppRegIniFile()->WriteWrappedString("login", "password", "pw-1");
  dialog = std::make_unique<TQVO_AccountForm>(nullptr, form.get());
  dialog->TickSource = [] { return platform::GetTickCount(); };
  dialog->AutoLoginDelayMs = 20;
  dialog->StageTimeoutMs = 60000;
  dialog->AutoLoginTick = static_cast<int>(platform::GetTickCount());
  dialog->ArmTimer();
  // The service stage's answer comes through the message loop a moment after it was asked for.
  bool asked = false;
  QMetaObject::Connection answer = QObject::connect(QAbstractEventDispatcher::instance(),
                                                    &QAbstractEventDispatcher::aboutToBlock, dialog.get(), [&] {
    if (asked || form->Login().ServiceLoginState != TQVO_MainDesktopForm::LOGIN_REQUESTED) return;
    asked = true;
    QTimer::singleShot(20, dialog.get(), [this] { form->Login().ServiceLoginState = 7; });
  });
  // The message loop until the attempt has ended (looked at whenever the loop is about to wait), 30 s at most.
  QEventLoop loop;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  auto ended = [this] { return LoginsClicked() == 1 && Logged("AccountForm\tlogin.out"); };
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
    if (ended()) loop.quit();
  });
  limit.start(30s);
  loop.exec();
  ASSERT_TRUE(ended());
  QObject::disconnect(answer);
  EXPECT_TRUE(asked);
  EXPECT_EQ(dialog->L_Title->Caption(), "Bad username or password");
  EXPECT_FALSE(dialog->Timer->isActive());
}

TEST_F(AccountFormTest, ServerChoiceAndAccountCompletion) {
  struct Case {
    bool boxVisible;
    std::string box, stored, commandLine, user;
    std::string server, loginUser;
  };
  const Case cases[] = {
      {true, "box.example", "set.example", "cl.example", "ann", "box.example", "ann@box.example"},
      {false, "box.example", "set.example", "cl.example", "ann", "set.example", "ann@set.example"},
      {false, "box.example", "", "cl.example", "ann", "cl.example", "ann@cl.example"},
      {false, "box.example", "", "", "ann", "127.0.0.1", "ann@127.0.0.1"},
      {true, "", "", "", "ann@own.example", "127.0.0.1", "ann@own.example"},
  };
  for (const Case& c : cases) {
    Store("server", c.stored);
    Open();
    dialog->CB_Server->SetVisible(c.boxVisible);
    dialog->CB_Server->SetText(c.box);
    form->Launch().CommandLineServer = c.commandLine;
    dialog->CB_Username->SetText(c.user);
    EXPECT_EQ(dialog->ChooseServer(), c.server) << c.box << "|" << c.stored << "|" << c.commandLine;
    script = [this] { form->Login().ServiceLoginState = 7; };  // stop after the service stage
    dialog->B_LoginClick();
    EXPECT_EQ(gLoginServer, c.server);
    EXPECT_EQ(gLoginUsername, c.loginUser);
  }

  // A user name with "@" and no server takes the server from the name.
  std::string user = "bob@home.example", server;
  CompleteAccount(user, server);
  EXPECT_EQ(user, "bob@home.example");
  EXPECT_EQ(server, "home.example");
}

TEST_F(AccountFormTest, CallAccountsFromTheServiceAnswerAndTheOverrides) {
  struct Case {
    const char* name;
    std::string sipUser, sipServer, imUser;  // what the service's answer left
    TAccountOverrides overrides;
    std::string wantSipUser, wantSipPassword, wantSipServer, wantImUser, wantImPassword, wantImServer;
  };
  const Case cases[] = {
      {"nothing from the service", "", "", "", {}, "ann@svc.example", "pw", "svc.example", "ann@svc.example", "pw",
       "svc.example"},
      {"service's SIP account without a domain", "1001", "", "", {}, "1001@svc.example", "", "svc.example",
       "1001@svc.example", "", "svc.example"},
      {"SIP override with an empty password", "1001", "sip.example", "", {"", "", "", "2002", "", "reg.example"},
       "2002@reg.example", "", "reg.example", "1001@svc.example", "", "svc.example"},
      {"instant-messaging override", "", "", "", {"chat@im.example", "im-pw", "im.example", "", "", ""},
       "ann@svc.example", "pw", "svc.example", "chat@im.example", "im-pw", "im.example"},
  };
  for (const Case& c : cases) {
    TAccountSecrets secrets;
    gLoginUsername = "ann@svc.example";
    secrets.Login.Set("pw");
    gLoginServer = "svc.example";
    gSipUsername = c.sipUser;
    secrets.Sip.Set("");
    gSipServer = c.sipServer;
    gImUsername = c.imUser;
    secrets.Im.Set("");
    gImServer = "";
    FillCallAccounts(c.overrides, secrets);
    EXPECT_EQ(gSipUsername, c.wantSipUser) << c.name;
    EXPECT_EQ(secrets.Sip.Value(), c.wantSipPassword) << c.name;
    EXPECT_EQ(gSipServer, c.wantSipServer) << c.name;
    EXPECT_EQ(gImUsername, c.wantImUser) << c.name;
    EXPECT_EQ(secrets.Im.Value(), c.wantImPassword) << c.name;
    EXPECT_EQ(gImServer, c.wantImServer) << c.name;
  }

  // The dialog reads the overrides from the settings, protected or not.
  Store("sipUsername", "3003");
  base::AppRegIniFile()->WriteWrappedString("login", "sipPassword", "ovr-pw");
  const TAccountOverrides read = ReadAccountOverrides();
  EXPECT_EQ(read.SipUsername, "3003");
  EXPECT_EQ(read.SipPassword, "ovr-pw");
}

TEST_F(AccountFormTest, OutcomesOfBothStages) {
  // -1: the stage never ends (time-out).
  struct Case {
    int service, vkr;
    std::string title;
    bool retry;
    int serviceAfter, vkrAfter;
  };
  const Case cases[] = {
      {7, 0, "Bad username or password", false, 7, 0},
      {6, 0, "Login server busy", true, 5, 0},
      {-1, 0, "Timeout, try again later", true, 5, 0},
      {5, 0, "Timeout, try again later", true, 5, 0},
      {3, 6, "Telephony server busy", true, 3, 5},
      {4, -1, "Timeout, try again later", true, 4, 5},
      {3, 5, "Bad username or password", false, 3, 5},
  };
  Store("username", "ann");
  for (const Case& c : cases) {
    Open();
    script = [&] {
      // A stage that never ends stays "working".
      if (form->Login().ServiceLoginState == 1)
        form->Login().ServiceLoginState = static_cast<uint8_t>(c.service >= 0 ? c.service : 2);
      if (form->Login().VkrLoginState == 1) form->Login().VkrLoginState = static_cast<uint8_t>(c.vkr >= 0 ? c.vkr : 2);
    };
    form->Login().RegistrationPanelText.clear();
    const uint32_t started = now;
    dialog->B_LoginClick();
    const std::string where = std::to_string(c.service) + "/" + std::to_string(c.vkr);
    EXPECT_EQ(dialog->L_Title->Caption(), c.title) << where;
    EXPECT_EQ(dialog->RetryTick != 0, c.retry) << where;
    EXPECT_EQ(form->Login().ServiceLoginState, c.serviceAfter) << where;
    if (c.vkr != 0) EXPECT_EQ(form->Login().VkrLoginState, c.vkrAfter) << where;
    if (c.vkr != 0) EXPECT_EQ(form->Login().RegistrationPanelText, "NOT REGISTERED") << where;
    if (c.service < 0 || c.vkr < 0) EXPECT_GT(now - started, 30000u) << where;
    EXPECT_EQ(dialog->ModalResult(), ui::mrNone) << where;
    EXPECT_TRUE(dialog->B_Login->Enabled() && dialog->B_Cancel->Enabled() && dialog->Enabled()) << where;
    EXPECT_TRUE(Logged("AccountForm\tlogin.out"));

    // The retry comes 30 s later unless a field is edited.
    if (c.retry) {
      script = [this] { form->Login().ServiceLoginState = 7; };
      const int before = LoginsClicked();
      const uint32_t failed = dialog->RetryTick;
      DialogTick(failed + 30000);
      EXPECT_EQ(LoginsClicked(), before) << where;
      DialogTick(failed + 30001);
      EXPECT_EQ(LoginsClicked(), before + 1) << where;
    }
  }
  // An edit cancels a pending retry.
  Open();
  script = [this] { form->Login().ServiceLoginState = 6; };
  dialog->B_LoginClick();
  ASSERT_NE(dialog->RetryTick, 0u);
  Type(*dialog->CB_Username, "ann2");
  EXPECT_EQ(dialog->RetryTick, 0u);
  EXPECT_EQ(dialog->L_Title->Caption(), "Log in to your Quillet account");
}

TEST_F(AccountFormTest, SuccessWithTheFakeLibrariesSavesAndClosesWithOk) {
  testsupport::FakeVkrControl control(Plant("FakeVkr", "VKR_SIP30_OSIP.so"));
  control.reset();
  bool posted = false;
  script = [&] {
    if (posted || form->Login().VkrLoginState != 2 || form->Login().SipRegistrationId < 0) return;
    posted = true;
    ASSERT_EQ(control.post(callevents_test::EventRecord(VKE_ACCOUNT_REGISTERED)
                               .Info("$REGISTER:" + std::to_string(form->Login().SipRegistrationId) + ",200,115,INVITE")
                               .get()),
              0);
    ASSERT_TRUE(platform::PumpUntil([&] { return control.pending() == 0; }, 10s));
  };
  Store("password", "old");
  Open();
  dialog->CB_Username->SetText("ann");
  dialog->E_Password->SetText("secret-1");
  dialog->CB_Server->SetText("svc.example");
  dialog->B_LoginClick();
  EXPECT_TRUE(posted);
  EXPECT_EQ(dialog->L_Title->Caption(), "Login Successful");
  EXPECT_EQ(dialog->ModalResult(), ui::mrOk);
  EXPECT_EQ(Stored("username"), "ann");
  EXPECT_EQ(Stored("server"), "svc.example");
  EXPECT_EQ(Stored("password"), "");  // kept only for the automatic login
  EXPECT_EQ(gSipUsername, "ann@svc.example");

  // With automatic login the password is kept, protected.
  posted = false;
  control.reset();
  dialog->CB_AutoLogin->SetChecked(true);
  dialog->SetModalResult(ui::mrNone);
  dialog->B_LoginClick();
  EXPECT_EQ(dialog->ModalResult(), ui::mrOk);
  EXPECT_EQ(Stored("password"), "secret-1");
  EXPECT_TRUE(base::IsWrappedValue(StoredRaw("password"))) << StoredRaw("password");
  EXPECT_EQ(Stored("autologin"), "1");
  for (const auto& line : Lines()) EXPECT_EQ(line.find("secret-1"), std::string::npos) << line;
}

TEST_F(AccountFormTest, OnlyALoginAttemptChangesTheAutostartEntry) {
  const std::string entry = AutostartFilePath();
  EXPECT_EQ(entry, env.root() + "/home/.config/autostart/Quillet.desktop");
  Store("username", "ann");
  Open();
  EXPECT_FALSE(dialog->CB_AutoStart->Checked());
  dialog->L_AutoStartClick();
  EXPECT_TRUE(dialog->CB_AutoStart->Checked());
  EXPECT_FALSE(std::filesystem::exists(entry));
  script = [this] { form->Login().ServiceLoginState = 7; };
  dialog->B_LoginClick();
  ASSERT_TRUE(std::filesystem::exists(entry));
  std::ifstream in(entry);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Exec=" + DesktopEntryArgument(platform::ProgramPath()) + " /minimized\n"),
            std::string::npos)
      << text.str();
  // A new dialog sees the entry; unticked, the next attempt removes it.
  Open();
  EXPECT_TRUE(dialog->CB_AutoStart->Checked());
  dialog->CB_AutoStart->SetChecked(false);
  EXPECT_TRUE(std::filesystem::exists(entry));
  dialog->B_LoginClick();
  EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST(AutostartEntry, ExecArgumentsAreQuotedAsDesktopEntriesQuoteThem) {
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/quillet/Quillet", "\"/opt/quillet/Quillet\""},
      {"/home/a b/Quillet", "\"/home/a b/Quillet\""},
      {"/x/\"q\"", "\"/x/\\\\\"q\\\\\"\""},
      {"/x/$HOME`id`", "\"/x/\\\\$HOME\\\\`id\\\\`\""},
      {"/x/100%", "\"/x/100%%\""},
      {"/x\\y", "\"/x\\\\\\\\y\""},
  };
  for (const auto& [path, quoted] : cases) EXPECT_EQ(DesktopEntryArgument(path), quoted) << path;
}

TEST_F(AccountFormTest, AdvancedDialogMirrorsTheSipAccountWhileSameIsTicked) {
  TQVO_AccountAdvancedForm advanced(nullptr);
  EXPECT_TRUE(advanced.CB_WEB_Same->Checked());
  advanced.E_SIP_Username->SetText("ann");
  advanced.E_SIP_Password->SetText("pw");
  advanced.FormShow();
  EXPECT_EQ(advanced.Caption(), advanced.Ltitle->Caption());
  EXPECT_TRUE(advanced.E_WEB_Username->ReadOnly());
  EXPECT_EQ(advanced.E_WEB_Username->Text(), "ann");
  advanced.E_SIP_Username->SetText("ann2");
  EXPECT_EQ(advanced.E_WEB_Username->Text(), "ann2");
  EXPECT_EQ(advanced.E_WEB_Password->Text(), "pw");
  advanced.CB_WEB_Same->SetChecked(false);
  EXPECT_FALSE(advanced.E_WEB_Username->ReadOnly());
  advanced.E_SIP_Username->SetText("ann3");
  EXPECT_EQ(advanced.E_WEB_Username->Text(), "ann2");
}

TEST_F(AccountFormTest, AdvancedDialogTakesTheAccountAndGivesItBackOnlyOnOk) {
  Open();
  dialog->CB_Username->SetText("ann");
  dialog->E_Password->SetText("pw");
  dialog->WebUsername = "web-ann";
  struct Case {
    ui::TModalResult result;
    std::string user, webUser;
  };
  const Case cases[] = {{ui::mrCancel, "ann", "web-ann"}, {ui::mrOk, "ann2", "ann2"}};
  for (const Case& c : cases) {
    bool seen = false;
    QTimer::singleShot(0, [&] {
      auto* advanced = dynamic_cast<TQVO_AccountAdvancedForm*>(QApplication::activeModalWidget());
      ASSERT_NE(advanced, nullptr);
      seen = true;
      EXPECT_EQ(advanced->E_SIP_Username->Text(), "ann");
      EXPECT_EQ(advanced->E_SIP_Password->Text(), "pw");
      EXPECT_FALSE(advanced->CB_WEB_Same->Checked());  // the web account differs
      advanced->CB_WEB_Same->SetChecked(true);
      advanced->E_SIP_Username->SetText("ann2");
      advanced->SetModalResult(c.result);
    });
    dialog->B_AdvancedClick();
    EXPECT_TRUE(seen);
    EXPECT_EQ(dialog->CB_Username->Text(), c.user);
    EXPECT_EQ(dialog->WebUsername, c.webUser);
  }
}

TEST_F(AccountFormTest, KeysOpenTheNetworkTest) {
  Open();
  int opened = 0;
  dialog->OpenNetworkTest = [&] { ++opened; };
  struct Case {
    int key;
    ui::TShiftState shift;
    int opens;
  };
  const Case cases[] = {{'N', ui::ssCtrl | ui::ssShift, 1}, {'N', ui::ssCtrl, 0}, {'M', ui::ssCtrl | ui::ssShift, 0}};
  for (const Case& c : cases) {
    opened = 0;
    int key = c.key;
    dialog->FormKeyDown(key, c.shift);
    EXPECT_EQ(opened, c.opens) << c.key << "/" << c.shift;
  }
}

// The network test reaches the first file server the service named to the desktop form it is given, and none
// without a form.
TEST_F(AccountFormTest, NetworkTestFileServerIsTheGivenDesktopFormsFirst) {
  form->Login().ServiceValues.SetValue("ftProxy", "files.example:21;spare.example");
  EXPECT_EQ(AccountNetTestDefaults(form.get()).TcpTests.rfind("files.example:21 ZRX, ", 0), 0u)
      << AccountNetTestDefaults(form.get()).TcpTests;
  EXPECT_EQ(AccountNetTestDefaults(nullptr).TcpTests.find("files.example"), std::string::npos);
}

// Before any log-in the network test asks the server typed in the login dialog, and its SIP test the registrar:
// the logged-in account's SIP server, else the advanced settings' one, else the server.
TEST_F(AccountFormTest, NetworkTestAsksTheTypedServerAndTheAccountsRegistrar) {
  gLoginServer.clear();
  gSipServer.clear();
  TNetTestSettings fresh = AccountNetTestDefaults(nullptr, "typed.example:5070");
  EXPECT_EQ(fresh.TestUrl, "https://typed.example/");
  EXPECT_EQ(fresh.SipServer, "typed.example:5070");
  base::AppRegIniFile()->WriteString("login", "sipServer", "registrar.example:5080");
  EXPECT_EQ(AccountNetTestDefaults(nullptr, "typed.example").SipServer, "registrar.example:5080");
  gSipServer = "logged-in.example";
  EXPECT_EQ(AccountNetTestDefaults(nullptr, "typed.example").SipServer, "logged-in.example");
  gSipServer.clear();
  base::AppRegIniFile()->WriteString("login", "sipServer", "");
}

}  // namespace
}  // namespace app::logintest
