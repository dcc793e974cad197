#include "voiceengine/SourceGate.h"

namespace ve {

namespace {
constexpr int kProbation = 2;           // packets in sequence before a new source is taken
constexpr int kMarkerSlackFrames = 2;   // a marker this close to the expected timestamp keeps the timeline
constexpr int kJumpFrames = 50;         // a jump of a second or more is beyond any playout buffer
}  // namespace

SourceGate::Verdict SourceGate::admit(uint32_t ssrc, uint16_t seq, bool fromNegotiated, const uint8_t* payload,
                                      size_t size, uint32_t timestamp, int pt, bool media) {
  if (active_ && ssrc == ssrc_) {
    // The current source is alive: whoever was on probation was a stray.
    candidate_ = false;
    held_.clear();
    return Verdict::Accept;
  }
  if (!fromNegotiated) return Verdict::Drop;
  if (!active_) {
    active_ = true;
    ssrc_ = ssrc;
    haveTimeline_ = false;
    return Verdict::Accept;
  }
  if (!candidate_ || candSsrc_ != ssrc || seq != static_cast<uint16_t>(candSeq_ + 1)) {
    candidate_ = true;
    candSsrc_ = ssrc;
    candCount_ = 0;
    held_.clear();
  }
  candSeq_ = seq;
  ++candCount_;
  if (candCount_ < kProbation) {
    held_.push_back(Held{std::vector<uint8_t>(payload, payload + size), timestamp, seq, pt, media});
    return Verdict::Hold;
  }
  candidate_ = false;
  ssrc_ = ssrc;
  continueTimeline_ = haveTimeline_;  // the new source's first packet follows the playing timeline
  return Verdict::Switch;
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
  candidate_ = false;
  held_.clear();
}

}  // namespace ve
