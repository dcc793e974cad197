#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "voiceengine/SourceGate.h"

using ve::SourceGate;
using V = SourceGate::Verdict;

namespace {
// The peer's address (A), another address of its host (B) and a stranger (C).
constexpr uint32_t kA = 0x0100007F, kB = 0x0200007F, kC = 0x0300007F;
constexpr ve::Origin kFromA{kA, 4000}, kFromB{kB, 4000}, kFromC{kC, 4000};

V offer(SourceGate& g, uint32_t ssrc, uint16_t seq, ve::Origin from = kFromA) {
  uint8_t payload[4] = {1, 2, 3, 4};
  return g.admit(ssrc, seq, from, payload, sizeof payload, seq * 160u, 8, true);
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

TEST(SourceGate, OnceTheStreamCameFromThePeersAddressOtherPlacesAreDropped) {
  SourceGate g(160);
  g.expect(kA);
  EXPECT_EQ(offer(g, 1, 100), V::Accept);
  for (uint16_t s = 0; s < 10; ++s) EXPECT_EQ(offer(g, 2, s, kFromC), V::Drop);
  EXPECT_EQ(g.ssrc(), 1u);
  EXPECT_FALSE(g.latched());
  // The playing source itself may move (a peer behind a changing NAT); it is played, not followed.
  for (uint16_t s = 101; s < 110; ++s) EXPECT_EQ(offer(g, 1, s, kFromB), V::Accept);
  EXPECT_FALSE(g.latched());
}

// A peer that sends from another address than the one it gave is taken, and sent to, once its stream proves to be
// one: four packets of one SSRC in sequence from one address and port. Only the call's stream gets there.
TEST(SourceGate, AStreamFromElsewhereIsFoundAfterFourPacketsInSequence) {
  struct Step { uint32_t ssrc; uint16_t seq; ve::Origin from; V verdict; };
  struct Case { const char* what; std::vector<Step> steps; std::optional<ve::Origin> latched; size_t held; };
  const ve::Origin otherPort{kB, 4002};
  const std::vector<Case> cases = {
      {"in sequence", {{1, 10, kFromB, V::Hold}, {1, 11, kFromB, V::Hold}, {1, 12, kFromB, V::Hold},
                       {1, 13, kFromB, V::Switch}}, kFromB, 3},
      {"a gap starts again", {{1, 10, kFromB, V::Hold}, {1, 12, kFromB, V::Hold}, {1, 13, kFromB, V::Hold},
                              {1, 14, kFromB, V::Hold}, {1, 15, kFromB, V::Switch}}, kFromB, 3},
      {"from two ports", {{1, 10, kFromB, V::Hold}, {1, 11, otherPort, V::Hold}, {1, 12, kFromB, V::Hold},
                          {1, 13, otherPort, V::Hold}, {1, 14, kFromB, V::Hold}}, std::nullopt, 1},
      {"two sources mixed", {{1, 10, kFromB, V::Hold}, {2, 500, kFromC, V::Hold}, {1, 11, kFromB, V::Hold},
                             {2, 501, kFromC, V::Hold}}, std::nullopt, 1},
      {"the peer's address first", {{1, 10, kFromA, V::Accept}, {2, 20, kFromB, V::Drop}, {2, 21, kFromB, V::Drop},
                                    {2, 22, kFromB, V::Drop}, {2, 23, kFromB, V::Drop}}, std::nullopt, 0},
      {"found, then a stray", {{1, 10, kFromB, V::Hold}, {1, 11, kFromB, V::Hold}, {1, 12, kFromB, V::Hold},
                               {1, 13, kFromB, V::Switch}, {1, 14, kFromB, V::Accept}, {3, 90, kFromC, V::Drop},
                               {3, 91, kFromC, V::Drop}, {3, 92, kFromC, V::Drop}, {3, 93, kFromC, V::Drop}},
       kFromB, 0},
      // The peer's own address wins over a stream found elsewhere (it was a stranger's): sent there again.
      {"found, then the peer's address", {{1, 10, kFromB, V::Hold}, {1, 11, kFromB, V::Hold},
                                          {1, 12, kFromB, V::Hold}, {1, 13, kFromB, V::Switch},
                                          {2, 70, kFromA, V::Hold}, {2, 71, kFromA, V::Switch}}, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SourceGate g(160);
    g.expect(kA);
    for (const Step& s : c.steps) EXPECT_EQ(offer(g, s.ssrc, s.seq, s.from), s.verdict) << s.ssrc << " " << s.seq;
    EXPECT_EQ(g.latched(), c.latched);
    EXPECT_EQ(g.takeHeld().size(), c.held);
  }
}

// The peer gives a new address (a re-offer) while its stream goes on from where it was found: the stream is looked
// for again, played all along, and followed once it proves itself. No address known: nothing is followed.
TEST(SourceGate, ANewAddressLooksForTheStreamAgain) {
  SourceGate g(160);
  g.expect(kA);
  uint16_t seq = 10;
  for (int i = 0; i < 4; ++i) offer(g, 1, seq++, kFromB);
  ASSERT_EQ(g.latched(), kFromB);
  g.expect(kA);  // the same address again (a retrieved call): nothing changes
  EXPECT_EQ(g.latched(), kFromB);
  g.expect(kC);
  EXPECT_FALSE(g.latched());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(offer(g, 1, seq++, kFromB), V::Accept);
  EXPECT_FALSE(g.latched());
  EXPECT_EQ(offer(g, 1, seq++, kFromB), V::Accept);
  EXPECT_EQ(g.latched(), kFromB);

  SourceGate none(160);
  for (uint16_t s = 0; s < 10; ++s) none.admit(1, s, kFromB, nullptr, 0, s * 160u, 8, true);
  EXPECT_FALSE(none.latched());
  EXPECT_EQ(none.ssrc(), 1u);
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
