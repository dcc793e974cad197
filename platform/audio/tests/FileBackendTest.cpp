/*
 * Tests reading sound files, the file and null audio backends, device lookup by name and the
 * choice of backend from the environment. Most inputs are synthesized tones written to temporary
 * files, so results can be compared with known samples, durations and levels. Samples are compared
 * exactly where no conversion is needed, and by count, pitch and level where the rate changes.
 * Crafted WAV headers check that bad sizes neither crash the reader nor keep it going forever.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/audio/AudioDevice.h"
#include "platform/audio/FileBackend.h"
#include "platform/audio/SoundFileReader.h"
#include "testsupport/AudioAnalysis.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestEnvironment.h"

using namespace platform::audio;

namespace {

std::string tempPath(const std::string& name) { return testsupport::TestTempPath(name); }

}  // namespace

// Files of other rates and channel counts arrive at the asked rate with the tone's pitch kept.
TEST(SoundFileReader, ConvertsRateAndChannelsKeepingPitch) {
  struct Case { int rate; int channels; int want; };
  // Covers stereo mixed down with a fractional rate ratio, a plain halving, a sixfold increase and
  // no conversion at all.
  for (Case c : {Case{8000, 1, 8000}, Case{44100, 2, 8000}, Case{16000, 1, 8000}, Case{8000, 1, 48000}}) {
    auto mono = testsupport::Sine(c.rate, 1000, 0.5, 1.0);
    std::vector<int16_t> frames;
    // Every channel carries the same sample, so mixing down must give back the original tone at
    // its original level.
    for (int16_t s : mono)
      for (int ch = 0; ch < c.channels; ++ch) frames.push_back(s);
    std::string path = tempPath("tone.wav");
    ASSERT_TRUE(testsupport::WriteWav(path, frames, c.rate, c.channels));

    std::string error;
    auto reader = SoundFileReader::Open(path, c.want, &error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(reader->durationMs(), 1000);
    // Room for two seconds although the file lasts one, so a reader that delivers too much is
    // caught by the count below instead of being cut off by the buffer.
    std::vector<int16_t> out(static_cast<size_t>(c.want * 2));
    size_t got = reader->read(out.data(), out.size());
    // Resampling may gain or lose a few samples at the edges, so 1 % is allowed: 80 samples at
    // 8000 Hz, 480 at 48000 Hz.
    EXPECT_NEAR(static_cast<double>(got), c.want, c.want * 0.01) << c.rate;
    out.resize(got);
    EXPECT_GT(testsupport::ToneBlockShare(out, 1000, c.want), 0.9) << c.rate;
    // A sine with a peak of half full scale has an RMS level of 20*log10(0.5/sqrt(2)), about -9.03
    // dBFS. The first 100 ms are skipped to keep the start of the conversion out of the
    // measurement.
    EXPECT_NEAR(testsupport::RmsDbfs(out.data() + c.want / 10, static_cast<size_t>(c.want / 2)), -9.03, 0.5);
  }
}

// With no header to go by, length follows from size alone: 8000 bytes are 4000 samples, or 500 ms
// at 8000 Hz. A file that does not exist reports -1 rather than 0.
TEST(SoundFileReader, TakesUnknownFilesAsRawLinear8k) {
  auto tone = testsupport::Sine(8000, 500, 0.25, 0.5);
  std::string path = tempPath("tone.raw");
  // The temporary stream is closed at the end of this statement, so the bytes are on file before
  // the duration is asked for.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(tone.data()),
                                              static_cast<std::streamsize>(tone.size() * 2));
  EXPECT_EQ(SoundFileDurationMs(path), 500);
  auto reader = SoundFileReader::Open(path, 8000, nullptr);
  ASSERT_TRUE(reader);
  std::vector<int16_t> out(4000);
  ASSERT_EQ(reader->read(out.data(), out.size()), 4000u);
  EXPECT_EQ(out, tone);
  EXPECT_EQ(SoundFileDurationMs(tempPath("missing.wav")), -1);
}

// WAV headers as found in the wild and as crafted to mislead. The samples come out exactly where the
// header is sound (extra chunks, odd sizes, a data size past the end of a cut-short file); a header
// that lies in other ways is left to the sound-file library and never crashes or hangs the reader.
TEST(SoundFileReader, ReadsPcmWavHeadersAndSurvivesHostileOnes) {
  using testsupport::WavChunk;
  // A tenth of a second at 8000 Hz: 800 samples, 1600 bytes, and the 100 ms expected of the exact
  // cases below.
  const std::vector<int16_t> tone = testsupport::Sine(8000, 440, 0.5, 0.1);
  const std::string fmt = testsupport::WavFormat(1, 8000), data = testsupport::WavSamples(tone);
  const auto size = [](const std::string& body) { return static_cast<uint32_t>(body.size()); };
  struct Case {
    const char* name;
    std::string bytes;
    bool exact;  // reads back `tone` exactly
  };
  // Each chunk gives its declared size separately from its body, which lets a case claim more or
  // less than it holds. The LIST chunk declares 3 bytes but carries 4, the last being the pad; its
  // string is built with an explicit length because a plain literal would stop at the zero byte.
  const std::vector<Case> cases = {
      {"plain", testsupport::WavBytes({{"fmt ", 16, fmt}, {"data", size(data), data}}), true},
      {"long fmt and an odd chunk with its pad",
       testsupport::WavBytes({{"fmt ", 18, fmt + std::string(2, '\0')},
                              {"LIST", 3, std::string("abc\0", 4)},
                              {"data", size(data), data}}),
       true},
      {"data size past the end", testsupport::WavBytes({{"fmt ", 16, fmt}, {"data", 0xFFFFFFF0u, data}}), true},
      {"data size 0 in a cut-short recording", testsupport::WavBytes({{"fmt ", 16, fmt}, {"data", 0, data}}), false},
      {"huge unknown chunk", testsupport::WavBytes({{"junk", 0xFFFFFFFFu, ""}, {"fmt ", 16, fmt}}), false},
      {"fmt size past the end", testsupport::WavBytes({{"fmt ", 0xFFFFFFFFu, fmt}}), false},
      {"short fmt", testsupport::WavBytes({{"fmt ", 8, fmt.substr(0, 8)}, {"data", size(data), data}}), false},
      {"data before fmt", testsupport::WavBytes({{"data", size(data), data}, {"fmt ", 16, fmt}}), false},
      {"no channels",
       testsupport::WavBytes({{"fmt ", 16, testsupport::WavFormat(0, 8000)}, {"data", size(data), data}}), false},
      {"rate zero",
       testsupport::WavBytes({{"fmt ", 16, testsupport::WavFormat(1, 0)}, {"data", size(data), data}}), false},
      {"8-bit samples",
       testsupport::WavBytes({{"fmt ", 16, testsupport::WavFormat(1, 8000, 8)}, {"data", size(data), data}}), false},
      {"RIFF alone", "RIFF", false},
      {"header cut inside a chunk id", testsupport::WavBytes({{"fmt ", 16, fmt}}).substr(0, 14), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = tempPath("crafted.wav");
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    // Asked for every case, so the duration path meets the bad headers as well, though its value
    // is checked only for the exact ones.
    int64_t duration = SoundFileDurationMs(path);
    std::string error;
    auto reader = SoundFileReader::Open(path, 8000, &error);
    if (c.exact) {
      EXPECT_EQ(duration, 100);
      ASSERT_TRUE(reader) << error;
      EXPECT_EQ(reader->durationMs(), 100);
      // The 100 spare samples show that reading stops at the end of the data: the count must come
      // back as 800, not 900.
      std::vector<int16_t> out(tone.size() + 100);
      out.resize(reader->read(out.data(), out.size()));
      EXPECT_EQ(out, tone);
      reader->rewind();  // and again from the start
      std::vector<int16_t> again(tone.size());
      EXPECT_EQ(reader->read(again.data(), again.size()), tone.size());
      EXPECT_EQ(again, tone);
    } else if (reader) {
      // Whether such a file opens is left free, and so is what it yields. The bound of ten reads
      // keeps the test finite even if the reader never reports the end.
      std::vector<int16_t> out(8000);
      for (int i = 0; i < 10 && reader->read(out.data(), out.size()) > 0; ++i) {
      }
    }
  }
}

// The microphone of the file device loops its file (or falls silent), and the speaker is a WAV file.
TEST(FileBackend, MicrophoneFromFileSpeakerToFile) {
  // The input lasts 800 samples and the read asks for 1600, so the second half shows what happens
  // past the end of the file: the tone again when looping, zeros when not. Either way the read
  // must fill the whole buffer.
  std::string in = tempPath("in.wav"), out = tempPath("out.wav");
  auto tone = testsupport::Sine(8000, 1000, 0.5, 0.1);
  ASSERT_TRUE(testsupport::WriteWav(in, tone, 8000));
  for (bool loop : {true, false}) {
    BackendConfig config;
    config.kind = BackendConfig::Kind::File;
    config.inputFile = in;
    config.outputFile = out;
    config.loopInput = loop;
    // A new backend per round starts the input at its beginning and the written count at zero, so
    // the count checked below covers this round alone.
    auto backend = CreateBackend(config);
    auto mic = backend->openInput(-1, 8000, nullptr);
    auto speaker = backend->openOutput(-1, 8000, nullptr);
    ASSERT_TRUE(mic && speaker);
    std::vector<int16_t> heard(1600);
    ASSERT_EQ(mic->read(heard.data(), heard.size()), heard.size());
    EXPECT_TRUE(std::equal(tone.begin(), tone.end(), heard.begin()));
    if (loop) EXPECT_TRUE(std::equal(tone.begin(), tone.end(), heard.begin() + 800));
    else EXPECT_TRUE(std::all_of(heard.begin() + 800, heard.end(), [](int16_t s) { return s == 0; }));
    speaker->write(heard.data(), heard.size());
    // The cast holds because the configuration asked for the File kind.
    EXPECT_EQ(static_cast<FileBackend&>(*backend).samplesWritten(), heard.size());
    // Readable while open.
    EXPECT_EQ(testsupport::ReadWav(out), heard);
  }
}

// The null backend lists a single input, so index 0 opens and index 1 does not; an unknown index
// gives a null stream instead of falling back to another device.
TEST(FileBackend, NullDeviceIsSilentAndRejectsUnknownIndexes) {
  BackendConfig config;
  config.kind = BackendConfig::Kind::Null;
  auto backend = CreateBackend(config);
  EXPECT_EQ(backend->kind(), "null");
  ASSERT_EQ(backend->inputDevices().size(), 1u);
  EXPECT_EQ(backend->openInput(1, 8000, nullptr), nullptr);
  EXPECT_EQ(backend->openOutput(7, 8000, nullptr), nullptr);
  auto mic = backend->openInput(0, 8000, nullptr);
  // Filled with a nonzero value first, so the zeros found afterwards must have been written by the
  // read.
  std::vector<int16_t> buf(80, 123);
  ASSERT_EQ(mic->read(buf.data(), buf.size()), 80u);
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](int16_t s) { return s == 0; }));
}

// Case is ignored but the whole name must match: "USB" is only the start of "USB Handset" and
// finds nothing, and neither does an empty name.
TEST(Devices, FindDeviceIgnoresCase) {
  std::vector<DeviceInfo> list = {{0, "HDA Intel PCH", 2, 48000}, {1, "USB Handset", 1, 48000}};
  EXPECT_EQ(FindDevice(list, "usb handset"), 1);
  EXPECT_EQ(FindDevice(list, "USB"), -1);
  EXPECT_EQ(FindDevice(list, ""), -1);
}

// The kind is accepted both as "File" and as "null", so its capitals do not matter here.
TEST(Devices, EnvironmentChoosesTheDevice) {
  testsupport::TestEnvironment env;
  env.setEnv("QUILLET_AUDIO", "File");
  env.setEnv("QUILLET_AUDIO_INPUT", "/tmp/in.wav");
  env.setEnv("QUILLET_AUDIO_OUTPUT", "/tmp/out.wav");
  auto c = ConfigFromEnvironment();
  EXPECT_EQ(c.kind, BackendConfig::Kind::File);
  EXPECT_EQ(c.inputFile, "/tmp/in.wav");
  EXPECT_EQ(c.outputFile, "/tmp/out.wav");
  // A second call must see the changed variable, so the configuration has to be read afresh each
  // time and not kept from the first call.
  env.setEnv("QUILLET_AUDIO", "null");
  EXPECT_EQ(ConfigFromEnvironment().kind, BackendConfig::Kind::Null);
}
