#pragma once
// Playout buffer for received payloads, ordered by RTP timestamp, with an adaptive delay.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ve {

class JitterBuffer {
 public:
  // `frameTs`: timestamp units of one packet; `marginTs`: extra delay kept against late packets.
  JitterBuffer(int frameTs, int marginTs);
  ~JitterBuffer();
  JitterBuffer(const JitterBuffer&) = delete;
  JitterBuffer& operator=(const JitterBuffer&) = delete;

  void put(const uint8_t* payload, size_t size, uint32_t timestamp, uint16_t seq, int pt);

  enum class Result { Frame, Missing, Empty };
  // Takes the packet due for the next frame time: Frame with the payload, Missing when it was lost
  // or is late, Empty before the first packet arrived. Advances playout by one frame.
  Result get(std::vector<uint8_t>& payload, int& pt);
  void reset();
  void setMargin(int marginTs);

 private:
  void* jb_;  // JitterBuffer* of speexdsp
  int frameTs_;
  bool started_ = false;
  uint32_t gridBase_ = 0;  // timestamp of the first packet since start or reset: frames lie a whole number of frames from it
  std::vector<uint8_t> scratch_;
};

}  // namespace ve
