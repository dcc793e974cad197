/*
 * Guards the CallIDs of the active audio call and the recorded call, and the recording's user
 * value, with one lock. Each accessor holds it just for its own step, so two calls in a row are
 * not atomic together.
 */
#include "callcontrol/callmedia/MediaComponent.h"

#include "callcontrol/sip/SipChannel.h"

namespace callcontrol {

uint32_t TSIP_MediaComponent::ActiveAudioCallID() const {
  platform::Lock hold(lock_);
  return activeAudioCall_;
}

bool TSIP_MediaComponent::ClaimActiveAudio(uint32_t Wanted, uint32_t& Before) {
  platform::Lock hold(lock_);
  Before = activeAudioCall_;
  // With call 5 active, 7 is refused, while 5 again or 0 passes.
  if (activeAudioCall_ != 0 && Wanted != 0 && activeAudioCall_ != Wanted) return false;
  activeAudioCall_ = Wanted;
  return true;
}

uint32_t TSIP_MediaComponent::RecordingCallID() const {
  platform::Lock hold(lock_);
  return recordingCall_;
}

void TSIP_MediaComponent::SetRecordingCall(uint32_t CallID) {
  platform::Lock hold(lock_);
  recordingCall_ = CallID;
}

int32_t TSIP_MediaComponent::ExchangeRecordUser(int32_t User) {
  platform::Lock hold(lock_);
  int32_t old = recordUser_;
  recordUser_ = User;
  return old;
}

TSIP_MediaComponent* TSIP_MediaComponent::Of(const TVKR_SIP_Channel& Channel) {
  return Channel.Component<TSIP_MediaComponent>();
}

}  // namespace callcontrol
