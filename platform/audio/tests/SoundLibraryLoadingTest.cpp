// PortAudio (with ALSA and JACK behind it) and libsndfile are mapped only when a sound card or a sound
// file is used. This program is linked with --as-needed and calls neither library itself, so whatever
// /proc/self/maps shows of them was loaded by the code under test.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/audio/AudioDevice.h"
#include "platform/audio/PortAudioBackend.h"
#include "platform/audio/SoundFileReader.h"
#include "platform/audio/SoundLibraries.h"
#include "testsupport/AudioAnalysis.h"
#include "testsupport/TestEnvironment.h"

using namespace platform::audio;

namespace {

bool Mapped(const std::string& file) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("/" + file) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(SoundLibraryLoading, NullAndFileDevicesMapNoPortAudioUntilASoundCardIsUsed) {
  testsupport::TestEnvironment env;
  env.setEnv("ALSA_CONFIG_PATH", env.writeFile("asound.conf", "pcm.!default { type null }\n"));
  env.setEnv("JACK_NO_START_SERVER", "1");
  ASSERT_FALSE(Mapped("libportaudio.so")) << "the test program itself pulls PortAudio in";
  ASSERT_FALSE(Mapped("libsndfile.so")) << "the test program itself pulls libsndfile in";

  std::vector<int16_t> tone(160);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>((i % 16) * 1000);
  std::string error;

  // The null device: no library at all.
  {
    BackendConfig config;
    config.kind = BackendConfig::Kind::Null;
    auto null = CreateBackend(config);
    auto in = null->openInput(-1, 8000, &error);
    auto out = null->openOutput(-1, 8000, &error);
    ASSERT_TRUE(in && out) << error;
    out->write(tone.data(), tone.size());
    std::vector<int16_t> heard(160);
    EXPECT_EQ(in->read(heard.data(), heard.size()), heard.size());
  }
  EXPECT_FALSE(Mapped("libportaudio.so"));
  EXPECT_FALSE(Mapped("libsndfile.so"));

  // A 16-bit PCM WAV file (what the engine plays in a call) is read without the sound-file library.
  {
    std::string wav = env.writeFile("prompt.wav", testsupport::WavBytes({{"fmt ", 16, testsupport::WavFormat(1, 8000)},
                                                                        {"data", 320, testsupport::WavSamples(tone)}}));
    auto reader = SoundFileReader::Open(wav, 8000, &error);
    ASSERT_TRUE(reader) << error;
    std::vector<int16_t> back(tone.size());
    ASSERT_EQ(reader->read(back.data(), back.size()), back.size());
    EXPECT_EQ(back, tone);
  }
  EXPECT_FALSE(Mapped("libsndfile.so"));

  // The file device: libsndfile once a WAV is written, still no PortAudio.
  {
    std::string wav = env.root() + "/speaker.wav";
    BackendConfig config;
    config.kind = BackendConfig::Kind::File;
    config.outputFile = wav;
    auto file = CreateBackend(config);
    auto out = file->openOutput(-1, 8000, &error);
    ASSERT_TRUE(out) << error;
    out->write(tone.data(), tone.size());
    out.reset();
    file.reset();
    auto reader = SoundFileReader::Open(wav, 8000, &error);
    ASSERT_TRUE(reader) << error;
    std::vector<int16_t> back(tone.size());
    ASSERT_EQ(reader->read(back.data(), back.size()), back.size());
    EXPECT_EQ(back, tone);
  }
  EXPECT_TRUE(Mapped("libsndfile.so"));
  EXPECT_FALSE(Mapped("libportaudio.so"));
  EXPECT_FALSE(Mapped("libasound.so"));

  // The first sound-card use loads PortAudio and ALSA behind it.
  BackendConfig config;
  config.kind = BackendConfig::Kind::PortAudio;
  auto card = CreateBackend(config);
  EXPECT_TRUE(Mapped("libportaudio.so"));
  EXPECT_TRUE(Mapped("libasound.so"));
  ASSERT_EQ(card->kind(), "portaudio");
  EXPECT_FALSE(card->outputDevices().empty());
  EXPECT_FALSE(static_cast<PortAudioBackend&>(*card).defaultDeviceName(false).empty());
  auto out = card->openOutput(-1, 8000, &error);
  ASSERT_TRUE(out) << error;
  out->write(tone.data(), tone.size());
}

// A library that is missing, or is not the one we expect, is refused with a reason; a backend without
// PortAudio has no devices and says why a stream cannot be opened.
TEST(SoundLibraryLoading, MissingOrWrongLibraryMeansNoDevices) {
  struct Case {
    const char* file;
    const char* reason;
  };
  for (Case c : {Case{"libquillet-no-such-library.so.2", "libquillet-no-such-library.so.2"},
                 Case{"libm.so.6", "missing function Pa_Initialize"}}) {
    std::string error;
    EXPECT_FALSE(PortAudioLibrary::Load(c.file, &error)) << c.file;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  std::string error;
  EXPECT_FALSE(SndFileLibrary::Load("libm.so.6", &error));
  EXPECT_NE(error.find("missing function sf_open"), std::string::npos) << error;

  PortAudioBackend none(nullptr);
  EXPECT_FALSE(none.ok());
  EXPECT_TRUE(none.inputDevices().empty());
  EXPECT_TRUE(none.outputDevices().empty());
  EXPECT_EQ(none.defaultDeviceName(true), "");
  EXPECT_FALSE(none.openInput(-1, 8000, &error));
  EXPECT_NE(error.find("no sound devices"), std::string::npos) << error;
  error.clear();
  EXPECT_FALSE(none.openOutput(0, 8000, &error));
  EXPECT_NE(error.find("no sound devices"), std::string::npos) << error;
}
