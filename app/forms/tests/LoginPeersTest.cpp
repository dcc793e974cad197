// The desktop form's call-control stage with the real call-control library and engine against kamailio on
// 127.0.0.1 (digest authentication): the program's own registration reaches the registrar. This test program is
// built as "Quillet" in a folder of its own, so that it names itself as the program does; the libraries come from
// the build's program folder.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/desktop/DesktopTexts.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/tests/TickUntil.h"
#include "base/sys/SysPaths.h"
#include "base/sys/VersionInfo.h"
#include "platform/Messages.h"
#include "testsupport/UiHarness.h"
#include "testsupport/WaitUntil.h"
#include "testsupport/peers/PeerNetwork.h"

namespace app {
namespace {

class LoginPeersTest : public testsupport::peers::PeerNetwork {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PeerNetwork::SetUp());
    ASSERT_NO_FATAL_FAILURE(useFileSoundDevice());
    ASSERT_NO_FATAL_FAILURE(useChannelPort("VKR_SIP30_OSIP"));
    form_ = std::make_unique<TQVO_MainDesktopForm>(nullptr);
    form_->Duties().QVO_MiscTimer.stop();  // the test runs the ticks
    form_->SetLibraryFolder(QUILLET_LIBRARY_FOLDER);
    const std::string registrar = "127.0.0.1:" + std::to_string(kamailio_->port());
    gSipUsername = "1001@" + registrar;
    form_->Login().Secrets.Sip.Set(passwords_["1001"]);
    gSipServer = registrar;
  }
  void TearDown() override {
    form_.reset();  // the library goes while the registrar still answers
    PeerNetwork::TearDown();
  }

  bool TickUntil(const std::function<bool()>& done) { return apptest::TickUntil(*form_, done); }

  std::unique_ptr<TQVO_MainDesktopForm> form_;
};

TEST_F(LoginPeersTest, CallControlStageRegistersTheAccountAtTheRegistrar) {
  ASSERT_EQ(base::ProgramBaseName(), "Quillet");
  const std::string version = base::GetAppVersion();
  ASSERT_NE(version.find('.'), std::string::npos) << version;
  form_->Login().VkrLoginState = TQVO_MainDesktopForm::LOGIN_REQUESTED;
  EXPECT_TRUE(TickUntil([&] { return kamailio_->registered("1001"); }))
      << "location table:\n" << kamailio_->locationDump() << diagnostics();
  // The stage has run (2); the registration's confirmation may already have reached the event handler (4).
  EXPECT_TRUE(form_->Login().VkrLoginState == TQVO_MainDesktopForm::LOGIN_RUNNING ||
              form_->Login().VkrLoginState == TQVO_MainDesktopForm::LOGIN_REGISTERED)
      << int(form_->Login().VkrLoginState);
  EXPECT_NE(form_->Login().VkrChannel, 0u);
  EXPECT_NE(form_->Login().SipRegistrationId, -1);
  // The authorised REGISTER names the program and asks for 115 s.
  EXPECT_TRUE(
      kamailioSaw({"REGISTER sip:", "Authorization: Digest username=\"1001\"", "User-Agent: Quillet " + version}))
      << diagnostics();
  EXPECT_TRUE(kamailioSaw({"REGISTER sip:", "Authorization: Digest username=\"1001\"", "\nExpires: 115"}))
      << diagnostics();
  EXPECT_NE(kamailio_->locationDump().find("User-Agent: Quillet " + version), std::string::npos);

  // The library goes with the form, and its registration with it.
  form_.reset();
  EXPECT_TRUE(testsupport::waitUntil([&] { return !kamailio_->registered("1001"); }, std::chrono::seconds(10),
                                     std::chrono::milliseconds(100)))
      << kamailio_->locationDump();
}

}  // namespace
}  // namespace app
