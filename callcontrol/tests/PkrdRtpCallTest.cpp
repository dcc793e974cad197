// The media binding's generic call of a table entry against the fake engine library: it must hand the engine and
// the trace what a named method hands them, pass texts as their characters, and give its default when the export
// is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "callcontrol/tests/MediaFixture.h"

namespace callcontrol {
namespace {

using testing::MediaFixture;

// Calls engine entries through RTP_CALL, which takes the entry as a template argument, then the
// name for the trace, the default and the engine's own arguments. The fixture binds the table
// first; tests then compare the calls noted by the fake engine and the captured log lines. The
// last test builds its own binding on an engine library that lacks the entry.
class PkrdRtpGenericCall : public MediaFixture {
 protected:
  void SetUp() override {
    MediaFixture::SetUp();
    ASSERT_TRUE(media->INIT_INSTANCE());
  }
};

TEST_F(PkrdRtpGenericCall, HandsTheEngineAndTheTraceWhatTheNamedMethodDoes) {
  fake->reset();
  fake->setResult("_RTP_AUDIO_GetSpeakerSignalLevel", 640);
  testing::LogCapture namedLog;
  EXPECT_EQ(media->AUDIO_GET_SPEAKER_SIGNAL_LEVEL(), 640);
  std::vector<std::string> named = fake->calls();
  std::vector<std::string> namedLines = namedLog.linesWith("\tAUDIO_GET_SPEAKER_SIGNAL_LEVEL");

  fake->reset();
  fake->setResult("_RTP_AUDIO_GetSpeakerSignalLevel", 640);
  testing::LogCapture genericLog;
  // The engine answers 640 while the default is 0, so the result proves that the entry was really
  // called.
  EXPECT_EQ(
      media->RTP_CALL<&TPKRD_RTP_Entries::AUDIO_GetSpeakerSignalLevel>("AUDIO_GET_SPEAKER_SIGNAL_LEVEL", 0), 640);
  // Without the size checks two empty lists would compare equal and the test would prove nothing.
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(fake->calls(), named);
  ASSERT_EQ(namedLines.size(), 1u);
  EXPECT_EQ(genericLog.linesWith("\tAUDIO_GET_SPEAKER_SIGNAL_LEVEL"), namedLines);
}

TEST_F(PkrdRtpGenericCall, PassesNumbersAndTextsAndTracesThemWithTheResult) {
  struct Case {
    const char* name;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"a text", "call.raw"},
      {"an empty text stays a text, not none", ""},
  };
  for (const auto& c : cases) {
    fake->reset();
    fake->setResult("_RTP_StartRecordChannel", 5);
    testing::LogCapture log;
    EXPECT_EQ(media->RTP_CALL<&TPKRD_RTP_Entries::StartRecordChannel>("START_RECORD_CHANNEL", -1, 3, c.file), 5)
        << c.name;
    // An empty text still leaves its field, so the expected line ends in a tab.
    EXPECT_EQ(fake->calls(), std::vector<std::string>{"_RTP_StartRecordChannel\t3\t" + c.file}) << c.name;
    EXPECT_EQ(log.linesWith("\tSTART_RECORD_CHANNEL\t3\t" + c.file + "\t5").size(), 1u) << c.name;
  }
}

TEST(PkrdRtpGenericCallWithoutEngine, MissingExportGivesTheDefaultWithoutACall) {
  std::filesystem::path folder = std::filesystem::path(testsupport::ProcessTempFolder()) / "generic-sparse";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(std::filesystem::path(testing::ProgramFolder()) / "FakeEngineSparse.so",
                             folder / "VKRD_SIP.so", std::filesystem::copy_options::overwrite_existing);
  TVKRD_SIP_Library sip;
  ASSERT_TRUE(sip.INIT_INSTANCE((folder / "VKRD_SIP.so").string()));
  testsupport::FakeEngineControl fake(sip.Module());
  ASSERT_TRUE(fake.valid());
  TPKRD_RTP_Library media(sip.Module());
  media.INIT_INSTANCE();
  fake.reset();
  // -9 is used by no other answer here, so it can have come just from the default argument.
  EXPECT_EQ(media.RTP_CALL<&TPKRD_RTP_Entries::GetPlaybackPosition>("GET_PLAYBACK_POSITION", -9, 2), -9);
  EXPECT_TRUE(fake.calls().empty());
}

}  // namespace
}  // namespace callcontrol
