// The binding's generic call of a table entry against the fake engine library: it must hand the engine and the
// log what a named method hands them, and give its default when the export is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "callcontrol/binding/VkrdSipLibrary.h"
#include "callcontrol/tests/TestProcess.h"
#include "testsupport/TempFolder.h"
#include "testsupport/fakeengine/FakeEngineControl.h"

namespace callcontrol {
namespace {

namespace fs = std::filesystem;
using testsupport::FakeEngineControl;

// A copy of the fake engine (or the sparse one) under the engine's name, in a folder of its own.
std::string CopyOfFakeEngine(const std::string& folderName, bool sparse) {
  fs::path folder = fs::path(testsupport::ProcessTempFolder()) / folderName;
  fs::create_directories(folder);
  fs::path source = fs::path(testing::ProgramFolder()) / (sparse ? "FakeEngineSparse.so" : "FakeEngine.so");
  fs::copy_file(source, folder / "VKRD_SIP.so", fs::copy_options::overwrite_existing);
  return (folder / "VKRD_SIP.so").string();
}

TEST(VkrdSipGenericCall, HandsTheEngineAndTheLogWhatTheNamedMethodDoes) {
  TVKRD_SIP_Library library;
  ASSERT_EQ(library.UA_INITIALIZE(1, CopyOfFakeEngine("generic-call", false)), 1);
  FakeEngineControl fake(library.Module());
  ASSERT_TRUE(fake.valid());

  struct Case {
    const char* name;
    std::string contentType;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"texts", "application/dtmf-relay", "Signal=5\r\nDuration=250\r\n"},
      {"an empty text is none", "", "x"},
  };
  for (const auto& c : cases) {
    fake.reset();
    fake.setResult("_SIP_UA_InfoSend", 7);
    testing::LogCapture namedLog;
    EXPECT_EQ(library.UA_INFO_REQUEST(12, c.contentType, c.body), 7) << c.name;
    std::vector<std::string> named = fake.calls();
    std::vector<std::string> namedLines = namedLog.linesWith("\tUA_INFO_REQUEST\t");

    fake.reset();
    fake.setResult("_SIP_UA_InfoSend", 7);
    testing::LogCapture genericLog;
    EXPECT_EQ(library.UA_CALL<&TVKRD_SIP_Entries::InfoSend>("UA_INFO_REQUEST", -1, 12, c.contentType, c.body), 7)
        << c.name;
    EXPECT_EQ(fake.calls(), named) << c.name;
    ASSERT_EQ(named.size(), 1u) << c.name;
    EXPECT_EQ(genericLog.linesWith("\tUA_INFO_REQUEST\t"), namedLines) << c.name;
  }
  EXPECT_NE(fake.calls().at(0).find("\t(null)\t"), std::string::npos) << "the empty content type reached as none";
}

TEST(VkrdSipGenericCall, MissingExportGivesTheDefaultWithoutACall) {
  TVKRD_SIP_Library library;
  ASSERT_EQ(library.UA_INITIALIZE(1, CopyOfFakeEngine("generic-call-sparse", true)), 1);
  FakeEngineControl fake(library.Module());
  ASSERT_TRUE(fake.valid());
  fake.reset();
  EXPECT_EQ(library.UA_CALL<&TVKRD_SIP_Entries::SubscribeRefresh>("UA_SUBSCRIBE_REFRESH", -9, 4), -9);
  EXPECT_TRUE(fake.calls().empty());
}

}  // namespace
}  // namespace callcontrol
