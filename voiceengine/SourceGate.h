#pragma once
// Which remote source a channel plays, where its packets may come from, and when its timeline starts again.
//
// The first source from the call's address is taken at once. Another SSRC is taken only after a probation: two
// packets in sequence from one place with no packet of the current source between them. A stray packet (or a stray
// stream mixed into the current one) therefore never resets playout, while a peer that really changed its source is
// followed after two packets, which are held and played, not lost, on the timeline the old source left off.
//
// The call's address is the one its peer gave for its media. A peer behind a NAT, or on a host with several
// addresses, sends from another one; so while the call has not yet heard its stream from where it should (at the
// start, and again after the peer gives a new address), a stream from elsewhere is taken once it proves to be one:
// four packets of one SSRC from one address and port, in sequence, with nothing of the current source between them.
// The channel then sends there too (symmetric RTP), until the peer gives a new address. Once the stream has come
// from the call's address, or a source elsewhere was taken, packets of another SSRC from anywhere else are dropped.
//
// Within the current source, a marker bit on a timestamp away from the expected one (after hold, or a peer's
// restart), or any jump larger than a playout buffer could hold, starts a new timeline: its packets are moved onto
// the playing one, so playout goes straight on instead of waiting for the buffer to give up on the old timeline.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ve {

// Where a packet came from: an IPv4 address and a port, each as it stands in the socket address.
struct Origin {
  uint32_t ip = 0;
  uint16_t port = 0;
  bool operator==(const Origin&) const = default;
};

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
    Drop,     // stray, or from an address the call does not take
  };

  // The address the call's peer gave for its media; 0 when none is known (a source from anywhere is taken). A new
  // address forgets where the stream was found and lets it be found again.
  void expect(uint32_t ip);
  Verdict admit(uint32_t ssrc, uint16_t seq, Origin from, const uint8_t* payload, size_t size, uint32_t timestamp,
                int pt, bool media);
  // Where the call's stream was found when that is not the address the peer gave: the place to send to.
  std::optional<Origin> latched() const;
  // For an accepted media packet: the timestamp to play it at. Equal to `timestamp` until the source
  // jumps; from then on moved by the jump.
  uint32_t playoutTimestamp(uint32_t timestamp, bool marker);
  // Packets held on probation, oldest first; emptied by the call.
  std::vector<Held> takeHeld();
  // A new start of listening: no source, and the stream is looked for again.
  void reset();

  bool active() const { return active_; }
  uint32_t ssrc() const { return ssrc_; }

 private:
  bool fromCall(Origin from) const;
  // Counts one more packet of a candidate; true once it has `needed` in sequence.
  bool probe(uint32_t ssrc, uint16_t seq, Origin from, int needed);
  void dropCandidate();
  // The stream was found at `from`: sent to there unless that is the address the peer gave.
  void foundAt(Origin from);

  int frameTs_;
  bool active_ = false;
  uint32_t ssrc_ = 0;
  bool haveTimeline_ = false;
  uint32_t lastTs_ = 0;          // newest media timestamp of the current source, as sent
  uint32_t offset_ = 0;          // added to the source's timestamps since its last jump
  bool continueTimeline_ = false;  // a new source was taken: its next packet joins the timeline
  // Where packets are taken from.
  uint32_t expectIp_ = 0;
  bool searching_ = true;        // the stream has not yet come from where it is taken
  bool latched_ = false;
  Origin latch_;
  // Probation of another source (or, while searching, of the current one from elsewhere).
  bool candidate_ = false;
  uint32_t candSsrc_ = 0;
  Origin candFrom_;
  uint16_t candSeq_ = 0;
  int candCount_ = 0;
  std::vector<Held> held_;
};

}  // namespace ve
