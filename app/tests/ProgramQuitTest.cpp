// The built program's whole life as a user has it, and nothing else: a staged program folder and a fresh home with
// an automatic login as 1001 at kamailio, a call to a baresip phone that answers by itself, the hang-up, and QUIT
// from a later start, after which the program ends with 0. Lean on purpose: the ThreadSanitizer pass runs it
// (scripts/test.d/tsan-program-quit.sh), where an exit that calls into a library already unloaded, or a race on the
// way out, ends the program with another code.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/registry/RegIniFile.h"
#include "testsupport/StagedProgram.h"
#include "testsupport/WaitUntil.h"
#include "testsupport/WebServiceDouble.h"
#include "testsupport/peers/PeerNetwork.h"

namespace {

using namespace std::chrono_literals;
using testsupport::StagedProgram;

class ProgramQuitTest : public testsupport::peers::PeerNetwork {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PeerNetwork::SetUp());
    env_->setEnv("QT_QPA_PLATFORM", "offscreen");
    env_->setEnv("QUILLET_AUDIO", "null");
    ASSERT_NO_FATAL_FAILURE(useChannelPort("VKR_SIP30_OSIP"));
    ASSERT_NO_FATAL_FAILURE(useChannelPort("VKR_SIP30_OSIP_IM"));
    registrar_ = "127.0.0.1:" + std::to_string(kamailio_->port());
    const auto& certificates = testsupport::WebCertificates::Get();
    directory_ = std::make_unique<testsupport::WebServiceDouble>(
        testsupport::DirectoryReplies{{"DisplayName=Test User"}, {"1002|Phone 1002"}, {}}.handler(),
        testsupport::WebServiceDouble::TlsFiles{certificates.serverCert, certificates.serverKey, ""});
    platform::RegIniFile(platform::RegRoot::CurrentUser, "\\Software\\LUMOX\\WBQ_Web")
        .WriteString("", "CAFile", certificates.caCert);
    StagedProgram::WriteAutoLogin("1001", passwords_["1001"], directory_->hostPort(), "1001@" + registrar_,
                                  registrar_);
    program_ = std::make_unique<StagedProgram>(env_->makeDir("program"), QUILLET_PROGRAM);
    phone_ = &startPhone("1002", testsupport::peers::kDaveTone);
  }
  void TearDown() override {
    if (running_) running_->stop(10s);
    PeerNetwork::TearDown();
  }

  // Hands `args` to the running program as a later start does; that start ends with 13.
  int later(const std::vector<std::string>& args) { return program_->start(args, "later.out")->waitExit(120s); }
  std::string report() {
    std::string out = diagnostics();
    if (running_) out += "\n== program output:\n" + running_->logText();
    out += "\n== program log:\n" + StagedProgram::Logs();
    return out;
  }

  std::string registrar_;
  std::unique_ptr<testsupport::WebServiceDouble> directory_;
  std::unique_ptr<StagedProgram> program_;
  std::unique_ptr<testsupport::ChildProcess> running_;
  testsupport::Baresip* phone_ = nullptr;
};

TEST_F(ProgramQuitTest, LogsInCallsHangsUpAndQuitsWithCodeZero) {
  running_ = program_->start({}, "program.out");
  ASSERT_TRUE(testsupport::waitUntil([&] { return kamailio_->registered("1001"); }, 120s, 50ms)) << report();
  EXPECT_EQ(later({"1002"}), 13);
  ASSERT_TRUE(phone_->waitEvent("CALL_ESTABLISHED", 60s)) << report();
  EXPECT_EQ(later({"/EXEC:QVO_DISCONNECT"}), 13);
  ASSERT_TRUE(phone_->waitEvent("CALL_CLOSED", 60s)) << report();
  EXPECT_EQ(later({"/EXEC:QUIT"}), 13);
  EXPECT_EQ(running_->waitExit(120s), 0) << report();
  EXPECT_TRUE(testsupport::waitUntil([&] { return !kamailio_->registered("1001"); }, 60s, 100ms))
      << kamailio_->locationDump();
}

}  // namespace
