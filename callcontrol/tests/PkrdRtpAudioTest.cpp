// The media binding's key tones, volumes, device choice, file play and record, call recording and the making
// of WAV files from raw recordings, against the fake engine.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "callcontrol/audio/Mixer.h"
#include "callcontrol/audio/SoundDevices.h"
#include "platform/audio/SoundPlayer.h"
#include "callcontrol/audio/ToneImage.h"
#include "callcontrol/tests/MediaFixture.h"
#include "platform/audio/FileBackend.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestEnvironment.h"

namespace callcontrol {
namespace {

using namespace std::chrono_literals;
using testing::MediaFixture;

// Drives the media binding's audio methods with canned engine answers and compares the calls that
// the fake engine, the recording sound player and the log have noted. The fixture installs its
// devices and player for the whole process before it initializes the binding, then drops the
// start-up calls, so a test sees just its own. A test sets an engine result, calls a method and
// checks both the returned value and the text line recorded for the call. The two device tests at
// the end run without the fixture; the one that installs devices also withdraws them itself.
std::shared_ptr<platform::audio::Backend> NullDevices() {
  platform::audio::BackendConfig config;
  config.kind = platform::audio::BackendConfig::Kind::Null;
  return platform::audio::CreateBackend(config);
}

class PkrdRtpAudio : public MediaFixture {
 protected:
  // The devices and the player must be in place before INITIALIZE. The reset comes last because
  // INITIALIZE itself calls the engine, and a later check that no call was made would otherwise
  // fail.
  void SetUp() override {
    MediaFixture::SetUp();
    SetSoundDevices(NullDevices());
    platform::audio::SetProcessSoundPlayer(player);
    ASSERT_TRUE(media->INITIALIZE());
    fake->reset();
  }
  // Both hooks belong to the process, not to the fixture, so they are taken back here; otherwise a
  // later test would still play into this test's player.
  void TearDown() override {
    platform::audio::SetProcessSoundPlayer(nullptr);
    SetSoundDevices(nullptr);
    MediaFixture::TearDown();
  }
  // The pattern makes 256 neighbouring bytes all different, since 31 is odd: the first three are
  // 0x55, 0x4A and 0x6B. A dropped or shifted byte therefore shows in a comparison. The unnamed
  // stream closes at the end of its statement, so the content is written before the path is
  // returned.
  std::string MakeFile(const std::string& name, size_t bytes) {
    const std::string path = testsupport::TestTempPath(name);
    std::string content(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) content[i] = static_cast<char>((i * 31) ^ 0x55);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::shared_ptr<platform::audio::RecordingSoundPlayer> player =
      std::make_shared<platform::audio::RecordingSoundPlayer>();
};

TEST_F(PkrdRtpAudio, SendTouchToneSendsTheCodeAndPacesOnlySuccess) {
  EXPECT_FALSE(media->SEND_TOUCH_TONE(7, 'a', 0));
  EXPECT_TRUE(fake->callsOf("_RTP_SendTouchTone").empty()) << "lower case has no code";

  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(media->SEND_TOUCH_TONE(7, 'D', 1));
  // Just a lower bound is checked, as a busy machine may take longer than the pause itself.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 120ms);
  EXPECT_TRUE(media->SEND_TOUCH_TONE(7, '#', 0));
  // The recorded fields are channel, tone code and mode: 'D' goes out as 15 and '#' as 11.
  EXPECT_EQ(fake->callsOf("_RTP_SendTouchTone"),
            (std::vector<std::string>{"_RTP_SendTouchTone\t7\t15\t1", "_RTP_SendTouchTone\t7\t11\t0"}));

  fake->setResult("_RTP_SendTouchTone", -1);
  EXPECT_FALSE(media->SEND_TOUCH_TONE(7, '1', 0));
  media->SET_TOUCH_TONE_PAYLOAD_TYPE(7, 101);
  EXPECT_EQ(fake->callsOf("_RTP_SetTouchTonePayloadTypeID"),
            std::vector<std::string>{"_RTP_SetTouchTonePayloadTypeID\t7\t101"});
}

TEST_F(PkrdRtpAudio, PlayTouchToneBuildsEachImageOnceAndMapsTheFlags) {
  struct Case {
    char key;
    uint32_t flags;
    uint32_t played;
  };
  // Every expected value has bit 4 set. Flags 0 are played like flags 1, both giving 5, while 8
  // gives 12 without gaining bit 1, and 4 stays 4.
  for (const Case& c : {Case{'5', 0, 5}, Case{'5', 1, 5}, Case{'5', 8, 12}, Case{'R', 9, 13}, Case{'H', 4, 4}}) {
    EXPECT_TRUE(media->PLAY_TOUCH_TONE(c.key, c.flags)) << c.key << c.flags;
    ASSERT_FALSE(player->requests().empty());
    EXPECT_EQ(player->requests().back().flags, c.played) << c.key << c.flags;
    EXPECT_EQ(player->requests().back().sound, media->CachedTone(LocalToneCode(c.key))) << "the cached image";
  }
  EXPECT_EQ(media->CachedTone(5)->size(), 2926u);
  EXPECT_EQ(media->CachedTone(TONE_HOLD)->size(), 78446u);
  // The player already holds the requests of the loop, so a refused key is proved by an unchanged
  // count rather than by an empty list.
  const size_t requests = player->requests().size();
  EXPECT_FALSE(media->PLAY_TOUCH_TONE('G', 0)) << "G has a frequency but no code";
  EXPECT_FALSE(media->PLAY_TOUCH_TONE('z', 0));
  EXPECT_EQ(player->requests().size(), requests);

  // Key 255 stops the player with the flags as given.
  EXPECT_TRUE(media->PLAY_TOUCH_TONE(TONE_STOP_KEY, 1));
  // A stop is a request with a null sound. Its flags stay 1, where a tone played with flags 1 goes
  // out as 5.
  EXPECT_EQ(player->requests().back().sound, nullptr);
  EXPECT_EQ(player->requests().back().flags, 1u);
  EXPECT_EQ(player->current(), nullptr);
  // The player's refusal is the answer; the cache goes with the instance.
  player->setAnswer(false);
  EXPECT_FALSE(media->PLAY_TOUCH_TONE('1', 0));
  media->DONE_INSTANCE();
  EXPECT_EQ(media->CachedTone(5), nullptr);
}

TEST_F(PkrdRtpAudio, VolumesLevelsAndMuteReachTheEngine) {
  media->AUDIO_SET_SPEAKER_VOLUME(700);
  EXPECT_EQ(media->AUDIO_GET_SPEAKER_VOLUME(), 700);
  media->AUDIO_SET_MICROPHONE_VOLUME(300);
  EXPECT_EQ(media->AUDIO_GET_MICROPHONE_VOLUME(), 300);
  EXPECT_EQ(media->AUDIO_MICROPHONE_MUTE(9, true), 0);
  EXPECT_EQ(fake->callsOf("_RTP_AUDIO_MicrophoneMute"), std::vector<std::string>{"_RTP_AUDIO_MicrophoneMute\t9\t1"});
  fake->setResult("_RTP_AUDIO_GetSpeakerSignalLevel", 444);
  EXPECT_EQ(media->AUDIO_GET_SPEAKER_SIGNAL_LEVEL(), 444);
  media->DONE_INSTANCE();
  // The 700 set above does not survive the end of the instance: without an engine the readings
  // fall back to 0, and the device choice below to -1.
  EXPECT_EQ(media->AUDIO_GET_SPEAKER_VOLUME(), 0);
  EXPECT_EQ(media->AUDIO_GET_MICROPHONE_SIGNAL_LEVEL(), 0);
  EXPECT_EQ(media->AUDIO_SET_SOUND_DEVICE(0, 0), -1);
}

TEST_F(PkrdRtpAudio, DevicesChosenByNameGoToTheEngineAsIndices) {
  // False does not mean that the name was refused. It is found despite its capitals, as the index
  // 0 on the next line shows.
  EXPECT_FALSE(media->SET_PROPERTY("PKR_MICROPHONE_DEVICE_NAME", "NULL MICROPHONE"));
  EXPECT_EQ(media->MicrophoneDeviceIndex(), 0);
  EXPECT_FALSE(media->SET_PROPERTY("PKR_SPEAKER_DEVICE_NAME", "Headset (hw:3,0)"));
  // An unknown name gives index -1, yet the name itself is kept and can be read back.
  EXPECT_EQ(media->SpeakerDeviceIndex(), -1);
  EXPECT_EQ(media->GET_PROPERTY("PKR_SPEAKER_DEVICE_NAME"), "Headset (hw:3,0)");
  // Either choice sends both indices, microphone first, so the second call repeats microphone 0
  // beside the speaker's -1.
  EXPECT_EQ(fake->callsOf("_RTP_AUDIO_SetSoundDevice"),
            (std::vector<std::string>{"_RTP_AUDIO_SetSoundDevice\t0\t0\t0", "_RTP_AUDIO_SetSoundDevice\t0\t-1\t0"}));
}

TEST_F(PkrdRtpAudio, FileAndRecordWrappersReportTheEnginesSuccessAsSuccess) {
  const std::string file = MakeFile("play.wav", 100);
  const std::string missing = testsupport::TestTempPath("missing.wav");
  // A missing file and an empty name are turned down by the binding itself, which is why the call
  // list is still empty below.
  EXPECT_FALSE(media->START_PLAY_FILE(3, missing, true));
  EXPECT_FALSE(media->START_PLAY_FILE(3, "", true));
  EXPECT_EQ(media->GET_FILE_DURATION(missing), -1);
  EXPECT_EQ(media->GET_FILE_DURATION(""), -1);
  EXPECT_TRUE(fake->calls().empty()) << "nothing reached the engine";

  fake->setResult("_RTP_GetFileDuration", 1250);
  EXPECT_EQ(media->GET_FILE_DURATION(file), 1250);
  fake->setResult("_RTP_GetPlaybackPosition", 800);
  EXPECT_EQ(media->GET_PLAYBACK_POSITION(3), 800);

  // The engine answers 0 for success and -1 for failure.
  struct Case {
    const char* entry;
    std::function<bool()> call;
  };
  const std::vector<Case> cases = {
      {"_RTP_StartPlayFile", [&] { return media->START_PLAY_FILE(3, file, true); }},
      {"_RTP_StopPlayFile", [&] { return media->STOP_PLAY_FILE(3); }},
      {"_RTP_StartRecordChannel", [&] { return media->START_RECORD_CHANNEL(3, file + ".pcm"); }},
      {"_RTP_StopRecordChannel", [&] { return media->STOP_RECORD_CHANNEL(3); }},
      {"_RTP_AddToConference", [&] { return media->ADD_TO_CONFERENCE(3, true); }},
  };
  // Both answers are tried because a plain conversion to bool would turn them round: 0 would read
  // as false and -1 as true.
  for (const Case& c : cases) {
    fake->setResult(c.entry, 0);
    EXPECT_TRUE(c.call()) << c.entry;
    fake->setResult(c.entry, -1);
    EXPECT_FALSE(c.call()) << c.entry;
  }
  EXPECT_EQ(fake->callsOf("_RTP_StartPlayFile").at(0), "_RTP_StartPlayFile\t3\t" + file + "\t1");
  // Here 1 means yes, and -1 must not count as playing although it is not zero.
  for (auto [answer, playing] : {std::pair{1, true}, std::pair{0, false}, std::pair{-1, false}}) {
    fake->setResult("_RTP_IsPlayingFile", answer);
    EXPECT_EQ(media->IS_PLAYING_FILE(3), playing) << answer;
  }
}

int32_t RecordCallback(void*, int32_t, const void*, int32_t) { return 1; }

TEST_F(PkrdRtpAudio, CallRecordingKeepsItsChannelUntilStop) {
  testing::LogCapture log;
  // This entry reports success as 1 and refusal as 0, unlike _RTP_StartRecordChannel above, where
  // 0 is success.
  fake->setResult("_RTP_AUDIO_StartRecordCall", 1);
  EXPECT_TRUE(media->AUDIO_START_RECORD_CALL(0x2A, &RecordCallback, 77));
  EXPECT_EQ(media->RecordCallChannel(), 0x2A);
  // The log writes channels as eight hexadecimal digits, and 0 stands for no channel before the
  // first start.
  EXPECT_FALSE(log.linesWith("OLD_CHANNEL: 00000000, NEW_CHANNEL: 0000002A").empty()) << log.all();
  fake->setResult("_RTP_AUDIO_StartRecordCall", 0);
  EXPECT_FALSE(media->AUDIO_START_RECORD_CALL(0x2B, &RecordCallback, 77));
  EXPECT_EQ(media->RecordCallChannel(), 0x2A) << "a refused start keeps the channel";
  ASSERT_EQ(fake->callsOf("_RTP_AUDIO_StartRecordCall").size(), 2u);
  EXPECT_NE(fake->callsOf("_RTP_AUDIO_StartRecordCall")[0].find("\t77"), std::string::npos);

  fake->setResult("_RTP_AUDIO_StopRecordCall", 1);
  EXPECT_TRUE(media->AUDIO_STOP_RECORD_CALL());
  EXPECT_EQ(media->RecordCallChannel(), 0);
  fake->setResult("_RTP_AUDIO_StartRecordCall", 1);
  EXPECT_TRUE(media->AUDIO_START_RECORD_CALL(5, &RecordCallback, 1));
  media->DONE_INSTANCE();
  EXPECT_FALSE(media->AUDIO_STOP_RECORD_CALL()) << "unbound";
  EXPECT_EQ(media->RecordCallChannel(), 0);
}

TEST_F(PkrdRtpAudio, RawRecordingsBecomeWavFilesLibsndfileReads) {
  // The sizes cover even and odd lengths, down to a single byte.
  for (size_t bytes : {10000u, 40000u, 16383u, 1u}) {
    const std::string raw = MakeFile("call-" + std::to_string(bytes) + ".pcm", bytes);
    ASSERT_TRUE(media->ConvertRecordingToWav(raw)) << bytes;
    const std::string wav = raw.substr(0, raw.size() - 4) + ".WAV";
    EXPECT_TRUE(std::filesystem::exists(raw)) << "the source stays";
    ASSERT_TRUE(std::filesystem::exists(wav)) << "the extension replaced, not appended";
    // The header takes 46 bytes, and RIFF pads a chunk of odd length with one byte. So 10000 bytes
    // give a file of 10046, 16383 give 16430 and 1 gives 48.
    EXPECT_EQ(std::filesystem::file_size(wav), 46 + bytes + bytes % 2);
    EXPECT_EQ(testsupport::ReadFile(wav).substr(46, bytes), testsupport::ReadFile(raw));

    // libsndfile wants the format field to be zero when it opens such a file for reading, hence
    // the braces.
    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << bytes;
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_ALAW);
    EXPECT_EQ(info.samplerate, 8000);
    // A-law holds one byte per frame, so the frame count equals the raw size and shows that the
    // pad byte is not taken for sound. At 8000 frames a second, 10000 bytes last 1250 ms.
    EXPECT_EQ(info.frames, static_cast<sf_count_t>(bytes)) << "duration " << bytes / 8 << " ms";
    sf_close(f);
  }
  // Without an extension the name gets one; an empty recording makes an empty WAV file.
  const std::string bare = MakeFile("bare", 0);
  ASSERT_TRUE(media->ConvertRecordingToWav(bare));
  EXPECT_EQ(std::filesystem::file_size(bare + ".WAV"), 46u);

  EXPECT_FALSE(media->ConvertRecordingToWav(""));
  EXPECT_FALSE(media->ConvertRecordingToWav(testsupport::TestTempPath("missing.pcm")));
  // A source already named .WAV is not overwritten by its own copy.
  const std::string same = MakeFile("same.WAV", 500);
  // The target name would equal the source name here, so the conversion must refuse before it
  // opens the target for writing.
  EXPECT_FALSE(media->ConvertRecordingToWav(same));
  EXPECT_EQ(std::filesystem::file_size(same), 500u);
}

TEST(SoundDevices, NullAndFileDevicesAreListedAndFoundIgnoringCase) {
  platform::audio::BackendConfig fileConfig;
  fileConfig.kind = platform::audio::BackendConfig::Kind::File;
  fileConfig.outputFile = testsupport::TestTempPath("out.wav");
  fileConfig.inputFile = testsupport::TestTempPath("in.wav");
  struct Case {
    std::shared_ptr<platform::audio::Backend> devices;
    const char* in;
    const char* out;
  };
  for (const Case& c : {Case{NullDevices(), "Null microphone", "Null speaker"},
                        Case{std::make_shared<platform::audio::FileBackend>(fileConfig), "File microphone",
                             "File speaker"}}) {
    SetSoundDevices(c.devices);
    EXPECT_EQ(GetWaveInDeviceName(0), c.in);
    EXPECT_EQ(GetWaveOutDeviceName(0), c.out);
    // There is one device in each list, so index 1 is past the end. Like -1, the answer for a name
    // not found, it gives an empty name.
    EXPECT_EQ(GetWaveOutDeviceName(1), "");
    EXPECT_EQ(GetWaveInDeviceName(-1), "");
    EXPECT_EQ(GetDefaultRecordDevice(), c.in);
    EXPECT_EQ(GetDefaultPlaybackDevice(), c.out);
    std::string shouted = c.in;
    std::transform(shouted.begin(), shouted.end(), shouted.begin(), ::toupper);
    EXPECT_EQ(FindWaveInDevice(shouted), 0);
    EXPECT_EQ(FindWaveOutDevice(c.in), -1) << "inputs and outputs are separate lists";
    EXPECT_EQ(FindWaveOutDevice(""), -1);
    // The mixer list puts inputs before outputs, so with one of each the speaker has mixer index
    // 1, though its index among the outputs is 0.
    EXPECT_EQ(FindMixerDevice(c.in), 0);
    EXPECT_EQ(FindMixerDevice(c.out), 1);
    // These devices have no mixer: every mixer call answers false and changes nothing.
    int32_t value = 5;
    // The value starts at 5 so that the failed read can be seen to set it to -1.
    EXPECT_FALSE(GetMixerControlValue(0, MIXER_MICROPHONE, MIXER_CONTROL_VOLUME, value));
    EXPECT_EQ(value, -1);
    EXPECT_FALSE(SetRecordMute(0, true));
    EXPECT_FALSE(SetRecordVolume(0, 500));
    EXPECT_FALSE(SetOutputVolume(0, 500));
  }
  // The checks in the loop are EXPECTs, which do not leave the test, so this line is reached even
  // when one of them fails.
  SetSoundDevices(nullptr);
}

TEST(SoundDevices, MixerCardComesFromTheDeviceName) {
  struct Case {
    const char* name;
    const char* card;
  };
  // The card number is kept in full and the device number after the comma dropped, so "(hw:12,3)"
  // gives "hw:12". A name without a numeric card falls back to "default".
  for (const Case& c : {Case{"HDA Intel PCH: ALC3246 Analog (hw:0,0)", "hw:0"}, Case{"USB Headset (hw:12,3)", "hw:12"},
                        Case{"pulse", "default"}, Case{"odd (hw:x,0)", "default"}, Case{"", "default"}})
    EXPECT_EQ(MixerCardOf(c.name), c.card) << c.name;
}

}  // namespace
}  // namespace callcontrol
