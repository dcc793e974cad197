// The device player with sound files on the file device: a file's samples reach the speaker at the file's own
// rate, a loop runs until an empty name stops it, and a file that cannot be read is refused with a warning.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/audio/FileBackend.h"
#include "platform/audio/SoundPlayer.h"
#include "testsupport/AudioAnalysis.h"
#include "testsupport/TempFolder.h"
#include "testsupport/WaitUntil.h"

using namespace platform::audio;
using namespace std::chrono_literals;

namespace {

TEST(DeviceSoundPlayerFiles, PlaysAFileOnceOrLoopedAndRefusesWhatItCannotRead) {
  const std::string speaker = testsupport::TestTempPath("player-speaker.wav");
  const std::string file = testsupport::TestTempPath("player-tone.wav");
  const auto tone = testsupport::Sine(16000, 700, 0.5, 0.1);
  ASSERT_TRUE(testsupport::WriteWav(file, tone, 16000));
  BackendConfig config;
  config.kind = BackendConfig::Kind::File;
  config.outputFile = speaker;
  auto devices = std::make_shared<FileBackend>(config);
  std::vector<std::string> warnings;
  {
    DeviceSoundPlayer player(devices, [&](const std::string& text) { warnings.push_back(text); });
    ASSERT_TRUE(player.playFile(file, kSoundSync));
    EXPECT_EQ(devices->samplesWritten(), tone.size()) << "once, whole, then back";

    ASSERT_TRUE(player.playFile(file, kSoundAsync | kSoundLoop));
    EXPECT_TRUE(testsupport::waitUntil([&] { return devices->samplesWritten() > 3 * tone.size(); }, 20s));
    EXPECT_TRUE(player.playFile("", kSoundAsync));
    EXPECT_FALSE(player.playing());
    const size_t stopped = devices->samplesWritten();

    EXPECT_TRUE(warnings.empty());
    EXPECT_FALSE(player.playFile(testsupport::TestTempPath("no-such-tone.wav"), kSoundAsync));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("no-such-tone.wav"), std::string::npos) << warnings[0];
    EXPECT_FALSE(player.playing());
    EXPECT_EQ(devices->samplesWritten(), stopped);
  }
  devices.reset();
  int rate = 0;
  const auto heard = testsupport::ReadWav(speaker, &rate);
  EXPECT_EQ(rate, 16000);
  ASSERT_GT(heard.size(), 3 * tone.size());
  for (size_t round = 0; round < 3; ++round)
    EXPECT_TRUE(std::equal(tone.begin(), tone.end(), heard.begin() + static_cast<std::ptrdiff_t>(round * tone.size())))
        << "round " << round;
}

}  // namespace
