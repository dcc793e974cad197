// How the built program ends and starts again, as a user meets it (app/tests/ProgramUser.h): logged in at
// kamailio, a question open; a start while the program ends.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/LogTimes.h"
#include "app/tests/ProgramUser.h"
#include "platform/registry/RegIniFile.h"

namespace program_user {
namespace {

using testsupport::StagedProgram;

class ProgramEndTest : public ProgramUser {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProgramUser::SetUp());
    StagedProgram::WriteLogLevel(9);
  }
  static size_t LogCount(const std::string& part) { return StagedProgram::LogLinesWith(part).size(); }
  // Logged in: registered at kamailio, and the log-in step has run to its end.
  bool LoggedIn(size_t times) {
    return testsupport::waitUntil(
        [&] { return kamailio_->registered("1001") && LogCount("\tOnLogin\tout") >= times; }, 90s, 50ms);
  }
  // A web page's link asks to add a contact that wants to see the presence: the window asks, and waits.
  void OpenQuestion() {
    ASSERT_EQ(later({"qtest://5550100?cmd=add&IM=ann@127.0.0.1"}), 13);
    ASSERT_TRUE(testsupport::waitUntil([] { return LogCount("cmd=QVO_ADD_CONTACT_FROM_URL:5550100") >= 1; }, 30s,
                                       50ms))
        << report();
  }
};

// The goal for an end asked for while logged in with a question open, measured from the moment the program
// took the request (its log line) to its exit; the program takes about a second.
constexpr int64_t kEndMs = 3000;

TEST_F(ProgramEndTest, QuitWithAQuestionOpenWhileLoggedInEndsWithinThreeSeconds) {
  startProgram();
  ASSERT_TRUE(LoggedIn(1)) << report();
  ASSERT_NO_FATAL_FAILURE(OpenQuestion());
  ASSERT_EQ(later({"/EXEC:QUIT"}), 13);
  EXPECT_EQ(running_->waitExit(60s), 0) << report();
  const int64_t ended = NowMs();
  const std::vector<std::string> taken = StagedProgram::LogLinesWith("cmd=QUIT");
  ASSERT_FALSE(taken.empty()) << report();
  const int64_t took = ended - LoggedAtMs(taken.back());
  std::printf("ended %lld ms after the QUIT reached it\n", static_cast<long long>(took));
  EXPECT_LE(took, kEndMs) << report();
  EXPECT_FALSE(kamailio_->registered("1001")) << kamailio_->locationDump();
}

// The user quits and starts the program again: at once, while the program still logs off, and a second later. The
// new start waits for the program to end and becomes the program, which logs in by itself and is registered within
// the 15 s. (The end takes a little over a second now, so only the start at once is sure to meet it.)
TEST_F(ProgramEndTest, QuitAndANewStartGiveARunningRegisteredProgram) {
  size_t logins = 0;
  startProgram();
  ASSERT_TRUE(LoggedIn(++logins)) << report();
  for (const auto delay : {0s, 1s}) {
    SCOPED_TRACE("a new start " + std::to_string(delay.count()) + " s after the QUIT");
    ASSERT_EQ(later({"/EXEC:QUIT"}), 13);
    std::this_thread::sleep_for(delay);  // the user's pause, not a wait for anything
    const auto started = std::chrono::steady_clock::now();
    std::unique_ptr<testsupport::ChildProcess> again = program_->start({}, "again.out");
    const bool metTheEnd = running_->waitExit(0ms) == -1;
    if (delay == 0s) EXPECT_TRUE(metTheEnd) << "the program had ended before the new start";
    const bool registered = testsupport::waitUntil(
        [&] { return LogCount("\tOnLogin\tout") > logins && kamailio_->registered("1001"); }, 15s, 50ms);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    std::printf("%s the end: running and registered %lld ms after the new start\n",
                metTheEnd ? "during" : "after", static_cast<long long>(took));
    ASSERT_TRUE(registered) << again->logText() << report();
    ++logins;
    EXPECT_EQ(running_->waitExit(0ms), 0) << "the program that quit has ended";
    EXPECT_EQ(again->waitExit(0ms), -1) << "the new start runs as the program";
    running_ = std::move(again);
  }
  // The last one is the program: a later start's QUIT ends it.
  ASSERT_EQ(later({"/EXEC:QUIT"}), 13);
  EXPECT_EQ(running_->waitExit(60s), 0) << report();
}

// The end signals of a desktop's log-out end the program as its QUIT does, with a question open while logged in:
// within the goal from the signal, the window's place kept (its stored place lay off the screen, so the program put
// it on the screen: that is the place to keep), and the log says which signal it was.
TEST_F(ProgramEndTest, EndSignalsEndInTimeKeepTheWindowsPlaceAndSayWhichSignal) {
  const struct {
    int number;
    const char* name;
  } signals[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  size_t run = 0;
  for (const auto& signal : signals) {
    SCOPED_TRACE(signal.name);
    constexpr int kOffScreen = 5000;
    {
      platform::RegIniFile settings(platform::RegRoot::CurrentUser, StagedProgram::SettingsKey());
      settings.WriteInteger("winpos\\MainForm", "x", kOffScreen);
      settings.WriteInteger("winpos\\MainForm", "y", kOffScreen);
    }
    startProgram();
    ASSERT_TRUE(LoggedIn(++run)) << report();
    ASSERT_NO_FATAL_FAILURE(OpenQuestion());
    ASSERT_EQ(kill(running_->pid(), signal.number), 0);
    EXPECT_EQ(running_->waitExit(60s), 0) << report();
    const int64_t ended = NowMs();
    const std::vector<std::string> said =
        StagedProgram::LogLinesWith(std::string("EndSignal\tWARNING\t") + signal.name + "\tthe program ends");
    EXPECT_EQ(said.size(), 1u) << report();
    if (!said.empty()) {
      const int64_t took = ended - LoggedAtMs(said[0]);
      std::printf("%s: ended %lld ms after the signal reached it\n", signal.name, static_cast<long long>(took));
      EXPECT_LE(took, kEndMs) << report();
    }

    platform::RegIniFile settings(platform::RegRoot::CurrentUser, StagedProgram::SettingsKey());
    const int x = settings.ReadInteger("winpos\\MainForm", "x", kOffScreen);
    const int y = settings.ReadInteger("winpos\\MainForm", "y", kOffScreen);
    EXPECT_TRUE(x >= 0 && x < kOffScreen && y >= 0 && y < kOffScreen) << x << "," << y;
    EXPECT_FALSE(kamailio_->registered("1001")) << kamailio_->locationDump();
  }
}

}  // namespace
}  // namespace program_user
