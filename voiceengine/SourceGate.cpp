#include "voiceengine/SourceGate.h"

namespace ve {

namespace {
constexpr int kProbation = 2;           // packets in sequence before a new source is taken
constexpr int kFoundProbation = 4;      // the same, for a stream from elsewhere than the peer's address
constexpr int kMarkerSlackFrames = 2;   // a marker this close to the expected timestamp keeps the timeline
constexpr int kJumpFrames = 50;         // a jump of a second or more is beyond any playout buffer
}  // namespace

void SourceGate::expect(uint32_t ip) {
  if (ip == expectIp_) return;
  expectIp_ = ip;
  latched_ = false;
  searching_ = true;
  dropCandidate();
}

bool SourceGate::fromCall(Origin from) const {
  return expectIp_ == 0 || from.ip == expectIp_ || (latched_ && from == latch_);
}

std::optional<Origin> SourceGate::latched() const { return latched_ ? std::optional<Origin>(latch_) : std::nullopt; }

SourceGate::Verdict SourceGate::admit(uint32_t ssrc, uint16_t seq, Origin from, const uint8_t* payload, size_t size,
                                      uint32_t timestamp, int pt, bool media) {
  const bool ours = fromCall(from);
  if (active_ && ssrc == ssrc_) {
    if (!ours && searching_) {
      // The playing source from elsewhere, before the stream came from the peer's address: once it proves to be
      // the call's stream, that is where the peer is.
      if (probe(ssrc, seq, from, kFoundProbation)) foundAt(from);
    } else {
      // The current source is alive: whoever was on probation was a stray. It may also play from elsewhere (a
      // peer behind a NAT that moved), but is not followed there.
      if (ours) searching_ = false;
      dropCandidate();
    }
    return Verdict::Accept;
  }
  if (!ours && !searching_) return Verdict::Drop;
  if (!active_ && ours) {
    active_ = true;
    ssrc_ = ssrc;
    haveTimeline_ = false;
    searching_ = false;
    foundAt(from);
    dropCandidate();
    return Verdict::Accept;
  }
  if (!probe(ssrc, seq, from, ours ? kProbation : kFoundProbation)) {
    held_.push_back(Held{std::vector<uint8_t>(payload, payload + size), timestamp, seq, pt, media});
    return Verdict::Hold;
  }
  searching_ = false;
  foundAt(from);
  active_ = true;
  ssrc_ = ssrc;
  continueTimeline_ = haveTimeline_;  // the new source's first packet follows the playing timeline
  return Verdict::Switch;
}

bool SourceGate::probe(uint32_t ssrc, uint16_t seq, Origin from, int needed) {
  if (!candidate_ || candSsrc_ != ssrc || candFrom_ != from || seq != static_cast<uint16_t>(candSeq_ + 1)) {
    candidate_ = true;
    candSsrc_ = ssrc;
    candFrom_ = from;
    candCount_ = 0;
    held_.clear();
  }
  candSeq_ = seq;
  if (++candCount_ < needed) return false;
  candidate_ = false;
  return true;
}

void SourceGate::dropCandidate() {
  candidate_ = false;
  held_.clear();
}

void SourceGate::foundAt(Origin from) {
  latched_ = expectIp_ != 0 && from.ip != expectIp_;
  if (latched_) latch_ = from;
}

uint32_t SourceGate::playoutTimestamp(uint32_t timestamp, bool marker) {
  if (!haveTimeline_) {
    haveTimeline_ = true;
    lastTs_ = timestamp;
    offset_ = 0;
    return timestamp;
  }
  uint32_t expected = lastTs_ + static_cast<uint32_t>(frameTs_);
  auto diff = static_cast<int32_t>(timestamp - expected);
  int64_t distance = diff < 0 ? -static_cast<int64_t>(diff) : diff;
  bool jump = continueTimeline_ || distance > static_cast<int64_t>(kJumpFrames) * frameTs_ ||
              (marker && distance > static_cast<int64_t>(kMarkerSlackFrames) * frameTs_);
  continueTimeline_ = false;
  if (jump) {
    offset_ += expected - timestamp;  // the new timeline continues right after the old one
    lastTs_ = timestamp;
  } else if (static_cast<int32_t>(timestamp - lastTs_) > 0) {
    lastTs_ = timestamp;
  }
  return timestamp + offset_;
}

std::vector<SourceGate::Held> SourceGate::takeHeld() {
  std::vector<Held> out;
  out.swap(held_);
  return out;
}

void SourceGate::reset() {
  active_ = false;
  continueTimeline_ = false;
  haveTimeline_ = false;
  searching_ = true;
  latched_ = false;
  dropCandidate();
}

}  // namespace ve
