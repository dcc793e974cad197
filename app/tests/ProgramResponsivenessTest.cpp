// The built program as a user runs it (app/tests/ProgramUser.h), watched from outside, with a directory web service
// that accepts TLS connections and never answers. The program's own probe (QUILLET_STALL_FD) reports every gap of
// its GUI thread's event loop; the test asks that none is longer than 1 s (the goal is 250 ms) during the log-in
// step (from the registration's confirmation on, where the directory is asked), while the program logs off, during
// the log-in step of a relogin, and while it quits. It also asks that a later start's QUIT ends the program within
// 3 s while a question a call link raised is open, and that the program says why the telephony provider is not
// available while another program holds its port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/tests/LogTimes.h"
#include "app/tests/ProgramUser.h"
#include "testsupport/StallReader.h"

namespace program_user {
namespace {

using testsupport::StagedProgram;

class ProgramResponsivenessTest : public ProgramUser {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProgramUser::SetUp());
    // The directory accepts each connection and its TLS handshake, reads the request and never answers.
    const auto& certificates = testsupport::WebCertificates::Get();
    directory_ = std::make_unique<testsupport::WebServiceDouble>(
        [](const testsupport::WebRequest&) { return testsupport::WebReply{"", true}; },
        testsupport::WebServiceDouble::TlsFiles{certificates.serverCert, certificates.serverKey, ""});
    StagedProgram::WriteAutoLogin("1001", passwords_["1001"], directory_->hostPort(), "1001@" + registrar_,
                                  registrar_);
    StagedProgram::WriteLogLevel(9);
  }
  void TearDown() override {
    if (running_) running_->stop(10s);
    running_.reset();
    stalls_.reset();
    ProgramUser::TearDown();
  }

  // Starts the program with the probe.
  void Start() {
    stalls_ = std::make_unique<testsupport::StallReader>();
    env_->setEnv("QUILLET_STALL_FD", std::to_string(stalls_->WriteEnd()));
    startProgram();
    env_->unsetEnv("QUILLET_STALL_FD");
    stalls_->CloseWriteEnd();
  }
  static size_t LogCount(const std::string& part) { return StagedProgram::LogLinesWith(part).size(); }
  // Logged in: the registrar holds the account, and the log-in step has asked the directory for the blocked users.
  bool LoggedIn(size_t times) {
    return testsupport::waitUntil(
        [&] { return kamailio_->registered("1001") && LogCount("OnLogin\tWBQ_GetBlockedUsers\tin") >= times; }, 90s,
        50ms);
  }

  std::unique_ptr<testsupport::StallReader> stalls_;
};

// The window's goal is a longest gap of 250 ms; the figures each run prints show it against that. The test holds
// the loop to 1 s, which a sanitizer build on a loaded machine still keeps and every wait on the network or a fixed
// sleep on the GUI thread (seconds each) breaks.
constexpr int64_t kLongestStallMs = 1000;
// How long the loop is watched while the directory holds the log-in's blocked-user fetch: past the 2 s the
// program used to stop for at that step even when the directory answered at once.
constexpr auto kWatchWhileFetching = 3s;

TEST_F(ProgramResponsivenessTest, TheWindowsLoopNeverStallsWhileItLogsInLogsOffLogsInAgainAndQuits) {
  const int64_t started = NowMs();
  Start();
  ASSERT_TRUE(LoggedIn(1)) << report();
  std::this_thread::sleep_for(kWatchWhileFetching);  // the window watched, not a wait for anything
  const int64_t loggedIn = NowMs();

  ASSERT_EQ(later({"/EXEC:QVO_LOGOUT"}), 13);
  ASSERT_TRUE(testsupport::waitUntil([] { return LogCount("MenuLogOff\tOUT") >= 1; }, 60s, 50ms)) << report();
  const int64_t loggedOff = NowMs();
  EXPECT_TRUE(testsupport::waitUntil([&] { return !kamailio_->registered("1001"); }, 30s, 100ms))
      << kamailio_->locationDump();

  ASSERT_EQ(later({"/EXEC:QVO_RELOGIN"}), 13);
  ASSERT_TRUE(LoggedIn(2)) << report();
  std::this_thread::sleep_for(kWatchWhileFetching);
  const int64_t loggedInAgain = NowMs();

  ASSERT_EQ(later({"/EXEC:QUIT"}), 13);
  EXPECT_EQ(running_->waitExit(60s), 0) << report();
  const int64_t ended = NowMs();
  EXPECT_TRUE(testsupport::waitUntil([&] { return !kamailio_->registered("1001"); }, 30s, 100ms))
      << kamailio_->locationDump();

  // The log-in steps, from the registration's confirmation on: where the directory is asked.
  const std::vector<std::string> steps = StagedProgram::LogLinesWith("\tOnLogin\tin");
  ASSERT_EQ(steps.size(), 2u) << report();
  const int64_t step = LoggedAtMs(steps[0]), stepAgain = LoggedAtMs(steps[1]);
  ASSERT_GT(step, started);
  ASSERT_GT(stepAgain, loggedOff);
  struct Phase {
    const char* name;
    int64_t from, to;
    bool judged;
  };
  const Phase phases[] = {{"the log-in step", step, loggedIn, true},
                          {"logging off", loggedIn, loggedOff, true},
                          {"the log-in step again", stepAgain, loggedInAgain, true},
                          {"quitting", loggedInAgain, ended, true},
                          // Shown, not judged: the login stages load the call-control libraries and their engines
                          // on the window's thread (the channel's window belongs to it), a while in this build.
                          {"the whole first log-in", started, loggedIn, false},
                          {"the whole log-in again", loggedOff, loggedInAgain, false}};
  for (const Phase& phase : phases) {
    const int64_t longest = stalls_->LongestBetween(phase.from, phase.to);
    std::printf("%s (%lld ms): longest stall of the event loop %lld ms\n", phase.name,
                static_cast<long long>(phase.to - phase.from), static_cast<long long>(longest));
    if (phase.judged) EXPECT_LE(longest, kLongestStallMs) << phase.name;
  }
  if (HasFailure()) {
    std::printf("phases: %lld %lld %lld %lld %lld %lld\n", static_cast<long long>(started),
                static_cast<long long>(step), static_cast<long long>(loggedIn), static_cast<long long>(loggedOff),
                static_cast<long long>(stepAgain), static_cast<long long>(loggedInAgain));
    std::printf("gaps (end, length):\n%s%s\n", stalls_->Describe().c_str(), report().c_str());
  }
  // Both log-in steps ran to their end although the directory never answered their blocked-user fetches.
  EXPECT_EQ(LogCount("OnLogin\tout"), 2u) << report();
  EXPECT_EQ(LogCount("EXCEPTION"), 0u) << report();
}

TEST_F(ProgramResponsivenessTest, QuitFromALaterStartClosesAnOpenQuestionAndEndsWithinThreeSeconds) {
  Start();
  ASSERT_TRUE(LoggedIn(1)) << report();
  ASSERT_EQ(later({"/EXEC:QVO_LOGOUT"}), 13);
  ASSERT_TRUE(testsupport::waitUntil([] { return LogCount("MenuLogOff\tOUT") >= 1; }, 60s, 50ms)) << report();
  // A web page's link asks to add a contact: the window asks whether it may see the presence, and waits.
  ASSERT_EQ(later({"qtest://5550100?cmd=add&IM=ann@127.0.0.1"}), 13);
  ASSERT_TRUE(testsupport::waitUntil([] { return LogCount("cmd=QVO_ADD_CONTACT_FROM_URL:5550100") >= 1; }, 30s, 50ms))
      << report();
  ASSERT_EQ(later({"/EXEC:QUIT"}), 13);
  const auto handedOver = std::chrono::steady_clock::now();
  EXPECT_EQ(running_->waitExit(3s), 0) << report();
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - handedOver).count();
  std::printf("ended %lld ms after the QUIT was handed over\n", static_cast<long long>(took));
  // The question was closed unanswered: no presence was granted.
  EXPECT_EQ(LogCount("AddContactFromUrl\tann@127.0.0.1\tpresence not allowed"), 1u) << report();
}

// Another program holds the telephony provider's port: the program says in its log that the provider is not
// available, and why, and runs on.
TEST_F(ProgramResponsivenessTest, SaysWhyTheTelephonyProviderIsNotAvailableWhileAnotherProgramHoldsItsPort) {
  const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(9641);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Held by this test, or already by another program (a program another test runs): held by another process.
  const bool bound = bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ASSERT_TRUE(bound || errno == EADDRINUSE) << std::strerror(errno);

  // The program folder holds the telephony provider, as an installed program's does.
  const std::filesystem::path built = std::filesystem::path(QUILLET_PROGRAM).parent_path() / "JTQ_TSP.tsp";
  std::filesystem::create_symlink(built, std::filesystem::path(program_->folder()) / "JTQ_TSP.tsp");
  Start();
  const std::string said = "TELEPHONY_SERVICE_PROVIDER\tNOT_AVAILABLE\tthe telephony provider is not available: "
                           "UDP port 9641 of 127.0.0.1 is in use by another program";
  EXPECT_TRUE(testsupport::waitUntil([&] { return LogCount(said) >= 1; }, 90s, 100ms)) << report();
  EXPECT_TRUE(running());
  close(holder);
  ASSERT_EQ(later({"/EXEC:QUIT"}), 13);
  EXPECT_EQ(running_->waitExit(60s), 0) << report();
}

}  // namespace
}  // namespace program_user
