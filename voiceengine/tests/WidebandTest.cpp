#include <gtest/gtest.h>

#include <filesystem>

#include "voiceengine/G711.h"
#include "voiceengine/tests/EngineHarness.h"

using namespace vetest;

namespace {
constexpr double kSineDbfs = -13.53;  // a sine of amplitude 0.3
}

// A G.722 call between two engines: a 6 kHz tone, which an 8 kHz path cannot carry at all,
// reaches the other side's speaker at 16 kHz, and the way back works as well.
TEST(Wideband, HighToneCrossesAG722CallBetweenTwoEngines) {
  Harness near("wb_near", testsupport::Sine(16000, 6000, 0.3, 1.0), 5000, 16000);
  Harness far("wb_far", testsupport::Sine(16000, 1000, 0.3, 1.0), 5000, 16000);
  auto g722 = near.codec("G722");
  int a = near.channel(), b = far.channel();
  near.sendTo(a, far.engine->GetRecPort(b), g722);
  far.sendTo(b, near.engine->GetRecPort(a), g722);
  near.listenAndPlay(a, g722);
  far.listenAndPlay(b, g722);

  AwaitEveryone({&near, &far}, 2.0, 16000);
  int rate = 0;
  auto heardFar = far.hear(2.0, 16000);
  testsupport::ReadWav(far.speakerPath, &rate);
  EXPECT_EQ(rate, 16000);
  ASSERT_GE(heardFar.size(), 32000u);
  heardFar.resize(32000);  // the 2 s both heard
  // Played in real time: a loaded machine may cost a block now and then.
  EXPECT_GT(testsupport::ToneBlockShare(heardFar, 6000, 16000, 6400), 0.85);
  EXPECT_NEAR(testsupport::RmsDbfs(heardFar.data() + 6400, heardFar.size() - 6400), kSineDbfs, 1.5);

  auto heardNear = near.hear(2.0, 16000);
  ASSERT_GE(heardNear.size(), 32000u);
  heardNear.resize(32000);
  EXPECT_GT(testsupport::ToneBlockShare(heardNear, 1000, 16000, 6400), 0.85);
}

// Narrowband channels in an engine that runs at 16 kHz for a wideband codec are converted to and
// from it: a G.711 call keeps its pitch and level while a G.722 channel is set up beside it, and
// after that channel goes and the engine is back at 8 kHz.
TEST(Wideband, NarrowbandCallAcrossChangesOfRate) {
  Harness h("wb_mixed");
  int wide = h.channel();
  ASSERT_EQ(h.engine->SetSendCodec(wide, h.codec("G722")), 0);  // the speaker file opens at 16 kHz
  int a = h.channel(), b = h.channel();
  auto pcma = h.codec("PCMA");
  h.listenAndPlay(b, pcma);
  h.sendTo(a, h.engine->GetRecPort(b), pcma);
  ASSERT_TRUE(testsupport::waitUntil([&] { return h.audio->samplesWritten() >= 32000; }, std::chrono::seconds(30)));
  ASSERT_EQ(h.engine->DeleteChannel(wide), 0);  // back to 8 kHz; the file goes on at 16 kHz
  auto heard = h.hear(4.0, 16000);
  int rate = 0;
  testsupport::ReadWav(h.speakerPath, &rate);
  ASSERT_EQ(rate, 16000);
  ASSERT_GE(heard.size(), 64000u);
  std::vector<int16_t> wideHalf(heard.begin(), heard.begin() + 32000), narrowHalf(heard.begin() + 36000, heard.end());
  for (const auto* part : {&wideHalf, &narrowHalf}) {
    EXPECT_GT(testsupport::ToneBlockShare(*part, 1000, 16000, 6400), 0.85);
    EXPECT_NEAR(testsupport::RmsDbfs(part->data() + 6400, part->size() - 6400), kSineDbfs, 1.0);
  }
}

// The answering machine's recording stays raw A-law at 8000 bytes a second, at the right pitch,
// while the engine mixes at 16 kHz.
TEST(Wideband, ChannelRecordingStaysAlawAt8000BytesPerSecond) {
  Harness h("wb_record");
  int a = h.channel(), b = h.channel();
  auto g722 = h.codec("G722");
  h.sendTo(a, h.engine->GetRecPort(b), g722);
  h.listenAndPlay(b, g722);
  std::string file = TempPath("wb_message.raw");
  ASSERT_TRUE(testsupport::waitUntil([&] { return h.audio->samplesWritten() > 3200; }));
  // The speaker and the recording are written in the same tick, so each 16 kHz speaker sample
  // matches half a recorded byte. The counter is read on both sides of each call: this thread may
  // be held up between a read and the call while the engine goes on.
  const size_t startBefore = h.audio->samplesWritten();
  ASSERT_EQ(h.engine->StartRecording(b, file.c_str(), h.codec("PCMA")), 0);
  const size_t startAfter = h.audio->samplesWritten();
  ASSERT_TRUE(testsupport::waitUntil([&] { return h.audio->samplesWritten() > startAfter + 16000; }, std::chrono::seconds(20)));
  const size_t stopBefore = h.audio->samplesWritten();
  ASSERT_EQ(h.engine->StopRecording(b), 0);
  const size_t stopAfter = h.audio->samplesWritten();
  auto size = std::filesystem::file_size(file);
  EXPECT_GE(2 * size, stopBefore - startAfter);
  EXPECT_LE(2 * size, stopAfter - startBefore);
  EXPECT_EQ(size % 80, 0u);
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes(size);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  std::vector<int16_t> pcm;
  for (uint8_t c : bytes) pcm.push_back(ve::g711::AlawToLinear(c));
  EXPECT_GT(testsupport::ToneBlockShare(pcm, 1000, 8000, 800), 0.9);
}

// A channel that only receives wideband (nothing sent) moves the engine to 16 kHz once wideband
// packets arrive: a 6 kHz tone from the peer reaches the speaker instead of being cut at 4 kHz.
TEST(Wideband, ReceiveOnlyChannelPlaysTheWholeBand) {
  Harness near("wb_rx_near", testsupport::Sine(16000, 6000, 0.3, 1.0), 5000, 16000);
  Harness far("wb_rx_far", testsupport::Sine(8000, 1000, 0, 1.0), 5000, 8000, 16000);
  auto g722 = near.codec("G722");
  int a = near.channel(), b = far.channel();
  far.listenAndPlay(b, g722);  // the speaker opens at 8 kHz: nothing wideband is known yet
  near.sendTo(a, far.engine->GetRecPort(b), g722);
  auto heard = far.hear(2.5, 16000);
  ASSERT_GE(heard.size(), 40000u);
  EXPECT_GT(testsupport::ToneBlockShare(heard, 6000, 16000, 8000), 0.85);
  EXPECT_NEAR(testsupport::RmsDbfs(heard.data() + 8000, heard.size() - 8000), kSineDbfs, 1.5);
}

// A 16 kHz file played as microphone into a G.722 call keeps its band: its 6 kHz tone is heard, and
// the playback position still counts milliseconds.
TEST(Wideband, WidebandFileAsMicrophoneKeepsItsBand) {
  Harness h("wb_file", testsupport::Sine(8000, 1000, 0.3, 1.0), 5000, 8000, 16000);
  std::string music = TempPath("wb_music.wav");
  ASSERT_TRUE(testsupport::WriteWav(music, testsupport::Sine(16000, 6000, 0.3, 1.0), 16000));
  int a = h.channel(), b = h.channel();
  auto g722 = h.codec("G722");
  ASSERT_EQ(h.engine->PlayPCMAsMicrophone(a, music.c_str(), 1), 0);
  h.sendTo(a, h.engine->GetRecPort(b), g722);
  h.listenAndPlay(b, g722);
  // The position and the speaker both follow the engine's clock: they agree on the time played.
  ASSERT_TRUE(testsupport::waitUntil([&] { return h.audio->samplesWritten() >= 24000; }, std::chrono::seconds(30)));
  const double positionMs = h.engine->GetPlaybackPosition(a);
  const double speakerMs = static_cast<double>(h.audio->samplesWritten()) / 16.0;
  EXPECT_NEAR(positionMs / speakerMs, 1.0, 0.25) << positionMs << " ms played, " << speakerMs << " ms heard";
  auto heard = h.hear(2.5, 16000);
  ASSERT_GE(heard.size(), 40000u);
  EXPECT_GT(testsupport::ToneBlockShare(heard, 6000, 16000, 6400), 0.85);
  EXPECT_LT(testsupport::GoertzelShare(heard.data() + 6400, heard.size() - 6400, 1000, 16000), 0.01);
}
