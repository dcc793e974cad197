// The built program as a user runs it, against real peers on 127.0.0.1: a staged program folder, a fresh home
// with an automatic login, the directory's web service (a double), kamailio, baresip as 1002 answering by itself
// with a 440 Hz tone, and SIPp as a chat partner and as a presence watcher. The program hears and is heard
// through its file sound device (a 1000 Hz microphone). Everything is driven from outside, as a user or another
// program would: later starts hand their command line to the running one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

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

class ProgramRunTest : public testsupport::peers::PeerNetwork {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PeerNetwork::SetUp());
    env_->setEnv("QT_QPA_PLATFORM", "offscreen");
    ASSERT_NO_FATAL_FAILURE(useFileSoundDevice());
    ASSERT_NO_FATAL_FAILURE(useChannelPort("VKR_SIP30_OSIP"));
    ASSERT_NO_FATAL_FAILURE(useChannelPort("VKR_SIP30_OSIP_IM"));
    registrar_ = "127.0.0.1:" + std::to_string(kamailio_->port());

    // The directory: the own profile lets the watcher see the presence; one contact, the phone.
    const auto& certificates = testsupport::WebCertificates::Get();
    directory_ = std::make_unique<testsupport::WebServiceDouble>(
        testsupport::DirectoryReplies{{"DisplayName=Test User", "AllowPresence=walter@127.0.0.1"},
                                      {"1002|Phone 1002"}, {}}
            .handler(),
        testsupport::WebServiceDouble::TlsFiles{certificates.serverCert, certificates.serverKey, ""});
    platform::RegIniFile(platform::RegRoot::CurrentUser, "\\Software\\LUMOX\\WBQ_Web")
        .WriteString("", "CAFile", certificates.caCert);

    StagedProgram::WriteAutoLogin("1001", passwords_["1001"], directory_->hostPort(), "1001@" + registrar_,
                                  registrar_);
    StagedProgram::WriteLogLevel(9);
    program_ = std::make_unique<StagedProgram>(env_->makeDir("program"), QUILLET_PROGRAM);
    phone_ = &startPhone("1002", testsupport::peers::kDaveTone);
  }
  void TearDown() override {
    if (running_) running_->stop(10s);
    PeerNetwork::TearDown();
  }

  // Hands `args` to the running program as a later start does; that start ends with 13.
  int later(const std::vector<std::string>& args) {
    auto start = program_->start(args, "later.out");
    return start->waitExit(60s);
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
  testsupport::Baresip* phone_ = nullptr;
};

TEST_F(ProgramRunTest, LogsInCallsChatsShowsPresenceAndQuits) {
  running_ = program_->start({}, "program.out");

  // Logged in by itself: the directory was asked for the profile, the registrar holds the account.
  ASSERT_TRUE(testsupport::waitUntil([&] { return kamailio_->registered("1001"); }, 60s, 50ms)) << report();
  ASSERT_TRUE(testsupport::waitUntil([&] { return logHas("VKR login successful"); }, 60s, 50ms)) << report();

  // A later start with a number calls it; the phone answers by itself, and each side hears the other's tone.
  const size_t speakerBefore = speakerLength();
  EXPECT_EQ(later({"1002"}), 13);
  ASSERT_TRUE(phone_->waitEvent("CALL_ESTABLISHED", 30s)) << report();
  EXPECT_TRUE(speakerHears(testsupport::peers::kDaveTone, speakerBefore)) << describe(speaker_, 440) << report();
  EXPECT_EQ(later({"/EXEC:QVO_DISCONNECT"}), 13);
  ASSERT_TRUE(phone_->waitEvent("CALL_CLOSED", 30s)) << report();
  EXPECT_TRUE(hears(phone_->recording("dec"), testsupport::peers::kMicrophoneTone))
      << describe(phone_->recording("dec"), 1000) << report();

  // A message from another client opens a chat.
  testsupport::Sipp message(env_->makeDir("sipp-message"), std::string(SIPP_SCENARIOS) + "/uac-message.xml",
                            testsupport::FreeUdpTcpPort(), registrar_, {"-s", "1001"});
  EXPECT_EQ(message.waitExit(30s), 0) << message.traces() << report();
  EXPECT_TRUE(testsupport::waitUntil([&] { return logHas("ReceiveChatMessage\tsipp\t"); }, 30s, 50ms))
      << report();

  // The call's end brings the presence back to online at away detection's next look.
  EXPECT_TRUE(testsupport::waitUntil(
      [&] {
        const auto lines = StagedProgram::LogLinesWith("UA_BUILD_PRESENCE_MESSAGE_BODY");
        return !lines.empty() && lines.back().find("\topen\tonline") != std::string::npos;
      },
      30s, 50ms))
      << report();

  // A watcher the profile allows gets the presence at once, and its change to away.
  testsupport::Sipp watcher(env_->makeDir("sipp-watcher"), std::string(SIPP_SCENARIOS) + "/uac-watcher-proxied.xml",
                            testsupport::FreeUdpTcpPort(), registrar_, {"-s", "1001"});
  ASSERT_TRUE(testsupport::waitUntil([&] { return kamailioSaw({"NOTIFY sip:walter", "substatus=\"online\""}); }, 30s, 50ms))
      << watcher.traces() << report();
  EXPECT_EQ(later({"/EXEC:QVO_PRESENCE:inactive;away;Away"}), 13);
  EXPECT_EQ(watcher.waitExit(30s), 0) << watcher.traces() << report();

  // Quit: an orderly end with code 0, the registration gone, the chat's history kept.
  EXPECT_EQ(later({"/EXEC:QUIT"}), 13);
  EXPECT_EQ(running_->waitExit(60s), 0) << report();
  EXPECT_TRUE(testsupport::waitUntil([&] { return !kamailio_->registered("1001"); }, 30s, 100ms))
      << kamailio_->locationDump();
  // The log tells the run in its order, down to the log-off watchdog stood down at the end.
  const std::string log = StagedProgram::Logs();
  size_t at = 0;
  for (const char* step : {"AccountForm\tVKR login successful", "cmd=QVO_DIAL_NUMBER:1002", "VKE_CONNECT_IND",
                           "cmd=QVO_DISCONNECT", "ReceiveChatMessage\tsipp\t", "Watcher allowed\twalter",
                           "cmd=QVO_PRESENCE:inactive;away;Away", "cmd=QUIT", "SelfDestructTimer\taborted"}) {
    const size_t found = log.find(step, at);
    EXPECT_NE(found, std::string::npos) << step << " (in order)\n" << report();
    if (found != std::string::npos) at = found;
  }
  EXPECT_FALSE(logHas("EXCEPTION")) << report();
  EXPECT_EQ(running_->logText().find("EXCEPTION"), std::string::npos) << running_->logText();
  std::string history;
  for (const auto& entry : fs::recursive_directory_iterator(std::getenv("HOME")))
    if (entry.path().parent_path().filename() == "chats") history += testsupport::ReadFile(entry.path().string());
  EXPECT_NE(history.find("hello from sipp"), std::string::npos) << report();
  // What the message said is in the chat's history, not in the log.
  EXPECT_FALSE(logHas("hello from sipp"));
}

}  // namespace
