// The device threads on the file and null devices: a paused output writes nothing until it is made active,
// the wizard's output repeats the start of its test sound, the input hands captured buffers on, and a device
// that cannot be opened fails the start.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "callcontrol/audio/ToneImage.h"
#include "callcontrol/audio/WaveDevice.h"
#include "platform/audio/FileBackend.h"
#include "testsupport/AudioAnalysis.h"
#include "testsupport/TempFolder.h"
#include "testsupport/WaitUntil.h"

namespace callcontrol {
namespace {

using namespace std::chrono_literals;
using testsupport::waitUntil;

// Runs the wave output and input on file or null audio back ends and checks what comes out: the
// WAV a device wrote, the samples it captured, or the error of a refused start. Each test sets the
// format and then calls INITIALIZE. The playback tests let the device go out of scope before they
// drop their reference to the back end and read the WAV, so nothing is still writing to it.
std::shared_ptr<platform::audio::FileBackend> FileDevices(const std::string& in, const std::string& out) {
  platform::audio::BackendConfig config;
  config.kind = platform::audio::BackendConfig::Kind::File;
  config.inputFile = in;
  config.outputFile = out;
  return std::make_shared<platform::audio::FileBackend>(config);
}

// Fills the caller's samples for later comparison and returns the same sound as raw bytes, two per
// sample. The tone must hold at least 512 samples, because the test compares that many from its
// start without checking the length.
std::shared_ptr<std::vector<uint8_t>> ToneBytes(std::vector<int16_t>& samples) {
  EXPECT_TRUE(GenerateTone("5", 500, 100, samples));
  auto bytes = std::make_shared<std::vector<uint8_t>>(samples.size() * 2);
  std::memcpy(bytes->data(), samples.data(), bytes->size());
  return bytes;
}

TEST(WaveDevice, PausedOutputWritesNothingUntilActiveThenRepeatsTheTestSoundsStart) {
  const std::string out = testsupport::TestTempPath("out.wav");
  auto devices = FileDevices("", out);
  std::vector<int16_t> tone;
  {
    TVKR_WAVE_Output output(devices);
    output.SetFormat(TWaveFormat::Pcm16(8000));
    output.SetTestSound(ToneBytes(tone));
    EXPECT_EQ(output.GetVolume(), 0) << "closed";
    ASSERT_EQ(output.INITIALIZE(WAVE_START_PAUSED), PKR_S_OK);
    EXPECT_FALSE(output.Active());
    EXPECT_EQ(output.GetVolume(), 1000);
    // Here the wait is meant to time out, so a passing run spends the full 300 ms.
    EXPECT_FALSE(waitUntil([&] { return devices->samplesWritten() > 0; }, 300ms));
    output.SetActive(true);
    // Three buffers of 512 samples, 192 ms of sound at 8000 Hz, give two restarts to check.
    EXPECT_TRUE(waitUntil([&] { return devices->samplesWritten() >= 3 * 512; }, 20s));
  }  // stopped while it plays
  const size_t written = devices->samplesWritten();
  devices.reset();
  std::vector<int16_t> heard = testsupport::ReadWav(out);
  ASSERT_EQ(heard.size(), written);
  ASSERT_GE(heard.size(), 3 * 512u);
  // A device that played on through the sound would put tone sample 512 at heard[512], where tone
  // sample 0 is expected. A partial last block is skipped.
  for (size_t block = 0; block + 512 <= heard.size(); block += 512)
    EXPECT_TRUE(std::equal(tone.begin(), tone.begin() + 512, heard.begin() + static_cast<std::ptrdiff_t>(block)))
        << "every buffer starts the sound over: " << block;
}

TEST(WaveDevice, OutputFromTheQueueAtHalfVolumeOnBothChannels) {
  const std::string out = testsupport::TestTempPath("stereo.wav");
  auto devices = FileDevices("", out);
  {
    TPKR_WAVE_Output output(devices);
    output.SetFormat(TWaveFormat::Pcm16(8000, 2));
    ASSERT_EQ(output.INITIALIZE(0), PKR_S_OK);
    output.SetVolume(500);
    // Both conversions round down: 500 * 65535 / 1000 gives 32767, and 32767 * 1000 / 65535 gives
    // 499, so a volume may read back one lower than it was set.
    EXPECT_EQ(output.GetVolume(), 499);  // 32767 of 65535
    // One stereo buffer: 256 frames, left 1000 and right 3000.
    std::vector<int16_t> frames(512);
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = i % 2 ? 3000 : 1000;
    // 1024 bytes are 512 values, or 256 stereo frames. The file receives one mixed sample per
    // frame, hence the 256 below.
    ASSERT_EQ(output.Write(frames.data(), 1024), 0);
    EXPECT_TRUE(waitUntil([&] { return devices->samplesWritten() >= 256; }, 20s));
  }
  devices.reset();
  std::vector<int16_t> heard = testsupport::ReadWav(out);
  ASSERT_EQ(heard.size(), 256u);
  // The channels average 2000, and a gain just under one half brings that just below 1000, cut to
  // 999.
  EXPECT_EQ(heard.front(), 999) << "the mix of both channels at the gain";
  EXPECT_EQ(heard.back(), 999);
}

TEST(WaveDevice, InputHandsCapturedBuffersToItsCallbackOrQueue) {
  const std::string in = testsupport::TestTempPath("in.wav");
  ASSERT_TRUE(testsupport::WriteWav(in, testsupport::Sine(8000, 1000, 0.5, 1.0), 8000));
  // Guards received and calls, which the callback changes while the test polls them. All three are
  // declared outside the input's scope, so they outlive the input that uses them.
  std::mutex lock;
  std::vector<int16_t> received;
  int calls = 0;
  {
    TVKR_WAVE_Input input(FileDevices(in, ""));
    input.SetFormat(TWaveFormat::Pcm16(8000));
    input.SetDataCallback([&](const void* data, int32_t bytes, platform::HANDLE stop, int32_t timeout) {
      EXPECT_EQ(bytes, 1024);
      EXPECT_NE(stop, nullptr);
      EXPECT_EQ(timeout, 10000);
      std::lock_guard<std::mutex> guard(lock);
      const auto* samples = static_cast<const int16_t*>(data);
      received.insert(received.end(), samples, samples + bytes / 2);
      ++calls;
    });
    ASSERT_EQ(input.INITIALIZE(0), PKR_S_OK);
    EXPECT_TRUE(waitUntil([&] {
      std::lock_guard<std::mutex> guard(lock);
      return calls >= 4;
    }, 20s));
  }
  // Must stop the test on failure, since the tone check reads 2048 samples straight from the
  // vector.
  ASSERT_GE(received.size(), 4 * 512u);
  EXPECT_GT(testsupport::GoertzelShare(received.data(), 2048, 1000, 8000), 0.9);

  // Without a callback the buffers go to the queue; a paused input drops them.
  TPKR_WAVE_Input queued(FileDevices(in, ""));
  queued.SetFormat(TWaveFormat::Pcm16(8000));
  ASSERT_EQ(queued.INITIALIZE(0), PKR_S_OK);
  std::vector<int16_t> buffer(512);
  EXPECT_TRUE(waitUntil([&] { return queued.Read(buffer.data(), 1024) == 1024; }, 20s));
  EXPECT_GT(testsupport::GoertzelShare(buffer.data(), 512, 1000, 8000), 0.9);
  queued.SetActive(false);
  // A buffer already on its way when the input paused may still arrive; none after it.
  int late = 0;
  // The comparison binds tighter than +=, so late grows by one for each whole buffer read. The
  // wait ends early only at a second one; otherwise it runs out its 300 ms.
  waitUntil([&] { return (late += queued.Read(buffer.data(), 1024) == 1024) > 1; }, 300ms);
  EXPECT_LE(late, 1);
}

TEST(WaveDevice, DevicesThatCannotOpenFailTheStart) {
  struct Case {
    const char* name;
    int32_t device;
    TWaveFormat format;
    int32_t error;
  };
  TWaveFormat alaw = TWaveFormat::Alaw8k();
  // Each case has one fault: a usable format on a missing device, then the mapper with a format it
  // refuses. The error code can therefore be tied to its cause.
  for (const Case& c : {Case{"no such device", 5, TWaveFormat::Pcm16(8000), WAVE_ERROR_NO_DEVICE},
                        Case{"A-law", WAVE_MAPPER, alaw, WAVE_ERROR_BAD_FORMAT}}) {
    TPKR_WAVE_Output output(FileDevices("", ""));
    output.SetDeviceId(c.device);
    output.SetFormat(c.format);
    EXPECT_EQ(output.INITIALIZE(0), PKR_E_FAIL) << c.name;
    EXPECT_EQ(output.ErrorCode(), c.error) << c.name;
    TPKR_WAVE_Input input(FileDevices("", ""));
    input.SetDeviceId(c.device);
    input.SetFormat(c.format);
    EXPECT_EQ(input.INITIALIZE(0), PKR_E_FAIL) << c.name;
    EXPECT_EQ(input.ErrorCode(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace callcontrol
