#include "voiceengine/JitterBuffer.h"

#include <speex/speex_jitter.h>

namespace ve {

namespace {
::JitterBuffer* JB(void* p) { return static_cast<::JitterBuffer*>(p); }
}  // namespace

JitterBuffer::JitterBuffer(int frameTs, int marginTs) : jb_(jitter_buffer_init(frameTs)), frameTs_(frameTs) {
  scratch_.resize(2048);
  setMargin(marginTs);
}

JitterBuffer::~JitterBuffer() { jitter_buffer_destroy(JB(jb_)); }

void JitterBuffer::setMargin(int marginTs) {
  spx_int32_t margin = marginTs;
  jitter_buffer_ctl(JB(jb_), JITTER_BUFFER_SET_MARGIN, &margin);
}

void JitterBuffer::put(const uint8_t* payload, size_t size, uint32_t timestamp, uint16_t seq, int pt) {
  if (size > scratch_.size()) return;
  JitterBufferPacket p{};
  p.data = const_cast<char*>(reinterpret_cast<const char*>(payload));
  p.len = static_cast<spx_uint32_t>(size);
  // The buffer plays whole frames from a grid set by the first packet. A packet off that grid (a peer whose
  // timestamps do not step by whole packets) would be handed out part-played, which the library reports on
  // stderr as negative buffering: it takes the nearest frame of the grid instead.
  if (!started_) gridBase_ = timestamp;
  const int64_t offset = static_cast<int32_t>(timestamp - gridBase_);
  const int64_t half = frameTs_ / 2;
  const int64_t frames = offset >= 0 ? (offset + half) / frameTs_ : -((-offset + half - 1) / frameTs_);
  p.timestamp = gridBase_ + static_cast<uint32_t>(frames * frameTs_);
  p.span = static_cast<spx_uint32_t>(frameTs_);
  p.sequence = seq;
  p.user_data = static_cast<spx_uint32_t>(pt);
  jitter_buffer_put(JB(jb_), &p);
  started_ = true;
}

JitterBuffer::Result JitterBuffer::get(std::vector<uint8_t>& payload, int& pt) {
  if (!started_) return Result::Empty;
  JitterBufferPacket p{};
  p.data = reinterpret_cast<char*>(scratch_.data());
  p.len = static_cast<spx_uint32_t>(scratch_.size());
  spx_int32_t offset = 0;
  int r = jitter_buffer_get(JB(jb_), &p, frameTs_, &offset);
  jitter_buffer_tick(JB(jb_));
  if (r != JITTER_BUFFER_OK) return Result::Missing;
  payload.assign(scratch_.begin(), scratch_.begin() + p.len);
  pt = static_cast<int>(p.user_data);
  return Result::Frame;
}

void JitterBuffer::reset() {
  jitter_buffer_reset(JB(jb_));
  started_ = false;
}

}  // namespace ve
