// The log-in step with the directory plug-in the program ships (WBQ_Web) against a web service on 127.0.0.1 that
// holds the blocked-user request: the step runs to its end while the request waits, and the list comes with the
// answer; a log-off meanwhile ends the fetch, and its list never arrives.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/forms/tests/LoginTestForm.h"
#include "platform/Messages.h"
#include "platform/registry/RegIniFile.h"
#include "testsupport/WebServiceDouble.h"

namespace app::logintest {
namespace {

using namespace std::chrono_literals;

class BlockedUsersFetchTest : public LoginFormTest {
 protected:
  void SetUp() override {
    LoginFormTest::SetUp();
    std::filesystem::copy_file(platform::ProgramFolder() + "/WBQ_Web.so", folder + "/WBQ_Web.so");
    const auto& certificates = testsupport::WebCertificates::Get();
    platform::RegIniFile settings(platform::RegRoot::CurrentUser, "\\Software\\LUMOX\\WBQ_Web");
    settings.WriteString("", "CAFile", certificates.caCert);
    // Limits far beyond the test: only the directory's answer, or a cancel, ends the fetch.
    settings.WriteInteger("", "ComponentTimeoutMs", 600000);
    settings.WriteInteger("", "FallbackTimeoutMs", 600000);
    directory_ = std::make_unique<testsupport::WebServiceDouble>(
        [this](const testsupport::WebRequest& request) {
          if (request.field("section") != "blocked") return testsupport::WebReply::Ok("ok");
          std::unique_lock lock(mutex_);
          ++blockedAsked_;
          changed_.notify_all();
          changed_.wait(lock, [this] { return released_; });
          return testsupport::DirectoryReplies{.blocked = {"1|carol|x", "2|dave|y"}}.handler()(request);
        },
        testsupport::WebServiceDouble::TlsFiles{certificates.serverCert, certificates.serverKey, ""});
    gLoginServer = directory_->hostPort();
    form->Login().CreateMonitorLibrary = [] { return TQVO_MainDesktopForm::TMonitorLibraryPtr(); };
    form->Login().LoginStepHooks.GetService = [this](const std::string& service) { services_.push_back(service); };
    form->Login().LoginStepHooks.SetPresence = [this](const std::string& presence) { presence_.push_back(presence); };
  }
  void TearDown() override {
    Release();
    form->Login().LoginStepHooks = {};
    if (form->Login().LoggedIn || form->Login().WbqLibrary) form->QVO_MenuLogOffClick();
    LoginFormTest::TearDown();
    directory_.reset();
  }

  bool WaitBlockedAsked() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [this] { return blockedAsked_ > 0; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  static bool Serve(const std::function<bool()>& done) { return platform::PumpUntil(done, 60s); }

  std::unique_ptr<testsupport::WebServiceDouble> directory_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int blockedAsked_ = 0;
  bool released_ = false;
  std::vector<std::string> services_, presence_;
};

TEST_F(BlockedUsersFetchTest, TheStepRunsWholeWhileTheFetchWaitsAndTheListComesWithItsAnswer) {
  form->OnLogin();
  ASSERT_TRUE(WaitBlockedAsked());
  // The request is still held, and the step has run to its end: services, presence, its last line.
  EXPECT_TRUE(form->Login().LoggedIn);
  EXPECT_TRUE(form->LoginStepWaiting());
  EXPECT_EQ(services_, (std::vector<std::string>{"DND", "CW", "CLIP", "CLIR", "CFU", "CFB", "CFNR"}));
  EXPECT_EQ(presence_, std::vector<std::string>{"open;online"});
  EXPECT_TRUE(Logged("OnLogin\tout"));
  EXPECT_EQ(form->Contacts().BlockedUsers, "");

  Release();
  ASSERT_TRUE(Serve([&] { return !form->LoginStepWaiting(); }));
  EXPECT_EQ(form->Contacts().BlockedUsers, "carol\x01" "dave");
  EXPECT_EQ(presence_, std::vector<std::string>{"open;online"});
}

TEST_F(BlockedUsersFetchTest, LogOffWhileTheFetchWaitsEndsItAndTheRestOfTheLogInNeverRuns) {
  // A call-control library (the fake) registered, so that the log-off runs its log-out step.
  Plant("FakeVkr", "VKR_SIP30_OSIP.so");
  form->Login().VkrLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  form->Login().ImLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  Tick(2);
  ASSERT_NE(form->Login().VkrLibrary, nullptr);
  form->OnLogin();
  ASSERT_TRUE(WaitBlockedAsked());
  form->QVO_MenuLogOffClick();
  ASSERT_TRUE(Serve([&] { return form->Login().WbqLibrary == nullptr && !form->Login().LoggedIn; }));
  // The fetch was ended by the log-off, not answered: the directory still holds the request.
  {
    std::lock_guard lock(mutex_);
    EXPECT_FALSE(released_);
  }
  // Whatever the GUI thread still had queued runs; no blocked users of that log-in are among it.
  platform::PumpFor(200ms);
  EXPECT_EQ(form->Contacts().BlockedUsers, "");
  EXPECT_EQ(presence_, (std::vector<std::string>{"open;online", "inactive;offline"}));
}

}  // namespace
}  // namespace app::logintest
