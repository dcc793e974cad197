// The desktop form's creation, its start-up run and its tear-down.
#include <QPointer>
#include <atomic>
#include <thread>
#include <QTimer>
#include <filesystem>

#include "DesktopFormFixture.h"
#include "base/settings/RegSettings.h"
#include "platform/registry/RegIniFile.h"
#include "ui/core/Application.h"

namespace {

using desktoptest::DesktopFormTest;
using desktoptest::Logged;
namespace fs = std::filesystem;

bool HasCall(const std::vector<std::string>& calls, const std::string& name) {
  for (const auto& call : calls)
    if (call == name || call.rfind(name + "\t", 0) == 0) return true;
  return false;
}

TEST(DesktopSwitchesTest, CommandLineTable) {
  struct Case {
    std::vector<std::string> args;
    std::string server, suffix;
    bool subscribe;
  };
  const Case cases[] = {
      {{"-server=host"}, "host", "", true},
      {{"/server:sip.example.org "}, "sip.example.org", "", true},
      {{"/urlsuffix:a=b&c"}, "", "a=b&c", true},
      {{"-URLSUFFIX=x", "-urlsuffix=later"}, "", "later", true},  // a later parameter wins
      {{"-server=first", "/server=second"}, "second", "", true},
      {{"/NOSUBSCRIBE"}, "", "", false},
      {{"x/NoSubscribe"}, "", "", false},
      {{"nosubscribe", "server", "-server"}, "", "", true},  // a switch with nothing after it gives nothing
      {{"ab-server=host"}, "r=host", "", true},  // counted from the parameter's start, wherever the switch stands
      {{}, "", "", true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> commandLine{"/opt/q/-server=program/Quillet"};  // the program path does not count
    commandLine.insert(commandLine.end(), c.args.begin(), c.args.end());
    const app::TDesktopSwitches s = app::ReadDesktopSwitches(commandLine);
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(s.CommandLineServer, c.server);
    EXPECT_EQ(s.LinkSuffix, c.suffix);
    EXPECT_EQ(s.SubscribeEnabled, c.subscribe);
  }
}

TEST_F(DesktopFormTest, CreationSetsTheFieldsSettingsAndSwitches) {
  app::TQVO_MainDesktopForm::CommandLine = {"/opt/q/Quillet", "-server=pbx.example.org", "/urlsuffix:a=b&c",
                                            "/NoSubscribe"};
  // A machine-wide setting stored before the start is what the form goes by.
  platform::RegIniFile(platform::RegRoot::LocalMachine, base::RegistryBasePath())
      .WriteBool("Options", "VKR_IM library enabled", false);
  std::vector<std::string> dispatched;
  app::MainWindow->SkinEngine()->OnCommand = [&](ui::TQelSkinEngine&, const std::string& control,
                                                  const std::string& command, std::string&, bool& handled) {
    dispatched.push_back(control + ":" + command);
    handled = true;
  };
  app::TQVO_MainDesktopForm created(nullptr);
  app::TQVO_MainDesktopForm::CommandLine.clear();
  app::MainWindow->SkinEngine()->OnCommand = nullptr;
  // The main window's contact list is asked to refresh itself.
  EXPECT_EQ(dispatched, std::vector<std::string>{"LISTBOXCONTACTS:CHANGE"});
  EXPECT_TRUE(created.Launch().QVO_StartupTimer->isActive());  // the last creation step
  created.Launch().QVO_StartupTimer->stop();
  created.Login().LogOffWaitMs = 0;
  EXPECT_EQ(created.Launch().CommandLineServer, "pbx.example.org");
  EXPECT_EQ(created.Launch().LinkSuffix, "a=b&c");
  EXPECT_FALSE(created.Contacts().SubscribeEnabled);
  EXPECT_EQ(created.ControllerId, 1);
  EXPECT_GE(created.Login().RestartTimeOfDay, 4.0 / 24);
  EXPECT_LT(created.Login().RestartTimeOfDay, 6.0 / 24);
  EXPECT_EQ(created.Contacts().GroupFilter, "*");
  ASSERT_NE(created.Contacts().OwnContact, nullptr);
  EXPECT_TRUE(created.Contacts().OwnContact->IsMyProfile);
  EXPECT_EQ(created.Duties().HighLoadWarning.Priority, 500);
  EXPECT_EQ(created.Duties().ImOverdueWarning.DurationMs, 1000u);
  EXPECT_EQ(created.Strings.Strings(64), "Sorry, but contact list can only hold %d contacts.");
  EXPECT_EQ(created.Launch().QVO_StartupTimer->interval(), 100);
  // Settings with their defaults, written to the stores.
  EXPECT_TRUE(created.Presence().CallWaitingEnabled->Value());
  EXPECT_FALSE(created.Presence().DndEnabled->Value());
  EXPECT_TRUE(created.Calls().TonesEnabled->Value());
  EXPECT_EQ(created.Login().ImRestartInterval->Value(), 900);
  EXPECT_FALSE(created.Login().ImEnabled->Value());
  // The default ring tone is text 48 without its comment, and the program ships that file.
  EXPECT_EQ(created.Calls().DefaultRingtone->Value(), "ring_classic_01.wav");
  EXPECT_TRUE(fs::is_regular_file(platform::ProgramFolder() + "/RingTones/" + created.Calls().DefaultRingtone->Value()));
  EXPECT_TRUE(fs::is_regular_file(created.Calls().DefaultAnsweringMessage)) << created.Calls().DefaultAnsweringMessage;
  for (const char* sound : {"busy.wav", "OnHold.wav", "NotificationSounds/Quillet_chat_E.wav"})
    EXPECT_TRUE(fs::is_regular_file(platform::ProgramFolder() + "/" + sound)) << sound;
  // The call list's page and the controls the rest of the program reads.
  EXPECT_EQ(created.QVO_PageControl->PageCount(), 2);
  EXPECT_EQ(created.QVO_TabSheetCallList->Caption(), "Call List");
  EXPECT_EQ(app::TextWithoutComment("Calling...         -- inbound"), "Calling...");
}

TEST_F(DesktopFormTest, ControllerNumberIsReadFromTheLibrarysSectionAndWrittenBack) {
  app::TFolderLibraryLoader loader(folder);
  app::TVKR_Library stored(folder + "/VKR_Stored.so", loader), fresh("VKR_Fresh.so", loader);
  base::AppRegIniFile()->WriteInteger("VKR_Stored.so", "ControllerID", 5);
  EXPECT_EQ(form->RetrieveLibraryProfile(&stored), 5);
  form->ControllerId = 3;
  EXPECT_EQ(form->RetrieveLibraryProfile(&fresh), 3);
  EXPECT_EQ(base::AppRegIniFile()->ReadInteger("VKR_Fresh.so", "ControllerID", -1), 3);
  EXPECT_EQ(form->RetrieveLibraryProfile(nullptr), 3);
}

// A call-control binding over no file that records how it is given back.
class TRecordedVkr : public app::TVKR_Library {
 public:
  TRecordedVkr(std::vector<std::string>& log, bool fails)
      : app::TVKR_Library("VKR_None.so", Loader()), log_(log), fails_(fails) {}
  ~TRecordedVkr() override { log_.push_back("freed"); }
  int32_t DeAllocateChannel(Channel_t channel) override {
    log_.push_back("deallocate " + std::to_string(static_cast<int64_t>(channel)));
    if (fails_) throw base::Exception("channel call failed");
    return 0;
  }
  static app::TFolderLibraryLoader& Loader() {
    static app::TFolderLibraryLoader loader("/nonexistent");
    return loader;
  }

 private:
  std::vector<std::string>& log_;
  bool fails_;
};

TEST(ReleaseCallControlLibraryTest, SharedLibraryIsOnlyClearedAnOwnOneIsGivenBackAndFreed) {
  std::vector<std::string> log;
  auto* main = new TRecordedVkr(log, false);
  app::TVKR_Library* im = main;
  int32_t imChannel = 7;
  app::ReleaseCallControlLibrary(im, imChannel, main);
  EXPECT_EQ(im, nullptr);
  EXPECT_EQ(imChannel, 0);
  EXPECT_TRUE(log.empty());

  app::TVKR_Library* vkr = main;
  int32_t channel = 3;
  app::ReleaseCallControlLibrary(vkr, channel, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"deallocate 3", "freed"}));
  EXPECT_EQ(vkr, nullptr);
  EXPECT_EQ(channel, 0);

  // A failing channel call still frees the library.
  log.clear();
  app::TVKR_Library* failing = new TRecordedVkr(log, true);
  channel = 4;
  EXPECT_THROW(app::ReleaseCallControlLibrary(failing, channel, nullptr), base::Exception);
  EXPECT_EQ(log, (std::vector<std::string>{"deallocate 4", "freed"}));
  EXPECT_EQ(failing, nullptr);
  app::ReleaseCallControlLibrary(failing, channel, nullptr);  // nothing left: nothing happens
}

// A login dialog that, while it is open, runs the start-up handler once more itself (a tick inside the first), and then
// ends with `result`.
class TScriptedLoginDialog : public ui::Form {
 public:
  TScriptedLoginDialog(ui::Component* owner, app::TQVO_MainDesktopForm& desktop, ui::TModalResult result)
      : ui::Form(owner) {
    OnShow = [this, &desktop, result](ui::Component&) {
      QTimer::singleShot(350, this, [this, &desktop, result] {
        shownWhileOpen = Logged("TIMER_INIT\t").size();
        desktop.QVO_StartupTimerHandler();
        SetModalResult(result);
      });
    };
  }
  static inline size_t shownWhileOpen = 0;
};

TEST_F(DesktopFormTest, StartupLoadsTerminalsByNameAsksForTheLoginOnceAndEndsTheProgramWhenCancelled) {
  // Planted against their order: two that work, one at version 0, one that refuses its terminal.
  const std::string d = Plant("FakeKztRefuses", "KZT_D.so"), b = Plant("FakeKzt", "KZT_B.so");
  const std::string c = Plant("FakeKztV0", "KZT_C.so"), a = Plant("FakeKzt", "KZT_A.so");
  Plant("FakeKzt", "XKZT_E.so");  // not of the family
  // Held open here as well, so that what the freed ones were asked stays readable.
  auto refused = Control(d), version0 = Control(c), keptControl = Control(a);
  form->Launch().PluginFolder = folder;
  int dialogs = 0;
  form->Launch().CreateLoginDialog = [&](ui::Component* owner) -> std::unique_ptr<ui::Form> {
    ++dialogs;
    return std::make_unique<TScriptedLoginDialog>(owner, *form, ui::mrCancel);
  };
  int terminateAsked = 0;
  const int check = ui::Application::AddTerminateCheck([&] {
    ++terminateAsked;
    return false;  // the test's application runs on
  });
  form->Launch().QVO_StartupTimer->start();
  ASSERT_TRUE(PumpUntil([&] { return terminateAsked > 0; }, std::chrono::seconds(30)));
  ui::Application::RemoveTerminateCheck(check);
  // The first tick switched the timer off (later ones would have nothing to do); no tick asks again.
  EXPECT_FALSE(form->Launch().QVO_StartupTimer->isActive());
  EXPECT_FALSE(PumpUntil([&] { return dialogs > 1; }, std::chrono::milliseconds(300)));
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(form->steps, (std::vector<std::string>{"UrlCheck", "OnLogout"}));

  const auto lines = Logged("TIMER_INIT\tKZT\t");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "7|QVO|TIMER_INIT\tKZT\tKZT_A.so\tNAME=Fake handset\tVER=1\tKZT");
  EXPECT_EQ(lines[1], "7|QVO|TIMER_INIT\tKZT\tKZT_B.so\tNAME=Fake handset\tVER=1\tKZT");
  EXPECT_EQ(lines[2], "7|QVO|TIMER_INIT\tKZT\tKZT_C.so");
  EXPECT_EQ(lines[3], "7|QVO|TIMER_INIT\tKZT\tKZT_D.so");
  EXPECT_EQ(TScriptedLoginDialog::shownWhileOpen, Logged("TIMER_INIT\t").size() - 1);  // + "cancelled" only
  EXPECT_EQ(Logged("TIMER_INIT\tLOGIN\tcancelled").size(), 1u);

  const std::vector<app::TQVO_KZT_Library*> kept = form->Terminals.Items();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(fs::path(kept[0]->FileName()).filename(), "KZT_A.so");
  EXPECT_EQ(fs::path(kept[1]->FileName()).filename(), "KZT_B.so");
  EXPECT_NE(kept[0]->Terminal(), nullptr);
  EXPECT_TRUE(HasCall(keptControl.calls(), "KZT_SetLoggingHandler"));
  // The refusing plug-in was asked for its terminal, the version-0 one never; both were finalised or let go.
  EXPECT_TRUE(HasCall(refused.calls(), "KZT_InitializeTerminal"));
  EXPECT_FALSE(HasCall(version0.calls(), "KZT_InitializeTerminal"));
}

TEST_F(DesktopFormTest, LoggedInStartupAsksForNoLoginAndWithoutADialogNothingEnds) {
  form->Launch().PluginFolder = folder;
  int terminateAsked = 0;
  const int check = ui::Application::AddTerminateCheck([&] {
    ++terminateAsked;
    return false;
  });
  form->Launch().CreateLoginDialog = nullptr;
  form->QVO_StartupTimerHandler();
  form->QVO_StartupTimerHandler();  // later ticks do nothing
  ui::Application::RemoveTerminateCheck(check);
  EXPECT_EQ(terminateAsked, 0);
  EXPECT_EQ(form->steps, (std::vector<std::string>{"UrlCheck", "OnLogout"}));
  EXPECT_EQ(Logged("TIMER_INIT\tLOGIN\tno login dialog").size(), 1u);
}

TEST_F(DesktopFormTest, TearDownGoesOnPastAFailingStepAndLogsIt) {
  const std::string steps[] = {"LogOff", "ImLibrary", "VkrLibrary", "Monitor"};
  const std::string labels[] = {"QVO_LOGOFF", "QVO_IM_LIBRARY", "QVO_LIBRARY", "RNQ_LIBRARY"};
  for (size_t failing = 0; failing < std::size(steps); ++failing) {
    SCOPED_TRACE(steps[failing]);
    auto* desktop = new desktoptest::TRecordingDesktopForm(nullptr);
    desktop->Launch().QVO_StartupTimer->stop();
    desktop->Login().LogOffWaitMs = 0;
    desktop->failing = {steps[failing]};
    // A terminal and a receive window, which go in the later steps.
    const std::string path = Plant("FakeKzt", "KZT_T" + std::to_string(failing) + ".so");
    auto control = Control(path);
    desktop->Launch().PluginFolder = folder;
    desktop->QVO_StartupTimerHandler();
    ASSERT_FALSE(desktop->Terminals.Items().empty());
    QPointer<ui::Form> receive = new ui::Form(nullptr);
    desktop->FileTransfer().ReceiveForms.push_back(receive);

    desktop->FormDestroy();
    EXPECT_EQ(desktop->steps, (std::vector<std::string>{"UrlCheck", "OnLogout", "LogOff", "ImLibrary",
                                                          "VkrLibrary", "Monitor"}));
    EXPECT_EQ(Logged("FORM_DESTROY\tEXCEPTION\t" + labels[failing] + "\t" + steps[failing] + " failed").size(), 1u);
    EXPECT_TRUE(desktop->Terminals.Items().empty());
    EXPECT_TRUE(receive.isNull());
    EXPECT_EQ(desktop->Contacts().OwnContact, nullptr);
    EXPECT_TRUE(HasCall(control.calls(), "KZT_FinalizeTerminal"));
    delete desktop;  // the tear-down does not run twice
    EXPECT_EQ(Logged("FORM_DESTROY").size(), failing + 1);
    // The next round plants another terminal in the same folder; this one is done.
    fs::remove(path);
  }
}

TEST_F(DesktopFormTest, LogOffGraceTimeServesSendsOfPluginThreads) {
  // A plug-in thread that reports while the form waits after log-off: its send is served within the wait, not
  // after it (a wait that ran nothing would leave it blocked until the tear-down ends).
  constexpr platform::UINT kReport = platform::WM_USER + 901;
  std::atomic<bool> served{false};
  std::atomic<bool> servedDuringWait{false};
  std::atomic<bool> waiting{false};
  form->SetMessageHandler(kReport, [&](platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
    served = true;
    servedDuringWait = waiting.load();
    return 1;
  });
  std::thread plugin;
  form->Login().LogOffWaitMs = 1500;
  form->onLogOff = [&] {
    waiting = true;
    plugin = std::thread([this] { platform::SendMessage(form->Handle(), kReport, 0, 0); });
  };
  form->FormDestroy();
  waiting = false;
  PumpUntil([&] { return served.load(); }, std::chrono::seconds(10));
  plugin.join();
  EXPECT_TRUE(servedDuringWait);
}

}  // namespace
