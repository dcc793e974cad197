#pragma once
// A desktop form of its own for the login tests: offscreen, its misc timer stopped (the test runs the ticks), a
// clock the test sets, the libraries taken from a temporary program folder that the test fills with fakes, and
// every log line kept.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/desktop/DesktopTexts.h"
#include "app/forms/DesktopForm.h"
#include "base/log/LogHook.h"
#include "platform/Process.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/UiHarness.h"

namespace app::logintest {

inline std::mutex gLinesLock;
inline std::vector<std::string> gLines;

inline int32_t CaptureLine(int32_t level, const char* module, const char* text, uint32_t) {
  std::lock_guard guard(gLinesLock);
  gLines.push_back(std::to_string(level) + "|" + (module ? module : "") + "|" + (text ? text : ""));
  return -1;
}

class LoginFormTest : public ::testing::Test {
 protected:
  LoginFormTest() : folder(env.makeDir("program")) {}

  void SetUp() override {
    {
      std::lock_guard guard(gLinesLock);
      gLines.clear();
    }
    saved_ = base::LogHook.exchange(&CaptureLine);
    gLoginUsername = "ann@svc.example";
    gLoginServer = "svc.example";
    gSipUsername = "1001@sip.example";
    gSipServer = "";
    gImUsername = "1001@sip.example";
    gImServer = "";
    form = MakeForm();
  }
  void TearDown() override {
    form.reset();
    base::LogHook.store(saved_);
    for (void* handle : own_) dlclose(handle);
  }

  // The form under test; a test that needs a form of another class makes it with this set-up.
  template <class Form = TQVO_MainDesktopForm>
  std::unique_ptr<Form> MakeForm() {
    auto f = std::make_unique<Form>(nullptr);
    f->Login().Secrets.Login.Set("login-secret");
    f->Login().Secrets.Sip.Set("sip-secret");
    f->Login().Secrets.Im.Set("im-secret");
    f->Duties().QVO_MiscTimer.stop();
    // The start-up tick shows the login dialog and ends the application when it is cancelled: under load it would
    // fire inside a test's own modal dialog.
    f->Launch().QVO_StartupTimer->stop();
    f->SetLibraryFolder(folder);
    f->TickSource = [this] { return now; };
    f->Login().ImLoadPauseMs = 0;
    f->Login().ImReleaseWaitMs = f->Login().VkrReleaseWaitMs = f->Login().ImRestartWaitMs = 0;
    f->Login().Timer_PeriodicRestart.stop();
    return f;
  }

  // Copies the fake `fake` (a library of the build's program folder) into the test's program folder as `name`,
  // opens it once more so that its control functions can be reached, and returns that handle.
  void* Plant(const std::string& fake, const std::string& name) {
    const std::string path = folder + "/" + name;
    std::filesystem::copy_file(platform::ProgramFolder() + "/" + fake + ".so", path,
                               std::filesystem::copy_options::overwrite_existing);
    own_.push_back(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    return own_.back();
  }

  // Runs `count` ticks of the misc timer, 100 ms apart.
  void Tick(int count = 1) {
    for (int i = 0; i < count; ++i) {
      form->QVO_MiscTimerTimer();
      now += 100;
    }
  }

  static std::vector<std::string> Lines() {
    std::lock_guard guard(gLinesLock);
    return gLines;
  }
  static bool Logged(const std::string& part) {
    for (const auto& line : Lines())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  testsupport::TestEnvironment env;
  std::string folder;
  uint32_t now = 5000000;
  std::unique_ptr<TQVO_MainDesktopForm> form;

 private:
  base::LogHookFn saved_ = nullptr;
  std::vector<void*> own_;
};

}  // namespace app::logintest
