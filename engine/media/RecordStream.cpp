/*
 * Passes recorded call audio on to a client callback: Write delivers each piece, replace swaps the
 * target, and one mutex orders the two.
 */
#include "engine/media/RecordStream.h"
#include "platform/ThreadSafety.h"

namespace engine::media {

TPKRD_RTP_Stream::TPKRD_RTP_Stream(RTP_RECORD_CALL_CALLBACK callback, int32_t user)
    : callback_(callback), user_(user) {}

void TPKRD_RTP_Stream::replace(RTP_RECORD_CALL_CALLBACK callback, int32_t user) {
  platform::Lock lock(mutex_);
  callback_ = callback;
  user_ = user;
}

bool TPKRD_RTP_Stream::Write(const void* data, int length) {
  platform::Lock lock(mutex_);
  if (callback_ == nullptr) return true;
  // Any nonzero answer counts as success.
  return callback_(this, user_, data, length) != 0;
}

}  // namespace engine::media
