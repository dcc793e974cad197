// The engine on the real device path: PortAudio on a process-local ALSA configuration whose
// default device is ALSA's null PCM. Devices open and close under a running call while the device
// callbacks run flat out (the null PCM keeps no clock).
#include <gtest/gtest.h>

#include "platform/audio/AudioDevice.h"
#include "testsupport/TestEnvironment.h"
#include "voiceengine/tests/EngineHarness.h"

using namespace vetest;

TEST(PortAudioEngine, CallSurvivesDevicesOpeningAndClosing) {
  testsupport::TestEnvironment env;
  env.setEnv("ALSA_CONFIG_PATH", env.writeFile("asound.conf", "pcm.!default { type null }\n"));
  env.setEnv("JACK_NO_START_SERVER", "1");
  platform::audio::BackendConfig config;
  config.kind = platform::audio::BackendConfig::Kind::PortAudio;
  auto audio = platform::audio::CreateBackend(config);
  ASSERT_EQ(audio->kind(), "portaudio");
  auto engine = EngineOn(audio);
  ASSERT_EQ(engine->Init(), 0);
  ASSERT_EQ(engine->SetECStatus(1), 0);
  ve::CodecInst pcmu = CodecNamed(*engine, "PCMU");
  int a = engine->CreateChannel(), b = engine->CreateChannel();
  ASSERT_EQ(engine->SetRecPort(a, 0), 0);
  ASSERT_EQ(engine->SetRecPort(b, 0), 0);
  ASSERT_EQ(engine->SetRecPayloadType(b, pcmu), 0);
  ASSERT_EQ(engine->StartListen(b), 0);
  ASSERT_EQ(engine->SetSendCodec(a, pcmu), 0);
  ASSERT_EQ(engine->SetSendIP(a, "127.0.0.1"), 0);
  ASSERT_EQ(engine->SetSendPort(a, engine->GetRecPort(b)), 0);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(engine->StartSend(a), 0);
    ASSERT_EQ(engine->StartPlayout(b), 0);
    ASSERT_EQ(engine->SetSoundDevices(round % 2 ? 0 : -1, round % 2 ? 0 : -1), 0);
    ve::RtcpStatistics s{};
    ASSERT_TRUE(testsupport::waitUntil([&] { return engine->RTCPStat(b, s) == 0 && s.packetsReceived > round * 2 + 2; }));
    ASSERT_EQ(engine->StopPlayout(b), 0);
    if (round % 3 == 0) {
      ASSERT_EQ(engine->StopSend(a), 0);
    }
  }
  EXPECT_EQ(engine->CheckIfAudioIsAvailable(-1, -1), 0);
  EXPECT_EQ(engine->Terminate(), 0);
}
