#include <gtest/gtest.h>

#include "voiceengine/tests/EngineHarness.h"

using namespace vetest;

TEST(EngineControl, NothingWorksBeforeInit) {
  auto engine = ve::CreateVoiceEngine();
  EXPECT_EQ(engine->CreateChannel(), -1);
  EXPECT_EQ(engine->GetLastError(), ve::kErrNotInitialized);
  EXPECT_EQ(engine->IsPlayingFileAsMicrophone(0), 0);
  EXPECT_EQ(engine->Terminate(), 0);
}

// Failures return -1 and leave a code that says why.
TEST(EngineControl, ErrorsCarryTheirCodes) {
  Harness h("errors");
  auto& e = *h.engine;
  int ch = h.channel();
  ve::CodecInst unknown{};
  std::strcpy(unknown.plname, "iLBC");
  unknown.plfreq = 8000;
  ve::CodecInst cn = h.codec("CN");
  ve::CodecInst wrongRate = h.codec("PCMA");
  wrongRate.plfreq = 16000;
  Udp taken;
  struct Case { const char* what; std::function<int()> call; int error; };
  std::vector<Case> cases = {
      {"unknown channel", [&] { return e.StartListen(ch + 100); }, ve::kErrNoSuchChannel},
      {"codec not offered", [&] { return e.SetSendCodec(ch, unknown); }, ve::kErrNoSuchCodec},
      {"comfort noise is never sent", [&] { return e.SetSendCodec(ch, cn); }, ve::kErrNoSuchCodec},
      {"codec at another rate", [&] { return e.SetRecPayloadType(ch, wrongRate); }, ve::kErrNoSuchCodec},
      {"port in use", [&] { return e.SetRecPort(ch, taken.port); }, ve::kErrSocket},
      {"port out of range", [&] { return e.SetRecPort(ch, 70000); }, ve::kErrBadArgument},
      {"send without destination", [&] { return e.StartSend(ch); }, ve::kErrNotReady},
      {"bad address", [&] { return e.SetSendIP(ch, "127.0.0.300"); }, ve::kErrBadArgument},
      {"volume above 255", [&] { return e.SetSpeakerVolume(256); }, ve::kErrBadArgument},
      {"touch tone code 16", [&] { return e.PlayDTMFTone(16, 100, 10); }, ve::kErrBadArgument},
      {"no such device", [&] { return e.SetSoundDevices(5, -1); }, ve::kErrBadArgument},
      {"missing file", [&] { return e.PlayPCMAsMicrophone(ch, "/nonexistent/x.wav", 0); }, ve::kErrFile},
      {"recording format", [&] { return e.StartRecording(ch, TempPath("r.raw").c_str(), h.codec("PCMU")); },
       ve::kErrBadArgument},
      {"record call without stream", [&] { return e.StartRecordingCall(nullptr, h.codec("PCMA")); }, ve::kErrBadArgument},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(e.GetLastError(), c.error) << c.what;
  }
  EXPECT_EQ(e.GetFileDuration("/nonexistent/x.wav"), -1);
}

TEST(EngineControl, PlayoutStartsOnceAndDevicesCanBeChosen) {
  Harness h("playout");
  int ch = h.channel();
  EXPECT_EQ(h.engine->StartPlayout(ch), 0);
  EXPECT_EQ(h.engine->StartPlayout(ch), -1);
  EXPECT_EQ(h.engine->GetLastError(), ve::kErrAlreadyPlaying);
  EXPECT_EQ(h.engine->SetSoundDevices(-1, 0), 0);
  EXPECT_EQ(h.engine->CheckIfAudioIsAvailable(-1, -1), 0);
  EXPECT_EQ(h.engine->StopPlayout(ch), 0);
  EXPECT_EQ(h.engine->StartPlayout(ch), 0);
  EXPECT_EQ(h.engine->DeleteChannel(ch), 0);
  EXPECT_EQ(h.engine->DeleteChannel(ch), -1);
}

// The codec list names each codec once, with its SDP name and clock rate.
TEST(EngineControl, CodecListNamesEachCodecOnce) {
  Harness h("codecs");
  std::set<std::string> names;
  int n = h.engine->GetNofCodecs();
  ASSERT_GE(n, 7);
  for (int i = 0; i < n; ++i) {
    ve::CodecInst c{};
    ASSERT_EQ(h.engine->GetCodec(i, c), 0);
    std::string name = std::string(c.plname) + "/" + std::to_string(c.plfreq);
    EXPECT_TRUE(names.insert(name).second) << name;
  }
  for (const char* want : {"PCMU/8000", "PCMA/8000", "GSM/8000", "G722/8000", "speex/8000", "speex/16000", "G726-32/8000",
                           "CN/8000"})
    EXPECT_TRUE(names.count(want)) << want;
  ve::CodecInst c{};
  EXPECT_EQ(h.engine->GetCodec(n, c), -1);
}

// Volumes come back exactly as set; levels follow the microphone and the speaker.
TEST(EngineControl, VolumesAndLevels) {
  Harness h("levels", testsupport::Sine(8000, 1000, 0.9, 1.0));
  auto& e = *h.engine;
  for (int v : {0, 127, 255}) {
    EXPECT_EQ(e.SetSpeakerVolume(v), 0);
    EXPECT_EQ(e.GetSpeakerVolume(), v);
    EXPECT_EQ(e.SetMicVolume(v), 0);
    EXPECT_EQ(e.GetMicVolume(), v);
  }
  int a = h.channel(), b = h.channel();
  auto pcmu = h.codec("PCMU");
  h.listenAndPlay(b, pcmu);
  h.sendTo(a, e.GetRecPort(b), pcmu);
  // A tone at 0.9 of full scale reads as level 8.
  EXPECT_TRUE(testsupport::waitUntil([&] { return e.GetInputLevel() == 8 && e.GetOutputLevel(-1) == 8; },
                                     std::chrono::seconds(10)));
  e.SetMicVolume(0);
  EXPECT_TRUE(testsupport::waitUntil([&] { return e.GetInputLevel() == 0 && e.GetOutputLevel(-1) == 0; },
                                     std::chrono::seconds(10)));
}
