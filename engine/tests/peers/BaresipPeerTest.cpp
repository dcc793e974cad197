// The engine library with baresip as the far-end phone: calls both ways with real audio checked for frequency and
// level on both ends, hold and resume, touch tones as RTP events, transfer, and hang-up from either side.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/tests/RtpLibrary.h"
#include "engine/tests/EngineLibrary.h"
#include "testsupport/AudioAnalysis.h"
#include "testsupport/Baresip.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/WaitUntil.h"

namespace engine::testing {
namespace {

using namespace std::chrono_literals;

constexpr int32_t kTagA = 1;  // alice, VKRD_KarspSIP, with media
constexpr int32_t kTagB = 2;  // carol, VKRD_SIP, the transfer target
constexpr auto kDeadline = 30s;  // generous: the machine may be busy with other tests
constexpr double kOurTone = 1000, kPhoneTone = 440;

// G.711 A-law to 16-bit linear.
int16_t alawToLinear(uint8_t a) {
  a ^= 0x55;
  int t = (a & 0x0F) << 4;
  int segment = (a & 0x70) >> 4;
  t = segment == 0 ? t + 8 : segment == 1 ? t + 0x108 : (t + 0x108) << (segment - 1);
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

std::string offer(int port, const char* direction) {
  return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " + std::to_string(port) +
         " RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=" +
         direction + "\r\n";
}

// The remote SDP of a dialog as the client reads it (property-list text, separators made readable).
std::string remoteSdp(EngineLibrary& lib, int32_t did) {
  char buffer[2048] = {};
  if (lib.GetMessageBody(did, buffer, sizeof buffer) != 1) return {};
  std::string text(buffer);
  for (char& c : text) c = c == 0x05 ? '=' : c == 0x06 ? '|' : c;
  return text;
}

int remoteAudioPort(EngineLibrary& lib, int32_t did) {
  std::string text = remoteSdp(lib, did);
  size_t at = text.find("MEDIA_DESCRIPTION=");
  return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 18);
}

class BaresipPeer : public TwoEngineLibraries {
 protected:
  void SetUp() override {
    env_.setEnv("QUILLET_AUDIO", "null");
    folder_ = testsupport::TestTempPath("baresip");
    std::filesystem::create_directories(folder_);
    ourTone_ = folder_ + "/ours.wav";
    ASSERT_TRUE(testsupport::WriteWav(ourTone_, testsupport::Sine(8000, kOurTone, 0.5, 2), 8000));
    std::string phoneTone = folder_ + "/phone.wav";  // longer than any call: the phone hangs up when it ends
    ASSERT_TRUE(testsupport::WriteWav(phoneTone, testsupport::Sine(8000, kPhoneTone, 0.5, 120), 8000));
    ASSERT_EQ(rtp_.Initialize(), 1);
    portA_ = a().start(kTagA);
    ASSERT_NE(portA_, 0);
    a().SetProperty("LOGGING_FILENAME", (folder_ + "/alice-trace.txt").c_str());
    a().SetProperty("LOGGING_LEVEL", "8");
    char phoneFolder[] = "/tmp/quillet-phone-XXXXXX";  // short: baresip cuts long recording paths
    ASSERT_NE(mkdtemp(phoneFolder), nullptr);
    phoneFolder_ = phoneFolder;
    phone_ = std::make_unique<testsupport::Baresip>(phoneFolder_,
                                                    testsupport::Baresip::Options{"dave", "", "", "auto", phoneTone});
    ASSERT_TRUE(phone_->running()) << phone_->log();
  }
  void TearDown() override {
    if (channel_ >= 0) {
      rtp_.StopRecordChannel(channel_);
      rtp_.StopPlayFile(channel_);
      rtp_.DeAllocateChannel(channel_);
    }
    rtp_.Finalize();
    a().Finalize();
    b().Finalize();
    if (phone_) phone_->stop();
    if (HasFailure())
      std::cerr << "== baresip\n" << (phone_ ? phone_->log() : "") << "\n== engine\n"
                << testsupport::ReadFile(folder_ + "/alice-trace.txt") << "\n";
    std::filesystem::remove_all(folder_);
    if (!phoneFolder_.empty()) std::filesystem::remove_all(phoneFolder_);
  }

  std::string us() const { return "<sip:alice@127.0.0.1:" + std::to_string(portA_) + ">"; }

  // Calls the phone, which answers by itself; returns the answer record, acknowledged.
  SIP_UA_EVENT callPhone(const std::string& sdp) {
    cid_ = a().Invite(("<" + phone_->uri() + ">").c_str(), us().c_str(), nullptr, nullptr, nullptr, sdp.c_str());
    EXPECT_GT(cid_, 0);
    SIP_UA_EVENT answered = eventsA().waitFor(EVENT_CALL_ANSWERED, nullptr, kDeadline);
    EXPECT_EQ(answered.Cid, cid_);
    EXPECT_EQ(a().CallAcknowledge(answered.Did), 0);
    EXPECT_TRUE(phone_->waitEvent("CALL_ESTABLISHED", kDeadline));
    return answered;
  }

  // A media channel receiving on a free port, with the codec and touch-tone payload type of `offer`.
  void openChannel() {
    channel_ = rtp_.openChannel(&rtpPort_);
    ASSERT_GE(channel_, 0);
    ASSERT_EQ(rtp_.RX_SetPayloadType(channel_, "PCMU", 0), 0);
    ASSERT_EQ(rtp_.SetTouchTonePayloadTypeID(channel_, 101), 0);
  }
  // Sends our tone to the phone's audio port and records what comes back.
  void startMedia(int remotePort) {
    ASSERT_GT(remotePort, 0);
    ASSERT_TRUE(rtp_.sendTo(channel_, remotePort, "PCMU", 0));
    ASSERT_EQ(rtp_.RX_Start(channel_), 1);
    ASSERT_EQ(rtp_.AUDIO_Start(channel_), 1);
    ASSERT_EQ(rtp_.StartRecordChannel(channel_, (folder_ + "/received.alaw").c_str()), 0);
    ASSERT_EQ(rtp_.StartPlayFile(channel_, ourTone_.c_str(), 1), 0);
    ASSERT_EQ(rtp_.TX_Start(channel_), 1);
  }
  // Waits for `seconds` of received audio, stops recording and returns it.
  std::vector<int16_t> received(double seconds) {
    std::string path = folder_ + "/received.alaw";
    auto size = [&] {
      std::error_code ec;
      auto n = std::filesystem::file_size(path, ec);
      return ec ? 0 : n;
    };
    EXPECT_TRUE(testsupport::waitUntil([&] { return size() >= 8000 * seconds; }, kDeadline, 20ms));
    rtp_.StopRecordChannel(channel_);
    std::string bytes = testsupport::ReadFile(path);
    std::vector<int16_t> samples;
    for (char c : bytes) samples.push_back(alawToLinear(static_cast<uint8_t>(c)));
    return samples;
  }

  static void expectTone(const std::vector<int16_t>& samples, double freq, const std::string& what) {
    ASSERT_GE(samples.size(), 8000u * 2) << what;
    size_t from = 4000;  // the first half second may hold the jitter buffer's silence
    EXPECT_GE(testsupport::ToneBlockShare(samples, freq, 8000, from), 0.6) << what;  // without it: about 0
    double level = testsupport::RmsDbfs(samples.data() + from, samples.size() - from);
    EXPECT_GT(level, -20) << what;  // sent at -6 dBFS; G.711 keeps it
    EXPECT_LT(level, -3) << what;
  }

  EventLog& eventsA() { return EventLog::forTag(kTagA); }
  EventLog& eventsB() { return EventLog::forTag(kTagB); }

  testsupport::TestEnvironment env_;
  RtpLibrary rtp_{a().handle};
  std::string folder_, phoneFolder_, ourTone_;
  int portA_ = 0, rtpPort_ = 0, channel_ = -1;
  int32_t cid_ = 0;
  std::unique_ptr<testsupport::Baresip> phone_;
};

TEST_F(BaresipPeer, WeCallAndToneCrossesBothWaysWithHoldTouchToneAndHangUp) {
  openChannel();
  SIP_UA_EVENT answered = callPhone(offer(rtpPort_, "sendrecv"));
  std::string sdp = remoteSdp(a(), answered.Did);
  EXPECT_NE(sdp.find("CONNECTION_INFORMATION=127.0.0.1|"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("rtpmap:0 PCMU/8000"), std::string::npos) << sdp;
  startMedia(remoteAudioPort(a(), answered.Did));
  expectTone(received(3.5), kPhoneTone, "the phone's tone at our end");

  // Touch tone as an RTP event.
  ASSERT_EQ(rtp_.SendTouchTone(channel_, 5, 0), 0);
  testsupport::Baresip::Event digit;
  ASSERT_TRUE(phone_->waitEvent("CALL_DTMF_START", kDeadline, &digit));
  EXPECT_EQ(digit.param, "5");

  // Hold: we only send; the phone answers that it only receives. Resume makes it two-way again.
  ASSERT_GE(a().ReInvite(answered.Did, offer(rtpPort_, "sendonly").c_str()), 0);
  SIP_UA_EVENT held = eventsA().waitFor(EVENT_CALL_ANSWERED, nullptr, kDeadline);
  EXPECT_EQ(held.Did, answered.Did);
  ASSERT_EQ(a().CallAcknowledge(held.Did), 0);
  EXPECT_NE(remoteSdp(a(), answered.Did).find("recvonly"), std::string::npos) << remoteSdp(a(), answered.Did);
  ASSERT_GE(static_cast<int32_t>(a().UnHold(static_cast<uint32_t>(answered.Did))), 0);
  SIP_UA_EVENT resumed = eventsA().waitFor(EVENT_CALL_ANSWERED, nullptr, kDeadline);
  ASSERT_EQ(a().CallAcknowledge(resumed.Did), 0);
  sdp = remoteSdp(a(), answered.Did);
  EXPECT_EQ(sdp.find("recvonly"), std::string::npos) << sdp;

  // We hang up; the phone's recording of what it heard is then complete.
  ASSERT_EQ(a().CallTerminate(cid_, answered.Did), 0);
  EXPECT_EQ(eventsA().waitFor(EVENT_CALL_RELEASED, nullptr, kDeadline).Cid, cid_);
  ASSERT_TRUE(phone_->waitEvent("CALL_CLOSED", kDeadline));
  std::string heard;
  ASSERT_TRUE(testsupport::waitUntil([&] { return !(heard = phone_->recording("dec")).empty(); }, kDeadline))
      << phone_->log();
  expectTone(testsupport::ReadWav(heard), kOurTone, "our tone at the phone");
}

TEST_F(BaresipPeer, ThePhoneCallsUsAndHangsUp) {
  openChannel();
  ASSERT_TRUE(phone_->command("dial sip:alice@127.0.0.1:" + std::to_string(portA_)));
  SIP_UA_EVENT invite = eventsA().waitFor(EVENT_CALL_INVITE, nullptr, kDeadline);
  EXPECT_EQ(shortText(invite.ContentType), "application/sdp");
  EXPECT_EQ(shortText(invite.From).find("<sip:dave@127.0.0.1:" + std::to_string(phone_->port()) + ">"), 0u)
      << shortText(invite.From);
  int phoneAudio = remoteAudioPort(a(), invite.Did);
  ASSERT_EQ(a().CallAnswer(invite.Tid, 180, nullptr, nullptr), 0);
  ASSERT_TRUE(phone_->waitEvent("CALL_RINGING", kDeadline));
  ASSERT_EQ(a().CallAnswer(invite.Tid, 200, "application/sdp", offer(rtpPort_, "sendrecv").c_str()), 0);
  EXPECT_EQ(eventsA().waitFor(EVENT_CALL_ACKNOWLEDGE, nullptr, kDeadline).Did, invite.Did);
  ASSERT_TRUE(phone_->waitEvent("CALL_ESTABLISHED", kDeadline));
  startMedia(phoneAudio);
  expectTone(received(2.5), kPhoneTone, "the phone's tone at our end");

  ASSERT_TRUE(phone_->command("hangup"));
  SIP_UA_EVENT closed = eventsA().waitFor(EVENT_CALL_CLOSED, nullptr, kDeadline);
  EXPECT_EQ(closed.Did, invite.Did);
  EXPECT_EQ(eventsA().waitFor(EVENT_CALL_RELEASED, nullptr, kDeadline).Cid, invite.Cid);
}

TEST_F(BaresipPeer, TransferSendsThePhoneToAnotherParty) {
  int portB = b().start(kTagB);
  ASSERT_NE(portB, 0);
  SIP_UA_EVENT answered = callPhone(offer(42000, "sendrecv"));
  std::string carol = "<sip:carol@127.0.0.1:" + std::to_string(portB) + ">";
  ASSERT_GE(a().CallTransfer(answered.Did, carol.c_str(), us().c_str()), 0);

  // The phone calls the new party...
  SIP_UA_EVENT invite = eventsB().waitFor(EVENT_CALL_INVITE, nullptr, kDeadline);
  EXPECT_EQ(shortText(invite.To).find(carol), 0u) << shortText(invite.To);
  ASSERT_EQ(b().CallAnswer(invite.Tid, 200, "application/sdp", offer(43000, "sendrecv").c_str()), 0);
  EXPECT_EQ(eventsB().waitFor(EVENT_CALL_ACKNOWLEDGE, nullptr, kDeadline).Did, invite.Did);
  // ...and tells us how that went.
  SIP_UA_EVENT notify = eventsA().waitFor(
      EVENT_CALL_NOTIFY, [](const SIP_UA_EVENT& e) { return std::string(e.Body).rfind("SIP/2.0 200", 0) == 0; },
      kDeadline);
  EXPECT_EQ(notify.Did, answered.Did);
  EXPECT_EQ(shortText(notify.ContentType), "message/sipfrag");

  ASSERT_EQ(b().CallTerminate(invite.Cid, invite.Did), 0);
  EXPECT_EQ(eventsB().waitFor(EVENT_CALL_RELEASED, nullptr, kDeadline).Cid, invite.Cid);
}

}  // namespace
}  // namespace engine::testing
