/*
 * Checks the RTP and RTCP wire code on byte buffers in memory, without sockets or an engine.
 * Headers and compound reports are written and parsed back, then damaged to see that the parsers
 * refuse them. The receive statistics are fed hand-made sequence numbers, timestamps and arrival
 * times, so loss and jitter have exact expected values. Their state builds up from packet to
 * packet, and making a report ends one loss interval and starts the next.
 */
#include <gtest/gtest.h>

#include "voiceengine/Rtp.h"

using namespace ve::rtp;

TEST(Rtp, HeaderRoundTrip) {
  uint8_t buf[20];
  WriteHeader(buf, true, 101, 0xFFFF, 0x80000001u, 0xDEADBEEFu);
  buf[12] = 7;
  Header h;
  ASSERT_TRUE(Parse(buf, 13, h));
  EXPECT_TRUE(h.marker);
  EXPECT_EQ(h.pt, 101);
  EXPECT_EQ(h.seq, 0xFFFF);
  EXPECT_EQ(h.timestamp, 0x80000001u);
  EXPECT_EQ(h.ssrc, 0xDEADBEEFu);
  ASSERT_EQ(h.payloadSize, 1u);
  EXPECT_EQ(h.payload[0], 7);
}

// Hostile headers are refused, never read past the datagram.
TEST(Rtp, RefusesMalformedPackets) {
  struct Case { const char* what; std::vector<uint8_t> bytes; };
  std::vector<uint8_t> base(12, 0);
  base[0] = 0x80;
  // Resizes before patching, because the writes are unchecked: each offset must lie below the
  // given size.
  auto with = [&](std::initializer_list<std::pair<size_t, uint8_t>> changes, size_t size = 12) {
    auto b = base;
    b.resize(size, 0);
    for (auto [at, v] : changes) b[at] = v;
    return b;
  };
  // Each length claim overshoots its buffer: 0x8F announces 15 CSRCs, so 12 + 60 = 72 bytes
  // against 20, and extension length 0x0100 means 256 words, or 1024 bytes. A padding count
  // includes its own byte, so zero is invalid.
  std::vector<Case> cases = {
      {"short", std::vector<uint8_t>(11, 0x80)},
      {"version 1", with({{0, 0x40}})},
      {"CSRC list past the end", with({{0, 0x8F}}, 20)},
      {"extension header cut", with({{0, 0x90}}, 14)},
      {"extension length past the end", with({{0, 0x90}, {14, 0x01}, {15, 0x00}}, 20)},
      {"padding longer than packet", with({{0, 0xA0}, {15, 0xFF}}, 16)},
      {"zero padding", with({{0, 0xA0}, {15, 0x00}}, 16)},
  };
  for (const auto& c : cases) {
    Header h;
    EXPECT_FALSE(Parse(c.bytes.data(), c.bytes.size(), h)) << c.what;
  }
  Header h;
  // Four bytes follow the header and the last one counts 2 as padding, which leaves 2 of payload.
  auto padded = with({{0, 0xA0}, {15, 0x02}}, 16);
  ASSERT_TRUE(Parse(padded.data(), padded.size(), h));
  EXPECT_EQ(h.payloadSize, 2u);
}

TEST(ReceiveStats, CountsLossReorderAndWrap) {
  ReceiveStats s;
  uint16_t seq = 65500;
  uint32_t ts = 1000;
  int sent = 0, dropped = 0;
  for (int i = 0; i < 300; ++i, ++seq, ts += 160) {
    ++sent;
    // Drops i = 10, 20 to 290, 29 packets in all; the loop header still advances seq, which leaves
    // the gaps. The number wraps at i = 36.
    if (i > 5 && i % 10 == 0) {
      ++dropped;
      continue;
    }
    s.onPacket(42, seq, ts, ts + 5000, 160);
  }
  // The first packet validates the source and is not counted in the loss base.
  EXPECT_EQ(s.cumulativeLost(), dropped);
  EXPECT_EQ(s.extendedMax(), 65536u + static_cast<uint16_t>(seq - 1));
  EXPECT_EQ(s.jitter(), 0u);
  EXPECT_NEAR(s.fractionLost(), 256 * dropped / (sent - 1), 1);
  ReportBlock b = s.makeReport();
  EXPECT_EQ(b.cumulativeLost, dropped);
  EXPECT_EQ(b.ssrc, 42u);
  // A new interval without loss reports a zero fraction.
  for (int i = 0; i < 20; ++i, ++seq, ts += 160) s.onPacket(42, seq, ts, ts + 5000, 160);
  EXPECT_EQ(s.makeReport().fractionLost, 0);
  EXPECT_EQ(s.packets(), static_cast<uint64_t>(sent - dropped + 20));
  EXPECT_EQ(s.bytes(), 160u * (sent - dropped + 20));
}

TEST(ReceiveStats, JitterFollowsArrivalVariation) {
  ReceiveStats s;
  uint32_t ts = 0;
  // Transit alternates between 0 and 80 timestamp units, so consecutive packets always differ by
  // 80 and the smoothed estimate settles there.
  for (int i = 0; i < 500; ++i, ts += 160) s.onPacket(1, static_cast<uint16_t>(i), ts, ts + (i % 2 ? 80 : 0), 160);
  EXPECT_NEAR(s.jitter(), 80.0, 4.0);
}

TEST(Rtcp, CompoundRoundTrip) {
  SenderInfo si{NtpNow(), 1234, 50, 8000};
  ReportBlock rb;
  rb.ssrc = 77;
  rb.fractionLost = 25;
  rb.cumulativeLost = -3;
  rb.extendedMaxSeq = 70000;
  rb.jitter = 12;
  rb.lsr = 0x11223344;
  rb.dlsr = 0x10000;
  for (bool sender : {true, false}) {
    auto packet = BuildCompound(99, sender ? &si : nullptr, &rb, "quillet-test");
    EXPECT_EQ(packet.size() % 4, 0u);
    RtcpInfo info;
    ASSERT_TRUE(ParseCompound(packet.data(), packet.size(), 77, info));
    EXPECT_EQ(info.haveSr, sender);
    if (sender) {
      EXPECT_EQ(info.srNtpMiddle, static_cast<uint32_t>(si.ntp >> 16));
    }
    ASSERT_TRUE(info.haveBlock);
    EXPECT_EQ(info.block.fractionLost, 25);
    EXPECT_EQ(info.block.cumulativeLost, -3);
    EXPECT_EQ(info.block.extendedMaxSeq, 70000u);
    EXPECT_EQ(info.block.lsr, 0x11223344u);
    RtcpInfo other;
    ASSERT_TRUE(ParseCompound(packet.data(), packet.size(), 78, other));
    EXPECT_FALSE(other.haveBlock);
    // Any cut or a length field beyond the datagram is refused.
    for (size_t cut = 1; cut < packet.size(); ++cut) {
      RtcpInfo r;
      // Only cuts inside a 32-bit word must fail; one on a word boundary can leave whole RTCP
      // packets.
      EXPECT_FALSE(ParseCompound(packet.data(), cut, 77, r) && cut % 4 != 0) << cut;
    }
    packet[3] = 0xFF;
    RtcpInfo bad;
    EXPECT_FALSE(ParseCompound(packet.data(), packet.size(), 77, bad));
  }
}
