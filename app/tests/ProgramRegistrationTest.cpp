// The built program's registration when its registrar goes away for a while (a restart, a network change), as a
// user would meet it: kamailio is stopped for 150 s and started again (without the locations it held), and the
// program, left alone, keeps the user logged in, says meanwhile that the registration is not confirmed, and is
// registered again within one refresh interval of the registrar's return.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/tests/ProgramUser.h"

namespace program_user {
namespace {

// The lifetime the program asks for its registration: one refresh interval.
constexpr auto kRefreshInterval = 115s;
constexpr auto kOutage = 150s;

using ProgramRegistrationTest = ProgramUser;

TEST_F(ProgramRegistrationTest, RegistrarAwayFor150sIsRegisteredAgainWithoutTheUser) {
  startProgram();
  // Logged in, with both libraries registered.
  ASSERT_TRUE(testsupport::waitUntil([&] { return contactsOf("1001") == 2; }, 60s, 200ms))
      << kamailio_->locationDump() << report();

  kamailio_->stop();
  const auto stopped = std::chrono::steady_clock::now();
  // The registrar stays away for the whole outage: the time passing is what is tested, not something awaited.
  // Meanwhile the registration's refresh fails, the confirmation falls overdue, and the program says so.
  EXPECT_TRUE(testsupport::waitUntil(
      [&] { return logHas("Registration not confirmed") && logHas("Overdue register confirmation"); },
      kOutage, 500ms))
      << report();
  std::this_thread::sleep_until(stopped + kOutage);
  ASSERT_TRUE(running()) << report();

  kamailio_->restart();
  ASSERT_TRUE(kamailio_->waitReady()) << kamailio_->log();
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(testsupport::waitUntil([&] { return kamailio_->registered("1001"); }, kRefreshInterval, 200ms))
      << report();
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - back);
  std::printf("registered again %lld s after the registrar's return\n", static_cast<long long>(took.count()));
  EXPECT_TRUE(testsupport::waitUntil([&] { return logHas("Registration confirmed again"); }, 10s, 100ms))
      << report();
  EXPECT_TRUE(running());

  // The log tells the outage: the refresh was not confirmed and the confirmation fell overdue (in the order the
  // network's answers and the watchdog's minute give), the registration was sent again and confirmed. Nothing
  // reset the account, and nobody logged off.
  const std::string log = testsupport::StagedProgram::Logs();
  const size_t confirmed = log.find("Registration confirmed again");
  for (const char* step : {"Registration not confirmed", "Overdue register confirmation\tIssuing ReRegister request"})
    EXPECT_LT(log.find(step), confirmed) << step << " before the confirmation\n" << report();
  EXPECT_EQ(log.find("LIBRARY_RESET_HANDLER"), std::string::npos) << report();

  EXPECT_EQ(later({"/EXEC:QUIT"}), 13);
  EXPECT_EQ(running_->waitExit(60s), 0) << report();
}

}  // namespace
}  // namespace program_user
