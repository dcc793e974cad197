// The PortAudio path on a process-local ALSA configuration whose default device is ALSA's null
// PCM: no sound card is needed, yet the real device callbacks run (and run flat out, as the null
// PCM keeps no clock), so a stream freed under a running callback shows at once under ASan.
#include <gtest/gtest.h>

#include <vector>

#include "platform/audio/PortAudioBackend.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/WaitUntil.h"

using namespace platform::audio;

namespace {

class PortAudioOnNullPcm : public ::testing::Test {
 protected:
  void SetUp() override {
    // ALSA reads this file in place of the system configuration, for this process only.
    std::string conf = env_.writeFile("asound.conf", "pcm.!default { type null }\n");
    env_.setEnv("ALSA_CONFIG_PATH", conf);
    env_.setEnv("JACK_NO_START_SERVER", "1");
  }
  testsupport::TestEnvironment env_;
};

}  // namespace

TEST_F(PortAudioOnNullPcm, OpensPlaysRecordsAndCloses100Times) {
  auto backend = std::make_shared<PortAudioBackend>();
  ASSERT_TRUE(backend->ok());
  ASSERT_FALSE(backend->inputDevices().empty());
  ASSERT_FALSE(backend->outputDevices().empty());
  std::vector<int16_t> tone(80);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(i * 100);
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    std::string error;
    int rate = round % 2 ? 16000 : 8000;
    auto out = backend->openOutput(-1, rate, &error);
    ASSERT_TRUE(out) << error;
    auto in = backend->openInput(-1, rate, &error);
    ASSERT_TRUE(in) << error;
    size_t heard = 0;
    std::vector<int16_t> buf(static_cast<size_t>(rate / 100));
    // The capture callback delivers: the device path really ran.
    ASSERT_TRUE(testsupport::waitUntil([&] {
      out->write(tone.data(), tone.size());
      heard += in->read(buf.data(), buf.size());
      return heard >= buf.size() * 3;
    }));
    // Closed in both orders, with the callbacks still running.
    if (round % 2) {
      in.reset();
      out.reset();
    } else {
      out.reset();
      in.reset();
    }
  }
}

// A stream may outlive the backend that opened it: it keeps PortAudio alive until it closes.
TEST_F(PortAudioOnNullPcm, StreamOutlivesItsBackend) {
  auto backend = std::make_shared<PortAudioBackend>();
  ASSERT_TRUE(backend->ok());
  std::string error;
  auto out = backend->openOutput(-1, 8000, &error);
  ASSERT_TRUE(out) << error;
  auto in = backend->openInput(-1, 8000, &error);
  ASSERT_TRUE(in) << error;
  backend.reset();
  std::vector<int16_t> buf(80);
  size_t heard = 0;
  EXPECT_TRUE(testsupport::waitUntil([&] {
    out->write(buf.data(), buf.size());
    heard += in->read(buf.data(), buf.size());
    return heard >= 240;
  }));
  out.reset();
  in.reset();
}

TEST_F(PortAudioOnNullPcm, UnknownDeviceIsAnError) {
  PortAudioBackend backend;
  ASSERT_TRUE(backend.ok());
  std::string error;
  EXPECT_FALSE(backend.openOutput(99, 8000, &error));
  EXPECT_EQ(error, "no such output device");
  EXPECT_FALSE(backend.openInput(99, 8000, &error));
  EXPECT_EQ(error, "no such input device");
}
