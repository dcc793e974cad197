#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <cctype>
#include <ostream>
#include <string>
#include <thread>

#include "voiceengine/Rtp.h"
#include "voiceengine/tests/EngineHarness.h"

using namespace vetest;

namespace {
constexpr double kToneDbfs = -13.53;  // a sine of amplitude 0.3
}

// A 1 kHz tone sent by one channel is heard by another channel of the same engine at the same
// frequency and level, for every codec the engine offers (one case each, so that one codec can be run
// again on its own).
namespace {
struct ToneCase {
  const char* codec;
  int pt;
  double levelToleranceDb;
};
void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.codec; }
}  // namespace

class ToneCrossesCodec : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ToneCrossesCodec, HeardAtItsFrequencyAndLevel) {
  const ToneCase c = GetParam();
  Harness h(c.codec);
  int a = h.channel(), b = h.channel();
  auto codec = h.codec(c.codec, c.pt);
  h.listenAndPlay(b, codec);
  h.sendTo(a, h.engine->GetRecPort(b), codec);
  // Played in real time: on a loaded machine a late packet can cost one 100 ms block now and then; a codec that
  // does not carry the tone loses nearly all of them.
  auto heard = h.hear(2.0);
  ASSERT_GE(heard.size(), 16000u);
  EXPECT_GT(testsupport::ToneBlockShare(heard, 1000, 8000, 3200), 0.85);
  EXPECT_NEAR(testsupport::RmsDbfs(heard.data() + 3200, heard.size() - 3200), kToneDbfs, c.levelToleranceDb);
}

INSTANTIATE_TEST_SUITE_P(MediaPath, ToneCrossesCodec,
                         ::testing::Values(ToneCase{"PCMU", 0, 1.0}, ToneCase{"PCMA", 8, 1.0}, ToneCase{"GSM", 3, 3.0},
                                           ToneCase{"G722", 9, 1.0}, ToneCase{"speex", 97, 3.0},
                                           ToneCase{"G726-32", 111, 1.0}),
                         [](const ::testing::TestParamInfo<ToneCase>& info) {
                           std::string name = info.param.codec;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// What goes on the wire: the payload type asked for, sequence +1, timestamp +160, one SSRC,
// a marker on the first packet only, 20 ms of payload.
TEST(MediaPath, RtpHeadersOnTheWire) {
  struct Case { const char* codec; int pt; size_t payload; };
  for (Case c : {Case{"PCMA", 8, 160}, Case{"PCMU", 0, 160}, Case{"GSM", 3, 33}, Case{"G726-32", 111, 80}}) {
    SCOPED_TRACE(c.codec);
    Harness h(c.codec);
    Udp probe;
    int a = h.channel();
    h.sendTo(a, probe.port, h.codec(c.codec, c.pt));
    std::vector<ve::rtp::Header> headers;
    std::vector<std::vector<uint8_t>> packets;
    while (packets.size() < 12) {
      auto p = probe.receive();
      ASSERT_FALSE(p.empty());
      packets.push_back(std::move(p));
    }
    for (auto& p : packets) {
      ve::rtp::Header hd;
      ASSERT_TRUE(ve::rtp::Parse(p.data(), p.size(), hd));
      headers.push_back(hd);
    }
    EXPECT_TRUE(headers[0].marker);
    for (size_t i = 0; i < headers.size(); ++i) {
      EXPECT_EQ(headers[i].pt, c.pt);
      EXPECT_EQ(headers[i].payloadSize, c.payload);
      if (i == 0) continue;
      EXPECT_FALSE(headers[i].marker);
      EXPECT_EQ(headers[i].seq, static_cast<uint16_t>(headers[i - 1].seq + 1));
      EXPECT_EQ(headers[i].timestamp, headers[i - 1].timestamp + 160);
      EXPECT_EQ(headers[i].ssrc, headers[0].ssrc);
    }
    ve::RtcpStatistics s{};
    ASSERT_EQ(h.engine->RTCPStat(a, s), 0);
    EXPECT_GE(s.packetsSent, 12);
    EXPECT_EQ(s.bytesSent, s.packetsSent * static_cast<int>(c.payload));
  }
}

// A relay drops every tenth packet: the tone still comes through, the receiver's statistics count
// the loss, and its RTCP receiver reports carry it to the sender.
TEST(MediaPath, LossIsConcealedAndReported) {
  Harness h("loss", testsupport::Sine(8000, 1000, 0.3, 1.0), 300);
  int a = h.channel(), b = h.channel();
  auto pcma = h.codec("PCMA");
  UdpPair relay, peer;
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> senderSsrc{0};
  std::atomic<int> forwarded{0}, dropped{0};
  int target = h.engine->GetRecPort(b);
  std::thread relayThread([&] {
    int n = 0;
    while (!stop) {
      auto p = relay.rtp->receive();
      if (p.empty()) continue;
      ve::rtp::Header hd;
      if (ve::rtp::Parse(p.data(), p.size(), hd)) senderSsrc = hd.ssrc;
      if (++n % 10 == 0) {
        ++dropped;
        continue;
      }
      relay.rtp->sendTo(target, p.data(), p.size());
      ++forwarded;
    }
  });
  h.listenAndPlay(b, pcma);
  // The receiver reports to the probe pair.
  ASSERT_EQ(h.engine->SetSendIP(b, "127.0.0.1"), 0);
  ASSERT_EQ(h.engine->SetSendPort(b, peer.rtp->port), 0);
  ASSERT_EQ(h.engine->EnableRTCP(b, 1), 0);
  h.sendTo(a, relay.rtp->port, pcma);
  ASSERT_EQ(h.engine->EnableRTCP(a, 1), 0);

  ve::rtp::RtcpInfo report;
  bool reported = testsupport::waitUntil(
      [&] {
        auto p = peer.rtcp->receive();
        ve::rtp::RtcpInfo info;
        if (p.empty() || !ve::rtp::ParseCompound(p.data(), p.size(), senderSsrc, info) || !info.haveBlock) return false;
        report = info;
        return info.block.cumulativeLost >= 8;
      },
      std::chrono::seconds(30));
  ve::RtcpStatistics s{};
  ASSERT_EQ(h.engine->RTCPStat(b, s), 0);
  auto heard = h.hear(1.5);
  stop = true;
  relayThread.join();

  ASSERT_TRUE(reported);
  // The fraction covers one short reporting interval: a few packets more or less move it a lot.
  EXPECT_GT(report.block.fractionLost, 0);
  EXPECT_LE(report.block.fractionLost, 80);
  EXPECT_GE(s.packetsReceived, 70);
  EXPECT_NEAR(static_cast<double>(s.cumulativeLost) / (s.cumulativeLost + s.packetsReceived), 0.1, 0.04)
      << s.cumulativeLost << " " << s.packetsReceived << " " << dropped << " " << forwarded;
  EXPECT_GT(s.fractionLost, 0);
  EXPECT_LE(s.fractionLost, 80);
  EXPECT_GE(s.extendedMaxSeq, s.packetsReceived);
  EXPECT_EQ(s.bytesReceived, s.packetsReceived * 160);
  EXPECT_GT(testsupport::ToneBlockShare(heard, 1000, 8000, 3200), 0.9);
}

// A call on hold has the address 0.0.0.0: nothing is sent until a real address comes back.
TEST(MediaPath, NothingIsSentToTheHoldAddress) {
  Harness h("hold");
  Udp probe;
  int a = h.channel();
  ASSERT_EQ(h.engine->SetSendCodec(a, h.codec("PCMA")), 0);
  ASSERT_EQ(h.engine->SetSendIP(a, "0.0.0.0"), 0);
  ASSERT_EQ(h.engine->SetSendPort(a, probe.port), 0);
  ASSERT_EQ(h.engine->StartSend(a), 0);
  ASSERT_EQ(h.engine->EnableRTCP(a, 1), 0);
  size_t start = h.audio->samplesRead();
  ASSERT_TRUE(testsupport::waitUntil([&] { return h.audio->samplesRead() > start + 1600; }));
  ve::RtcpStatistics s{};
  ASSERT_EQ(h.engine->RTCPStat(a, s), 0);
  EXPECT_EQ(s.packetsSent, 0);
  ASSERT_EQ(h.engine->SetSendIP(a, "127.0.0.1"), 0);
  EXPECT_FALSE(probe.receive().empty());
}
