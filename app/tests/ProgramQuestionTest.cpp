// The built program as a user runs it (app/tests/ProgramUser.h), in a call with a baresip phone, while a question a
// later start's call link raised stays open: the window's other duties go on behind it. The statistics come every
// 2 s here ("Options\ObjInfo interval"), in place of every 5 minutes, so that the question stays open over three of
// their periods within seconds.
#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "app/tests/ProgramUser.h"
#include "platform/registry/RegIniFile.h"

namespace program_user {
namespace {

using testsupport::StagedProgram;

class ProgramQuestionTest : public ProgramUser {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProgramUser::SetUp());
    StagedProgram::WriteLogLevel(9);  // the call-time display's turns are in a verbose log only
    platform::RegIniFile(platform::RegRoot::LocalMachine, StagedProgram::SettingsKey())
        .WriteInteger("Options", "ObjInfo interval", kStatsSeconds);
  }
  static size_t LogCount(const std::string& part) { return StagedProgram::LogLinesWith(part).size(); }
  // The call times the display showed, from the `from`th turn on.
  static std::set<std::string> ShownTimes(size_t from) {
    const std::vector<std::string> turns = StagedProgram::LogLinesWith("\tCallTime\t");
    std::set<std::string> shown;
    for (size_t i = from; i < turns.size(); ++i) shown.insert(turns[i].substr(turns[i].rfind('\t') + 1));
    return shown;
  }

  static constexpr int kStatsSeconds = 2;
};

TEST_F(ProgramQuestionTest, AnOpenQuestionHoldsBackNeitherTheStatisticsNorTheCallTime) {
  startPhone();
  startProgram();
  ASSERT_TRUE(testsupport::waitUntil(
      [&] { return kamailio_->registered("1001") && LogCount("\tOnLogin\tout") >= 1; }, 90s, 50ms))
      << report();
  ASSERT_EQ(later({"1002"}), 13);
  ASSERT_TRUE(phone_->waitEvent("CALL_ESTABLISHED", 30s)) << report();
  ASSERT_TRUE(testsupport::waitUntil([] { return LogCount("\tCallTime\t") >= 2; }, 30s, 50ms)) << report();

  // A web page's link asks to add a contact that wants to see the presence: the window asks, and waits.
  ASSERT_EQ(later({"qtest://5550100?cmd=add&IM=ann@127.0.0.1"}), 13);
  ASSERT_TRUE(testsupport::waitUntil([] { return LogCount("cmd=QVO_ADD_CONTACT_FROM_URL:5550100") >= 1; }, 30s,
                                     50ms))
      << report();
  const size_t stats = LogCount("\tObjInfo\t"), turns = LogCount("\tCallTime\t");
  // Three periods of the statistics and six seconds of the call, all while the question is open.
  const bool wentOn = testsupport::waitUntil(
      [&] { return LogCount("\tObjInfo\t") >= stats + 3 && ShownTimes(turns).size() >= 6; }, 30s, 100ms);
  const std::string answer = "AddContactFromUrl\tann@127.0.0.1\tpresence";
  EXPECT_EQ(LogCount(answer), 0u) << "the question did not stay open";
  EXPECT_TRUE(wentOn) << LogCount("\tObjInfo\t") - stats << " statistics and " << ShownTimes(turns).size()
                      << " call times while the question was open" << report();

  ASSERT_EQ(later({"/EXEC:QUIT"}), 13);
  EXPECT_EQ(running_->waitExit(60s), 0) << report();
  EXPECT_EQ(LogCount(answer + " not allowed"), 1u) << "closed unanswered by the end";
}

}  // namespace
}  // namespace program_user
