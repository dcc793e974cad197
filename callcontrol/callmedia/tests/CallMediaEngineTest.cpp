// The media of a call between two SIP channels in one process on the real engine library: the call's SDP is
// handed over as each side's engine would report it, the media runs over RTP on 127.0.0.1. A file played into
// the call is heard by the peer, the peer's hold stops the sending side, and the recorded call becomes a WAV
// file of the call's length.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "callcontrol/tests/ComponentState.h"
#include "callcontrol/account/tests/AccountTestChannel.h"
#include "callcontrol/audio/SoundDevices.h"
#include "callcontrol/sip/SipCall.h"
#include "engine/media/tests/RtpLibrary.h"
#include "testsupport/AudioAnalysis.h"
#include "testsupport/FreePort.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/WaitUntil.h"

namespace callcontrol {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr auto kDeadline = 30s;  // other builds share the machine

// The engine binding of the real library, with the SDP of the call's last message given by the test (the SIP
// exchange itself is the call operations' business).
class ScriptedSdpLibrary : public TVKRD_SIP_Library {
 public:
  bool UA_GET_MESSAGE_BODY(int32_t, base::TZNB_PropertyList* Properties) override {
    Properties->SetValue("CONNECTION_INFORMATION", address);
    Properties->SetValue("MEDIA_DESCRIPTION", std::to_string(port) + ":" + payloads);
    Properties->SetValue("MEDIA_ATTRIBUTES", attributes);
    return true;
  }
  std::string address;
  int port = 0;
  std::string payloads = "8,101";
  std::string attributes = "rtpmap:8 PCMA/8000,rtpmap:101 telephone-event/8000";
};

// The application's side of the call recording: the recorded blocks appended to the call's ".pcm" file.
class RecordingChannel : public testing::AccountTestChannel {
 public:
  void SEND_DATA(const TVKR_Call* Call, const void* Data, uint32_t Size) override {
    auto* sip = dynamic_cast<const TVKR_SIP_Call*>(Call);
    if (sip == nullptr || sip->RecordFileName.empty()) return;
    std::ofstream(sip->RecordFileName, std::ios::binary | std::ios::app).write(static_cast<const char*>(Data), Size);
  }
};

int16_t AlawToLinear(uint8_t a) {
  a ^= 0x55;
  int t = (a & 0x0F) << 4;
  const int segment = (a & 0x70) >> 4;
  if (segment == 0) t += 8;
  else t = (t + 0x108) << (segment - 1);
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

// True when some 50 ms of the raw A-law file hold mostly the frequency.
bool Heard(const std::string& path, int frequency) {
  std::ifstream in(path, std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> pcm(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) pcm[i] = AlawToLinear(static_cast<uint8_t>(raw[i]));
  for (size_t at = 0; at + 400 <= pcm.size(); at += 200)
    if (testsupport::GoertzelShare(pcm.data() + at, 400, frequency, 8000) > 0.5) return true;
  return false;
}

struct Side {
  explicit Side(bool Record) {
    channel.run([&](RecordingChannel& ch) {
      auto sip = std::make_unique<ScriptedSdpLibrary>();
      sdp = sip.get();
      ASSERT_TRUE(sip->INIT_INSTANCE("VKRD_KarspSIP.DLL"));
      ch.EngineLibrary = std::move(sip);
      ch.MediaLibrary = std::make_unique<TPKRD_RTP_Library>(ch.EngineLibrary->Module());
      ASSERT_TRUE(ch.MediaLibrary->INITIALIZE());
      ch.MediaLibrary->SET_PROPERTY("PKR_DISABLE_RECORD_CALL", Record ? "0" : "1");
    });
    call = std::make_shared<TVKR_SIP_Call>(&*channel);
    call->CallID = channel->NewCallID();
    call->SET_CALL_STATE(CALL_STATE_CONNECTED);
    channel->ADD_CALL(call);
    call->MediaChannel = channel->RTP_OPEN_CHANNEL(call.get());
    // The receive side as the call operations set it up: a free port, receiving started.
    for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
      const auto candidate = static_cast<uint16_t>(testsupport::FreeUdpTcpPort() & ~1);
      if (candidate > 1024 && channel->MediaLibrary->RX_SET_PORT(call->MediaChannel, candidate)) port = candidate;
    }
    call->ReceiveStarted = channel->RTP_RX_START(call->MediaChannel);
  }
  // The peer's SDP applied as when it arrives in a message of the call.
  void peerSdp(const std::string& address, int peerPort) {
    sdp->address = address;
    sdp->port = peerPort;
    channel->APPLY_REMOTE_MEDIA(call.get());
  }
  struct Owned {
    testsupport::OwnerThread owner;
    std::unique_ptr<RecordingChannel> ch;
    Owned() { owner.InvokeSync([&] { ch = std::make_unique<RecordingChannel>(); }); }
    ~Owned() { owner.InvokeSync([&] { ch.reset(); }); }
    RecordingChannel& operator*() { return *ch; }
    RecordingChannel* operator->() { return ch.get(); }
    template <class F>
    void run(F&& f) { owner.InvokeSync([&] { f(*ch); }); }
  } channel;
  ScriptedSdpLibrary* sdp = nullptr;
  std::shared_ptr<TVKR_SIP_Call> call;
  uint16_t port = 0;
};

TEST(CallMediaEngine, MediaOpensOnAnswerCarriesAPlayedFileStopsOnHoldAndTheRecordingBecomesAWav) {
  testsupport::TestEnvironment env;
  const std::string tone = env.root() + "/tone.wav";
  ASSERT_TRUE(testsupport::WriteWav(tone, testsupport::Sine(8000, 1000, 0.5, 3.0), 8000));
  const std::string silence = env.root() + "/silence.wav";
  ASSERT_TRUE(testsupport::WriteWav(silence, std::vector<int16_t>(8000, 0), 8000));
  // File sound devices: a silent microphone, and a speaker that paces the call as a sound card would.
  env.setEnv("QUILLET_AUDIO", "file");
  env.setEnv("QUILLET_AUDIO_INPUT", silence);
  env.setEnv("QUILLET_AUDIO_OUTPUT", env.root() + "/speaker.wav");
  SetSoundDevices(nullptr);

  // The engine records one call per process: here the callee's, as each side would in a process of its own.
  Side caller(false), callee(true);
  ASSERT_NE(caller.call->MediaChannel.load(), -1);
  ASSERT_NE(callee.port, 0);
  ASSERT_NE(caller.port, 0);
  callee.call->RecordFileName = env.root() + "/callee.pcm";

  // The callee answers the offer; the caller applies the answer: both send and both sound devices run.
  callee.peerSdp("127.0.0.1", caller.port);
  const auto started = std::chrono::steady_clock::now();
  caller.peerSdp("127.0.0.1", callee.port);
  for (Side* side : {&caller, &callee}) {
    EXPECT_TRUE(side->call->TransmitStarted && side->call->AudioStarted);
    EXPECT_EQ(MediaOf(*side->channel).ActiveAudioCallID(), side->call->CallID.load());
    ASSERT_EQ(side->channel->Posted().size(), 1u);
    EXPECT_EQ(side->channel->Posted()[0].EventId, VKE_OPEN_MEDIA_CHANNEL);
  }

  // The callee's call is recorded from its channel's opening; the caller's, with recording switched off, is not.
  EXPECT_EQ(MediaOf(*caller.channel).RecordingCallID(), 0u);
  EXPECT_EQ(MediaOf(*callee.channel).RecordingCallID(), callee.call->CallID.load());

  // The caller plays a 1 kHz file into the call: what the callee's media channel receives over RTP holds it
  // (both channels share one engine here, so its speaker alone would prove nothing), and so does the callee's
  // recording of the call.
  const std::string received = env.root() + "/received.pcm";
  ASSERT_TRUE(callee.channel->MediaLibrary->START_RECORD_CHANNEL(callee.call->MediaChannel, received));
  EXPECT_FALSE(Heard(received, 1000));
  EXPECT_EQ(caller.channel->START_PLAY_FILE(caller.call->CallID, tone, 1), VKR_RESULT_OK);
  EXPECT_TRUE(caller.channel->RTP_IS_PLAYING_FILE(caller.call->CallID));
  EXPECT_TRUE(testsupport::waitUntil([&] { return Heard(received, 1000); }, kDeadline));
  EXPECT_TRUE(testsupport::waitUntil([&] { return Heard(callee.call->RecordFileName, 1000); }, kDeadline));
  EXPECT_TRUE(callee.channel->MediaLibrary->STOP_RECORD_CHANNEL(callee.call->MediaChannel));

  // The callee holds: the caller stops sending and its sound device, and is no longer the active call.
  caller.peerSdp("0.0.0.0", callee.port);
  EXPECT_FALSE(caller.call->TransmitStarted || caller.call->AudioStarted);
  EXPECT_EQ(MediaOf(*caller.channel).ActiveAudioCallID(), 0u);
  EXPECT_EQ(caller.channel->Posted().size(), 1u);
  // Retrieved: sending and sound again, and the media is reported open again.
  caller.peerSdp("127.0.0.1", callee.port);
  EXPECT_TRUE(caller.call->TransmitStarted && caller.call->AudioStarted);
  EXPECT_EQ(caller.channel->Posted().size(), 2u);

  // Some seconds of call, then the release: the callee's recording becomes a WAV file of about that length.
  EXPECT_TRUE(testsupport::waitUntil(
      [&] { return std::chrono::steady_clock::now() - started > 2s; }, kDeadline));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::string pcm = callee.call->RecordFileName;
  callee.channel->RTP_CLOSE_CALL_CHANNEL(callee.call.get());
  caller.channel->RTP_CLOSE_CALL_CHANNEL(caller.call.get());
  EXPECT_FALSE(fs::exists(pcm));
  ASSERT_EQ(callee.call->RecordFileName, fs::path(pcm).replace_extension(".WAV").string());
  ASSERT_TRUE(fs::exists(callee.call->RecordFileName));
  const double recorded = static_cast<double>(fs::file_size(callee.call->RecordFileName) - 44) / 8000.0;
  // Audio still queued at the release and the last partial block are not in the file.
  EXPECT_GT(recorded, seconds - 1.0) << "call " << seconds << " s";
  EXPECT_LT(recorded, seconds + 0.5) << "call " << seconds << " s";
  EXPECT_FALSE(callee.call->TransmitStarted || callee.call->AudioStarted || callee.call->ReceiveStarted);
  EXPECT_EQ(MediaOf(*callee.channel).RecordingCallID(), 0u);
}

// Speex at 8 and 16 kHz share a name: the clock rate the peer's offer names is the one the engine sends at. The
// packets' timestamp step (the codec's clock ticks per 20 ms) shows which encoder runs.
TEST(CallMediaEngine, TheSendCodecRunsAtTheClockRateOfTheOffer) {
  testsupport::TestEnvironment env;
  env.setEnv("QUILLET_AUDIO", "null");
  SetSoundDevices(nullptr);
  Side side(false);
  ASSERT_NE(side.call->MediaChannel.load(), -1);
  side.channel.run([](RecordingChannel& ch) { ch.MediaLibrary->SET_PAYLOAD_LIST("speex, PCMA"); });
  engine::testing::RtpPeer peer;
  struct Case {
    const char* payloads;
    const char* attributes;
    const char* sendCodec;
    int payloadType;
    uint32_t step;
  };
  const Case cases[] = {
      {"96", "rtpmap:96 speex/16000", "speex=96/16000", 96, 320},
      {"100,101", "rtpmap:100 speex/8000,rtpmap:101 telephone-event/8000", "speex=100/8000", 100, 160},
      {"99", "rtpmap:99 SPEEX/16000", "speex=99/16000", 99, 320},
  };
  for (const Case& c : cases) {
    side.sdp->payloads = c.payloads;
    side.sdp->attributes = c.attributes;
    side.peerSdp("127.0.0.1", peer.port());
    EXPECT_EQ(side.call->SendCodec, c.sendCodec) << c.attributes;
    EXPECT_TRUE(side.call->TransmitStarted) << c.attributes;
    EXPECT_EQ(peer.timestampStep(c.payloadType, 20000), c.step) << c.attributes;
  }
  side.channel->RTP_CLOSE_CALL_CHANNEL(side.call.get());
}

}  // namespace
}  // namespace callcontrol
