// What a real network does to a call: stray packets of other sources and timestamp jumps within a
// source. A peer on a probe socket sends numbered packets in real time; the speaker file shows
// which of them were played.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/Network.h"
#include "voiceengine/G711.h"
#include "voiceengine/Rtp.h"
#include "testsupport/WaitUntil.h"
#include "voiceengine/tests/EngineHarness.h"

using namespace vetest;

namespace {

constexpr int kLabels = 16;
constexpr int kAmplitude = 16000;
constexpr int kPackets = 150;
constexpr size_t kSettle = 10;

constexpr int kEvent = 75;  // packets from here on carry negative levels

struct Packet {
  uint32_t ssrc = 0x11223344;
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  bool marker = false;
};

// Packet k carries its label (k % 16, plus 16 from kEvent on) and three check bits as the signs of
// a square pattern repeating every 8 samples, at a fixed amplitude: a copy is recognised, a faded
// or mixed copy is not.
int Sample(int label, int i) {
  int word = label | 0xA0;
  return (word >> (i % 8) & 1) ? kAmplitude : -kAmplitude;
}

// Sends `kPackets` PCMA packets of 20 ms on the peer's clock. `shape` may change a packet before it goes (later
// packets continue from it); `extra` may send more datagrams after it.
void RunPeer(Udp& probe, int port, const std::function<void(int, Packet&)>& shape,
             const std::function<void(int)>& extra = {}) {
  auto next = std::chrono::steady_clock::now();
  Packet p;
  p.seq = 4000;
  p.timestamp = 123456;
  for (int k = 0; k < kPackets; ++k) {
    Packet send = p;
    send.marker = k == 0;
    if (shape) shape(k, send);
    uint8_t buf[ve::rtp::kHeaderSize + 160];
    ve::rtp::WriteHeader(buf, send.marker, 8, send.seq, send.timestamp, send.ssrc);
    int label = k % kLabels + (k >= kEvent ? kLabels : 0);
    for (int i = 0; i < 160; ++i) buf[ve::rtp::kHeaderSize + i] = ve::g711::LinearToAlaw(static_cast<int16_t>(Sample(label, i)));
    probe.sendTo(port, buf, sizeof buf);
    if (extra) extra(k);
    p = send;
    p.seq = static_cast<uint16_t>(send.seq + 1);
    p.timestamp = send.timestamp + 160;
    next += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next);  // the peer's own clock, not a wait on the engine
  }
}

// 0..15 before the event, 16..31 after it, -1 for anything else (concealment, silence).
int LabelOf(const int16_t* block) {
  int word = 0;
  for (int i = 0; i < 8; ++i) word |= (block[i] > 0 ? 1 : 0) << i;
  if ((word & 0xE0) != 0xA0) return -1;
  int label = word & 0x1F;
  for (int i = 0; i < 160; ++i)
    if (std::abs(block[i] - Sample(label, i)) > kAmplitude / 5) return -1;
  return label;
}

struct Loss {
  int total = -1;       // between the settled start and the last packet
  int atEvent = -1;     // from shortly before the last packet before the event to shortly after the first after it
  std::string trace;
};

// Packets missing from what was heard: a frame played in place of a packet, a packet skipped (unless a
// frame was played in its place), or a packet played twice each count one.
Loss LostFrames(const std::vector<int16_t>& heard) {
  constexpr int kFinal = (kPackets - 1) % kLabels + kLabels;
  auto next = [](int label) { return label == kLabels - 1 ? 0 : label == 2 * kLabels - 1 ? kLabels : label + 1; };
  Loss best;
  for (size_t offset : {0u, 80u}) {
    std::vector<int> labels;
    for (size_t at = offset; at + 160 <= heard.size(); at += 160) labels.push_back(LabelOf(heard.data() + at));
    // The first packets settle the playout delay.
    size_t first = 0, last = labels.size();
    while (first < labels.size() && labels[first] < 0) ++first;
    first += kSettle;
    // Counting starts at a packet: a concealed frame there has no label to count the next one from.
    while (first < labels.size() && labels[first] < 0) ++first;
    // What follows the last packet is concealment of the stream's end.
    while (last > first + 1 && !(labels[last - 1] == kFinal && labels[last - 2] == kFinal - 1)) --last;
    if (first >= last) continue;
    std::vector<int> lostAt(labels.size(), 0);
    int prev = labels[first];
    int concealed = 0;  // frames played since prev in place of packets
    for (size_t i = first + 1; i < last; ++i) {
      if (labels[i] < 0) {
        lostAt[i] = 1;
        ++concealed;
        continue;
      }
      bool crossing = prev < kLabels && labels[i] >= kLabels;
      int expected = next(prev);
      int gap = crossing ? (labels[i] - kLabels - kEvent % kLabels + kLabels) % kLabels +
                               (kEvent - 1 - prev + kPackets * kLabels) % kLabels
                         : (labels[i] - expected + kLabels) % kLabels;
      // A packet skipped where a frame already stood in for it is one loss, not two.
      lostAt[i] = labels[i] == prev ? 1 : std::max(0, gap - concealed);
      prev = labels[i];
      concealed = 0;
    }
    Loss l;
    l.total = 0;
    for (int x : lostAt) l.total += x;
    size_t lastBefore = first, firstAfter = last;
    for (size_t i = first; i < last; ++i) {
      if (labels[i] >= 0 && labels[i] < kLabels) lastBefore = i;
      if (labels[i] >= kLabels && firstAfter == last) firstAfter = i;
    }
    l.atEvent = 0;
    for (size_t i = lastBefore > first + 3 ? lastBefore - 3 : first; i < std::min(last, firstAfter + 5); ++i)
      l.atEvent += lostAt[i];
    for (size_t i = first; i < last; ++i)
      l.trace += labels[i] < 0 ? '.' : static_cast<char>(labels[i] < kLabels ? 'a' + labels[i] : 'A' + labels[i] - kLabels);
    int valid = static_cast<int>(std::count_if(labels.begin(), labels.end(), [](int x) { return x >= 0; }));
    if (valid > 50 && (best.total < 0 || l.total < best.total)) best = l;
  }
  return best;
}

std::vector<int16_t> Receive(const std::function<void(Udp&, int)>& peer) {
  Harness h("net", testsupport::Sine(8000, 1000, 0, 1.0));
  int b = h.channel();
  // The slow-link playout margin (60 ms) absorbs the scheduling hiccups of a loaded machine; these
  // cases are about sources and timelines, not about jitter.
  EXPECT_EQ(h.engine->SetNetworkStatus(0), 0);
  h.listenAndPlay(b, h.codec("PCMA"));
  Udp probe;
  peer(probe, h.engine->GetRecPort(b));
  // Let the last packets play out.
  size_t written = h.audio->samplesWritten();
  return h.hear(static_cast<double>(written) / 8000 + 0.3);
}

// Another address of this host than 127.0.0.1: its first one beside loopback, or 127.0.0.2 on a host with none.
std::string OtherAddressOfThisHost() {
  const std::vector<std::string> own = platform::LocalIPv4Addresses();
  return own.empty() ? "127.0.0.2" : own.front();
}

}  // namespace

// A machine under load may now and then play a packet late (heard as a concealed frame, or a few
// skipped after a long stall); the cases below judge what their event costs, and allow the stream
// as a whole a tenth of its packets for that. A reset per stray packet lost 16 frames each.
constexpr int kLoadAllowance = kPackets / 10;

TEST(NetworkCases, PlainStreamLosesNothing) {
  auto loss = LostFrames(Receive([](Udp& probe, int port) { RunPeer(probe, port, {}); }));
  EXPECT_GE(loss.total, 0) << loss.trace;
  EXPECT_LE(loss.total, kLoadAllowance) << loss.trace;
}

// Another source's packet every fifth frame (counting its own sequence up, as a real stray stream
// would) neither resets playout nor is heard: each reset used to cost 16 frames.
TEST(NetworkCases, StraySourceLosesNoFrame) {
  auto loss = LostFrames(Receive([](Udp& probe, int port) {
    uint16_t straySeq = 100;
    RunPeer(probe, port, {}, [&](int k) {
      if (k % 5 != 4) return;
      uint8_t buf[ve::rtp::kHeaderSize + 160];
      ve::rtp::WriteHeader(buf, false, 8, straySeq++, 999u * static_cast<uint32_t>(k), 0xBADBAD);
      std::fill(buf + ve::rtp::kHeaderSize, buf + sizeof buf, ve::g711::LinearToAlaw(5));
      probe.sendTo(port, buf, sizeof buf);
    });
  }));
  EXPECT_GE(loss.total, 0) << loss.trace;
  EXPECT_LE(loss.total, kLoadAllowance) << loss.trace;
}

// After hold or a restart the peer's timestamps jump 10 s on, with the marker set: playout follows
// at once.
TEST(NetworkCases, TimestampJumpWithMarkerLosesAtMostTwoFrames) {
  auto loss = LostFrames(Receive([](Udp& probe, int port) {
    RunPeer(probe, port, [](int k, Packet& p) {
      if (k != kEvent) return;
      p.timestamp += 80000;
      p.marker = true;
    });
  }));
  EXPECT_GE(loss.atEvent, 0) << loss.trace;
  EXPECT_LE(loss.atEvent, 2) << loss.trace;
  EXPECT_LE(loss.total, kLoadAllowance) << loss.trace;
}

// A source that really changes (a peer's restart with a new SSRC) is followed within its first
// packets, which are played rather than dropped.
TEST(NetworkCases, NewSourceIsFollowed) {
  auto loss = LostFrames(Receive([](Udp& probe, int port) {
    RunPeer(probe, port, [](int k, Packet& p) {
      if (k != kEvent) return;
      p.ssrc = 0x55667788;
      p.seq = static_cast<uint16_t>(p.seq + 30000);
      p.timestamp += 5000000;
    });
  }));
  EXPECT_GE(loss.atEvent, 0) << loss.trace;
  EXPECT_LE(loss.atEvent, 2) << loss.trace;
  EXPECT_LE(loss.total, kLoadAllowance) << loss.trace;
}

// The clock takes a listening channel's packets when it wakes, every 10 ms, but each keeps the time it arrived: a
// peer whose packets leave exactly as their timestamps say (15 ms apart, out of step with the clock) shows no
// jitter. Counted from when the clock read them, the figure would be about 40 units (5 ms).
TEST(NetworkCases, ArrivalTimesAreTheirOwnNotTheClocks) {
  Harness h("netarrival");
  int ch = h.channel();
  h.listenAndPlay(ch, h.codec("PCMA"));
  const int port = h.engine->GetRecPort(ch);
  Udp probe;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto next = start;
  for (uint16_t k = 0; k < 100; ++k) {
    uint8_t buf[ve::rtp::kHeaderSize + 120];
    std::fill(buf + ve::rtp::kHeaderSize, buf + sizeof buf, ve::g711::LinearToAlaw(1000));
    // The timestamp is the moment of sending: however late a loaded machine lets the peer run, it shows no jitter.
    const auto sentAt = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    ve::rtp::WriteHeader(buf, k == 0, 8, static_cast<uint16_t>(500 + k), 7000 + static_cast<uint32_t>(sentAt * 8 / 1000),
                         0x5151);
    probe.sendTo(port, buf, sizeof buf);
    next += std::chrono::milliseconds(15);
    std::this_thread::sleep_until(next);
  }
  ve::RtcpStatistics stats{};
  ASSERT_EQ(h.engine->RTCPStat(ch, stats), 0);
  EXPECT_GE(stats.packetsReceived, 95);
  // Room for a loaded machine that holds the peer back between taking a timestamp and sending: each such 10 ms
  // stall adds 5 units.
  EXPECT_LT(stats.jitter, 24) << "jitter " << stats.jitter << " units";
}

// A link that stalled and then delivers its backlog at once: the clock takes all of it, more packets than it reads in
// one go, each packet itself.
TEST(NetworkCases, BacklogDeliveredAtOnceIsTakenWhole) {
  Harness h("netbacklog");
  int ch = h.channel();
  h.listenAndPlay(ch, h.codec("PCMA"));
  const int port = h.engine->GetRecPort(ch);
  Udp probe;
  constexpr int kBacklog = 21;
  for (int k = 0; k < kBacklog; ++k) {
    uint8_t buf[ve::rtp::kHeaderSize + 160];
    std::fill(buf + ve::rtp::kHeaderSize, buf + sizeof buf, ve::g711::LinearToAlaw(1000));
    ve::rtp::WriteHeader(buf, k == 0, 8, static_cast<uint16_t>(900 + k), 160u * static_cast<uint32_t>(k), 0x7272);
    probe.sendTo(port, buf, sizeof buf);
  }
  ve::RtcpStatistics stats{};
  EXPECT_TRUE(testsupport::waitUntil(
      [&] { return h.engine->RTCPStat(ch, stats) == 0 && stats.packetsReceived >= kBacklog; }, std::chrono::seconds(5)))
      << stats.packetsReceived << " of " << kBacklog << " packets taken";
  EXPECT_EQ(stats.packetsReceived, kBacklog);
  EXPECT_EQ(stats.extendedMaxSeq & 0xFFFF, 900 + kBacklog - 1);  // each packet itself, not one read again
}

// A peer on a host with several addresses gives one for its media (127.0.0.1) and sends from another, as a peer
// behind a NAT does. Its stream is heard from the start, the channel sends back to where it comes from, and a stray
// source mixed into it from yet another port still costs nothing.
TEST(NetworkCases, APeerSendingFromAnotherAddressIsHeardAndAnswered) {
  const std::string other = OtherAddressOfThisHost();
  Harness h("netelsewhere", testsupport::Sine(8000, 1000, 0, 1.0), 5000, 8000, 0, "0.0.0.0");
  int b = h.channel();
  EXPECT_EQ(h.engine->SetNetworkStatus(0), 0);
  Udp peer(other), stray(other);
  ASSERT_TRUE(peer.ok && stray.ok) << other;
  h.listenAndPlay(b, h.codec("PCMA"));
  h.sendTo(b, peer.port, h.codec("PCMA"));  // what the peer gave: 127.0.0.1 and its port
  const int port = h.engine->GetRecPort(b);
  uint16_t straySeq = 100;
  RunPeer(peer, port, {}, [&](int k) {
    if (k % 5 != 4) return;
    uint8_t buf[ve::rtp::kHeaderSize + 160];
    ve::rtp::WriteHeader(buf, false, 8, straySeq++, 999u * static_cast<uint32_t>(k), 0xBADBAD);
    std::fill(buf + ve::rtp::kHeaderSize, buf + sizeof buf, ve::g711::LinearToAlaw(5));
    stray.sendTo(port, buf, sizeof buf);
  });
  const std::vector<uint8_t> back = peer.receive();
  ve::rtp::Header header;
  ASSERT_TRUE(ve::rtp::Parse(back.data(), back.size(), header)) << "nothing sent to where the peer is (" << other << ")";
  EXPECT_EQ(header.pt, 8);
  const size_t written = h.audio->samplesWritten();
  auto loss = LostFrames(h.hear(static_cast<double>(written) / 8000 + 0.3));
  EXPECT_GE(loss.total, 0) << "the peer's stream is not heard" << h.log->text();
  EXPECT_LE(loss.total, kLoadAllowance) << loss.trace;
}
