// The login dialog against kamailio on 127.0.0.1 with the real call-control library: the right password
// registers the account and closes the dialog with OK; a wrong one is refused without another attempt. The
// password appears in clear neither in the log nor in the settings files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/desktop/DesktopTexts.h"
#include "app/forms/AccountForm.h"
#include "app/forms/DesktopForm.h"
#include "app/globals/Globals.h"
#include "app/startup/Startup.h"
#include "base/log/LogHook.h"
#include "testsupport/peers/PeerNetwork.h"
#include "ui/forms/SkinEngine.h"
#include "ui/skin/SkinFileManager.h"

namespace app {
namespace {

std::mutex gAccountPeerLogLock;
std::vector<std::string> gAccountPeerLog;

int32_t CaptureAccountPeerLog(int32_t level, const char* module, const char* text, uint32_t) {
  std::lock_guard guard(gAccountPeerLogLock);
  gAccountPeerLog.push_back(std::to_string(level) + "|" + (module ? module : "") + "|" + (text ? text : ""));
  return -1;
}

class AccountPeersTest : public testsupport::peers::PeerNetwork {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PeerNetwork::SetUp());
    ASSERT_NO_FATAL_FAILURE(useFileSoundDevice());
    ASSERT_NO_FATAL_FAILURE(useChannelPort("VKR_SIP30_OSIP"));
    saved_ = base::LogHook.exchange(&CaptureAccountPeerLog);
    ui::SetSkinEnginePackagePath(QUILLET_DEFAULT_SKIN);
    InitSkinEngineUnit();
    form_ = std::make_unique<TQVO_MainDesktopForm>(nullptr);
    form_->Launch().QVO_StartupTimer->stop();
    form_->SetLibraryFolder(QUILLET_LIBRARY_FOLDER);  // the misc timer runs: the dialog's waits serve it
  }
  void TearDown() override {
    dialog_.reset();
    form_.reset();  // the library goes while the registrar still answers
    ui::FreeSkinFileManager();
    base::LogHook.store(saved_);
    PeerNetwork::TearDown();
  }

  TQVO_AccountForm& Open(const std::string& password) {
    dialog_ = std::make_unique<TQVO_AccountForm>(nullptr, form_.get());
    dialog_->RunsOwnTimer = false;
    dialog_->Timer->stop();
    dialog_->CB_Username->SetText("1001");
    dialog_->E_Password->SetText(password);
    dialog_->CB_Server->SetText("127.0.0.1:" + std::to_string(kamailio_->port()));
    return *dialog_;
  }

  // Every file of the settings store and of the home folder holding `text`.
  std::vector<std::string> FilesHolding(const std::string& text) const {
    std::vector<std::string> found;
    int files = 0;
    for (const char* folder : {"/registry", "/home"})
      for (const auto& entry : std::filesystem::recursive_directory_iterator(env_->root() + folder)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.find(text) != std::string::npos) found.push_back(entry.path().string());
      }
    EXPECT_GT(files, 0);  // the settings were written somewhere we looked
    return found;
  }
  static std::vector<std::string> LogLinesHolding(const std::string& text) {
    std::lock_guard guard(gAccountPeerLogLock);
    std::vector<std::string> found;
    for (const auto& line : gAccountPeerLog)
      if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
  }

  std::unique_ptr<TQVO_MainDesktopForm> form_;
  std::unique_ptr<TQVO_AccountForm> dialog_;
  base::LogHookFn saved_ = nullptr;
};

TEST_F(AccountPeersTest, RightPasswordRegistersAndClosesWithOk) {
  const std::string password = passwords_["1001"];
  TQVO_AccountForm& dialog = Open(password);
  dialog.CB_AutoLogin->SetChecked(true);  // the password is then kept, protected
  dialog.B_LoginClick();
  EXPECT_EQ(dialog.L_Title->Caption(), "Login Successful") << diagnostics();
  EXPECT_EQ(dialog.ModalResult(), ui::mrOk);
  EXPECT_TRUE(kamailio_->registered("1001")) << kamailio_->locationDump() << diagnostics();
  EXPECT_EQ(FilesHolding(password), std::vector<std::string>{});
  EXPECT_FALSE(FilesHolding("1001").empty());  // the user name is stored in clear: the store was searched
  EXPECT_EQ(LogLinesHolding(password), std::vector<std::string>{});
  EXPECT_FALSE(LogLinesHolding("AccountForm\tVKR login successful").empty());
}

TEST_F(AccountPeersTest, WrongPasswordIsRefusedAndNotRetried) {
  const std::string password = "not-the-password";
  TQVO_AccountForm& dialog = Open(password);
  dialog.B_LoginClick();
  EXPECT_EQ(dialog.L_Title->Caption(), "Bad username or password") << diagnostics();
  EXPECT_EQ(dialog.RetryTick, 0u);
  EXPECT_NE(dialog.ModalResult(), ui::mrOk);
  EXPECT_FALSE(kamailio_->registered("1001"));
  EXPECT_EQ(FilesHolding(password), std::vector<std::string>{});
  EXPECT_EQ(LogLinesHolding(password), std::vector<std::string>{});
}

}  // namespace
}  // namespace app
