/*
 * Reads and writes RTP headers and RTCP compound packets, and keeps the reception figures that
 * RTCP reports carry. The packet functions hold no state; ReceiveStats holds all of it for one
 * source at a time. Each received packet goes through onPacket, which validates its sequence
 * number before it may affect jitter, and makeReport turns the counters into a block that
 * BuildCompound can send. ParseCompound reads the same layout back. ReceiveStats takes no lock, so
 * its owner must keep calls from overlapping.
 */
#include "voiceengine/Rtp.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace ve::rtp {

namespace {

constexpr uint32_t kSeqMod = 1u << 16;
constexpr uint32_t kMaxDropout = 3000;
constexpr uint32_t kMaxMisorder = 100;
constexpr uint32_t kMinSequential = 2;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 would not fit
// a signed int.
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  put16(v, static_cast<uint16_t>(x >> 16));
  put16(v, static_cast<uint16_t>(x));
}

}  // namespace

// The payload points into `data`, so it is valid only as long as that buffer; it may be empty.
// `out` is untouched on failure.
bool Parse(const uint8_t* data, size_t size, Header& out) {
  if (size < kHeaderSize || (data[0] >> 6) != 2) return false;
  size_t cc = data[0] & 0x0F;
  size_t offset = kHeaderSize + cc * 4;
  if (offset > size) return false;
  if (data[0] & 0x10) {  // header extension
    if (offset + 4 > size) return false;
    // The extension length counts words after its own 4-byte header: with 2 CSRCs and a length of
    // 1 the payload starts at 12 + 8 + 4 + 4 = 28.
    offset += 4 + static_cast<size_t>(be16(data + offset + 2)) * 4;
    if (offset > size) return false;
  }
  size_t end = size;
  if (data[0] & 0x20) {  // padding
    size_t pad = data[size - 1];
    // The last byte counts the padding including itself, so 0 is invalid, and padding may not
    // reach back into the header.
    if (pad == 0 || offset + pad > size) return false;
    end -= pad;
  }
  out.marker = (data[1] & 0x80) != 0;
  out.pt = data[1] & 0x7F;
  out.seq = be16(data + 2);
  out.timestamp = be32(data + 4);
  out.ssrc = be32(data + 8);
  out.payload = data + offset;
  out.payloadSize = end - offset;
  return true;
}

// `out` needs room for kHeaderSize bytes. The first byte says version 2 with no padding, extension
// or CSRCs; the mask keeps `pt` out of the marker bit.
void WriteHeader(uint8_t* out, bool marker, uint8_t pt, uint16_t seq, uint32_t timestamp, uint32_t ssrc) {
  out[0] = 0x80;
  out[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (pt & 0x7F));
  out[2] = static_cast<uint8_t>(seq >> 8);
  out[3] = static_cast<uint8_t>(seq);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
}

void ReceiveStats::initSeq(uint16_t seq) {
  baseSeq_ = seq;
  maxSeq_ = seq;
  // Lies outside the 16-bit range, so no sequence number can match it by accident.
  badSeq_ = kSeqMod + 1;
  cycles_ = 0;
  received_ = 0;
  receivedPrior_ = 0;
  expectedPrior_ = 0;
}

// True when the packet counts as received. A new source must first deliver kMinSequential packets
// in a row.
bool ReceiveStats::updateSeq(uint16_t seq) {
  uint16_t udelta = static_cast<uint16_t>(seq - maxSeq_);
  if (probation_) {
    if (seq == static_cast<uint16_t>(maxSeq_ + 1)) {
      probation_--;
      maxSeq_ = seq;
      if (probation_ == 0) {
        // Counting starts afresh at the packet that ends probation: after 10 and 11, the base is
        // 11 and one packet is received.
        initSeq(seq);
        received_++;
        return true;
      }
    } else {
      // The packet that broke the run is the first of a new one, so one successor is enough.
      probation_ = kMinSequential - 1;
      maxSeq_ = seq;
    }
    return false;
  }
  if (udelta < kMaxDropout) {
    // A small step forward to a lower number is a wrap: 65535 then 0 adds 65536, and extendedMax()
    // goes on to 65536.
    if (seq < maxSeq_) cycles_ += kSeqMod;
    maxSeq_ = seq;
  } else if (udelta <= kSeqMod - kMaxMisorder) {
    // A large jump is refused until the next number follows it directly, which suggests the sender
    // restarted. Steps back of up to 99 skip this branch and count as received without moving
    // maxSeq_, as duplicates do.
    if (seq == badSeq_) {
      initSeq(seq);
    } else {
      badSeq_ = (seq + 1u) & (kSeqMod - 1);
      return false;
    }
  }
  received_++;
  return true;
}

void ReceiveStats::onPacket(uint32_t ssrc, uint16_t seq, uint32_t timestamp, uint32_t arrival, size_t payloadBytes) {
  if (!started_ || ssrc != ssrc_) {
    *this = ReceiveStats{};
    started_ = true;
    ssrc_ = ssrc;
    initSeq(seq);
    // Set one behind, so that this first packet already counts as in order in updateSeq.
    maxSeq_ = static_cast<uint16_t>(seq - 1);
    probation_ = kMinSequential;
  }
  // Counted before validation, so packets() can exceed the number used for loss.
  packets_++;
  bytes_ += payloadBytes;
  if (!updateSeq(seq)) return;
  // The unsigned difference wraps with the timestamps. Its absolute value means nothing; only
  // changes between packets count.
  int64_t transit = static_cast<int64_t>(static_cast<int32_t>(arrival - timestamp));
  if (haveTransit_) {
    int64_t d = transit - transit_;
    if (d < 0) d = -d;
    // Moves a sixteenth of the way to the new deviation: from 0, a deviation of 160 gives 10.
    jitter_ += (static_cast<double>(d) - jitter_) / 16.0;
  }
  haveTransit_ = true;
  transit_ = transit;
}

int32_t ReceiveStats::cumulativeLost() const {
  if (!started_ || probation_) return 0;
  int64_t expected = static_cast<int64_t>(extendedMax()) - baseSeq_ + 1;
  // Negative when duplicates outnumber losses; the limits below are those of the 24-bit wire
  // field.
  int64_t lost = expected - received_;
  if (lost > 0x7FFFFF) lost = 0x7FFFFF;
  if (lost < -0x800000) lost = -0x800000;
  return static_cast<int32_t>(lost);
}

uint8_t ReceiveStats::fractionLost() const {
  if (reported_) return lastFraction_;
  if (!started_ || probation_) return 0;
  int64_t expected = static_cast<int64_t>(extendedMax()) - baseSeq_ + 1;
  int64_t lost = expected - received_;
  // In 256ths: 1 lost of 5 gives 51. A total loss would give 256, hence the cap at 255.
  return expected <= 0 || lost <= 0 ? 0 : static_cast<uint8_t>(std::min<int64_t>(255, (lost << 8) / expected));
}

// Changes state: each call closes an interval, so call it once per report sent. The lsr and dlsr
// fields stay zero for the caller to fill.
ReportBlock ReceiveStats::makeReport() {
  ReportBlock b;
  b.ssrc = ssrc_;
  b.extendedMaxSeq = extendedMax();
  b.cumulativeLost = cumulativeLost();
  b.jitter = jitter();
  if (started_ && !probation_) {
    uint32_t expected = extendedMax() - baseSeq_ + 1;
    // Differences from the previous report: 50 expected and 45 received give 5 * 256 / 50 = 25.
    uint32_t expectedInterval = expected - expectedPrior_;
    uint32_t receivedInterval = received_ - receivedPrior_;
    expectedPrior_ = expected;
    receivedPrior_ = received_;
    int64_t lostInterval = static_cast<int64_t>(expectedInterval) - receivedInterval;
    lastFraction_ = (expectedInterval == 0 || lostInterval <= 0)
                        ? 0
                        : static_cast<uint8_t>(std::min<int64_t>(255, (lostInterval << 8) / expectedInterval));
    reported_ = true;
  }
  b.fractionLost = lastFraction_;
  return b;
}

std::vector<uint8_t> BuildCompound(uint32_t ssrc, const SenderInfo* sender, const ReportBlock* block,
                                   const std::string& cname, bool bye) {
  std::vector<uint8_t> v;
  int rc = block ? 1 : 0;
  // RTCP lengths count 32-bit words less one: a sender report with a block has 1 + 5 + 6 = 12,
  // that is 52 bytes.
  uint16_t words = static_cast<uint16_t>(1 + (sender ? 5 : 0) + rc * 6);
  v.push_back(static_cast<uint8_t>(0x80 | rc));
  v.push_back(sender ? 200 : 201);
  put16(v, words);
  put32(v, ssrc);
  if (sender) {
    put32(v, static_cast<uint32_t>(sender->ntp >> 32));
    put32(v, static_cast<uint32_t>(sender->ntp));
    put32(v, sender->rtpTimestamp);
    put32(v, sender->packets);
    put32(v, sender->octets);
  }
  if (block) {
    put32(v, block->ssrc);
    // The mask keeps a negative count in 24 bits, -1 becoming 0xFFFFFF, clear of the fraction
    // above it.
    put32(v, static_cast<uint32_t>(block->fractionLost) << 24 | (static_cast<uint32_t>(block->cumulativeLost) & 0xFFFFFF));
    put32(v, block->extendedMaxSeq);
    put32(v, block->jitter);
    put32(v, block->lsr);
    put32(v, block->dlsr);
  }
  // SDES with one chunk: SSRC, CNAME, end, padded to a word.
  std::string name = cname.substr(0, 255);
  size_t chunk = 4 + 2 + name.size() + 1;
  // The end byte is already counted, so at least one zero follows the name: 5 characters make 12
  // bytes, 6 make 16.
  size_t padded = (chunk + 3) / 4 * 4;
  v.push_back(0x81);
  v.push_back(202);
  put16(v, static_cast<uint16_t>(padded / 4));
  put32(v, ssrc);
  v.push_back(1);
  v.push_back(static_cast<uint8_t>(name.size()));
  v.insert(v.end(), name.begin(), name.end());
  for (size_t i = 4 + 2 + name.size(); i < padded; ++i) v.push_back(0);
  if (bye) {
    v.push_back(0x81);
    v.push_back(203);
    put16(v, 1);
    put32(v, ssrc);
  }
  return v;
}

// `out` is filled along the way and may be partly set when the result is false.
bool ParseCompound(const uint8_t* data, size_t size, uint32_t ourSsrc, RtcpInfo& out) {
  size_t pos = 0;
  bool any = false;
  while (pos + 4 <= size) {
    const uint8_t* p = data + pos;
    if ((p[0] >> 6) != 2) return false;
    size_t len = (static_cast<size_t>(be16(p + 2)) + 1) * 4;
    if (pos + len > size) return false;
    int count = p[0] & 0x1F;
    uint8_t type = p[1];
    size_t blocksAt = 0;
    if (type == 200 && len >= 28) {
      out.haveSr = true;
      out.srSsrc = be32(p + 4);
      out.srNtpMiddle = be32(p + 10);
      out.srRtpTimestamp = be32(p + 16);
      blocksAt = 28;
    } else if (type == 201 && len >= 8) {
      blocksAt = 8;
    } else if (type == 203 && count >= 1 && len >= 8) {
      out.haveBye = true;
      out.byeSsrc = be32(p + 4);
    }
    if (blocksAt) {
      // Bounded by the packet's length as well as its claimed count. If several blocks match, the
      // last one stays.
      for (int i = 0; i < count && blocksAt + 24 <= len; ++i, blocksAt += 24) {
        const uint8_t* b = p + blocksAt;
        if (be32(b) != ourSsrc) continue;
        out.haveBlock = true;
        out.block.ssrc = be32(b);
        out.block.fractionLost = b[4];
        uint32_t lost = be32(b + 4) & 0xFFFFFF;
        // Extends the 24-bit sign, so 0xFFFFFF reads as -1.
        out.block.cumulativeLost = (lost & 0x800000) ? static_cast<int32_t>(lost | 0xFF000000u) : static_cast<int32_t>(lost);
        out.block.extendedMaxSeq = be32(b + 8);
        out.block.jitter = be32(b + 12);
        out.block.lsr = be32(b + 16);
        out.block.dlsr = be32(b + 20);
      }
    }
    any = true;
    pos += len;
  }
  // An empty buffer or stray bytes at the end make the whole packet malformed.
  return any && pos == size;
}

uint64_t NtpNow() {
  using namespace std::chrono;
  auto since = system_clock::now().time_since_epoch();
  uint64_t us = static_cast<uint64_t>(duration_cast<microseconds>(since).count());
  // Moves the epoch from 1970 to 1900, where NTP starts.
  uint64_t secs = us / 1000000 + 2208988800ull;
  // Scales microseconds to 2^32 parts of a second: 500000 gives 0x80000000. The shifted value
  // stays well within 64 bits.
  uint64_t frac = ((us % 1000000) << 32) / 1000000;
  return secs << 32 | frac;
}

}  // namespace ve::rtp
