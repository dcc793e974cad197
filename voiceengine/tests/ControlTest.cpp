/*
 * Drives the engine's control calls and checks what each one returns and which error code it
 * leaves. A refused call gives -1 and the reason is then read from the engine itself, so the code
 * has to be fetched before the next call is made. The refusals sit in tables that pair a label
 * with a lambda, and one loop runs a table and compares the code after each entry. The remaining
 * tests start a running engine through the harness and follow state from call to call: playout,
 * the codec list, volumes and levels.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform/audio/AudioDevice.h"
#include "voiceengine/VoiceEngine.h"
#include "voiceengine/tests/EngineHarness.h"

using namespace vetest;

TEST(EngineControl, NothingWorksBeforeInit) {
  auto engine = ve::CreateVoiceEngine();
  EXPECT_EQ(engine->CreateChannel(), -1);
  EXPECT_EQ(engine->GetLastError(), ve::kErrNotInitialized);
  // This query answers 0 rather than -1, so a caller can't tell "not playing" from "not
  // initialised" by the result alone.
  EXPECT_EQ(engine->IsPlayingFileAsMicrophone(0), 0);
  // Ending an engine that was never initialised counts as success, so cleanup code may call it
  // unconditionally.
  EXPECT_EQ(engine->Terminate(), 0);
}

// Every operation checks that the engine runs before anything else, and every channel operation that its
// channel exists, whatever its other arguments: before init, after terminate, and on a channel never created.
TEST(EngineControl, EveryOperationChecksTheEngineAndTheChannelFirst) {
  // The engine is built by hand here, because the test has to make calls before init and after
  // terminate and so must choose itself when both happen.
  platform::audio::BackendConfig config;
  config.kind = platform::audio::BackendConfig::Kind::Null;
  ve::EngineOptions options;
  options.audio = platform::audio::CreateBackend(config);
  options.bindAddress = "127.0.0.1";
  auto engine = ve::VoiceEngine::create(options);
  ve::VoiceEngine& e = *engine;

  // Filled in field by field, since the codec list is itself refused before init. The values agree
  // with each other: 160 samples at 8000 Hz are 20 ms, and 64000 bits per second over 8000 samples
  // are 8 bits each.
  ve::CodecInst pcma{};
  pcma.pltype = 8;
  std::strcpy(pcma.plname, "PCMA");
  pcma.plfreq = 8000;
  pcma.pacsize = 160;
  pcma.channels = 1;
  pcma.rate = 64000;
  // Handed to both the playing and the recording calls. The check at the end of the test needs
  // nothing to exist at this path beforehand.
  const std::string file = TempPath("never_written.wav");
  // The channel is a parameter so that the same table can run with channel 0, a missing channel
  // and a channel that used to exist. The lambdas capture by reference, so the engine, codec, path
  // and stream must outlive the tables.
  struct Case { const char* what; std::function<int(int ch)> call; };
  // Several entries would fail for another reason on a good channel, such as playing a file that
  // does not exist or sending with no destination set. They must still report the engine or the
  // channel, which shows that those checks come first.
  const std::vector<Case> channelCases = {
      {"deleteChannel", [&](int ch) { return e.deleteChannel(ch); }},
      {"setSendCodec", [&](int ch) { return e.setSendCodec(ch, pcma); }},
      {"setReceiveCodec", [&](int ch) { return e.setReceiveCodec(ch, pcma); }},
      {"setReceivePort", [&](int ch) { return e.setReceivePort(ch, 0); }},
      {"receivePort", [&](int ch) { return e.receivePort(ch); }},
      {"setSendPort", [&](int ch) { return e.setSendPort(ch, 40000); }},
      {"setSendAddress", [&](int ch) { return e.setSendAddress(ch, "127.0.0.1"); }},
      {"startListening", [&](int ch) { return e.startListening(ch); }},
      {"stopListening", [&](int ch) { return e.stopListening(ch); }},
      {"startSending", [&](int ch) { return e.startSending(ch); }},
      {"stopSending", [&](int ch) { return e.stopSending(ch); }},
      {"startPlayout", [&](int ch) { return e.startPlayout(ch); }},
      {"stopPlayout", [&](int ch) { return e.stopPlayout(ch); }},
      {"enableRtcp", [&](int ch) { return e.enableRtcp(ch, true); }},
      {"rtcpStatistics", [&](int ch) { ve::RtcpStatistics s{}; return e.rtcpStatistics(ch, s); }},
      {"sendDtmf", [&](int ch) { return e.sendDtmf(ch, 1, false, false, 160, 10); }},
      {"setDtmfPayloadType", [&](int ch) { return e.setDtmfPayloadType(ch, 101); }},
      {"setMicMuted", [&](int ch) { return e.setMicMuted(ch, true); }},
      {"outputLevel", [&](int ch) { return e.outputLevel(ch); }},
      {"setInConference", [&](int ch) { return e.setInConference(ch, true); }},
      {"playFileAsMicrophone", [&](int ch) { return e.playFileAsMicrophone(ch, file, false, 1.0f); }},
      {"stopPlayingFileAsMicrophone", [&](int ch) { return e.stopPlayingFileAsMicrophone(ch); }},
      {"playbackPositionMs", [&](int ch) { return e.playbackPositionMs(ch); }},
      {"startRecording", [&](int ch) { return e.startRecording(ch, file, pcma); }},
      {"stopRecording", [&](int ch) { return e.stopRecording(ch); }},
  };
  // A null stream is an error of its own, so a real object is passed to leave the engine's state
  // as the reason for refusal.
  struct NullStream : ve::OutStream {
    bool Write(const void*, int) override { return true; }
  } stream;
  // These take no channel and ignore the argument, so the table is run only before init and after
  // terminate, not in the missing channel round.
  const std::vector<Case> engineCases = {
      {"setNetworkType", [&](int) { return e.setNetworkType(2); }},
      {"setEchoCancellation", [&](int) { return e.setEchoCancellation(true); }},
      {"setEchoTail", [&](int) { return e.setEchoTail(0); }},
      {"setGainControl", [&](int) { return e.setGainControl(true); }},
      {"setNoiseSuppression", [&](int) { return e.setNoiseSuppression(true); }},
      {"setDtmfFeedback", [&](int) { return e.setDtmfFeedback(true); }},
      {"createChannel", [&](int) { return e.createChannel(); }},
      {"codecCount", [&](int) { return e.codecCount(); }},
      {"codec", [&](int) { ve::CodecInst c{}; return e.codec(0, c); }},
      {"playDtmfTone", [&](int) { return e.playDtmfTone(1, 100, 10); }},
      {"setSpeakerVolume", [&](int) { return e.setSpeakerVolume(100); }},
      {"speakerVolume", [&](int) { return e.speakerVolume(); }},
      {"setMicVolume", [&](int) { return e.setMicVolume(100); }},
      {"micVolume", [&](int) { return e.micVolume(); }},
      {"inputLevel", [&](int) { return e.inputLevel(); }},
      {"setSoundDevices", [&](int) { return e.setSoundDevices(-1, -1); }},
      {"checkSoundDevices", [&](int) { return e.checkSoundDevices(-1, -1); }},
      {"startRecordingCall", [&](int) { return e.startRecordingCall(&stream, pcma); }},
  };
  // Uses EXPECT, not ASSERT, so one wrong entry doesn't hide the rest; the label and the moment
  // tell which call failed.
  auto expectRefused = [&](const std::vector<Case>& cases, int ch, int error, const char* when) {
    for (const auto& c : cases) {
      EXPECT_EQ(c.call(ch), -1) << c.what << " " << when;
      EXPECT_EQ(e.lastError(), error) << c.what << " " << when;
    }
  };

  // No channel exists yet either, but the code must be kErrNotInitialized and not
  // kErrNoSuchChannel: the engine is checked before the channel.
  expectRefused(channelCases, 0, ve::kErrNotInitialized, "before init");
  expectRefused(engineCases, 0, ve::kErrNotInitialized, "before init");
  // Returns a bool and so has no -1 to give, which is why it is checked outside the tables in each
  // round.
  EXPECT_FALSE(e.isPlayingFileAsMicrophone(0));

  ASSERT_EQ(e.init(), 0);
  const int live = e.createChannel();
  ASSERT_GE(live, 0);
  expectRefused(channelCases, live + 1000, ve::kErrNoSuchChannel, "on a missing channel");
  EXPECT_FALSE(e.isPlayingFileAsMicrophone(live + 1000));
  EXPECT_EQ(e.setSendAddress(live, "127.0.0.1"), 0);  // the channel that exists is served

  ASSERT_EQ(e.terminate(), 0);
  // This number was valid until terminate, so a caller still holding it learns that the engine is
  // gone, not that the channel is unknown.
  expectRefused(channelCases, live, ve::kErrNotInitialized, "after terminate");
  expectRefused(engineCases, live, ve::kErrNotInitialized, "after terminate");
  EXPECT_FALSE(std::ifstream(file).good());  // no operation got as far as its file
}

// Failures return -1 and leave a code that says why.
TEST(EngineControl, ErrorsCarryTheirCodes) {
  Harness h("errors");
  auto& e = *h.engine;
  int ch = h.channel();
  ve::CodecInst unknown{};
  std::strcpy(unknown.plname, "iLBC");
  unknown.plfreq = 8000;
  // Both of these start from entries the engine lists. The first is refused only for sending, and
  // the second differs from a valid codec in its clock rate alone, 16000 instead of 8000.
  ve::CodecInst cn = h.codec("CN");
  ve::CodecInst wrongRate = h.codec("PCMA");
  wrongRate.plfreq = 16000;
  // Holds a port for the "port in use" case, so it has to stay in scope until the table has run.
  Udp taken;
  struct Case { const char* what; std::function<int()> call; int error; };
  // The cases share one channel and run in order. "Send without destination" relies on no earlier
  // entry having set an address or port. Several values lie just past a limit: volume 256 after
  // 255, tone 16 after 15.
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
      {"no address", [&] { return e.SetSendIP(ch, nullptr); }, ve::kErrBadArgument},
      {"no file to play", [&] { return e.PlayPCMAsMicrophone(ch, nullptr, 0); }, ve::kErrBadArgument},
      {"no file to record", [&] { return e.StartRecording(ch, nullptr, h.codec("PCMA")); }, ve::kErrBadArgument},
      {"no file to measure", [&] { return e.GetFileDuration(nullptr); }, ve::kErrBadArgument},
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
  // Starting twice is an error with its own code, not a silent success.
  EXPECT_EQ(h.engine->StartPlayout(ch), -1);
  EXPECT_EQ(h.engine->GetLastError(), ve::kErrAlreadyPlaying);
  // The devices are changed while the channel is playing, and the stop that follows must still
  // succeed.
  EXPECT_EQ(h.engine->SetSoundDevices(-1, 0), 0);
  EXPECT_EQ(h.engine->CheckIfAudioIsAvailable(-1, -1), 0);
  EXPECT_EQ(h.engine->StopPlayout(ch), 0);
  EXPECT_EQ(h.engine->StartPlayout(ch), 0);
  // The channel is deleted while it plays, with no stop first. The second delete fails because the
  // number is no longer known.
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
    // The rate is part of the key because speex is listed twice, at 8000 and 16000; by name alone
    // the second would look like a duplicate.
    std::string name = std::string(c.plname) + "/" + std::to_string(c.plfreq);
    EXPECT_TRUE(names.insert(name).second) << name;
  }
  // G722 is expected at 8000, its RTP clock rate, although it samples audio at 16000 Hz.
  for (const char* want : {"PCMU/8000", "PCMA/8000", "GSM/8000", "G722/8000", "speex/8000", "speex/16000", "G726-32/8000",
                           "CN/8000"})
    EXPECT_TRUE(names.count(want)) << want;
  // Valid indexes run from 0 to n - 1, so n is the first one refused.
  ve::CodecInst c{};
  EXPECT_EQ(h.engine->GetCodec(n, c), -1);
}

// Volumes come back exactly as set; levels follow the microphone and the speaker.
TEST(EngineControl, VolumesAndLevels) {
  Harness h("levels", testsupport::Sine(8000, 1000, 0.9, 1.0));
  auto& e = *h.engine;
  // Covers both ends of the range and a middle value. The last pass leaves both volumes at 255,
  // which the level checks below build on.
  for (int v : {0, 127, 255}) {
    EXPECT_EQ(e.SetSpeakerVolume(v), 0);
    EXPECT_EQ(e.GetSpeakerVolume(), v);
    EXPECT_EQ(e.SetMicVolume(v), 0);
    EXPECT_EQ(e.GetMicVolume(), v);
  }
  // The microphone tone goes out on channel a and comes back in on channel b, which plays it, so
  // one signal feeds both the input and the output level.
  int a = h.channel(), b = h.channel();
  auto pcmu = h.codec("PCMU");
  h.listenAndPlay(b, pcmu);
  h.sendTo(a, e.GetRecPort(b), pcmu);
  // A tone at 0.9 of full scale reads as level 8.
  EXPECT_TRUE(testsupport::waitUntil([&] { return e.GetInputLevel() == 8 && e.GetOutputLevel(-1) == 8; },
                                     std::chrono::seconds(10)));
  // The speaker volume stays at 255, so the output can only fall to 0 because the sent audio has
  // gone silent. Audio already on its way still has to play out, hence the wait.
  e.SetMicVolume(0);
  EXPECT_TRUE(testsupport::waitUntil([&] { return e.GetInputLevel() == 0 && e.GetOutputLevel(-1) == 0; },
                                     std::chrono::seconds(10)));
}
