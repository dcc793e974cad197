#pragma once
// The desktop form of this process (offscreen, main window built from the default skin) with the fake
// call-control library bound as its main library: every library call the operations make is recorded.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/binding/VkrLibrary.h"
#include "app/desktop/DesktopTexts.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"
#include "app/globals/Globals.h"
#include "app/startup/Startup.h"
#include "base/Fields.h"
#include "base/log/LogHook.h"
#include "platform/Process.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/UiHarness.h"
#include "testsupport/fakecallcontrol/FakeVkrControl.h"
#include "ui/forms/SkinEngine.h"
#include "ui/skin/SkinFileManager.h"

namespace calls_test {

inline std::mutex gLogLock;
inline std::vector<std::string> gLogLines;

inline int32_t CaptureLogLine(int32_t level, const char* module, const char* text, uint32_t) {
  std::lock_guard guard(gLogLock);
  gLogLines.push_back(std::to_string(level) + "|" + module + "|" + text);
  return -1;
}

// Runs the GUI thread's events (Qt's, and through them the program's window messages) until `condition` holds or
// the deadline passes; the last result of `condition`.
inline bool PumpQtUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  QElapsedTimer elapsed;
  elapsed.start();
  QTimer wake;  // wakes the wait below, so the deadline is seen
  wake.start(10);
  while (!condition()) {
    if (elapsed.elapsed() > deadline.count()) return condition();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

class CallsFixture : public ::testing::Test {
 protected:
  CallsFixture() : folder(env.makeDir("program")), loader(folder) {}

  void SetUp() override {
    ui::SetSkinEnginePackagePath(QUILLET_DEFAULT_SKIN);
    app::InitSkinEngineUnit();
    {
      std::lock_guard guard(gLogLock);
      gLogLines.clear();
    }
    saved_ = base::LogHook.exchange(&CaptureLogLine);
    app::CreateForms({"/opt/q/Quillet"});
    ASSERT_NE(app::DesktopForm, nullptr);
    form = app::DesktopForm;
    std::filesystem::copy_file(platform::ProgramFolder() + "/FakeVkr.so", folder + "/VKR.so");
    own_ = dlopen((folder + "/VKR.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    control = std::make_unique<testsupport::FakeVkrControl>(own_);
    ASSERT_TRUE(control->valid());
    control->reset();
    // No login, start-up or nightly restart runs here (the start-up's log-off would clear what the tests set).
    form->Duties().QVO_MiscTimer.stop();
    form->Launch().QVO_StartupTimer->stop();
    form->Login().Timer_PeriodicRestart.stop();
    form->Login().VkrLibrary = std::make_unique<app::TVKR_Library>("VKR.dll", loader);
    library = form->Login().VkrLibrary.get();
    TVKR_ChannelHandle channel = 0;
    ASSERT_TRUE(library->AllocateChannel(1, channel));
    ASSERT_EQ(channel, 7);
    form->Login().VkrChannel = channel;
    app::gSipUsername = "alice@sip.example";
    app::gImUsername = "alice@im.example";
    app::gImServer = "im.example";
    control->reset();
  }

  void TearDown() override {
    app::DestroyForms();  // the library goes with the form
    ui::FreeSkinFileManager();
    control.reset();
    if (own_) dlclose(own_);
    base::LogHook.store(saved_);
    app::gSipUsername.clear();
    app::gImUsername.clear();
    app::gImServer.clear();
  }

  // The CallGUID the fake gives CallID `id`.
  static std::string Guid(uint32_t id) {
    std::string digits = std::to_string(id);
    return "GUID" + std::string(28 - digits.size(), '0') + digits;
  }
  // The recorded calls of one export, each as its TAB-separated arguments (the name left out).
  std::vector<std::vector<std::string>> Calls(const std::string& name) {
    std::vector<std::vector<std::string>> out;
    for (const std::string& call : control->callsOf(name)) {
      std::vector<std::string> fields;
      const int n = base::CountChar('\t', call) + 1;
      for (int i = 1; i < n; ++i) fields.push_back(base::GetField('\t', call, i));
      out.push_back(fields);
    }
    return out;
  }
  // The export names called, in order, without the GUID conversions.
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const std::string& call : control->calls()) {
      std::string name = base::GetField('\t', call, 0);
      if (name != "VKR_GUIDToCallID" && name != "VKR_CallIDToGUID") out.push_back(name);
    }
    return out;
  }
  static bool Logged(const std::string& part) {
    std::lock_guard guard(gLogLock);
    for (const auto& line : gLogLines)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  ui::Component* Skin(const std::string& name) { return app::MainWindow->SkinEngine()->FindComponentR(name); }
  // A call record with its tabs, as the event handling adds one.
  app::TQVO_Call* Add(uint32_t id, int32_t kind, app::TQVO_CallState state, const std::string& party = "200") {
    return form->ADD_CALL(Guid(id), kind, state, kind == app::CALL_KIND_INCOMING ? party : "alice", "",
                          kind == app::CALL_KIND_INCOMING ? "alice" : party, "", "");
  }

  testsupport::TestEnvironment env;
  std::string folder;
  app::TFolderLibraryLoader loader;
  std::unique_ptr<testsupport::FakeVkrControl> control;
  app::TVKR_Library* library = nullptr;  // the form's
  app::TQVO_MainDesktopForm* form = nullptr;

 private:
  base::LogHookFn saved_ = nullptr;
  void* own_ = nullptr;
};

}  // namespace calls_test
