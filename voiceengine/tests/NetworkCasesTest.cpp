// What a real network does to a call: stray packets of other sources and timestamp jumps within a
// source. A peer on a probe socket sends numbered packets in real time; the speaker file shows
// which of them were played.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "voiceengine/G711.h"
#include "voiceengine/Rtp.h"
#include "voiceengine/tests/EngineHarness.h"

using namespace vetest;

namespace {

constexpr int kLabels = 16;
constexpr int kStep = 1900;
constexpr int kPackets = 150;
constexpr size_t kSettle = 10;  // packet k carries the constant level (k % 16 + 1) * kStep

struct Packet {
  uint32_t ssrc = 0x11223344;
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  bool marker = false;
  int label = 0;
};

// Sends `count` PCMA packets of 20 ms on the peer's clock. `shape` may change a packet before it
// goes (later packets continue from it); `extra` may send more datagrams after it.
void RunPeer(Udp& probe, int port, int count, const std::function<void(int, Packet&)>& shape,
             const std::function<void(int)>& extra = {}) {
  auto next = std::chrono::steady_clock::now();
  Packet p;
  p.seq = 4000;
  p.timestamp = 123456;
  for (int k = 0; k < count; ++k) {
    Packet send = p;
    send.label = k % kLabels;
    send.marker = k == 0;
    if (shape) shape(k, send);
    uint8_t buf[ve::rtp::kHeaderSize + 160];
    ve::rtp::WriteHeader(buf, send.marker, 8, send.seq, send.timestamp, send.ssrc);
    auto level = static_cast<int16_t>((send.label + 1) * kStep);
    std::fill(buf + ve::rtp::kHeaderSize, buf + sizeof buf, ve::g711::LinearToAlaw(level));
    probe.sendTo(port, buf, sizeof buf);
    if (extra) extra(k);
    p = send;
    p.seq = static_cast<uint16_t>(send.seq + 1);
    p.timestamp = send.timestamp + 160;
    next += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next);  // the peer's own clock, not a wait on the engine
  }
}

int LabelOf(const int16_t* block) {
  int label = (block[0] + kStep / 2) / kStep - 1;
  if (label < 0 || label >= kLabels) return -1;
  for (int i = 0; i < 160; ++i)
    if (std::abs(block[i] - (label + 1) * kStep) > kStep / 3) return -1;
  return label;
}

// Packets missing from what was heard between the first and the last numbered packet: a frame
// played in place of a packet, a packet skipped, or a packet played twice each count one.
int LostFrames(const std::vector<int16_t>& heard, std::string* trace = nullptr) {
  constexpr int kFinal = (kPackets - 1) % kLabels;
  int best = -1;
  for (size_t offset : {0u, 80u}) {
    std::vector<int> labels;
    for (size_t at = offset; at + 160 <= heard.size(); at += 160) labels.push_back(LabelOf(heard.data() + at));
    // The first packets settle the playout delay.
    size_t first = 0, last = labels.size();
    while (first < labels.size() && labels[first] < 0) ++first;
    first += kSettle;
    // What follows the last packet is concealment of the stream's end.
    while (last > first + 1 && !(labels[last - 1] == kFinal && labels[last - 2] == kFinal - 1)) --last;
    if (first >= last) continue;
    int lost = 0, prev = labels[first];
    for (size_t i = first + 1; i < last; ++i) {
      if (labels[i] < 0) {
        ++lost;
        continue;
      }
      int gap = (labels[i] - prev - 1 + kLabels) % kLabels;
      lost += labels[i] == prev ? 1 : gap;
      prev = labels[i];
    }
    int valid = static_cast<int>(std::count_if(labels.begin(), labels.end(), [](int l) { return l >= 0; }));
    if (valid > 50 && (best < 0 || lost < best)) {
      best = lost;
      if (trace) {
        trace->clear();
        for (size_t i = first; i < last; ++i) *trace += labels[i] < 0 ? "." : std::string(1, static_cast<char>('a' + labels[i]));
      }
    }
  }
  return best;
}

std::vector<int16_t> Receive(const std::function<void(Udp&, int)>& peer) {
  Harness h("net", testsupport::Sine(8000, 1000, 0, 1.0));
  int b = h.channel();
  h.listenAndPlay(b, h.codec("PCMA"));
  Udp probe;
  peer(probe, h.engine->GetRecPort(b));
  // Let the last packets play out.
  size_t written = h.audio->samplesWritten();
  return h.hear(static_cast<double>(written) / 8000 + 0.3);
}

}  // namespace

TEST(NetworkCases, PlainStreamLosesNothing) {
  auto heard = Receive([](Udp& probe, int port) { RunPeer(probe, port, kPackets, {}); });
  std::string trace;
  EXPECT_EQ(LostFrames(heard, &trace), 0) << trace;
}

// Another source's packet every fifth frame (counting its own sequence up, as a real stray stream
// would) neither resets playout nor is heard.
TEST(NetworkCases, StraySourceLosesNoFrame) {
  auto heard = Receive([](Udp& probe, int port) {
    uint16_t straySeq = 100;
    RunPeer(probe, port, kPackets, {}, [&](int k) {
      if (k % 5 != 4) return;
      uint8_t buf[ve::rtp::kHeaderSize + 160];
      ve::rtp::WriteHeader(buf, false, 8, straySeq++, 999u * static_cast<uint32_t>(k), 0xBADBAD);
      std::fill(buf + ve::rtp::kHeaderSize, buf + sizeof buf, ve::g711::LinearToAlaw(-20000));
      probe.sendTo(port, buf, sizeof buf);
    });
  });
  std::string trace;
  EXPECT_EQ(LostFrames(heard, &trace), 0) << trace;
}

// After hold or a restart the peer's timestamps jump 10 s on, with the marker set: playout follows
// at once.
TEST(NetworkCases, TimestampJumpWithMarkerLosesAtMostTwoFrames) {
  auto heard = Receive([](Udp& probe, int port) {
    RunPeer(probe, port, kPackets, [](int k, Packet& p) {
      if (k != 75) return;
      p.timestamp += 80000;
      p.marker = true;
    });
  });
  std::string trace;
  int lost = LostFrames(heard, &trace);
  EXPECT_GE(lost, 0) << trace;
  EXPECT_LE(lost, 2) << trace;
}

// A source that really changes (a peer's restart with a new SSRC) is followed within its first
// packets, which are played rather than dropped.
TEST(NetworkCases, NewSourceIsFollowed) {
  auto heard = Receive([](Udp& probe, int port) {
    RunPeer(probe, port, kPackets, [](int k, Packet& p) {
      if (k == 75) {
        p.ssrc = 0x55667788;
        p.seq = static_cast<uint16_t>(p.seq + 30000);
        p.timestamp += 5000000;
      }
    });
  });
  std::string trace;
  int lost = LostFrames(heard, &trace);
  EXPECT_GE(lost, 0) << trace;
  EXPECT_LE(lost, 2) << trace;
}
