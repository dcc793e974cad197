// Log-off with the real call-control library and engine registered at kamailio on 127.0.0.1, its events reaching
// the desktop form's window: the log-off ends well inside the watchdog's period, the account leaves the
// registrar's location table, and a shared instant-messaging instance goes with the main library, once.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/callbacks/LibraryCallbacks.h"
#include "app/desktop/DesktopTexts.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/tests/TickUntil.h"
#include "app/forms/tests/LoginTestForm.h"
#include "base/log/LogHook.h"
#include "platform/Messages.h"
#include "testsupport/UiHarness.h"
#include "testsupport/WaitUntil.h"
#include "testsupport/peers/PeerNetwork.h"

namespace app {
namespace {

class LogOffPeersTest : public testsupport::peers::PeerNetwork {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PeerNetwork::SetUp());
    ASSERT_NO_FATAL_FAILURE(useFileSoundDevice());
    ASSERT_NO_FATAL_FAILURE(useChannelPort("VKR_SIP30_OSIP"));
    {
      std::lock_guard guard(logintest::gLinesLock);
      logintest::gLines.clear();
    }
    saved_ = base::LogHook.exchange(&logintest::CaptureLine);
    form_ = std::make_unique<TQVO_MainDesktopForm>(nullptr);
    form_->Duties().QVO_MiscTimer.stop();  // the test runs the ticks
    form_->Login().Timer_PeriodicRestart.stop();
    form_->SetLibraryFolder(QUILLET_LIBRARY_FOLDER);
    form_->Login().ImEnabled->SetValue(false);  // instant messaging on the main library's channel
    const std::string registrar = "127.0.0.1:" + std::to_string(kamailio_->port());
    gSipUsername = "1001@" + registrar;
    form_->Login().Secrets.Sip.Set(passwords_["1001"]);
    gSipServer = registrar;
    gImUsername = gSipUsername;
    form_->Login().Secrets.Im.Set(form_->Login().Secrets.Sip.Value());
    gImServer = "";
  }
  void TearDown() override {
    form_.reset();
    base::LogHook.store(saved_);
    PeerNetwork::TearDown();
  }

  bool TickUntil(const std::function<bool()>& done) { return apptest::TickUntil(*form_, done); }
  static int Count(const std::string& part) {
    int n = 0;
    std::lock_guard guard(logintest::gLinesLock);
    for (const auto& line : logintest::gLines) n += line.find(part) != std::string::npos;
    return n;
  }
  static std::string LastWatchdogLine() {
    std::string last;
    std::lock_guard guard(logintest::gLinesLock);
    for (const auto& line : logintest::gLines)
      if (line.find("SelfDestructTimer") != std::string::npos) last = line;
    return last;
  }

  std::unique_ptr<TQVO_MainDesktopForm> form_;
  base::LogHookFn saved_ = nullptr;
};

TEST_F(LogOffPeersTest, LogOffOfARegisteredLibraryEndsInTimeAndLeavesTheRegistrar) {
  std::atomic<int> events{0};
  form_->SetMessageHandler(WM_VKR_EVENT, [&](platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
    ++events;
    return 0;
  });
  form_->Login().VkrLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  form_->Login().ImLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  ASSERT_TRUE(TickUntil([&] { return kamailio_->registered("1001") && events.load() > 0; }))
      << "location table:\n" << kamailio_->locationDump() << diagnostics();
  ASSERT_TRUE(TickUntil([&] { return form_->Login().ImLibrary != nullptr; }));
  ASSERT_EQ(form_->Login().ImLibrary, form_->Login().VkrLibrary.get());
  form_->Login().LoggedIn = true;

  const int before = events.load();
  const auto start = std::chrono::steady_clock::now();
  form_->QVO_MenuLogOffClick();
  // The libraries go in the background; the loop serves what they post and send meanwhile.
  ASSERT_TRUE(platform::PumpUntil([&] { return !form_->LogOffRunning(); }, std::chrono::seconds(60)));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("log-off took %lld ms; events before %d, during %d\n", static_cast<long long>(took.count()), before,
              events.load() - before);
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_EQ(form_->Login().VkrLibrary, nullptr);
  EXPECT_EQ(form_->Login().ImLibrary, nullptr);
  EXPECT_FALSE(form_->Login().LoggedIn);
  EXPECT_TRUE(testsupport::waitUntil([&] { return !kamailio_->registered("1001"); }, std::chrono::seconds(10),
                                     std::chrono::milliseconds(100)))
      << kamailio_->locationDump();
  EXPECT_NE(LastWatchdogLine().find("SelfDestructTimer\taborted"), std::string::npos) << LastWatchdogLine();
  // The shared instance is let go, not freed: one release, of the main library.
  EXPECT_EQ(Count("MenuLogOff\tReleasing VKR Library"), 1);
  EXPECT_EQ(Count("Releasing VKR IM Library"), 0);
  EXPECT_EQ(Count("MenuLogOff\tEXCEPTION"), 0);
}

}  // namespace
}  // namespace app
