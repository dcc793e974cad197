#pragma once
// RTP and RTCP packets and the receiver statistics of RFC 3550.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ve::rtp {

constexpr size_t kHeaderSize = 12;

struct Header {
  bool marker = false;
  uint8_t pt = 0;
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  const uint8_t* payload = nullptr;
  size_t payloadSize = 0;
};

// Checks version, CSRC list, extension and padding against the received length.
bool Parse(const uint8_t* data, size_t size, Header& out);
void WriteHeader(uint8_t* out, bool marker, uint8_t pt, uint16_t seq, uint32_t timestamp, uint32_t ssrc);

struct ReportBlock {
  uint32_t ssrc = 0;
  uint8_t fractionLost = 0;
  int32_t cumulativeLost = 0;   // 24-bit signed on the wire
  uint32_t extendedMaxSeq = 0;
  uint32_t jitter = 0;
  uint32_t lsr = 0;
  uint32_t dlsr = 0;
};

// One remote source as a receiver sees it: sequence validation, loss and jitter.
class ReceiveStats {
 public:
  // `arrival` is the arrival time in timestamp units.
  void onPacket(uint32_t ssrc, uint16_t seq, uint32_t timestamp, uint32_t arrival, size_t payloadBytes);
  bool active() const { return started_; }
  uint32_t ssrc() const { return ssrc_; }
  uint32_t extendedMax() const { return cycles_ + maxSeq_; }
  int32_t cumulativeLost() const;
  uint32_t jitter() const { return static_cast<uint32_t>(jitter_); }
  uint64_t packets() const { return packets_; }
  uint64_t bytes() const { return bytes_; }
  // Fraction lost in the last reporting interval, or since the start before any report was made.
  uint8_t fractionLost() const;
  // Fills loss and jitter for a report, and starts the next reporting interval.
  ReportBlock makeReport();

 private:
  void initSeq(uint16_t seq);
  bool updateSeq(uint16_t seq);

  bool started_ = false;
  uint32_t ssrc_ = 0;
  uint16_t maxSeq_ = 0;
  uint32_t cycles_ = 0;
  uint32_t baseSeq_ = 0;
  uint32_t badSeq_ = 0;
  uint32_t probation_ = 0;
  uint32_t received_ = 0;
  uint32_t expectedPrior_ = 0;
  uint32_t receivedPrior_ = 0;
  bool haveTransit_ = false;
  int64_t transit_ = 0;
  double jitter_ = 0;
  uint64_t packets_ = 0;
  uint64_t bytes_ = 0;
  uint8_t lastFraction_ = 0;
  bool reported_ = false;
};

struct SenderInfo {
  uint64_t ntp = 0;
  uint32_t rtpTimestamp = 0;
  uint32_t packets = 0;
  uint32_t octets = 0;
};

// Builds a compound packet: SR (when `sender`) or RR, with at most one report block, then SDES CNAME,
// then a BYE when `bye`.
std::vector<uint8_t> BuildCompound(uint32_t ssrc, const SenderInfo* sender, const ReportBlock* block,
                                   const std::string& cname, bool bye = false);

struct RtcpInfo {
  bool haveSr = false;
  uint32_t srSsrc = 0;
  uint32_t srNtpMiddle = 0;   // middle 32 bits of the sender's NTP time
  bool haveBlock = false;     // a report block about our own SSRC
  ReportBlock block;
  bool haveBye = false;
  uint32_t byeSsrc = 0;
  uint32_t srRtpTimestamp = 0;
};

// Reads a compound packet; false when it is malformed. Only blocks about `ourSsrc` are kept.
bool ParseCompound(const uint8_t* data, size_t size, uint32_t ourSsrc, RtcpInfo& out);

// Current wall time as a 64-bit NTP timestamp.
uint64_t NtpNow();

}  // namespace ve::rtp
