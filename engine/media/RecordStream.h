#pragma once
// The call-recording stream: the voice engine writes the recorded call audio into it on its own thread, and it
// hands every piece to the client's callback with the client's user value.
#include <cstdint>
#include <mutex>

#include "engine/RtpApi.h"
#include "voiceengine/VoiceEngine.h"
#include "platform/ThreadSafety.h"

namespace engine::media {

class TPKRD_RTP_Stream final : public ve::OutStream {
 public:
  TPKRD_RTP_Stream(RTP_RECORD_CALL_CALLBACK callback, int32_t user);

  // Takes effect for the next piece; waits while a piece is being handed over.
  void replace(RTP_RECORD_CALL_CALLBACK callback, int32_t user);

  // Success when the callback asks for more (or there is no callback).
  bool Write(const void* data, int length) override;

 private:
  platform::Mutex mutex_;  // held while the callback runs, so callback and user value always belong together
  RTP_RECORD_CALL_CALLBACK callback_ TS_GUARDED_BY(mutex_);
  int32_t user_ TS_GUARDED_BY(mutex_);
};

}  // namespace engine::media
