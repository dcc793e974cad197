#include <gtest/gtest.h>

#include "voiceengine/SourceGate.h"

using ve::SourceGate;
using V = SourceGate::Verdict;

namespace {
V offer(SourceGate& g, uint32_t ssrc, uint16_t seq, bool negotiated = true) {
  uint8_t payload[4] = {1, 2, 3, 4};
  return g.admit(ssrc, seq, negotiated, payload, sizeof payload, seq * 160u, 8, true);
}
}  // namespace

// A stray source mixed into the playing one, even one counting its sequence numbers up, never
// takes over: the playing source speaks between any two of its packets.
TEST(SourceGate, StraysBetweenPacketsOfThePlayingSourceAreDropped) {
  SourceGate g(160);
  EXPECT_EQ(offer(g, 1, 100), V::Accept);
  for (uint16_t i = 1; i < 50; ++i) {
    if (i % 5 == 0) {
      EXPECT_NE(offer(g, 2, static_cast<uint16_t>(7000 + i / 5)), V::Switch);
    }
    EXPECT_EQ(offer(g, 1, static_cast<uint16_t>(100 + i)), V::Accept);
  }
  EXPECT_EQ(g.ssrc(), 1u);
}

// A peer that really changed its source is followed after two packets in sequence; the first is
// handed back to be played.
TEST(SourceGate, NewSourceIsTakenAfterProbationWithItsFirstPacket) {
  SourceGate g(160);
  offer(g, 1, 100);
  g.playoutTimestamp(100 * 160, true);
  offer(g, 1, 101);
  g.playoutTimestamp(101 * 160, false);
  EXPECT_EQ(offer(g, 2, 500), V::Hold);
  EXPECT_EQ(offer(g, 2, 502), V::Hold);  // out of sequence: probation starts again
  EXPECT_EQ(offer(g, 2, 503), V::Switch);
  auto held = g.takeHeld();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].seq, 502);
  EXPECT_EQ(held[0].payload.size(), 4u);
  EXPECT_EQ(g.ssrc(), 2u);
  // The old source played up to 101 * 160; the new one continues that timeline.
  EXPECT_EQ(g.playoutTimestamp(held[0].timestamp, false), 102u * 160);
  EXPECT_EQ(g.playoutTimestamp(503u * 160, false), 103u * 160);
  EXPECT_EQ(offer(g, 1, 102), V::Hold);  // the old source is now the stranger
}

TEST(SourceGate, NewSourceOnlyFromTheNegotiatedAddress) {
  SourceGate g(160);
  EXPECT_EQ(offer(g, 1, 100), V::Accept);
  for (uint16_t s = 0; s < 10; ++s) EXPECT_EQ(offer(g, 2, s, false), V::Drop);
  EXPECT_EQ(g.ssrc(), 1u);
  // The playing source itself may move (a peer behind a changing NAT).
  EXPECT_EQ(offer(g, 1, 101, false), V::Accept);
}

// A marker on a timestamp away from the expected one, or a jump no playout buffer could bridge,
// moves the source's new timeline onto the playing one; small steps and late packets keep theirs.
TEST(SourceGate, JumpedTimelineContinuesThePlayingOne) {
  struct Case { const char* what; int32_t stepTs; bool marker; bool moved; };
  for (Case c : {Case{"next packet", 160, false, false}, Case{"talkspurt after a short pause", 480, true, false},
                 Case{"+10 s with marker", 80000, true, true}, Case{"-10 s with marker", -80000, true, true},
                 Case{"+10 s without marker", 80000, false, true}, Case{"a late packet", -480, false, false},
                 Case{"+0.5 s without marker", 4000, false, false}}) {
    SCOPED_TRACE(c.what);
    SourceGate g(160);
    uint32_t ts = 0xFFFFF000;  // wraps on the way
    for (int i = 0; i < 5; ++i, ts += 160) EXPECT_EQ(g.playoutTimestamp(ts, i == 0), ts);
    uint32_t last = ts - 160, jumped = last + static_cast<uint32_t>(c.stepTs);
    uint32_t played = g.playoutTimestamp(jumped, c.marker);
    EXPECT_EQ(played, c.moved ? last + 160 : jumped);
    EXPECT_EQ(g.playoutTimestamp(jumped + 160, false), played + 160);  // the new timeline holds
  }
}
