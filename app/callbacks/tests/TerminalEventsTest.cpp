// Handset events against the forms of this process (offscreen): the fake terminal plug-in reports from its own
// thread, and the keys reach the main window's "Edit_PhoneNum" as typed keys.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/binding/PluginLibraries.h"
#include "app/callbacks/TerminalEvents.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"
#include "app/globals/Globals.h"
#include "app/startup/Startup.h"
#include "base/log/LogHook.h"
#include "platform/Process.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/UiHarness.h"
#include "testsupport/fakeplugins/FakePluginControl.h"
#include "ui/forms/SkinEngine.h"
#include "ui/skin/SkinFileManager.h"
#include "ui/standard/Edit.h"

namespace {

std::mutex gTerminalLinesLock;
std::vector<std::string> gTerminalLines;

int32_t CaptureTerminalLine(int32_t level, const char* module, const char* text, uint32_t) {
  std::lock_guard guard(gTerminalLinesLock);
  gTerminalLines.push_back(std::to_string(level) + "|" + module + "|" + text);
  return -1;
}

class TerminalEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetSkinEnginePackagePath(QUILLET_DEFAULT_SKIN);
    app::InitSkinEngineUnit();
    gTerminalLines.clear();
    saved_ = base::LogHook.exchange(&CaptureTerminalLine);
    app::CreateForms({"/opt/q/Quillet"});
    ASSERT_NE(app::DesktopForm, nullptr);
    ASSERT_NE(app::MainWindow, nullptr);
    number = dynamic_cast<ui::TEdit*>(app::MainWindow->FindComponentDeep("Edit_PhoneNum"));
    ASSERT_NE(number, nullptr);

    const std::string folder = env.makeDir("program");
    const std::string path = folder + "/KZT_Fake.so";
    std::filesystem::copy_file(platform::ProgramFolder() + "/FakeKzt.so", path);
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    control = std::make_unique<testsupport::FakePluginControl>(module_);
    control->reset();
    loader_ = std::make_unique<app::TFolderLibraryLoader>(folder);
    terminal = std::make_unique<app::TQVO_KZT_Library>(path, *loader_);
    terminal->Load();
    ASSERT_EQ(terminal->InitializeTerminal(&app::TKZT_EventCallback), PLUGIN_RESULT_OK);
    app::DesktopForm->Terminals.Add(terminal.get());
  }
  void TearDown() override {
    if (app::DesktopForm) app::DesktopForm->Terminals.Remove(terminal.get());
    terminal.reset();
    app::DestroyForms();
    ui::FreeSkinFileManager();
    base::LogHook.store(saved_);
    if (module_) dlclose(module_);
  }

  // The handset reports `event` from the plug-in's thread while this (the GUI) thread serves its sends.
  void Press(int32_t event) {
    std::atomic<bool> done{false};
    std::thread thread([&] {
      control->fire("event", std::to_string(event));
      done = true;
    });
    EXPECT_TRUE(platform::PumpUntil([&] { return done.load(); }, std::chrono::seconds(10)));
    thread.join();
  }
  bool Logged(const std::string& part) {
    std::lock_guard guard(gTerminalLinesLock);
    for (const auto& line : gTerminalLines)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  testsupport::TestEnvironment env;
  std::unique_ptr<testsupport::FakePluginControl> control;
  std::unique_ptr<app::TQVO_KZT_Library> terminal;
  ui::TEdit* number = nullptr;

 private:
  base::LogHookFn saved_ = nullptr;
  void* module_ = nullptr;
  std::unique_ptr<app::TFolderLibraryLoader> loader_;
};

TEST_F(TerminalEventsTest, KeysReachThePhoneNumberAsTypedCharacters) {
  number->SetText("");
  app::DesktopForm->PendingDialTick = 0;
  std::string expected;
  const std::vector<std::pair<int32_t, char>> keys = {{106, '*'}, {-120, '#'}, {'0', '0'}, {'9', '9'}, {'5', '5'}};
  for (const auto& [event, typed] : keys) {
    Press(event);
    expected += typed;
    EXPECT_EQ(number->Text(), expected) << event;
  }
  EXPECT_NE(app::DesktopForm->PendingDialTick, 0u);
  EXPECT_TRUE(Logged("7|KZT|KZT_EVENT\t106"));

  // Outside the keys and the hook events: nothing.
  for (int32_t event : {31, 128, -1, 0, 1000}) Press(event);
  EXPECT_EQ(number->Text(), expected);
}

TEST_F(TerminalEventsTest, HookEventsSetTheFlagAndClearTheNumberUnlessSuspended) {
  auto* form = app::DesktopForm;
  number->SetText("12");
  form->CurrentTone = 3;
  form->TerminalEventsSuspended = true;
  Press(app::KZT_EVENT_OFF_HOOK);
  EXPECT_FALSE(terminal->OffHook);
  EXPECT_EQ(form->CurrentTone, 3);
  EXPECT_EQ(number->Text(), "12");
  // Keys still go in while suspended: only the hook is ignored.
  Press('3');
  EXPECT_EQ(number->Text(), "123");

  form->TerminalEventsSuspended = false;
  control->reset();
  Press(app::KZT_EVENT_OFF_HOOK);  // no call rings: the number is cleared for dialling
  EXPECT_TRUE(terminal->OffHook);
  // The dial tone is updated at once: without a call the lifted handset plays tone 0.
  EXPECT_EQ(form->CurrentTone, -3);
  const auto told = control->calls();
  EXPECT_NE(std::find(told.begin(), told.end(), "KZT_ToneOn\t0"), told.end());
  EXPECT_EQ(number->Text(), "");

  Press('7');
  form->CurrentTone = 3;
  form->TerminalEventsSuspended = true;
  Press(app::KZT_EVENT_ON_HOOK);
  EXPECT_TRUE(terminal->OffHook);
  EXPECT_EQ(number->Text(), "7");
  form->TerminalEventsSuspended = false;
  Press(app::KZT_EVENT_ON_HOOK);
  EXPECT_FALSE(terminal->OffHook);
  EXPECT_EQ(form->CurrentTone, -999);
  EXPECT_EQ(number->Text(), "");
}

TEST_F(TerminalEventsTest, UnknownTerminalOrNoFormDoesNothing) {
  number->SetText("");
  int other = 0;
  std::thread([&] {
    app::TKZT_EventCallback('1', &other);
    app::TKZT_EventCallback('1', nullptr);
  }).join();  // nothing is sent, so nothing waits for this thread
  platform::ProcessPending();
  EXPECT_EQ(number->Text(), "");

  app::DesktopForm->Terminals.Remove(terminal.get());
  std::thread([] { app::TKZT_EventCallback('1', nullptr); }).join();
  EXPECT_EQ(number->Text(), "");
}

// The terminal plug-in reports from its thread while the GUI thread is inside KZT_FinalizeTerminal, and waits for
// that thread: the report returns at once instead of waiting for the GUI thread.
TEST_F(TerminalEventsTest, TerminalReportingDuringFinalizeDoesNotHang) {
  number->SetText("");
  control->setResult("EmitOnFinalize", '4');
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock guard(lock);
    if (!finished.wait_for(guard, std::chrono::seconds(20), [&] { return done; })) {
      std::fprintf(stderr, "KZT_FinalizeTerminal with a reporting plug-in thread did not return\n");
      std::_Exit(3);
    }
  });
  const uint32_t result = terminal->FinalizeTerminal();
  {
    std::lock_guard guard(lock);
    done = true;
  }
  finished.notify_all();
  watchdog.join();
  EXPECT_EQ(result, PLUGIN_RESULT_OK);
  EXPECT_TRUE(Logged("KZT_Event\tdropped while the terminal is finalised"));
  platform::ProcessPending();
  EXPECT_EQ(number->Text(), "");

  // A new initialise opens the gate again.
  control->setResult("EmitOnFinalize", 0);
  ASSERT_EQ(terminal->InitializeTerminal(&app::TKZT_EventCallback), PLUGIN_RESULT_OK);
  Press('4');
  EXPECT_EQ(number->Text(), "4");
}

}  // namespace
