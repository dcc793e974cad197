#include "voiceengine/JitterBuffer.h"

#include <speex/speex_jitter.h>

#include <algorithm>

namespace ve {

namespace {
::JitterBuffer* JB(void* p) { return static_cast<::JitterBuffer*>(p); }
// Timestamps compared across the 32-bit wrap.
bool Before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }
// The timestamp of the next frame to play.
uint32_t PointerOf(void* jb) { return static_cast<uint32_t>(jitter_buffer_get_pointer_timestamp(JB(jb))); }
}  // namespace

JitterBuffer::JitterBuffer(int frameTs, int marginTs)
    : jb_(jitter_buffer_init(frameTs)), frameTs_(frameTs), margin_(marginTs) {
  scratch_.resize(2048);
  apply(margin_);
}

JitterBuffer::~JitterBuffer() { jitter_buffer_destroy(JB(jb_)); }

void JitterBuffer::apply(int marginTs) {
  if (marginTs == applied_) return;
  applied_ = marginTs;
  spx_int32_t margin = marginTs;
  jitter_buffer_ctl(JB(jb_), JITTER_BUFFER_SET_MARGIN, &margin);
}

void JitterBuffer::setMargin(int marginTs) {
  margin_ = marginTs;
  // A margin let go stays so while the link is fast; otherwise the new one holds at once.
  apply(applied_ == 0 && margin_ <= frameTs_ ? 0 : margin_);
}

void JitterBuffer::newPath() {
  transits_.clear();
  haveLastTs_ = false;
  apply(margin_);
}

bool JitterBuffer::observe(uint32_t timestamp, int64_t arrivalUs) {
  if (arrivalUs < 0) return false;
  // Timestamps unwrapped, so the transit keeps its meaning across the 32-bit wrap.
  unwrappedTs_ = haveLastTs_ ? unwrappedTs_ + static_cast<int32_t>(timestamp - lastTs_) : timestamp;
  lastTs_ = timestamp;
  haveLastTs_ = true;
  const int64_t arrival = arrivalUs * kUnitsPerSecond / 1000000;
  const int64_t transit = arrival - unwrappedTs_;
  // A packet later than the quickest recent one by more than a tick needs the margin: at once.
  if (!transits_.empty() && transit - *std::min_element(transits_.begin(), transits_.end()) > kCleanSpread) {
    transits_.clear();
    apply(margin_);
  }
  transits_.push_back(transit);
  if (transits_.size() > kWindow) transits_.pop_front();
  if (transits_.size() < kWindow) return false;
  auto [lo, hi] = std::minmax_element(transits_.begin(), transits_.end());
  if (*hi - *lo > kCleanSpread || applied_ == 0 || margin_ > frameTs_) return false;
  apply(0);
  return true;
}

void JitterBuffer::put(const uint8_t* payload, size_t size, uint32_t timestamp, uint16_t seq, int pt, int64_t arrivalUs) {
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
  // The margin let go: the frames it kept waiting go at once (one short skip, as when the library
  // lowers its delay itself) and the library's record of arrivals starts afresh, or it would hold
  // the delay those arrivals called for for many seconds more.
  if (observe(timestamp, arrivalUs)) {
    jitter_buffer_reset(JB(jb_));
    pointerValid_ = false;
    for (auto& [ts, held] : pending_) addUnplayed(ts, held.pt, std::move(held.payload));
    pending_.clear();
  }
  // A packet too late for its frame still tells the library how late the network is; it is not played.
  const bool late = pointerValid_ && Before(p.timestamp, PointerOf(jb_));
  jitter_buffer_put(JB(jb_), &p);
  started_ = true;
  std::vector<uint8_t> copy(payload, payload + size);
  if (late) {
    addUnplayed(p.timestamp, pt, std::move(copy));
    return;
  }
  pending_[p.timestamp] = Unplayed{p.timestamp, pt, std::move(copy)};
  // Never more than the library keeps (it holds far fewer).
  const uint32_t newest = p.timestamp;
  std::erase_if(pending_, [&](const auto& e) { return Before(e.first, newest - 64u * static_cast<uint32_t>(frameTs_)); });
}

void JitterBuffer::addUnplayed(uint32_t timestamp, int pt, std::vector<uint8_t> payload) {
  unplayed_.push_back(Unplayed{timestamp, pt, std::move(payload)});
  if (unplayed_.size() > kMaxUnplayed) unplayed_.erase(unplayed_.begin());
}

std::vector<JitterBuffer::Unplayed> JitterBuffer::takeUnplayed() {
  std::vector<Unplayed> out;
  out.swap(unplayed_);
  std::stable_sort(out.begin(), out.end(), [](const Unplayed& a, const Unplayed& b) { return Before(a.timestamp, b.timestamp); });
  return out;
}

JitterBuffer::Result JitterBuffer::get(std::vector<uint8_t>& payload, int& pt, uint32_t* timestamp) {
  if (!started_) return Result::Empty;
  JitterBufferPacket p{};
  p.data = reinterpret_cast<char*>(scratch_.data());
  p.len = static_cast<spx_uint32_t>(scratch_.size());
  spx_int32_t offset = 0;
  int r = jitter_buffer_get(JB(jb_), &p, frameTs_, &offset);
  jitter_buffer_tick(JB(jb_));
  pointerValid_ = true;
  if (r == JITTER_BUFFER_OK) pending_.erase(p.timestamp);
  // What lies behind the playout point now never will be played: the library skips frames when it shortens its
  // delay.
  const uint32_t pointer = PointerOf(jb_);
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (Before(it->first, pointer)) {
      addUnplayed(it->first, it->second.pt, std::move(it->second.payload));
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  if (r != JITTER_BUFFER_OK) return Result::Missing;
  payload.assign(scratch_.begin(), scratch_.begin() + p.len);
  pt = static_cast<int>(p.user_data);
  if (timestamp) *timestamp = p.timestamp;
  return Result::Frame;
}

void JitterBuffer::reset() {
  jitter_buffer_reset(JB(jb_));
  started_ = false;
  pointerValid_ = false;
  pending_.clear();
  unplayed_.clear();
  newPath();
}

}  // namespace ve
