// The start-up's main block in this process (offscreen): the three forms in order, the switches the main window
// reads, and a missing skin.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/desktop/MainWindowView.h"
#include "app/dialogs/AboutForm.h"
#include "app/dialogs/DesktopHost.h"
#include "app/forms/AccountForm.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/LinesWindow.h"
#include "app/forms/MainWindow.h"
#include "app/globals/Globals.h"
#include "app/process/ProcessUnits.h"
#include "app/process/StartSwitches.h"
#include "app/startup/Startup.h"
#include "base/StringList.h"
#include "base/log/LogHook.h"
#include "base/sys/AppSound.h"
#include "framework/net/BlockSock.h"
#include "platform/audio/SoundPlayer.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/UiHarness.h"
#include "ui/core/Application.h"
#include "ui/forms/SkinEngine.h"
#include "ui/skin/SkinFileManager.h"

namespace {

std::mutex gStartupLinesLock;
std::vector<std::string> gStartupLines;

int32_t CaptureStartupLine(int32_t level, const char* module, const char* text, uint32_t) {
  std::lock_guard guard(gStartupLinesLock);
  gStartupLines.push_back(std::to_string(level) + "|" + module + "|" + text);
  return -1;
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app::DebugMode = false;
    ui::SetSkinEnginePackagePath(QUILLET_DEFAULT_SKIN);
    app::InitSkinEngineUnit();
    gStartupLines.clear();
    saved_ = base::LogHook.exchange(&CaptureStartupLine);
  }
  void TearDown() override {
    app::DestroyForms();
    ui::FreeSkinFileManager();
    base::LogHook.store(saved_);
    ui::SetSkinEnginePackagePath(QUILLET_DEFAULT_SKIN);
    app::DebugMode = false;
  }
  bool Logged(const std::string& part) {
    std::lock_guard guard(gStartupLinesLock);
    for (const auto& line : gStartupLines)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  testsupport::TestEnvironment env;
  base::LogHookFn saved_ = nullptr;
};

TEST(StartSwitchesTest, SwitchTable) {
  struct Case {
    std::vector<std::string> commandLine;
    bool debug, minimized;
  };
  const Case cases[] = {
      {{"/opt/q/Quillet"}, false, false},
      {{"/opt/q/Quillet", "/debug"}, true, false},
      {{"/opt/q/Quillet", "-DEBUG"}, true, false},
      {{"/opt/q/Quillet", "/Minimized"}, false, true},
      {{"/opt/q/Quillet", "-minimized", "/debug"}, true, true},
      {{"/opt/q/Quillet", "x/debugger"}, true, false},  // a word anywhere in the arguments
      {{"/opt/q/Quillet", "debug", "minimized"}, false, false},
      // the program's own path does not count
      {{"/opt/my-debug-build/Quillet"}, false, false},
      {{"/home/x/-minimized/Quillet", "/nopopup"}, false, false},
  };
  for (const auto& c : cases) {
    const app::TStartSwitches s = app::ReadStartSwitches(c.commandLine);
    EXPECT_EQ(s.Debug, c.debug) << c.commandLine.back();
    EXPECT_EQ(s.Minimized, c.minimized) << c.commandLine.back();
  }
}

TEST_F(StartupTest, MakesTheThreeFormsInOrderFromTheSkin) {
  app::CreateForms({"/opt/q/Quillet"});
  ASSERT_NE(app::MainWindow, nullptr);
  ASSERT_NE(app::DesktopForm, nullptr);
  ASSERT_NE(app::LinesWindow, nullptr);
  EXPECT_TRUE(app::MainWindow->Started());
  EXPECT_EQ(app::MainWindow->Name(), "QVO_Form_Main");
  EXPECT_NE(app::MainWindow->FindComponentDeep("IMG_Background"), nullptr);
  EXPECT_TRUE(app::MainWindow->isVisible());
  EXPECT_FALSE(app::DesktopForm->isVisible());
  EXPECT_EQ(app::MainWindow->ShowCommand(), app::kShowNormal);
  EXPECT_FALSE(app::DebugMode);
  EXPECT_FALSE(Logged("EXCEPTION")) << (gStartupLines.empty() ? "" : gStartupLines.front());
  EXPECT_EQ(ui::Application::MainForm(), app::MainWindow);
  app::DestroyForms();
  EXPECT_EQ(app::MainWindow, nullptr);
  EXPECT_EQ(app::DesktopForm, nullptr);
  EXPECT_EQ(app::LinesWindow, nullptr);
  EXPECT_EQ(ui::Application::MainForm(), nullptr);
  app::DestroyForms();  // harmless again
}

// The code below the forms finds the forms the start-up made through what the start-up hands in, and finds none
// once they went (a contact line updated, or a dialog answered, after the log-off must not reach a freed form).
TEST_F(StartupTest, TheFoldersBelowTheFormsFindTheFormsOnlyWhileTheyExist) {
  EXPECT_EQ(app::MainWindowView(), nullptr);
  EXPECT_EQ(app::DesktopHost(), nullptr);
  app::CreateForms({"/opt/q/Quillet"});
  ASSERT_NE(app::MainWindow, nullptr);
  EXPECT_EQ(app::MainWindowView(), static_cast<app::TMainWindowView*>(app::MainWindow));
  EXPECT_EQ(app::MainWindowForm(), app::MainWindow);
  EXPECT_EQ(app::MainWindowView()->SkinEngine(), app::MainWindow->SkinEngine());
  app::TDesktopHost* host = app::DesktopHost();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->OwnContact(), app::DesktopForm->Contacts().OwnContact.get());
  EXPECT_EQ(host->DownloadRunning(), app::DesktopForm->DownloadRunning());
  base::TStringList below, own;
  app::CollectLineSlots(below);
  app::TQVO_MainDesktopForm::CollectLineSlots(own);
  EXPECT_EQ(below.Text(), own.Text());
  app::DestroyForms();
  EXPECT_EQ(app::MainWindowView(), nullptr);
  EXPECT_EQ(app::MainWindowForm(), nullptr);
  EXPECT_EQ(app::DesktopHost(), nullptr);
}

// Each form gets the others it works with from the start-up, and loses a desktop form before that form goes: what
// its destruction sets off in the main window must not reach a form half taken down.
TEST_F(StartupTest, TheFormsAreHandedEachOtherAndADesktopFormLeavesBeforeItGoes) {
  app::InitDesktopFormUnit();
  app::CreateForms({"/opt/q/Quillet"});
  ASSERT_NE(app::DesktopForm, nullptr);
  EXPECT_EQ(app::MainWindow->Desktop(), app::DesktopForm);
  EXPECT_EQ(app::MainWindow->LinesForm(), app::LinesWindow);
  EXPECT_EQ(app::DesktopForm->Main(), app::MainWindow);
  {
    const auto dialog = app::DesktopForm->Launch().CreateLoginDialog(app::MainWindow);
    auto* account = dynamic_cast<app::TQVO_AccountForm*>(dialog.get());
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(account->Desktop, app::DesktopForm);
  }

  struct TGoing {
    bool gone = false;
    app::TQVO_MainDesktopForm* seen = nullptr;  // the main window's desktop form while it went
  } going;
  struct TWatchedForm : app::TQVO_MainDesktopForm {
    explicit TWatchedForm(TGoing& going) : TQVO_MainDesktopForm(nullptr), going_(going) {}
    ~TWatchedForm() override { going_ = {true, app::MainWindow->Desktop()}; }
    TGoing& going_;
  };
  app::ReplaceDesktopForm(nullptr);
  EXPECT_EQ(app::MainWindow->Desktop(), nullptr);
  app::ReplaceDesktopForm(new TWatchedForm(going));
  EXPECT_EQ(app::MainWindow->Desktop(), app::DesktopForm);
  app::ReplaceDesktopForm(app::DesktopForm);  // the same form again stays
  EXPECT_FALSE(going.gone);
  EXPECT_EQ(app::MainWindow->Desktop(), app::DesktopForm);
  app::ReplaceDesktopForm(nullptr);
  EXPECT_TRUE(going.gone);
  EXPECT_EQ(going.seen, nullptr);
  EXPECT_EQ(app::DesktopForm, nullptr);

  // Without a desktop form the main window's commands and the lines window leave out what needs it.
  app::MainWindow->HandleCommand("QVO_MUTE");
  app::MainWindow->HandleCommand("QVO_ANSWER_CALL");
  app::MainWindow->HandleCommand("QVO_AUTO_ANSWER");
  app::MainWindow->MainPageChanged();
  app::LinesWindow->Show();
  testsupport::ProcessEvents();
  EXPECT_FALSE(Logged("EXCEPTION"));
}

// The desktop form's dialogs open as the program's own (the login dialog and the about dialog), and its handset
// display reaches the main window's handset.
TEST_F(StartupTest, DesktopFormUnitGivesTheProgramsDialogs) {
  app::InitDesktopFormUnit();
  app::CreateForms({"/opt/q/Quillet"});
  ASSERT_NE(app::DesktopForm, nullptr);
  ASSERT_TRUE(app::DesktopForm->Launch().CreateLoginDialog);
  ASSERT_TRUE(app::DesktopForm->Duties().CreateAboutDialog);
  EXPECT_NE(dynamic_cast<app::TQVO_AccountForm*>(app::DesktopForm->Launch().CreateLoginDialog(app::MainWindow).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<app::TQVO_AboutForm*>(app::DesktopForm->Duties().CreateAboutDialog(app::MainWindow).get()), nullptr);
  ASSERT_TRUE(app::DesktopForm->Duties().Handset);
  EXPECT_EQ(app::DesktopForm->Duties().Handset(), app::MainWindow->UsbPhone.get());
}

TEST_F(StartupTest, DebugAndMinimizedSwitches) {
  app::CreateForms({"/opt/q/Quillet", "-Debug", "/MINIMIZED"});
  ASSERT_TRUE(app::MainWindow->Started());
  EXPECT_TRUE(app::DebugMode);
  EXPECT_TRUE(Logged("7|QVO|/debug mode enabled"));
  EXPECT_EQ(app::MainWindow->ShowCommand(), app::kShowMinNoActive);
  EXPECT_TRUE(app::MainWindow->GoToTrayOnFirstTick());
  EXPECT_TRUE(app::MainWindow->isMinimized());
}

TEST_F(StartupTest, MissingSkinLeavesTheMainWindowNotStartedAndTheOtherFormsMade) {
  ui::SetSkinEnginePackagePath(env.root() + "/skins/none.skn");
  app::CreateForms({"/opt/q/Quillet", "/debug"});
  ASSERT_NE(app::MainWindow, nullptr);
  EXPECT_FALSE(app::MainWindow->Started());
  EXPECT_NE(app::DesktopForm, nullptr);
  EXPECT_NE(app::LinesWindow, nullptr);
  // The steps after the skin did not run: no switches were read.
  EXPECT_FALSE(app::DebugMode);
  EXPECT_TRUE(Logged("0|QVO|EXCEPTION\tTQVO_Form_Main.FormCreate\t"));
}

// The sound step installs the device player as the process's player, its warnings in the program's log, and
// the base library's sound events and the desktop form's tones go through the process's player.
TEST_F(StartupTest, SoundUnitInstallsTheProcessPlayerForSoundEventsAndTones) {
  using namespace platform::audio;
  struct Restore {
    ~Restore() {
      SetProcessSoundPlayer(nullptr);
      base::SetAppSoundPlayer(nullptr);
    }
  } restore;
  app::InitSoundUnit();
  EXPECT_NE(dynamic_cast<DeviceSoundPlayer*>(ProcessSoundPlayer().get()), nullptr);
  EXPECT_FALSE(ProcessSoundPlayer()->playFile(env.makeDir("sounds") + "/missing.wav", kSoundAsync));
  EXPECT_TRUE(Logged("|SOUND_PLAYER\tWARNING\t"));

  auto recorder = std::make_shared<RecordingSoundPlayer>();
  SetProcessSoundPlayer(recorder);
  base::TAppSound("Quillet", "Ring", "Incoming call", "/opt/sounds/ring.wav").Play();
  app::CreateForms({"/opt/q/Quillet"});
  ASSERT_NE(app::DesktopForm, nullptr);
  app::DesktopForm->Calls().PlaySoundFile("/opt/sounds/busy.wav", true);
  app::DesktopForm->Calls().PlaySoundFile("", false);
  const auto requests = recorder->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].file, "/opt/sounds/ring.wav");
  EXPECT_EQ(requests[0].flags, kSoundAsync);
  EXPECT_EQ(requests[1].file, "/opt/sounds/busy.wav");
  EXPECT_EQ(requests[1].flags, kSoundAsync | kSoundLoop);
  EXPECT_EQ(requests[2].file, "") << "a stop";
}

// The socket start-up takes the no-locks switch from anywhere on the command line.
TEST(ProcessUnitsTest, SocketStartupReadsTheNoLocksSwitch) {
  app::InitSockets("/opt/q/Quillet /minimized -log-");
  EXPECT_FALSE(framework::SocketNoLocks());
  app::InitSockets("/opt/q/Quillet /minimized -nolocks");
  EXPECT_TRUE(framework::SocketNoLocks());
}

TEST(ProcessUnitsTest, OsRecordAndObjectList) {
  app::InitOsVersionRecord();
  EXPECT_TRUE(app::OsVersionRecord().Valid);
  EXPECT_EQ(app::OsVersionRecord().SystemName, "Linux");
  EXPECT_EQ(app::OsReleasePrettyName("NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
            "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(app::OsReleasePrettyName("NAME=x\n"), "");
  app::InitObjInfoList();
  auto& list = app::ObjInfoList();
  EXPECT_EQ(list.Lock.Name(), "ObjInfoList");
  base::tQelLockGuard guard(list.Lock);
  list.List.Add("b");
  list.List.Add("a");
  list.List.Add("b");
  EXPECT_EQ(list.List.Count(), 2);
  EXPECT_EQ(list.List.Strings(0), "a");
  list.List.Clear();
}

}  // namespace
