// A program that ends while a channel of the library is still allocated ends cleanly and at once, with either
// build: the library's unload at exit leaves the channel to the process's end instead of joining its threads
// through a message layer that the exiting thread has already given up.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "callcontrol/tests/TestProcess.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TempFolder.h"

namespace callcontrol {
namespace {

using namespace std::chrono_literals;

TEST(LibraryExit, AProgramEndingWithAnAllocatedChannelExitsCleanly) {
  for (const char* library : {"VKR_SIP30_OSIP.DLL", "VKR_SIP30_OSIP_IM.DLL"}) {
    SCOPED_TRACE(library);
    const std::string folder = testsupport::TestTempPath(library);
    std::filesystem::create_directories(folder);
    testsupport::ChildProcess probe({testing::ProgramFolder() + "/callcontrol_exit_probe", library}, folder,
                                    "probe.log");
    ASSERT_TRUE(probe.started());
    EXPECT_EQ(probe.waitExit(60s), 0) << probe.logText();
    EXPECT_NE(probe.logText().find("started"), std::string::npos) << probe.logText();
  }
}

}  // namespace
}  // namespace callcontrol
