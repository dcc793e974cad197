// What loading the library does to logging: old log files go after seven days and lines show the thread id.
// A process of its own, as the log manager is process-wide and its shutdown final.
#include <gtest/gtest.h>

#include "base/log/LogManager.h"
#include "callcontrol/channel/LibraryExports.h"
#include "callcontrol/perfmon/PerfMonMngr.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/WaitUntil.h"

namespace callcontrol {
namespace {

TEST(LibraryLoad, LogFilesAgeSevenDaysAndLinesShowTheThread) {
  testsupport::TestEnvironment env;
  base::SetDefaultLogFilePath(env.makeDir("log") + "/Quillet.log");
  auto manager = base::LogManager();
  ASSERT_NE(manager, nullptr);
  base::TLogColumns columns = manager->Columns();
  columns.ThreadId = false;
  manager->SetColumns(columns);
  manager->LimitAge(30);

  VKR_OnLibraryLoad();
  EXPECT_EQ(manager->DeleteDaysOld(), 7);
  EXPECT_TRUE(manager->Columns().ThreadId);
  // Loading also starts the performance monitor.
  EXPECT_TRUE(testsupport::waitUntil([] { return PerformanceFigures().Samples > 0; }, std::chrono::seconds(20)));
  EXPECT_GT(PerformanceFigures().ThreadCount, 0);
  manager.reset();
  base::LogManagerShutdown();
}

}  // namespace
}  // namespace callcontrol
