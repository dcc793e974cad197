#pragma once
// Which remote source a channel plays, and when its timeline starts again.
//
// The first source is taken at once. Another SSRC is taken only after a probation: two packets in
// sequence with no packet of the current source between them, and only from the negotiated
// address. A stray packet (or a stray stream mixed into the current one) therefore never resets
// playout, while a peer that really changed its source is followed after two packets, which are
// held and played, not lost, on the timeline the old source left off.
//
// Within the current source, a marker bit on a timestamp away from the expected one (after hold,
// or a peer's restart), or any jump larger than a playout buffer could hold, starts a new
// timeline: its packets are moved onto the playing one, so playout goes straight on instead of
// waiting for the buffer to give up on the old timeline.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ve {

class SourceGate {
 public:
  explicit SourceGate(int frameTs) : frameTs_(frameTs) {}

  struct Held {
    std::vector<uint8_t> payload;
    uint32_t timestamp = 0;
    uint16_t seq = 0;
    int pt = 0;
    bool media = true;
  };

  enum class Verdict {
    Accept,   // the current source
    Switch,   // a new source passed probation: play takeHeld() first, then this packet (its
              // timestamps continue the playing timeline, so nothing buffered is lost)
    Hold,     // on probation: kept in held()
    Drop,     // not from the negotiated address, or stray
  };

  // `fromNegotiated`: the packet came from the address the call negotiated (or none is known).
  Verdict admit(uint32_t ssrc, uint16_t seq, bool fromNegotiated, const uint8_t* payload, size_t size,
                uint32_t timestamp, int pt, bool media);
  // For an accepted media packet: the timestamp to play it at. Equal to `timestamp` until the source
  // jumps; from then on moved by the jump.
  uint32_t playoutTimestamp(uint32_t timestamp, bool marker);
  // Packets held on probation, oldest first; emptied by the call.
  std::vector<Held> takeHeld();
  void reset();

  bool active() const { return active_; }
  uint32_t ssrc() const { return ssrc_; }

 private:
  int frameTs_;
  bool active_ = false;
  uint32_t ssrc_ = 0;
  bool haveTimeline_ = false;
  uint32_t lastTs_ = 0;          // newest media timestamp of the current source, as sent
  uint32_t offset_ = 0;          // added to the source's timestamps since its last jump
  bool continueTimeline_ = false;  // a new source was taken: its next packet joins the timeline
  // Probation of another source.
  bool candidate_ = false;
  uint32_t candSsrc_ = 0;
  uint16_t candSeq_ = 0;
  int candCount_ = 0;
  std::vector<Held> held_;
};

}  // namespace ve
