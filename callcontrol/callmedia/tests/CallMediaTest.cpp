// The SIP channel's media of calls against the fake engine library: the exact media calls made when a call's
// remote SDP is applied, when audio starts and stops, when a call's media channel closes (with its recording
// turned into a WAV file), the one active audio call and the one recorded call, touch tones and files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "callcontrol/tests/ComponentState.h"
#include "callcontrol/account/tests/AccountTestChannel.h"
#include "callcontrol/sip/SipCall.h"
#include "testsupport/WaitUntil.h"
#include "testsupport/fakeengine/FakeEngineControl.h"

namespace callcontrol {
namespace {

namespace fs = std::filesystem;
using testing::OwnedChannel;

// A tone table that refuses chosen keys and records the rest, for the local tones (no engine involved).
class ToneRecorder : public TPKRD_RTP_Library {
 public:
  using TPKRD_RTP_Library::TPKRD_RTP_Library;
  bool PLAY_TOUCH_TONE(char Key, uint32_t Flags) override {
    played.push_back(std::to_string(static_cast<uint8_t>(Key)) + "/" + std::to_string(Flags));
    return refused.find(Key) == std::string::npos;
  }
  std::vector<std::string> played;
  std::string refused;
};

class CallMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLevel_ = ChannelLogLevel;
    ChannelLogLevel = 9;
    channel_ = std::make_unique<OwnedChannel>();
    auto& ch = **channel_;
    MediaOf(ch).CloseChannelPauseMs = 0;
    ch.EngineLibrary = std::make_unique<TVKRD_SIP_Library>();
    ASSERT_TRUE(ch.EngineLibrary->INIT_INSTANCE(testing::FakeEnginePath()));
    ch.MediaLibrary = std::make_unique<ToneRecorder>(ch.EngineLibrary->Module());
    ASSERT_TRUE(ch.MediaLibrary->INIT_INSTANCE());
    fake_ = std::make_unique<testsupport::FakeEngineControl>(ch.EngineLibrary->Module());
    fake_->reset();
  }
  void TearDown() override {
    channel_.reset();
    fake_.reset();
    ChannelLogLevel = savedLevel_;
  }
  TVKR_SIP_Channel& ch() { return **channel_; }
  testing::AccountTestChannel& test() { return **channel_; }
  // A listed call with an open media channel.
  std::shared_ptr<TVKR_SIP_Call> newCall() {
    auto call = std::make_shared<TVKR_SIP_Call>(&ch());
    call->CallID = ch().NewCallID();
    call->EngineDialogId = 40 + static_cast<int32_t>(call->CallID.load() % 50);
    EXPECT_NE(ch().ADD_CALL(call), 0u);
    call->MediaChannel = ch().RTP_OPEN_CHANNEL(call.get());
    EXPECT_NE(call->MediaChannel.load(), -1);
    return call;
  }
  // The recorded media calls, without the ones a call's open channel and recording make.
  // The recording's user value (a changing id) is left out.
  std::vector<std::string> media() {
    std::vector<std::string> out;
    for (auto& c : fake_->calls()) {
      if (c.rfind("_RTP_AUDIO_StartRecordCall", 0) == 0) out.push_back(base::GetField('\t', c, 0) + "\t" + base::GetField('\t', c, 1));
      else if (c.rfind("_RTP_", 0) == 0 && c.rfind("_RTP_AllocateChannel", 0) != 0) out.push_back(c);
    }
    return out;
  }
  static std::string sdp(const std::string& address, int port, const std::string& payloads = "8,101",
                         const std::string& attributes = "rtpmap:8 PCMA/8000,rtpmap:101 telephone-event/8000") {
    return "CONNECTION_INFORMATION\x05" + address + "\x06MEDIA_DESCRIPTION\x05" + std::to_string(port) + ":" +
           payloads + "\x06MEDIA_ATTRIBUTES\x05" + attributes;
  }

  int32_t savedLevel_ = 0;
  std::unique_ptr<OwnedChannel> channel_;
  std::unique_ptr<testsupport::FakeEngineControl> fake_;
};

TEST_F(CallMedia, RemoteSdpStartsSendingAndAudioOnceAndHoldStopsThem) {
  auto call = newCall();
  const std::string chan = std::to_string(call->MediaChannel.load());
  fake_->reset();
  testing::LogCapture log;

  // The answer: codec and DTMF types set, sending and the sound device started, 769 posted.
  fake_->setMessageBody(sdp("127.0.0.1", 4000).c_str());
  EXPECT_FALSE(ch().APPLY_REMOTE_MEDIA(call.get()));
  EXPECT_EQ(media(), (std::vector<std::string>{
                         "_RTP_SetTouchTonePayloadTypeID\t" + chan + "\t101",
                         "_RTP_RX_SetPayloadType\t" + chan + "\tPCMA\t8",
                         "_RTP_TX_SetPort\t" + chan + "\t4000",
                         "_RTP_TX_SetAddress\t" + chan + "\t127.0.0.1",
                         "_RTP_TX_SetPayloadType\t" + chan + "\tPCMA\t8",
                         "_RTP_TX_Start\t" + chan,
                         "_RTP_AUDIO_Start\t" + chan,
                         // the call's recording starts anew with its sound
                         "_RTP_AUDIO_StopRecordCall",
                         "_RTP_AUDIO_StartRecordCall\tcallback",
                     }));
  EXPECT_TRUE(call->TransmitStarted && call->AudioStarted);
  EXPECT_EQ(call->RemoteMediaAddress, "127.0.0.1");
  EXPECT_EQ(call->SendCodec.substr(0, 6), "PCMA=8");
  EXPECT_EQ(MediaOf(ch()).ActiveAudioCallID(), call->CallID.load());
  ASSERT_EQ(test().Posted().size(), 1u);
  EXPECT_EQ(test().Posted()[0].EventId, VKE_OPEN_MEDIA_CHANNEL);
  EXPECT_TRUE(log.linesWith("RTP_TX_RESTART_CHANNEL").empty());

  // The same SDP again without an address: nothing at all.
  fake_->reset();
  fake_->setMessageBody(sdp("", 4000).c_str());
  ch().APPLY_REMOTE_MEDIA(call.get());
  EXPECT_TRUE(media().empty());

  // A re-INVITE to a new port: sending restarts (with the warning), the sound device stays, no second 769.
  fake_->setMessageBody(sdp("127.0.0.1", 4010).c_str());
  ch().APPLY_REMOTE_MEDIA(call.get());
  auto calls = media();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "_RTP_TX_Stop\t" + chan);
  EXPECT_EQ(fake_->callsOf("_RTP_TX_SetPort"), std::vector<std::string>{"_RTP_TX_SetPort\t" + chan + "\t4010"});
  EXPECT_EQ(calls.back(), "_RTP_TX_Start\t" + chan);
  EXPECT_TRUE(fake_->callsOf("_RTP_AUDIO_Start").empty());
  EXPECT_EQ(log.linesWith("RTP_TX_RESTART_CHANNEL").size(), 1u);
  EXPECT_EQ(test().Posted().size(), 1u);

  // Held by the peer: sending and the sound device stop, the active call is free again.
  fake_->reset();
  fake_->setMessageBody(sdp("0.0.0.0", 4010).c_str());
  ch().APPLY_REMOTE_MEDIA(call.get());
  EXPECT_FALSE(call->TransmitStarted || call->AudioStarted);
  EXPECT_FALSE(fake_->callsOf("_RTP_AUDIO_Stop").empty());
  EXPECT_TRUE(fake_->callsOf("_RTP_TX_Start").empty());
  EXPECT_EQ(MediaOf(ch()).ActiveAudioCallID(), 0u);
  EXPECT_EQ(test().Posted().size(), 1u);

  // Retrieved: everything starts again and 769 is posted anew.
  fake_->reset();
  fake_->setMessageBody(sdp("127.0.0.1", 4010).c_str());
  ch().APPLY_REMOTE_MEDIA(call.get());
  EXPECT_TRUE(call->TransmitStarted && call->AudioStarted);
  EXPECT_EQ(test().Posted().size(), 2u);
}

TEST_F(CallMedia, HoldPendingAndAnswerTypeTwoAndMissingBody) {
  struct Case {
    const char* name;
    uint32_t stateFlags;
    int32_t answerType;
    bool body;
    bool sending, audio, posted, deviceStarted;
  };
  const std::vector<Case> cases = {
      {"hold pending", CALL_FLAG_HOLD_PENDING, 0, true, false, false, false, false},
      {"conference hold pending", CALL_FLAG_CONFERENCE_HOLD, 0, true, false, false, false, false},
      {"answer type 2: media without the sound device", 0, 2, true, true, true, true, false},
      {"no body", 0, 0, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = newCall();
    call->SET_CALL_STATE(CALL_STATE_CONNECTED | c.stateFlags);
    call->AnswerCallType = c.answerType;
    fake_->reset();
    test().posted.clear();
    if (c.body) fake_->setMessageBody(sdp("127.0.0.1", 4000).c_str());
    else fake_->setMessageBody(nullptr);
    ch().APPLY_REMOTE_MEDIA(call.get());
    EXPECT_EQ(call->TransmitStarted.load(), c.sending);
    EXPECT_EQ(call->AudioStarted.load(), c.audio);
    EXPECT_EQ(!test().Posted().empty(), c.posted);
    EXPECT_EQ(!fake_->callsOf("_RTP_AUDIO_Start").empty(), c.deviceStarted);
    ch().RTP_CLOSE_CALL_CHANNEL(call.get());
    TVKR_CallRef ref = call;
    ch().REMOVE_CALL(ref);
  }
}

TEST_F(CallMedia, OneActiveAudioCallAndOneRecordedCall) {
  auto a = newCall();
  auto b = newCall();
  // Opening a's channel started its recording; b's was refused.
  EXPECT_EQ(MediaOf(ch()).RecordingCallID(), a->CallID.load());
  testing::LogCapture log;
  EXPECT_FALSE(ch().RTP_START_RECORD_CALL(b.get()));
  EXPECT_EQ(log.linesWith("RECORD_CALL_ALREADY_STARTED").size(), 1u);

  ASSERT_TRUE(ch().RTP_AUDIO_START(a.get()));
  a->AudioStarted = true;
  EXPECT_EQ(MediaOf(ch()).ActiveAudioCallID(), a->CallID.load());
  // b's device starts but it does not become the active call.
  ch().RTP_AUDIO_START(b.get());
  EXPECT_EQ(MediaOf(ch()).ActiveAudioCallID(), a->CallID.load());
  EXPECT_EQ(log.linesWith("ACTIVE_CHANNEL_ALREADY_EXIST").size(), 1u);

  // Stopping a's audio frees the active call and ends the recording; b can then take both.
  fake_->reset();
  ch().RTP_AUDIO_STOP(a.get(), -1);
  EXPECT_EQ(MediaOf(ch()).ActiveAudioCallID(), 0u);
  EXPECT_EQ(MediaOf(ch()).RecordingCallID(), 0u);
  EXPECT_EQ(fake_->callsOf("_RTP_AUDIO_Stop"),
            std::vector<std::string>{"_RTP_AUDIO_Stop\t" + std::to_string(a->MediaChannel.load())});
  b->AudioStarted = false;
  ASSERT_TRUE(ch().RTP_AUDIO_START(b.get()));
  EXPECT_EQ(MediaOf(ch()).ActiveAudioCallID(), b->CallID.load());
  EXPECT_EQ(MediaOf(ch()).RecordingCallID(), b->CallID.load());

  // Removing a (not recorded) leaves b's recording on.
  fake_->reset();
  ch().RTP_CLOSE_CALL_CHANNEL(a.get());
  EXPECT_EQ(MediaOf(ch()).RecordingCallID(), b->CallID.load());
  EXPECT_TRUE(fake_->callsOf("_RTP_AUDIO_StopRecordCall").empty());
  EXPECT_EQ(a->MediaChannel.load(), -1);
  EXPECT_EQ(fake_->callsOf("_RTP_DeAllocateChannel").size(), 1u);
  // A second close of the same call does nothing.
  ch().RTP_CLOSE_CALL_CHANNEL(a.get());
  EXPECT_EQ(fake_->callsOf("_RTP_DeAllocateChannel").size(), 1u);
}

// With call recording switched off (PKR_DISABLE_RECORD_CALL) neither a call's channel nor its sound starts a
// recording, and closing the channel stops the channel's own file recording instead.
TEST_F(CallMedia, CallRecordingSwitchedOffRecordsNoCall) {
  ch().MediaLibrary->SET_PROPERTY("PKR_DISABLE_RECORD_CALL", "1");
  fake_->reset();
  auto call = newCall();
  ASSERT_TRUE(ch().RTP_AUDIO_START(call.get()));
  EXPECT_EQ(MediaOf(ch()).RecordingCallID(), 0u);
  EXPECT_TRUE(fake_->callsOf("_RTP_AUDIO_StartRecordCall").empty());
  ch().RTP_CLOSE_CALL_CHANNEL(call.get());
  EXPECT_EQ(fake_->callsOf("_RTP_StopRecordChannel").size(), 1u);
  EXPECT_TRUE(fake_->callsOf("_RTP_AUDIO_StopRecordCall").empty());
}

TEST_F(CallMedia, ClosingTurnsARawRecordingOfAtLeast4096BytesIntoWav) {
  const fs::path folder = fs::temp_directory_path() / ("callmedia-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  struct Case {
    const char* name;
    const char* file;
    int size;  // -1: no file
    bool wav;
  };
  const std::vector<Case> cases = {
      {"4096 bytes", "a.pcm", 4096, true},
      {"4095 bytes", "b.pcm", 4095, false},
      {"upper-case extension", "c.PCM", 8000, true},
      {"missing file", "d.pcm", -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = newCall();
    const fs::path pcm = folder / c.file;
    if (c.size >= 0) std::ofstream(pcm, std::ios::binary) << std::string(static_cast<size_t>(c.size), '\xD5');
    call->RecordFileName = pcm.string();
    ch().RTP_CLOSE_CALL_CHANNEL(call.get());
    EXPECT_FALSE(fs::exists(pcm));
    if (c.wav) {
      const fs::path wav = fs::path(pcm).replace_extension(".WAV");
      EXPECT_EQ(call->RecordFileName, wav.string());
      ASSERT_TRUE(fs::exists(wav));
      // The A-law data behind a RIFF header.
      EXPECT_GE(fs::file_size(wav), static_cast<uintmax_t>(c.size) + 44u);
      EXPECT_LE(fs::file_size(wav), static_cast<uintmax_t>(c.size) + 60u);
    } else {
      EXPECT_EQ(call->RecordFileName, "");
    }
    TVKR_CallRef ref = call;
    ch().REMOVE_CALL(ref);
  }
  // A file of another kind is left as it is.
  auto call = newCall();
  const fs::path other = folder / "keep.wav";
  std::ofstream(other) << "x";
  call->RecordFileName = other.string();
  ch().RTP_CLOSE_CALL_CHANNEL(call.get());
  EXPECT_EQ(call->RecordFileName, other.string());
  EXPECT_TRUE(fs::exists(other));
  fs::remove_all(folder);
}

TEST_F(CallMedia, TouchTonesOnACallByModeAndFilesInstead) {
  auto call = newCall();
  const std::string chan = std::to_string(call->MediaChannel.load());
  const uint32_t id = call->CallID.load();

  // INFO: one request per digit on the call's dialog.
  ch().MediaLibrary->SET_PROPERTY("PKR_DTMF_MODE", "INFO");
  fake_->reset();
  EXPECT_EQ(ch().DIAL_TOUCH_TONES(id, " 1# "), VKR_RESULT_OK);
  auto infos = fake_->callsOf("_SIP_UA_InfoSend");
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_NE(infos[0].find(std::to_string(call->EngineDialogId.load()) + "\tapplication/dtmf-relay\tSignal=1\r\nDuration=250"),
            std::string::npos);
  EXPECT_NE(infos[1].find("Signal=#"), std::string::npos);

  // RFC 2833 and in band: each digit through the media side; the first refusal ends with "refused".
  struct Case {
    const char* mode;
    int inband;
  };
  for (const Case& c : {Case{"RFC2833", 0}, Case{"INBAND", 1}}) {
    SCOPED_TRACE(c.mode);
    ch().MediaLibrary->SET_PROPERTY("PKR_DTMF_MODE", c.mode);
    fake_->reset();
    EXPECT_EQ(ch().DIAL_TOUCH_TONES(id, "12"), VKR_RESULT_OK);
    auto sent = fake_->callsOf("_RTP_SendTouchTone");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(base::GetField('\t', sent[0], 1), chan);
    EXPECT_EQ(base::GetField('\t', sent[0], 3), std::to_string(c.inband));
    fake_->setResult("_RTP_SendTouchTone", 1);
    EXPECT_EQ(ch().DIAL_TOUCH_TONES(id, "12"), VKR_RESULT_REFUSED);
    EXPECT_EQ(fake_->callsOf("_RTP_SendTouchTone").size(), 3u);
    fake_->reset();
  }

  // "$FILE:" plays the file (the name may hold ':') instead of sending tones.
  fake_->reset();
  const fs::path sound = fs::temp_directory_path() / ("callmedia-" + std::to_string(::getpid()) + "-a:b.wav");
  std::ofstream(sound) << "RIFF";
  EXPECT_EQ(ch().DIAL_TOUCH_TONES(id, " $file:" + sound.string()), VKR_RESULT_OK);
  EXPECT_EQ(fake_->callsOf("_RTP_StartPlayFile"),
            std::vector<std::string>{"_RTP_StartPlayFile\t" + chan + "\t" + sound.string() + "\t0"});
  fs::remove(sound);
  EXPECT_TRUE(fake_->callsOf("_RTP_SendTouchTone").empty());

  // Unknown call, empty digits, no media: failure.
  EXPECT_EQ(ch().DIAL_TOUCH_TONES(id + 5000, "1"), VKR_RESULT_FAILED);
  EXPECT_EQ(ch().DIAL_TOUCH_TONES(id, ""), VKR_RESULT_FAILED);
}

TEST_F(CallMedia, LocalTonesPlayEachCharacterAndEmptyPlaysTheStopCode) {
  auto& tones = static_cast<ToneRecorder&>(*ch().MediaLibrary);
  EXPECT_EQ(ch().PLAY_TOUCH_TONES(" 123 ", 9), VKR_RESULT_OK);
  EXPECT_EQ(tones.played, (std::vector<std::string>{"49/9", "50/9", "51/9"}));
  tones.played.clear();
  EXPECT_EQ(ch().PLAY_TOUCH_TONES("", 0), VKR_RESULT_OK);
  EXPECT_EQ(tones.played, std::vector<std::string>{"255/0"});
  tones.played.clear();
  tones.refused = "2";
  EXPECT_EQ(ch().PLAY_TOUCH_TONES("123", 0), VKR_RESULT_REFUSED);
  EXPECT_EQ(tones.played.size(), 2u);
}

TEST_F(CallMedia, FilesVolumesAndMuteAndTheNeutralResultsWithoutMedia) {
  auto call = newCall();
  const uint32_t id = call->CallID.load();
  const fs::path sound = fs::temp_directory_path() / ("callmedia-play-" + std::to_string(::getpid()) + ".wav");
  std::ofstream(sound) << "RIFF";
  fake_->reset();
  EXPECT_EQ(ch().START_PLAY_FILE(id, sound.string(), 1), VKR_RESULT_OK);
  EXPECT_EQ(fake_->callsOf("_RTP_StartPlayFile"),
            std::vector<std::string>{"_RTP_StartPlayFile\t" + std::to_string(call->MediaChannel.load()) + "\t" +
                                     sound.string() + "\t1"});
  EXPECT_EQ(ch().START_PLAY_FILE(id, "", 0), VKR_RESULT_OK);  // an empty name stops
  EXPECT_EQ(fake_->callsOf("_RTP_StopPlayFile").size(), 1u);
  fake_->setResult("_RTP_StartPlayFile", 1);
  EXPECT_EQ(ch().START_PLAY_FILE(id, sound.string(), 0), VKR_RESULT_FAILED);
  EXPECT_EQ(ch().START_PLAY_FILE(id + 5000, sound.string(), 0), VKR_RESULT_FAILED);
  fs::remove(sound);
  EXPECT_EQ(ch().RTP_GET_FILE_DURATION(""), -1);

  // Mute needs an active call and reaches its conference partner too.
  EXPECT_EQ(ch().SET_MICROPHONE_MUTE(1), VKR_RESULT_FAILED);
  auto partner = newCall();
  call->ConferencePartner = partner->CallID.load();
  ASSERT_TRUE(ch().RTP_AUDIO_START(call.get()));
  fake_->reset();
  EXPECT_EQ(ch().SET_MICROPHONE_MUTE(1), VKR_RESULT_OK);
  EXPECT_EQ(fake_->callsOf("_RTP_AUDIO_MicrophoneMute"),
            (std::vector<std::string>{"_RTP_AUDIO_MicrophoneMute\t" + std::to_string(call->MediaChannel.load()) + "\t1",
                                      "_RTP_AUDIO_MicrophoneMute\t" + std::to_string(partner->MediaChannel.load()) + "\t1"}));

  EXPECT_EQ(ch().SET_SPEAKER_VOLUME(700), VKR_RESULT_OK);
  int32_t volume = -1;
  EXPECT_EQ(ch().GET_SPEAKER_VOLUME(volume), VKR_RESULT_OK);

  // Without media: neutral results and nothing reaches the engine.
  ch().RTP_CLOSE_CALL_CHANNEL(call.get());
  ch().RTP_CLOSE_CALL_CHANNEL(partner.get());
  ch().MediaLibrary.reset();
  fake_->reset();
  EXPECT_EQ(ch().RTP_GET_LOCAL_PORT(), 0);
  EXPECT_EQ(ch().RTP_OPEN_CHANNEL(call.get()), -1);
  EXPECT_EQ(ch().SET_SPEAKER_VOLUME(1), VKR_RESULT_FAILED);
  EXPECT_EQ(ch().GET_MICROPHONE_VOLUME(volume), VKR_RESULT_FAILED);
  EXPECT_EQ(ch().PLAY_TOUCH_TONES("1", 0), VKR_RESULT_FAILED);
  EXPECT_EQ(ch().DIAL_TOUCH_TONES(id, "1"), VKR_RESULT_FAILED);
  EXPECT_EQ(ch().RTP_GET_PLAYBACK_POSITION(id), -1);
  EXPECT_FALSE(ch().RTP_START_RECORD_CALL(call.get()));
  EXPECT_FALSE(ch().TVKR_SIP_Channel::RTP_SET_PROPERTY("PKR_DTMF_MODE", "INFO"));
  EXPECT_TRUE(media().empty());
}

}  // namespace
}  // namespace callcontrol

namespace callcontrol {
namespace {

// The little-endian 16- or 32-bit value at Offset of Bytes.
uint32_t LittleEndianAt(const std::string& Bytes, size_t Offset, size_t Size) {
  uint32_t value = 0;
  for (size_t i = Size; i-- > 0;) value = (value << 8) | static_cast<uint8_t>(Bytes[Offset + i]);
  return value;
}

TEST_F(CallMedia, ARecordFileTakesTheCallsRecordedAudioAsAlawWavUntilStoppedOrTheCallEnds) {
  using namespace std::chrono_literals;
  const fs::path folder = fs::temp_directory_path() / ("callmedia-record-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string block(TVKR_SIP_Call::kRecordChunkSize, '\xD5');
  const int64_t three = 3 * static_cast<int64_t>(block.size());
  auto record = [&](TVKR_SIP_Call& Call) {
    for (int i = 0; i < 3; ++i) Call.RECORD_CALL_HANDLER(block.data(), static_cast<int32_t>(block.size()));
    return testsupport::waitUntil([&] { return Call.RecordFileBytes() == three; }, 10s, 5ms);
  };
  // The WAV file's format tag and data size, and that its data follows its header whole.
  auto expectWav = [&](const fs::path& File, uint32_t Bytes) {
    std::ifstream in(File, std::ios::binary);
    const std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(wav.size(), 44u + Bytes) << File;
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(LittleEndianAt(wav, 20, 2), 6u) << "A-law";
    EXPECT_EQ(LittleEndianAt(wav, 24, 4), 8000u);
    const size_t data = wav.find("data");
    ASSERT_NE(data, std::string::npos);
    EXPECT_EQ(LittleEndianAt(wav, data + 4, 4), Bytes);
    EXPECT_EQ(wav.size(), data + 8 + Bytes);
  };

  // Started: the call is the one recorded; stopped: the file is complete, and a second stop has nothing to stop.
  auto call = newCall();
  const fs::path first = folder / "message.wav";
  ASSERT_EQ(ch().RTP_START_RECORD_FILE(call->CallID, first.string()), VKR_RESULT_OK);
  EXPECT_EQ(MediaOf(ch()).RecordingCallID(), call->CallID.load());
  EXPECT_EQ(call->RecordFileName, first.string());
  ASSERT_TRUE(record(*call));
  EXPECT_EQ(ch().RTP_STOP_RECORD_FILE(call->CallID), VKR_RESULT_OK);
  EXPECT_EQ(ch().RTP_STOP_RECORD_FILE(call->CallID), VKR_RESULT_FAILED);
  expectWav(first, static_cast<uint32_t>(three));

  // The engine records one call: another call's file waits until that call's recording has ended. The call's
  // end completes its file, which the release names.
  auto other = newCall();
  const fs::path second = folder / "second.wav";
  EXPECT_EQ(ch().RTP_START_RECORD_FILE(other->CallID, second.string()), VKR_RESULT_FAILED);
  EXPECT_FALSE(fs::exists(second));
  ch().RTP_CLOSE_CALL_CHANNEL(call.get());
  ASSERT_EQ(ch().RTP_START_RECORD_FILE(other->CallID, second.string()), VKR_RESULT_OK);
  EXPECT_EQ(MediaOf(ch()).RecordingCallID(), other->CallID.load());
  ASSERT_TRUE(record(*other));
  ch().RTP_CLOSE_CALL_CHANNEL(other.get());
  EXPECT_EQ(other->RecordFileBytes(), -1);
  EXPECT_EQ(other->RecordFileName, second.string());
  expectWav(second, static_cast<uint32_t>(three));

  // Refused: a call that is not there, a file that cannot be made, an empty name; nothing is left recording.
  auto third = newCall();
  EXPECT_EQ(ch().RTP_START_RECORD_FILE(call->CallID + 5000, (folder / "x.wav").string()), VKR_RESULT_FAILED);
  EXPECT_EQ(ch().RTP_START_RECORD_FILE(third->CallID, (folder / "missing" / "x.wav").string()), VKR_RESULT_FAILED);
  EXPECT_EQ(ch().RTP_START_RECORD_FILE(third->CallID, ""), VKR_RESULT_FAILED);
  EXPECT_EQ(third->RecordFileBytes(), -1);
  EXPECT_FALSE(fs::exists(folder / "x.wav"));
  EXPECT_EQ(ch().RTP_STOP_RECORD_FILE(call->CallID + 5000), VKR_RESULT_FAILED);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace callcontrol
