#pragma once
// Playout buffer for received payloads, ordered by RTP timestamp, with an adaptive delay.
//
// The delay follows what the network needs. The buffer itself plays each packet as soon as its
// arrival times allow; the margin kept on top of that, against late packets, is the full margin
// while the network's jitter is unknown (at the start, after a reset or a change of source) or
// high, and falls to nothing once the arrivals of the last two seconds all lay within one tick
// of each other. A late packet brings the full margin back at once. A margin of more than one
// packet was asked for a slow link, whose jitter comes in bursts far apart: it is always kept.
//
// A packet that will never be played although it arrived (too late for its frame, or let go with the margin) is
// handed back as unplayed: a decoder whose prediction follows the sender's frame by frame takes it in to stay in
// step.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace ve {

class JitterBuffer {
 public:
  // Timestamps count units of the playout timeline, kUnitsPerSecond a second.
  static constexpr int kUnitsPerSecond = 8000;
  // Arrivals within this many units of each other (one 10 ms tick) need no margin.
  static constexpr int kCleanSpread = kUnitsPerSecond / 100;
  // Arrivals looked back on before the margin may fall (two seconds of 20 ms packets).
  static constexpr size_t kWindow = 100;

  // `frameTs`: timestamp units of one packet; `marginTs`: the extra delay kept against late packets
  // while the network's jitter is unknown or high.
  JitterBuffer(int frameTs, int marginTs);
  ~JitterBuffer();
  JitterBuffer(const JitterBuffer&) = delete;
  JitterBuffer& operator=(const JitterBuffer&) = delete;

  // `arrivalUs`: when the packet arrived, on a steady clock in microseconds; negative when unknown
  // (the packet then plays no part in the margin).
  void put(const uint8_t* payload, size_t size, uint32_t timestamp, uint16_t seq, int pt, int64_t arrivalUs = -1);

  enum class Result { Frame, Missing, Empty };
  // Takes the packet due for the next frame time: Frame with the payload (and its timestamp in
  // `timestamp` when given), Missing when it was lost or is late, Empty before the first packet
  // arrived. Advances playout by one frame.
  Result get(std::vector<uint8_t>& payload, int& pt, uint32_t* timestamp = nullptr);

  struct Unplayed {
    uint32_t timestamp;
    int pt;
    std::vector<uint8_t> payload;
  };
  // The packets that arrived but will not be played since the last call, oldest first (at most
  // kMaxUnplayed, the newest kept).
  std::vector<Unplayed> takeUnplayed();
  static constexpr size_t kMaxUnplayed = 16;
  void reset();
  void setMargin(int marginTs);
  // The packets come another way now (a new source): their jitter is unknown again.
  void newPath();
  // The margin in force now, in timestamp units.
  int marginInForce() const { return applied_; }

 private:
  void apply(int marginTs);
  // Records an arrival; true when the margin falls to nothing with it.
  bool observe(uint32_t timestamp, int64_t arrivalUs);

  void addUnplayed(uint32_t timestamp, int pt, std::vector<uint8_t> payload);

  void* jb_;  // JitterBuffer* of speexdsp
  int frameTs_;
  int margin_;       // the full margin
  int applied_ = -1;  // the margin in force
  bool started_ = false;
  uint32_t gridBase_ = 0;  // timestamp of the first packet since start or reset: frames lie a whole number of frames from it
  std::vector<uint8_t> scratch_;
  // The packets handed to the library and not yet played, by timestamp: what a reset of the library drops.
  std::map<uint32_t, Unplayed> pending_;
  std::vector<Unplayed> unplayed_;
  bool pointerValid_ = false;  // the library has a playout point (a frame was taken since the last reset)
  // Transit times (arrival minus timestamp, in timestamp units) of the latest packets.
  std::deque<int64_t> transits_;
  bool haveLastTs_ = false;
  uint32_t lastTs_ = 0;
  int64_t unwrappedTs_ = 0;
};

}  // namespace ve
