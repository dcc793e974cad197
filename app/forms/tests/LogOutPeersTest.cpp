// Log-in and log-off of the program's forms with the real call-control and engine libraries at kamailio on
// 127.0.0.1: the registrar's confirmation plays the log-in sound, and a log-off while a phone rings leaves the main
// window as a fresh start shows it (first page, no call history, "NOT REGISTERED" on the information line) and the
// handset silent. The handset is the fake terminal plug-in, loaded by the start-up as the program loads terminals.
#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "app/forms/MainWindow.h"
#include "app/forms/tests/ProgramPeers.h"
#include "base/log/LogHook.h"
#include "base/sys/SysPaths.h"
#include "testsupport/fakeplugins/FakePluginControl.h"
#include "ui/controls/Label.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/pages/FancyPageControl.h"

namespace calls_test {
namespace {

using testsupport::peers::kDeadline;

class LogOutPeersTest : public ProgramPeersTest {
 protected:
  void BeforeFormsGo() override {
    if (form->Login().YmtLibrary) {
      form->Login().YmtLibrary->Finalize();
      form->Login().YmtLibrary.reset();
    }
  }
  void AfterFormsGo() override {
    for (void* module : modules_) dlclose(module);
  }

  // A copy of a fake plug-in of the build under `name` in `folder`, and its control.
  testsupport::FakePluginControl Plant(const std::string& folder, const std::string& fake, const std::string& name) {
    const std::string path = folder + "/" + name;
    std::filesystem::copy_file(platform::ProgramFolder() + "/" + fake + ".so", path);
    modules_.push_back(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    testsupport::FakePluginControl control(modules_.back());
    control.reset();
    return control;
  }
  template <class T>
  T& Skin(const std::string& name) {
    auto* found = dynamic_cast<T*>(app::MainWindow->SkinEngine()->FindComponentR(name));
    if (found == nullptr) throw std::runtime_error("the skin lacks " + name);
    return *found;
  }

  std::vector<void*> modules_;
};

TEST_F(LogOutPeersTest, LogInSoundsAndALogOffWhileAPhoneRingsLeavesTheWindowAsAtStartAndTheHandsetSilent) {
  RecordSounds();
  {
    std::lock_guard guard(gLogLock);
    gLogLines.clear();
  }
  struct TLogHookBack {
    base::LogHookFn saved = base::LogHook.exchange(&CaptureLogLine);
    ~TLogHookBack() { base::LogHook.store(saved); }
  } logHookBack;
  // The start-up loads the terminal plug-ins of the program folder; no login dialog here (the test logs in).
  const std::string terminals = env_->makeDir("terminals");
  testsupport::FakePluginControl handset = Plant(terminals, "FakeKzt", "KZT_Handset.so");
  form->Launch().PluginFolder = terminals;
  form->Launch().CreateLoginDialog = nullptr;
  form->QVO_StartupTimerHandler();
  ASSERT_EQ(form->Terminals.Items().size(), 1u);

  // The call-list plug-in, which the log-in loads from the library folder.
  const std::string plugins = env_->makeDir("plugins");
  testsupport::FakePluginControl history = Plant(plugins, "FakeYmt", "YMT_Calls.so");
  form->SetLibraryFolder(plugins);

  ASSERT_NO_FATAL_FAILURE(LogInAlice());
  ASSERT_TRUE(form->Login().LoggedIn);
  ASSERT_NE(form->Login().YmtLibrary, nullptr);
  const std::string loginSound = base::ProgramFolderWithSlash() + "NotificationSounds/Quillet_chat_A.wav";
  EXPECT_TRUE(std::filesystem::is_regular_file(loginSound)) << loginSound;
  const std::vector<std::string> played = SoundsPlayed();
  EXPECT_EQ(std::count(played.begin(), played.end(), loginSound), 1) << ::testing::PrintToString(played);

  // The call history the plug-in sends from its thread, on its page.
  std::atomic<bool> sent{false};
  std::thread plugin([&] {
    history.fire("data", "call-1", "number=1002");
    sent = true;
  });
  const bool served = Serve([&] { return sent.load(); });
  plugin.join();
  ASSERT_TRUE(served);
  auto& calls = Skin<ui::TQelFancyListBox>("ListBoxCalls");
  ASSERT_EQ(calls.Items().Count(), 1);
  auto& pages = Skin<ui::TQelFancyPageControl>("QVO_MainPageControl");
  for (size_t i = 0; i < pages.Pages().size(); ++i)
    if (pages.Pages()[i]->Name() == "TabSheet_CallList") pages.SetActivePageIndex(static_cast<int>(i));
  ASSERT_NE(pages.ActivePageIndex(), 0);

  // A phone calls; the handset rings.
  form->Calls().DefaultRingtone->SetValue(":KZT:");
  handset.reset();
  testsupport::Baresip& phone = startPhone("dave", testsupport::peers::kDaveTone);
  ASSERT_TRUE(phone.command("dial " + uri("alice")));
  const auto ringing = [&] {
    const std::vector<std::string> told = handset.calls();
    return !told.empty() && told.back() == "KZT_RingOn\t1";
  };
  ASSERT_TRUE(Serve([&] { return form->FIND_DELIVERED_CALL() != nullptr && ringing(); }))
      << diagnostics() << ::testing::PrintToString(handset.calls());

  app::MainWindow->HandleCommand("QVO_LOGOUT");
  EXPECT_FALSE(form->Login().LoggedIn);
  EXPECT_EQ(form->Login().VkrLibrary, nullptr);
  EXPECT_EQ(pages.ActivePageIndex(), 0);
  EXPECT_EQ(calls.Items().Count(), 0);
  form->MiscStep12_InfoLine();  // the misc timer's tick
  EXPECT_EQ(Skin<ui::TLabel>("L_Info").Caption(), "NOT REGISTERED");
  // The handset stops as the log-off hangs up, not when (or whether) the library reports the call's end.
  const std::vector<std::string> told = handset.calls();
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), "KZT_RingOff") << ::testing::PrintToString(told);
  const auto lines = [] {
    std::lock_guard guard(gLogLock);
    return gLogLines;
  }();
  const auto at = [&](const std::string& part, std::vector<std::string>::const_iterator from) {
    return std::find_if(from, lines.cend(), [&](const std::string& l) { return l.find(part) != l.npos; });
  };
  const auto logOff = at("MenuLogOff\tIN", lines.cbegin());
  const auto unregister = at("MenuLogOff\tUnregistering VKR Library", logOff);
  ASSERT_NE(unregister, lines.cend());
  EXPECT_LT(at("KZT_Ring\t0", logOff), unregister);
}

}  // namespace
}  // namespace calls_test
