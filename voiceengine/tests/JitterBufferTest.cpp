// The playout buffer's margin against late packets, on simulated time: packets of 20 ms arrive on
// the sender's clock, with or without jitter, and the engine takes one frame every 20 ms.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "voiceengine/JitterBuffer.h"

namespace {

struct Playout {
  std::vector<int> margins;  // the margin in force after each packet
  int lastDelay = -1;        // frames between a packet's arrival and its playing, at the end
  int played = 0;            // packets played
  std::vector<int> playedK;    // which, in playing order
  std::vector<int> unplayedK;  // which were handed back unplayed, in the order handed back
};

// `late(k)`: how much later than its 20 ms slot packet k arrives, in microseconds. Frames are taken
// 5 ms after each slot's packet is due.
Playout Simulate(int marginTs, int packets, const std::function<int64_t(int)>& late) {
  ve::JitterBuffer jb(160, marginTs);
  Playout run;
  struct Arrival { int64_t at; int k; };
  std::vector<Arrival> arrivals;
  for (int k = 0; k < packets; ++k) arrivals.push_back({k * 20000LL + late(k), k});
  std::sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
  size_t next = 0;
  std::vector<uint8_t> payload;
  for (int slot = 0; slot < packets + 10; ++slot) {
    const int64_t now = slot * 20000LL + 5000;
    for (; next < arrivals.size() && arrivals[next].at <= now; ++next) {
      uint8_t body[2] = {static_cast<uint8_t>(arrivals[next].k >> 8), static_cast<uint8_t>(arrivals[next].k)};
      const uint32_t ts = 1000u + 160u * static_cast<uint32_t>(arrivals[next].k);
      jb.put(body, sizeof body, ts, static_cast<uint16_t>(arrivals[next].k), 0, 1000000 + arrivals[next].at);
      run.margins.push_back(jb.marginInForce());
    }
    int pt = 0;
    uint32_t ts = 0;
    if (jb.get(payload, pt, &ts) == ve::JitterBuffer::Result::Frame && payload.size() == 2) {
      const int k = payload[0] << 8 | payload[1];
      EXPECT_EQ(ts, 1000u + 160u * static_cast<uint32_t>(k));
      run.lastDelay = slot - k;
      ++run.played;
      run.playedK.push_back(k);
    }
    for (const auto& u : jb.takeUnplayed()) {
      const int k = u.payload.size() == 2 ? u.payload[0] << 8 | u.payload[1] : -1;
      EXPECT_EQ(u.timestamp, 1000u + 160u * static_cast<uint32_t>(k));
      run.unplayedK.push_back(k);
    }
  }
  return run;
}

}  // namespace

// On a clean network the broadband margin goes once two seconds of arrivals have shown it is not
// needed, and each packet then plays at the first frame after it arrived; a jittery network keeps
// it, and so does a slow link's larger margin. A late packet brings it back at once.
TEST(JitterBuffer, MarginFollowsTheMeasuredJitter) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int64_t> jitter(0, 30000);
  std::vector<int64_t> jittery(400);
  for (auto& j : jittery) j = jitter(rng);
  struct Case {
    const char* what;
    int margin;
    std::function<int64_t(int)> late;
    int marginAtEnd;
    int delayAtEnd;  // -1: not judged
    int minPlayed;
  };
  const Case cases[] = {
      {"clean broadband", 160, [](int) { return int64_t{0}; }, 0, 0, 395},
      {"jittery broadband", 160, [&](int k) { return jittery[static_cast<size_t>(k)]; }, 160, -1, 380},
      {"clean slow link", 480, [](int) { return int64_t{0}; }, 480, -1, 395},
      {"late packet at the end", 160, [](int k) { return k == 390 ? int64_t{25000} : int64_t{0}; }, 160, -1, 390},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Playout run = Simulate(c.margin, 400, c.late);
    ASSERT_EQ(run.margins.size(), 400u);
    EXPECT_EQ(run.margins[50], c.margin) << "the margin went before the jitter was known";
    EXPECT_EQ(run.margins.back(), c.marginAtEnd);
    if (c.delayAtEnd >= 0) {
      EXPECT_EQ(run.lastDelay, c.delayAtEnd);
    }
    EXPECT_GE(run.played, c.minPlayed);
  }
}

// A new source's jitter is unknown: the margin is back until its arrivals have been seen.
TEST(JitterBuffer, NewPathBringsTheMarginBack) {
  ve::JitterBuffer jb(160, 160);
  std::vector<uint8_t> payload(1);
  for (int k = 0; k < 150; ++k)
    jb.put(payload.data(), payload.size(), 160u * static_cast<uint32_t>(k), static_cast<uint16_t>(k), 0, 20000LL * k);
  ASSERT_EQ(jb.marginInForce(), 0);
  jb.newPath();
  EXPECT_EQ(jb.marginInForce(), 160);
}

// Every packet that arrives is played or handed back unplayed, exactly once: one too late for its
// frame, and those the margin lets go when it falls, are handed back in order.
TEST(JitterBuffer, APacketNotPlayedIsHandedBack) {
  std::mt19937 rng(9);
  std::uniform_int_distribution<int64_t> jitter(0, 45000);
  std::vector<int64_t> jittery(300);
  for (auto& j : jittery) j = jitter(rng);
  struct Case {
    const char* what;
    std::function<int64_t(int)> late;
    int handedBack;  // a packet that must be among those handed back, or -1
    size_t minHandedBack;
  };
  const Case cases[] = {
      {"one packet after its frame", [](int k) { return k == 150 ? int64_t{45000} : int64_t{0}; }, 150, 1},
      {"clean: the margin falls", [](int) { return int64_t{0}; }, -1, 1},
      {"jittery", [&](int k) { return jittery[static_cast<size_t>(k)]; }, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Playout run = Simulate(160, 300, c.late);
    std::vector<int> seen = run.playedK;
    seen.insert(seen.end(), run.unplayedK.begin(), run.unplayedK.end());
    std::sort(seen.begin(), seen.end());
    std::vector<int> all(300);
    for (int k = 0; k < 300; ++k) all[static_cast<size_t>(k)] = k;
    EXPECT_EQ(seen, all);
    EXPECT_TRUE(std::is_sorted(run.playedK.begin(), run.playedK.end()));
    EXPECT_GE(run.unplayedK.size(), c.minHandedBack);
    EXPECT_TRUE(std::is_sorted(run.unplayedK.begin(), run.unplayedK.end()));
    if (c.handedBack >= 0) {
      EXPECT_NE(std::find(run.unplayedK.begin(), run.unplayedK.end(), c.handedBack), run.unplayedK.end());
    }
  }
}
