// Calls of the built program as a user makes them, against kamailio and a baresip phone, with both call-control
// libraries as shipped (the instant-messaging one registers the same account, so the registrar forks every call to
// both) and a fresh install's settings: ten calls out, by a first start's number, by later starts' numbers and SIP
// addresses, and ten calls in, answered by the answer command, by Enter and by automatic answer in turn. In each,
// each side hears 2 s of the other's tone at its frequency and at the level it was sent.
#include <chrono>
#include <string>
#include <vector>

#include "app/tests/ProgramUser.h"

namespace program_user {
namespace {

// Within this of the level sent, in dB.
constexpr double kLevelTolerance = 3;
// Each side's tone heard for at least this long in each call.
constexpr double kToneSeconds = 2;

class ProgramCallsTest : public ProgramUser {
 protected:
  // Judges the call that the phone reports established: both sides hear each other for 2 s at the level sent;
  // then `hangUp` ends it (a command of the program or the phone's), and the phone reports it closed.
  void judgeCall(const std::string& name, size_t speakerFrom, const std::string& hangUp) {
    int rate = 8000;
    Heard program;
    // The speaker file grows as the program plays: at least 2 s of the phone's tone, heard in real time.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
          const std::vector<int16_t> played = speaker(&rate);
          program = Listen(played, rate, kPhoneTone, std::min(speakerFrom, played.size()));
          // A second more than asked: the phone's side of the call, judged from its recording once the call
          // ended, started no earlier than the program's.
          return program.seconds() >= kToneSeconds + 1;
        },
        30s, 50ms))
        << name << ": the program heard " << Describe(program, kPhoneTone) << report();
    if (hangUp == "phone")
      EXPECT_TRUE(phone_->command("hangup")) << name;
    else
      EXPECT_EQ(later({"/EXEC:" + hangUp}), 13) << name;
    ASSERT_TRUE(phone_->waitEvent("CALL_CLOSED", 30s)) << name << report();

    EXPECT_NEAR(program.level, ToneLevel(), kLevelTolerance) << name << ": the program heard " << Describe(program, kPhoneTone);
    int phoneRate = 8000;
    const Heard phone = Listen(testsupport::ReadWav(phone_->recording("dec"), &phoneRate), phoneRate, kMicrophoneTone);
    EXPECT_GE(phone.seconds(), kToneSeconds) << name << ": the phone heard " << Describe(phone, kMicrophoneTone)
                                            << report();
    EXPECT_NEAR(phone.level, ToneLevel(), kLevelTolerance) << name << ": the phone heard " << Describe(phone, kMicrophoneTone);
    levels_.push_back(name + ": program heard " + Describe(program, kPhoneTone) + "; phone heard " +
                      Describe(phone, kMicrophoneTone));
  }
  size_t speakerLength() const {
    int rate = 0;
    return speaker(&rate).size();
  }

  std::vector<std::string> levels_;
};

TEST_F(ProgramCallsTest, TenCallsOutAndTenInAreAnsweredAndHeardBothWaysAtTheLevelSent) {
  startPhone();
  const std::string hangUps[] = {"QVO_DISCONNECT", "phone", "QVO_ESC"};

  // Out: the first by the number a first start carries, dialled once the automatic login has succeeded; then
  // numbers and SIP addresses handed over by later starts.
  size_t from = speakerLength();
  startProgram({"1002"});
  ASSERT_TRUE(phone_->waitEvent("CALL_ESTABLISHED", 90s)) << "the first start's number" << report();
  EXPECT_TRUE(kamailio_->registered("1001"));
  judgeCall("out 1 (first start)", from, hangUps[0]);
  for (int i = 2; i <= 10; ++i) {
    std::string target = "1002";
    if (i == 9) target = "1002@" + registrar_;
    if (i == 10) target = "sip:1002@" + registrar_;
    from = speakerLength();
    ASSERT_EQ(later({target}), 13);
    const std::string name = "out " + std::to_string(i) + " (" + target + ")";
    ASSERT_TRUE(phone_->waitEvent("CALL_ESTABLISHED", 30s)) << name << report();
    judgeCall(name, from, hangUps[i % 3]);
  }

  // In: the phone calls 1001, which both libraries registered; the program answers each call in turn by the
  // answer command, by Enter (the command the key gives) and by its automatic answer. A later start's line is
  // taken on the window's next timer tick after that start has ended, so automatic answer is switched on while the
  // call before is still talking, as a user switches it on before a call comes, not in the instant before it.
  const std::string answers[] = {"QVO_ANSWER_CALL", "QVO_ENTER", "auto"};
  const auto answerOf = [&](int i) -> const std::string& { return answers[(i - 1) % 3]; };
  for (int i = 1; i <= 10; ++i) {
    const std::string& answer = answerOf(i);
    const std::string name = "in " + std::to_string(i) + " (" + answer + ")";
    from = speakerLength();
    ASSERT_TRUE(phone_->command("dial sip:1001@" + registrar_)) << name;
    if (answer != "auto") {
      ASSERT_TRUE(phone_->waitEvent("CALL_RINGING", 30s)) << name << report();
      ASSERT_EQ(later({"/EXEC:" + answer}), 13) << name;
    }
    ASSERT_TRUE(phone_->waitEvent("CALL_ESTABLISHED", 30s)) << name << report();
    // Off again after its call; on for the next call while this one talks.
    if (answer == "auto" || (i < 10 && answerOf(i + 1) == "auto"))
      ASSERT_EQ(later({"/EXEC:QVO_AUTO_ANSWER"}), 13) << name;
    judgeCall(name, from, hangUps[i % 3]);
  }
  for (const std::string& line : levels_) std::printf("%s\n", line.c_str());

  // Quit: an orderly end, nothing thrown on the way.
  EXPECT_EQ(later({"/EXEC:QUIT"}), 13);
  EXPECT_EQ(running_->waitExit(60s), 0) << report();
  EXPECT_FALSE(logHas("EXCEPTION")) << report();
}

}  // namespace
}  // namespace program_user
