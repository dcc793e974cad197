#pragma once
// TSIP_MediaComponent: the media state of the SIP channel's calls: the one active audio call and the one recorded
// call, by CallID (never by address: either may be removed meanwhile), and the recording's user value for the
// engine. The channel's media operations (callcontrol/callmedia) work on it; nothing here calls out while its
// lock is held.
#include <cstdint>

#include "callcontrol/sip/ChannelComponent.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {

class TVKR_SIP_Channel;

class TSIP_MediaComponent : public TSIP_ChannelComponent {
 public:
  // The channel's media component; null before the channel's components are made.
  static TSIP_MediaComponent* Of(const TVKR_SIP_Channel& Channel);

  uint32_t ActiveAudioCall() const;
  // Makes Wanted (0: none) the active audio call, unless another call is active and Wanted is not 0: false then,
  // and nothing changes. Before is the active call found.
  bool ClaimActiveAudio(uint32_t Wanted, uint32_t& Before);

  uint32_t RecordingCall() const;
  void SetRecordingCall(uint32_t CallID);
  // The recording's user value, replaced by User; the one it replaces.
  int32_t ExchangeRecordUser(int32_t User);

 private:
  mutable platform::Mutex lock_;
  uint32_t activeAudioCall_ TS_GUARDED_BY(lock_) = 0;
  uint32_t recordingCall_ TS_GUARDED_BY(lock_) = 0;
  int32_t recordUser_ TS_GUARDED_BY(lock_) = 0;
};

}  // namespace callcontrol
