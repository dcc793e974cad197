// The sending side's reports and endings as a peer sees them on the wire.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <cmath>

#include "voiceengine/G711.h"
#include "voiceengine/Rtp.h"
#include "voiceengine/tests/EngineHarness.h"

using namespace vetest;

// Stopping the send in the middle of a digit still ends the digit on the wire (three end
// packets), and the peer is told with an RTCP BYE.
TEST(Sending, StopMidDigitEndsTheDigitAndSaysBye) {
  Harness h("stopdigit", testsupport::Sine(8000, 1000, 0, 1.0));
  UdpPair peer;
  int a = h.channel();
  h.sendTo(a, peer.rtp->port, h.codec("PCMA"));
  ASSERT_EQ(h.engine->EnableRTCP(a, 1), 0);
  ASSERT_FALSE(peer.rtp->receive().empty());
  ASSERT_EQ(h.engine->SendDTMF(a, 7, 0, 0, 2000, 10), 0);
  uint32_t ssrc = 0;
  int events = 0;
  while (events < 3) {
    auto p = peer.rtp->receive();
    ASSERT_FALSE(p.empty());
    ve::rtp::Header hd;
    ASSERT_TRUE(ve::rtp::Parse(p.data(), p.size(), hd));
    ssrc = hd.ssrc;
    if (hd.pt == 101) ++events;
  }
  ASSERT_EQ(h.engine->StopSend(a), 0);
  int ends = 0;
  for (auto p = peer.rtp->receive(); !p.empty(); p = peer.rtp->receive()) {
    ve::rtp::Header hd;
    ve::TelephoneEvent e;
    if (ve::rtp::Parse(p.data(), p.size(), hd) && hd.pt == 101 && ve::ParseTelephoneEvent(hd.payload, hd.payloadSize, e)) {
      EXPECT_EQ(e.event, 7);
      EXPECT_LT(e.duration, 2000 * 8);
      if (e.end) ++ends;
    }
  }
  EXPECT_EQ(ends, 3);
  bool bye = testsupport::waitUntil([&] {
    auto p = peer.rtcp->receive();
    ve::rtp::RtcpInfo info;
    return !p.empty() && ve::rtp::ParseCompound(p.data(), p.size(), 0, info) && info.haveBye && info.byeSsrc == ssrc;
  });
  EXPECT_TRUE(bye);
}

// A sender report's RTP timestamp is the RTP time of the instant its NTP time names, not the
// next packet's timestamp (up to a packet, 20 ms, off).
TEST(Sending, SenderReportTimestampMatchesItsTime) {
  Harness h("srtime", testsupport::Sine(8000, 1000, 0.3, 1.0), 200);
  UdpPair peer;
  int a = h.channel();
  h.sendTo(a, peer.rtp->port, h.codec("PCMA"));
  ASSERT_EQ(h.engine->EnableRTCP(a, 1), 0);
  using Clock = std::chrono::steady_clock;
  uint32_t lastTs = 0;
  Clock::time_point lastAt{};
  bool haveRtp = false;
  std::vector<double> errorsMs;
  auto end = Clock::now() + std::chrono::seconds(20);
  while (errorsMs.size() < 12 && Clock::now() < end) {
    pollfd fds[2] = {{peer.rtp->fd, POLLIN, 0}, {peer.rtcp->fd, POLLIN, 0}};
    if (::poll(fds, 2, 200) <= 0) continue;
    auto now = Clock::now();
    uint8_t buf[2048];
    if (fds[0].revents & POLLIN) {
      ssize_t n = ::recv(peer.rtp->fd, buf, sizeof buf, 0);
      ve::rtp::Header hd;
      if (n > 0 && ve::rtp::Parse(buf, static_cast<size_t>(n), hd) && hd.pt == 8) {
        lastTs = hd.timestamp;
        lastAt = now;
        haveRtp = true;
      }
    }
    if (fds[1].revents & POLLIN) {
      ssize_t n = ::recv(peer.rtcp->fd, buf, sizeof buf, 0);
      ve::rtp::RtcpInfo info;
      if (n > 0 && haveRtp && ve::rtp::ParseCompound(buf, static_cast<size_t>(n), 0, info) && info.haveSr) {
        // The newest packet's samples ended when it arrived; the RTP clock ran on since.
        double expected = lastTs + 160.0 + std::chrono::duration<double>(now - lastAt).count() * 8000;
        errorsMs.push_back((static_cast<int32_t>(info.srRtpTimestamp - static_cast<uint32_t>(expected))) / 8.0);
      }
    }
  }
  ASSERT_GE(errorsMs.size(), 12u);
  // Loopback delivery and a loaded machine may each add a millisecond or two, and a crowded machine now and then
  // much more to one report; a report that named the next packet's timestamp would miss by 10 ms on average, and
  // more than 4 ms four times in five.
  int close = 0;
  for (double e : errorsMs) close += std::abs(e) <= 4.0 ? 1 : 0;
  EXPECT_GE(close, 7) << ::testing::PrintToString(errorsMs);
}

// A microphone that cannot hear a speaker (the file device) is sent as it is even with echo cancelling, noise
// suppression and gain control switched on: a noise suppressor would take the steady tone for noise and an
// automatic gain would move its level.
TEST(Sending, FileMicrophoneSkipsTheCaptureProcessing) {
  Harness h("noprocessing", testsupport::Sine(8000, 1000, 0.1, 1.0));
  ASSERT_EQ(h.engine->SetECStatus(1), 0);
  ASSERT_EQ(h.engine->SetNRStatus(1), 0);
  ASSERT_EQ(h.engine->SetAGCStatus(1), 0);
  UdpPair peer;
  int a = h.channel();
  h.listenAndPlay(a, h.codec("PCMA"));
  h.sendTo(a, peer.rtp->port, h.codec("PCMA"));
  std::vector<int16_t> sent;
  while (sent.size() < 8000 * 3) {
    auto p = peer.rtp->receive();
    ASSERT_FALSE(p.empty());
    ve::rtp::Header hd;
    ASSERT_TRUE(ve::rtp::Parse(p.data(), p.size(), hd));
    for (size_t i = 0; i < hd.payloadSize; ++i) sent.push_back(ve::g711::AlawToLinear(hd.payload[i]));
  }
  const double expected = 20 * std::log10(0.1 / std::sqrt(2.0));
  EXPECT_NEAR(testsupport::RmsDbfs(sent.data() + 8000, 16000), expected, 0.5);
}
