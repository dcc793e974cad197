#pragma once
// The media side of the engine library: the one voice engine of this library copy, the RTCP switch for
// channels that start sending, and the call-recording stream. The exports call into it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/RtpApi.h"
#include "engine/media/RecordStream.h"
#include "voiceengine/LegacyVoiceEngine.h"
#include "platform/ThreadSafety.h"

namespace engine::media {

// "$RTCP_STATS: " and the statistics as the client reads them: bytes and packets received, bytes and packets
// sent, round-trip time, cumulative lost, extended highest sequence, fraction lost, jitter.
std::string RtcpStatisticsText(const ve::RtcpStatistics& stats);

// The format of channel and call recordings: A-law ("pcma") at 8000 samples per second.
ve::CodecInst RecordingFormat();

class MediaAdapter {
 public:
  static MediaAdapter& instance();

  // The running engine, null before _RTP_Initialize and after _RTP_Finalize. Callers keep their copy for the
  // length of one call, so a concurrent finalize never pulls the engine from under them.
  std::shared_ptr<ve::IVoiceEngine> engine() const;

  int32_t initialize();
  void finalize();
  int32_t setProperty(const char* name, const char* value);

  int32_t payloadDetails(int32_t index, char* buffer, int32_t size);
  // The engine codec named `codec` ("NAME" or "NAME/RATE", case ignored), with `payloadType` in place of its own
  // unless 0, as the channel's send codec or as a receive payload type. A bare name of several codecs means its
  // 8 kHz one; receiving with payload type 0 takes every codec of the name. -1 when none matches.
  int32_t setCodecByName(int32_t channel, const char* codec, int32_t payloadType, bool send);
  int32_t startSending(int32_t channel);
  int32_t stopSending(int32_t channel);
  int32_t playTouchTone(int32_t tone);

  int32_t startRecordCall(RTP_RECORD_CALL_CALLBACK callback, int32_t user);
  int32_t stopRecordCall();

 private:
  void reportStatistics(ve::IVoiceEngine& engine, int32_t channel);

  platform::Mutex lifeMutex_;  // initialize and finalize, one at a time
  mutable platform::Mutex engineMutex_;
  std::shared_ptr<ve::IVoiceEngine> engine_ TS_GUARDED_BY(engineMutex_);
  std::atomic<int32_t> enableRtcp_{0};

  platform::Mutex recordMutex_;  // the stream slot; held across the engine's start and stop of call recording
  std::unique_ptr<TPKRD_RTP_Stream> recordStream_ TS_GUARDED_BY(recordMutex_);
};

}  // namespace engine::media
