// The monitor library front: its mode from the settings, the internal monitor, and outside gateways.
#include "tspbridge/RnqLibrary.h"

#include <gtest/gtest.h>

#include <string>

#include "base/settings/RegSettings.h"
#include "framework/monitor/tests/FakeMonitorServer.h"
#include "framework/znb/tests/LogCapture.h"
#include "platform/DynLib.h"

namespace framework::tspbridge {
namespace {

// Runs TRNQ_Library through DEVICE_REGISTER in both of its modes. The mode comes from the
// RNQ/EnableExternalLibrary setting, which outlives a single test, so the fixture deletes it
// before and after each one. The internal test then looks at the monitor that registration made.
// The external test registers through a gateway library and reads back the calls that gateway
// recorded.
extern "C" int32_t NoCallback(void*, uint32_t, int32_t) { return 0; }

TRnqLibraryOptions Fast(const std::string& gateway = "RNQGTW50.DLL") {
  TRnqLibraryOptions o;
  o.Monitor.Monitor = monitortest::FastOptions();
  o.GatewayName = gateway;
  return o;
}

class RnqLibraryTest : public ::testing::Test {
 protected:
  // The first test checks that building the library writes this key, so a value left by an earlier
  // run must not be there.
  void SetUp() override { base::AppRegIniFile()->DeleteKey("RNQ", "EnableExternalLibrary"); }
  void TearDown() override { base::AppRegIniFile()->DeleteKey("RNQ", "EnableExternalLibrary"); }
};

TEST_F(RnqLibraryTest, InternalByDefaultWritesTheSettingAndRegistersOnThisHost) {
  TRNQ_Library library(Fast());
  EXPECT_FALSE(library.ExternalLibrary());
  ASSERT_TRUE(base::AppRegIniFile()->ValueExists("RNQ", "EnableExternalLibrary"));
  // The fallback passed here is true, so a false result can only come from the stored value.
  EXPECT_FALSE(base::AppRegIniFile()->ReadBool("RNQ", "EnableExternalLibrary", true));

  EXPECT_FALSE(library.DEVICE_REGISTER("", "", 0x11, &NoCallback));
  EXPECT_EQ(library.Monitor(), nullptr);  // nothing made for an empty device

  // Option 0x01 alone reports to servers; without 0x10 no provider link is asked for, so nothing
  // gets installed by this test.
  ASSERT_TRUE(library.DEVICE_REGISTER("", "dev-1", 0x01, &NoCallback));
  ASSERT_NE(library.Monitor(), nullptr);
  EXPECT_EQ(library.Monitor()->Host(), "LOCALHOST");
  EXPECT_EQ(library.Monitor()->DeviceId(), "dev-1");
  EXPECT_TRUE(library.Monitor()->Started());
  // A second registration changes nothing.
  EXPECT_TRUE(library.DEVICE_REGISTER("elsewhere", "dev-2", 0x01, &NoCallback));
  // The second call returned true, yet the first monitor stays in place with its own device id.
  EXPECT_EQ(library.Monitor()->DeviceId(), "dev-1");
}

TEST_F(RnqLibraryTest, ExternalGatewayIsLoadedFromTheProgramFolderOnlyWhenComplete) {
  // Must be stored before the loop builds its libraries, as each takes its mode from it.
  base::AppRegIniFile()->WriteBool("RNQ", "EnableExternalLibrary", true);
  struct Case {
    std::string gateway;
    bool ok;
    std::string logged;
  } cases[] = {
      {"GatewayDoubleFull.DLL", true, "GATEWAY_DOUBLE\tregistered"},
      {"GatewayDoubleNoLog.DLL", false, "WARING\tINITIALIZE\tSET_LOGGING_HANDLER\tNOT_FOUND"},
      {"NoSuchGateway.DLL", false, "WARNING\tINITIALIZE\tLOAD_FAILED"},
      // A name with a folder is looked for there, not on the library search path; this one has none.
      {"/nonexistent/GatewayDoubleFull.DLL", false, "LOAD_FAILED"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    TRNQ_Library library(Fast(c.gateway));
    ASSERT_TRUE(library.ExternalLibrary());
    EXPECT_FALSE(library.DEVICE_REGISTER("host", "", 17, &NoCallback)) << c.gateway;
    EXPECT_FALSE(library.GatewayLoaded()) << c.gateway;  // an empty device loads nothing

    EXPECT_EQ(library.DEVICE_REGISTER("host", "dev-9", 17, &NoCallback), c.ok) << c.gateway;
    EXPECT_EQ(library.GatewayLoaded(), c.ok) << c.gateway;
    // The complete gateway logs "registered" only if its logging handler was set before
    // RNQ_DeviceRegister ran, so this line also proves that order.
    EXPECT_GE(log.count(c.logged), 1) << c.gateway;
    if (!c.ok) continue;

    auto record = std::make_unique<TVKR_EventMessage>();
    InitEventMessage(*record);
    record->Event.EventId = VKE_SETUP_IND;
    WriteShortText(record->Event.CALL_GUID, "G");
    library.CALL_DEVICE_EVENT_HANDLER(*record);
    // Loading the same path again yields the copy already in memory, so its call record is the one
    // the library under test filled.
    platform::LibHandle same = platform::LoadLibrary(platform::ResolveLibraryPath(platform::MapLibraryFileName(c.gateway)));
    ASSERT_NE(same, nullptr);
    auto calls = reinterpret_cast<const char* (*)()>(platform::GetProcAddress(same, "GatewayDouble_Calls"));
    ASSERT_NE(calls, nullptr);
    // 17 is 0x11, the options as passed, and 512 is the id of VKE_SETUP_IND. The earlier attempt
    // with an empty device left no trace.
    EXPECT_EQ(std::string(calls()), "logging;register:dev-9:17;event:512:G;");
    platform::FreeLibrary(same);
  }
}

}  // namespace
}  // namespace framework::tspbridge
