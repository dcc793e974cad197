// What loading the library does to logging: old log files go after seven days and lines show the thread id.
// A process of its own, as the log manager is process-wide and its shutdown final.
#include <gtest/gtest.h>

#include "base/log/LogManager.h"
#include "callcontrol/channel/LibraryExports.h"
#include "testsupport/TestEnvironment.h"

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
  manager.reset();
  base::LogManagerShutdown();
}

}  // namespace
}  // namespace callcontrol
