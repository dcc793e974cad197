// The built program as a user runs it (a staged program folder, a fresh home with an automatic login as 1001, the
// directory's web service as a double that lists mallory as blocked, kamailio), called and written to by SIPp
// through the proxy with a From padded past what an engine event's field holds: a 300-character display name or a
// 300-character URI parameter. The blocked caller stays blocked (603, no ringing, no chat), and a caller the user
// has not blocked rings showing who calls, and their message arrives.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/RegIniFile.h"
#include "testsupport/FreePort.h"
#include "testsupport/Sipp.h"
#include "testsupport/StagedProgram.h"
#include "testsupport/WaitUntil.h"
#include "testsupport/WebServiceDouble.h"
#include "testsupport/peers/PeerNetwork.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::StagedProgram;

class ProgramHostilePeersTest : public testsupport::peers::PeerNetwork {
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
        testsupport::DirectoryReplies{{"DisplayName=Test User"}, {}, {"1|mallory"}}.handler(),
        testsupport::WebServiceDouble::TlsFiles{certificates.serverCert, certificates.serverKey, ""});
    platform::RegIniFile(platform::RegRoot::CurrentUser, "\\Software\\LUMOX\\WBQ_Web")
        .WriteString("", "CAFile", certificates.caCert);
    StagedProgram::WriteAutoLogin("1001", passwords_["1001"], directory_->hostPort(), "1001@" + registrar_,
                                  registrar_);
    StagedProgram::WriteLogLevel(9);
    program_ = std::make_unique<StagedProgram>(env_->makeDir("program"), QUILLET_PROGRAM);
  }
  void TearDown() override {
    if (running_) running_->stop(10s);
    PeerNetwork::TearDown();
  }

  // Runs a scenario of testsupport/sipp from `caller` to 1001 through the proxy, with a From of `display` and
  // `uriParameters`; its exit code (0: it went as the scenario expects), its traces in `traces`.
  int sipp(const std::string& scenario, const std::string& caller, const std::string& display,
           const std::string& uriParameters, const std::string& text, std::string& traces) {
    testsupport::Sipp run(env_->makeDir("sipp-" + std::to_string(++runs_)), std::string(SIPP_SCENARIOS) + "/" + scenario,
                          testsupport::FreeUdpTcpPort(), registrar_,
                          {"-s", "1001", "-key", "caller", caller, "-key", "display", display, "-key", "uriparam",
                           uriParameters, "-key", "text", text});
    const int code = run.waitExit(90s);
    traces = run.traces();
    return code;
  }
  bool logHas(const std::string& part) const { return !StagedProgram::LogLinesWith(part).empty(); }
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
  int runs_ = 0;
};

TEST_F(ProgramHostilePeersTest, ALongFromNeitherLetsABlockedCallerInNorLosesAnotherCaller) {
  running_ = program_->start({}, "program.out");
  ASSERT_TRUE(testsupport::waitUntil([&] { return kamailio_->registered("1001"); }, 60s, 50ms)) << report();
  ASSERT_TRUE(testsupport::waitUntil([&] { return logHas("VKR login successful"); }, 60s, 50ms)) << report();
  // The blocked users come with the log-in step.
  ASSERT_TRUE(testsupport::waitUntil([&] { return logHas("WBQ_GetBlockedUsers\tout"); }, 60s, 50ms)) << report();

  const std::string longName(300, 'M');
  const std::string longParameter = ";x-pad=" + std::string(300, 'p');
  struct Padding {
    const char* what;
    std::string display, uriParameters;
  };
  const Padding paddings[] = {{"a 300-character display name", longName, ""},
                              {"a 300-character URI parameter", "Mallory", longParameter}};
  std::string traces;
  for (const Padding& p : paddings) {
    SCOPED_TRACE(p.what);
    // The blocked caller: refused with 603, the call never rings, the message opens no chat.
    const size_t refusedBefore = StagedProgram::LogLinesWith("number blacklisted").size();
    EXPECT_EQ(sipp("uac-invite-padded-refused.xml", "mallory", p.display, p.uriParameters, "", traces), 0)
        << traces << report();
    EXPECT_NE(traces.find("SIP/2.0 603"), std::string::npos) << traces;
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return StagedProgram::LogLinesWith("number blacklisted").size() > refusedBefore; }, 30s, 50ms))
        << report();
    const size_t droppedBefore = StagedProgram::LogLinesWith("sender blacklisted; message ignored").size();
    EXPECT_EQ(sipp("uac-message-padded.xml", "mallory", p.display, p.uriParameters, "blocked words", traces), 0)
        << traces << report();
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return StagedProgram::LogLinesWith("sender blacklisted; message ignored").size() > droppedBefore; },
        30s, 50ms))
        << report();
  }

  // A caller the user has not blocked, with a long display name: the call rings showing walter's address and the
  // start of the name (the rest did not fit), and the message arrives under walter's address.
  EXPECT_EQ(sipp("uac-invite-padded-rings.xml", "walter", longName, "", "", traces), 0) << traces << report();
  const auto rang = [&] { return StagedProgram::LogLinesWith("VKE_SETUP_IND\tincoming call\twalter@127.0.0.1\t\""); };
  ASSERT_TRUE(testsupport::waitUntil([&] { return !rang().empty(); }, 30s, 50ms)) << report();
  EXPECT_NE(rang()[0].find("\t\"" + std::string(200, 'M')), std::string::npos) << rang()[0];
  EXPECT_TRUE(StagedProgram::LogLinesWith("VKE_SETUP_IND\tincoming call\tmallory").empty()) << report();
  EXPECT_EQ(sipp("uac-message-padded.xml", "walter", longName, longParameter, "hello from walter", traces), 0)
      << traces << report();
  EXPECT_TRUE(
      testsupport::waitUntil([&] { return logHas("ReceiveChatMessage\twalter\t"); }, 30s, 50ms))
      << report();

  EXPECT_EQ(program_->start({"/EXEC:QUIT"}, "later.out")->waitExit(60s), 13);
  EXPECT_EQ(running_->waitExit(60s), 0) << report();

  // Mallory reached no chat: nothing of the blocked messages was kept, walter's message was.
  EXPECT_FALSE(logHas("ReceiveChatMessage\tmallory")) << report();
  // What the messages said stays out of the log, though every module logs everything.
  EXPECT_FALSE(logHas("hello from walter"));
  EXPECT_FALSE(logHas("blocked words"));
  std::string history;
  for (const auto& entry : fs::recursive_directory_iterator(std::getenv("HOME")))
    if (entry.path().parent_path().filename() == "chats") history += testsupport::ReadFile(entry.path().string());
  EXPECT_NE(history.find("hello from walter"), std::string::npos) << report();
  EXPECT_EQ(history.find("blocked words"), std::string::npos);
}

}  // namespace
