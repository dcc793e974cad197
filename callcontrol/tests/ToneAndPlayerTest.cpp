// Key tones: codes, the generator, the WAV images of the local tones as libsndfile reads them, and the sound
// player that plays such images on a device.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "callcontrol/audio/ToneImage.h"
#include "platform/audio/FileBackend.h"
#include "platform/audio/SoundPlayer.h"
#include "testsupport/AudioAnalysis.h"
#include "testsupport/TempFolder.h"
#include "testsupport/WaitUntil.h"

namespace callcontrol {
namespace {

using namespace std::chrono_literals;
using testsupport::GoertzelShare;
using platform::audio::DecodePcmWav;
using platform::audio::DeviceSoundPlayer;
using platform::audio::kSoundAsync;
using platform::audio::kSoundLoop;
using platform::audio::kSoundMemory;

TEST(ToneImage, KeysAndTheirCodes) {
  struct Case {
    char key;
    int32_t send;   // TouchToneCode
    int32_t local;  // LocalToneCode
  };
  for (const Case& c : {Case{'0', 0, 0}, Case{'9', 9, 9}, Case{'*', 10, 10}, Case{'#', 11, 11}, Case{'A', 12, 12},
                        Case{'D', 15, 15}, Case{'a', -1, -1}, Case{'d', -1, -1}, Case{'E', -1, -1},
                        Case{'R', -1, 16}, Case{'Y', -1, 17}, Case{'H', -1, 18}, Case{'G', -1, -1},
                        Case{'\0', -1, -1}, Case{static_cast<char>(255), -1, -1}}) {
    EXPECT_EQ(TouchToneCode(c.key), c.send) << c.key;
    EXPECT_EQ(LocalToneCode(c.key), c.local) << c.key;
  }
}

// The two strongest of the keypad's frequencies in a block.
std::vector<int> KeypadPair(const int16_t* x, size_t n) {
  std::vector<int> found;
  for (int f : {697, 770, 852, 941, 1209, 1336, 1477, 1633})
    if (GoertzelShare(x, n, f, 8000) > 0.3) found.push_back(f);
  return found;
}

TEST(ToneImage, GeneratorGivesTheKeypadPairsThenSilence) {
  struct Case {
    char key;
    std::vector<int> pair;
  };
  for (const Case& c : {Case{'1', {697, 1209}}, Case{'5', {770, 1336}}, Case{'0', {941, 1336}},
                        Case{'*', {941, 1209}}, Case{'#', {941, 1477}}, Case{'D', {941, 1633}}}) {
    std::vector<int16_t> out;
    ASSERT_TRUE(GenerateTone(std::string(1, c.key), 120, 60, out));
    ASSERT_EQ(out.size(), 1440u) << c.key;
    EXPECT_EQ(KeypadPair(out.data(), 960), c.pair) << c.key;
    EXPECT_EQ(out[0], 0);
    EXPECT_NE(out[1], 0);
    EXPECT_TRUE(std::all_of(out.begin() + 960, out.end(), [](int16_t s) { return s == 0; })) << c.key;
    // Two sines of 8000 each: never beyond 16000.
    EXPECT_LE(*std::max_element(out.begin(), out.end()), 16000);
  }
  std::vector<int16_t> out;
  ASSERT_TRUE(GenerateTone("G", 500, 500, out));
  EXPECT_GT(GoertzelShare(out.data(), 4000, 500, 8000), 0.9);
  // Lengths out of range fall back to 100 ms of tone and 50 of silence; an unknown key is silence throughout.
  ASSERT_TRUE(GenerateTone("x", 39, 10001, out));
  EXPECT_EQ(out.size(), 1200u);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }));
  EXPECT_FALSE(GenerateTone("", 100, 100, out));
}

// An image written to a file and read by libsndfile.
struct ReadBack {
  SF_INFO info{};
  std::vector<int16_t> samples;
  bool ok = false;
};
ReadBack ReadImage(const std::vector<uint8_t>& image) {
  const std::string path = testsupport::TestTempPath("tone.wav");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                              static_cast<std::streamsize>(image.size()));
  ReadBack r;
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &r.info);
  if (!f) return r;
  r.samples.resize(static_cast<size_t>(r.info.frames));
  r.ok = sf_readf_short(f, r.samples.data(), r.info.frames) == r.info.frames;
  sf_close(f);
  return r;
}

TEST(ToneImage, ImagesAreWholeValidWavFilesOfTheToneLength) {
  struct Case {
    int32_t code;
    size_t bytes;
    double frequency;
    std::vector<std::pair<size_t, size_t>> toneSpans;  // sample ranges that sound; the rest is silent
  };
  const std::vector<Case> cases = {
      {5, 2926, 770, {{0, 960}}},
      {TONE_RING, 80046, 440, {{0, 8000}}},
      {TONE_WAIT, 16046, 420, {{0, 4000}}},
      {TONE_HOLD, 78446, 500, {{0, 4000}, {8000, 12000}}},
  };
  for (const Case& c : cases) {
    auto image = BuildToneImage(c.code);
    ASSERT_TRUE(image) << c.code;
    ASSERT_EQ(image->size(), c.bytes) << c.code;
    const uint32_t riff = (*image)[4] | ((*image)[5] << 8) | ((*image)[6] << 16) | ((*image)[7] << 24);
    EXPECT_EQ(riff, c.bytes - 8) << c.code;
    ReadBack r = ReadImage(*image);
    ASSERT_TRUE(r.ok) << c.code;
    EXPECT_EQ(r.info.samplerate, 8000);
    EXPECT_EQ(r.info.channels, 1);
    EXPECT_EQ(r.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(static_cast<size_t>(r.info.frames), (c.bytes - 46) / 2) << c.code;
    size_t at = 0;
    for (const auto& [from, to] : c.toneSpans) {
      EXPECT_TRUE(std::all_of(r.samples.begin() + at, r.samples.begin() + from, [](int16_t s) { return s == 0; }));
      EXPECT_GT(GoertzelShare(r.samples.data() + from, to - from, c.frequency, 8000), 0.4) << c.code;
      at = to;
    }
    EXPECT_TRUE(std::all_of(r.samples.begin() + at, r.samples.end(), [](int16_t s) { return s == 0; })) << c.code;
  }
  EXPECT_FALSE(BuildToneImage(19));
  EXPECT_FALSE(BuildToneImage(-1));
}

TEST(SoundPlayer, DecodingRefusesWhatIsNotWholePcm) {
  auto image = BuildToneImage(3);
  std::vector<int16_t> samples;
  int rate = 0;
  ASSERT_TRUE(DecodePcmWav(*image, samples, rate));
  EXPECT_EQ(samples.size(), 1440u);
  EXPECT_EQ(rate, 8000);
  // Every cut of the image, and a data chunk claiming more than there is.
  for (size_t cut : {0, 4, 12, 20, 30, 45}) {
    std::vector<uint8_t> shorter(image->begin(), image->begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(DecodePcmWav(shorter, samples, rate)) << cut;
  }
  std::vector<uint8_t> longer = *image;
  longer[42] = longer[43] = longer[44] = longer[45] = 0xFF;
  ASSERT_TRUE(DecodePcmWav(longer, samples, rate));
  EXPECT_EQ(samples.size(), 1440u) << "only what the image holds";
  std::vector<uint8_t> alaw = *image;
  alaw[20] = 6;
  EXPECT_FALSE(DecodePcmWav(alaw, samples, rate));
}

class DevicePlayer : public ::testing::Test {
 protected:
  std::string out = testsupport::TestTempPath("speaker.wav");
  std::shared_ptr<platform::audio::FileBackend> devices = [this] {
    platform::audio::BackendConfig config;
    config.kind = platform::audio::BackendConfig::Kind::File;
    config.outputFile = out;
    return std::make_shared<platform::audio::FileBackend>(config);
  }();
};

TEST_F(DevicePlayer, PlaysATonesSamplesOnceAndStopsALoop) {
  {
    DeviceSoundPlayer player(devices);
    // Synchronous: back when the tone has been handed over whole.
    ASSERT_TRUE(player.play(BuildToneImage(5), kSoundMemory));
    EXPECT_EQ(devices->samplesWritten(), 1440u);
    EXPECT_FALSE(player.playing());
    // A loop goes on past its length until a null sound stops it.
    ASSERT_TRUE(player.play(BuildToneImage(5), kSoundAsync | kSoundMemory | kSoundLoop));
    EXPECT_TRUE(testsupport::waitUntil([&] { return devices->samplesWritten() > 2 * 1440 + 1440; }, 20s));
    EXPECT_TRUE(player.play(nullptr, kSoundAsync));
    EXPECT_FALSE(player.playing());
    const size_t stopped = devices->samplesWritten();
    // A sound replaces the one playing; the player goes away while it plays.
    ASSERT_TRUE(player.play(BuildToneImage(TONE_RING), kSoundAsync | kSoundMemory));
    ASSERT_TRUE(player.play(BuildToneImage(TONE_HOLD), kSoundAsync | kSoundMemory | kSoundLoop));
    EXPECT_TRUE(testsupport::waitUntil([&] { return devices->samplesWritten() > stopped; }, 20s));
    EXPECT_FALSE(player.play(std::make_shared<std::vector<uint8_t>>(10, 0), kSoundAsync)) << "not a WAV image";
    EXPECT_FALSE(player.playing());
  }
  devices.reset();
  // What reached the speaker starts with the first tone, sample for sample.
  std::vector<int16_t> heard = testsupport::ReadWav(out);
  std::vector<int16_t> tone;
  ASSERT_TRUE(GenerateTone("5", 120, 60, tone));
  ASSERT_GT(heard.size(), 3 * 1440u);
  EXPECT_TRUE(std::equal(tone.begin(), tone.end(), heard.begin()));
  EXPECT_TRUE(std::equal(tone.begin(), tone.end(), heard.begin() + 1440)) << "the loop's first round";
  EXPECT_TRUE(std::equal(tone.begin(), tone.end(), heard.begin() + 2880)) << "the loop starts over";
}

}  // namespace
}  // namespace callcontrol
