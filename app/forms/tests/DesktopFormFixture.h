#pragma once
// The forms of this process (offscreen, from the default skin) with the desktop form replaced by one whose later
// parts record that they were asked for, and may be made to fail; the log captured.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/binding/LibraryLoader.h"
#include "app/callbacks/LibraryCallbacks.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"
#include "app/globals/Globals.h"
#include "app/startup/Startup.h"
#include "base/Exceptions.h"
#include "base/log/LogHook.h"
#include "platform/Process.h"
#include "platform/ThreadSafety.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/UiHarness.h"
#include "testsupport/fakeplugins/FakePluginControl.h"
#include "ui/forms/SkinEngine.h"
#include "ui/skin/SkinFileManager.h"

namespace desktoptest {

namespace fs = std::filesystem;

inline platform::Mutex gLinesLock;
inline std::vector<std::string> gLines TS_GUARDED_BY(gLinesLock);

inline int32_t CaptureLine(int32_t level, const char* module, const char* text, uint32_t) {
  platform::Lock guard(gLinesLock);
  gLines.push_back(std::to_string(level) + "|" + module + "|" + text);
  return -1;
}

// Lines that contain `part`.
inline std::vector<std::string> Logged(const std::string& part) {
  platform::Lock guard(gLinesLock);
  std::vector<std::string> out;
  for (const auto& line : gLines)
    if (line.find(part) != std::string::npos) out.push_back(line);
  return out;
}

class TRecordingDesktopForm : public app::TQVO_MainDesktopForm {
 public:
  using TQVO_MainDesktopForm::TQVO_MainDesktopForm;

  std::vector<std::string> steps;
  std::set<std::string> failing;
  std::map<std::string, std::string> serviceValues;
  app::TVKR_Library* vkr = nullptr;
  TVKR_ChannelHandle vkrChannel = 0;
  app::TQVO_Call* activeCall = nullptr;
  std::vector<int> callMenus;

  void Step(const std::string& name) {
    steps.push_back(name);
    if (failing.count(name)) throw base::Exception(name + " failed");
  }
  void OnLogout() override { Step("OnLogout"); }
  std::function<void()> onLogOff;
  void QVO_MenuLogOffClick() override {
    Step("LogOff");
    if (onLogOff) onLogOff();
  }
  void EnableUrlCheckTimer() override { Step("UrlCheck"); }
  void SetupReleaseImLibrary() override { Step("ImLibrary"); }
  void SetupReleaseVkrLibrary() override { Step("VkrLibrary"); }
  void FreeMonitorLibrary() override { Step("Monitor"); }
  std::string SetupServiceValue(const std::string& name) const override {
    auto it = serviceValues.find(name);
    return it == serviceValues.end() ? std::string() : it->second;
  }
  app::TVKR_Library* SetupVkrLibrary() const override { return vkr; }
  TVKR_ChannelHandle SetupVkrChannel() const override { return vkrChannel; }
  app::TQVO_Call* SetupActiveCall() override { return activeCall; }
  void SetupCallMenu(int kind) override { callMenus.push_back(kind); }
};

class DesktopFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetSkinEnginePackagePath(QUILLET_DEFAULT_SKIN);
    app::InitSkinEngineUnit();
    {
      platform::Lock guard(gLinesLock);
      gLines.clear();
    }
    saved_ = base::LogHook.exchange(&CaptureLine);
    app::CreateForms({"/opt/q/Quillet"});
    ASSERT_NE(app::DesktopForm, nullptr);
    app::ReplaceDesktopForm(nullptr);  // the new form's creation must not reach the old one
    form = new TRecordingDesktopForm(nullptr);
    app::ReplaceDesktopForm(form);
    // No start-up run unless a test asks for one.
    form->Launch().QVO_StartupTimer->stop();
    form->Login().LogOffWaitMs = 0;
  }
  void TearDown() override {
    app::DestroyForms();
    ui::FreeSkinFileManager();
    base::LogHook.store(saved_);
    for (void* handle : own_) dlclose(handle);
  }

  // A copy of a fake plug-in of the build under `name` in this test's program folder.
  std::string Plant(const std::string& fake, const std::string& name) {
    const std::string path = folder + "/" + name;
    fs::copy_file(platform::ProgramFolder() + "/" + fake + ".so", path, fs::copy_options::overwrite_existing);
    return path;
  }
  testsupport::FakePluginControl Control(const std::string& path) {
    own_.push_back(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    return testsupport::FakePluginControl(own_.back());
  }
  // The fake call-list plug-in as the form's call list, its callbacks wired as the log-in wires them.
  testsupport::FakePluginControl LoadYmt() {
    const std::string path = Plant("FakeYmt", "YMT_Fake.so");
    auto control = Control(path);
    control.reset();
    form->Login().YmtLibrary = std::make_unique<app::TYMT_Library>(path, loader_);
    form->Login().YmtLibrary->Record.Context = form;
    form->Login().YmtLibrary->Record.DataCallback = reinterpret_cast<void*>(&app::YmtCallCallback);
    form->Login().YmtLibrary->Record.SecondCallback = reinterpret_cast<void*>(&app::YmtCallDeletedCallback);
    EXPECT_EQ(form->Login().YmtLibrary->Initialize(), PLUGIN_RESULT_OK);
    return control;
  }

  // Runs the Qt loop (which also serves this thread's message windows) until `condition` or the deadline.
  static bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }

  testsupport::TestEnvironment env;
  std::string folder = env.makeDir("program");
  TRecordingDesktopForm* form = nullptr;
  app::TFolderLibraryLoader loader_{folder};  // the program folder's plug-ins

 private:
  base::LogHookFn saved_ = nullptr;
  std::vector<void*> own_;
};

}  // namespace desktoptest
