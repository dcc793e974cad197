// The SIP channel's media operations: each forwards to the channel's media component; before the components are
// made (or if they could not be) each gives the neutral result it gives without a media binding.
#include "callcontrol/callmedia/MediaComponent.h"
#include "callcontrol/sip/SipCall.h"
#include "callcontrol/sip/SipChannel.h"

namespace callcontrol {

// The component is looked up anew on every call and the pointer is never kept, so a channel used
// before its components exist starts forwarding as soon as the lookup succeeds. Port 0 stands for
// no local port.
uint16_t TVKR_SIP_Channel::RTP_GET_LOCAL_PORT() {
  auto* media = TSIP_MediaComponent::Of(*this);
  return media != nullptr ? media->RTP_GET_LOCAL_PORT() : 0;
}

// Without a component Address keeps what the caller put there, so it has to be initialised before
// the call if it is read afterwards.
void TVKR_SIP_Channel::GET_LOCAL_MEDIA_ADDRESS(std::string& Address) {
  if (auto* media = TSIP_MediaComponent::Of(*this)) media->GET_LOCAL_MEDIA_ADDRESS(Address);
}

// The caller stores the result in the call's MediaChannel, where -1 means no open channel, so the
// fallback must stay -1: 0 could be taken for a channel index. Opening also starts the call's
// recording, unless PKR_DISABLE_RECORD_CALL is "1" or another call is already being recorded.
int32_t TVKR_SIP_Channel::RTP_OPEN_CHANNEL(TVKR_SIP_Call* Call) {
  auto* media = TSIP_MediaComponent::Of(*this);
  return media != nullptr ? media->RTP_OPEN_CHANNEL(Call) : -1;
}

void TVKR_SIP_Channel::RTP_CLOSE_CHANNEL(int32_t Channel, TVKR_SIP_Call* Call) {
  if (auto* media = TSIP_MediaComponent::Of(*this)) media->RTP_CLOSE_CHANNEL(Channel, Call);
}

// Closing sets the call's MediaChannel to -1, so a second close releases nothing. It also finishes
// a raw ".pcm" recording: 4096 bytes or more become a ".WAV" and RecordFileName follows, while
// with 4095 bytes the file is removed and the name emptied.
void TVKR_SIP_Channel::RTP_CLOSE_CALL_CHANNEL(TVKR_SIP_Call* Call) {
  if (auto* media = TSIP_MediaComponent::Of(*this)) media->RTP_CLOSE_CALL_CHANNEL(Call);
}

bool TVKR_SIP_Channel::RTP_RX_START(int32_t Channel) {
  auto* media = TSIP_MediaComponent::Of(*this);
  return media != nullptr && media->RTP_RX_START(Channel);
}

bool TVKR_SIP_Channel::RTP_RX_STOP(int32_t Channel) {
  auto* media = TSIP_MediaComponent::Of(*this);
  return media != nullptr && media->RTP_RX_STOP(Channel);
}

bool TVKR_SIP_Channel::RTP_TX_START(int32_t Channel) {
  auto* media = TSIP_MediaComponent::Of(*this);
  return media != nullptr && media->RTP_TX_START(Channel);
}

bool TVKR_SIP_Channel::RTP_TX_STOP(int32_t Channel) {
  auto* media = TSIP_MediaComponent::Of(*this);
  return media != nullptr && media->RTP_TX_STOP(Channel);
}

void TVKR_SIP_Channel::RTP_RX_SET_PAYLOAD_TYPE_ID(TVKR_SIP_Call* Call, const std::string& Codec,
                                                  uint16_t PayloadType) {
  if (auto* media = TSIP_MediaComponent::Of(*this)) media->RTP_RX_SET_PAYLOAD_TYPE_ID(Call, Codec, PayloadType);
}

bool TVKR_SIP_Channel::APPLY_REMOTE_MEDIA(TVKR_SIP_Call* Call) {
  auto* media = TSIP_MediaComponent::Of(*this);
  return media != nullptr && media->APPLY_REMOTE_MEDIA(Call);
}

// Only one call is the active audio call. Starting a second one leaves the first active, and the
// second can take over once RTP_AUDIO_STOP has freed the place.
bool TVKR_SIP_Channel::RTP_AUDIO_START(TVKR_SIP_Call* Call) {
  auto* media = TSIP_MediaComponent::Of(*this);
  return media != nullptr && media->RTP_AUDIO_START(Call);
}

void TVKR_SIP_Channel::RTP_AUDIO_STOP(TVKR_SIP_Call* Call, int32_t Fallback) {
  if (auto* media = TSIP_MediaComponent::Of(*this)) media->RTP_AUDIO_STOP(Call, Fallback);
}

void TVKR_SIP_Channel::SET_ACTIVE_AUDIO_CHANNEL(TVKR_SIP_Call* Call) {
  if (auto* media = TSIP_MediaComponent::Of(*this)) media->SET_ACTIVE_AUDIO_CHANNEL(Call);
}

bool TVKR_SIP_Channel::RTP_START_RECORD_CALL(TVKR_SIP_Call* Call) {
  auto* media = TSIP_MediaComponent::Of(*this);
  return media != nullptr && media->RTP_START_RECORD_CALL(Call);
}

// Takes no call because at most one is recorded at a time.
void TVKR_SIP_Channel::RTP_STOP_RECORD_CALL() {
  if (auto* media = TSIP_MediaComponent::Of(*this)) media->RTP_STOP_RECORD_CALL();
}

// Digits beginning with "$FILE:" in either case play the named file into the call instead of
// sending tones. Otherwise the first digit refused ends the sequence with VKR_RESULT_REFUSED,
// which differs from the VKR_RESULT_FAILED given for an unknown call, empty digits or no
// component.
uint32_t TVKR_SIP_Channel::DIAL_TOUCH_TONES(uint32_t CallID, const std::string& Digits) {
  auto* media = TSIP_MediaComponent::Of(*this);
  return media != nullptr ? media->DIAL_TOUCH_TONES(CallID, Digits) : VKR_RESULT_FAILED;
}

// Local tones, so no call is named. An empty string is not an error: it plays the stop code 255.
uint32_t TVKR_SIP_Channel::PLAY_TOUCH_TONES(const std::string& Digits, uint32_t Flags) {
  auto* media = TSIP_MediaComponent::Of(*this);
  return media != nullptr ? media->PLAY_TOUCH_TONES(Digits, Flags) : VKR_RESULT_FAILED;
}

uint32_t TVKR_SIP_Channel::SET_SPEAKER_VOLUME(int32_t Volume) {
  auto* media = TSIP_MediaComponent::Of(*this);
  return media != nullptr ? media->SET_SPEAKER_VOLUME(Volume) : VKR_RESULT_FAILED;
}

uint32_t TVKR_SIP_Channel::SET_MICROPHONE_VOLUME(int32_t Volume) {
  auto* media = TSIP_MediaComponent::Of(*this);
  return media != nullptr ? media->SET_MICROPHONE_VOLUME(Volume) : VKR_RESULT_FAILED;
}

// Volume is written only through the component, so check the result before using it.
uint32_t TVKR_SIP_Channel::GET_SPEAKER_VOLUME(int32_t& Volume) {
  auto* media = TSIP_MediaComponent::Of(*this);
  return media != nullptr ? media->GET_SPEAKER_VOLUME(Volume) : VKR_RESULT_FAILED;
}

uint32_t TVKR_SIP_Channel::GET_MICROPHONE_VOLUME(int32_t& Volume) {
  auto* media = TSIP_MediaComponent::Of(*this);
  return media != nullptr ? media->GET_MICROPHONE_VOLUME(Volume) : VKR_RESULT_FAILED;
}

// Acts on the active audio call and its conference partner, and fails when no call is active.
uint32_t TVKR_SIP_Channel::SET_MICROPHONE_MUTE(int32_t Mute) {
  auto* media = TSIP_MediaComponent::Of(*this);
  return media != nullptr ? media->SET_MICROPHONE_MUTE(Mute) : VKR_RESULT_FAILED;
}

bool TVKR_SIP_Channel::RTP_MICROPHONE_MUTE(uint32_t CallID, int32_t Mute) {
  auto* media = TSIP_MediaComponent::Of(*this);
  return media != nullptr && media->RTP_MICROPHONE_MUTE(CallID, Mute);
}

int32_t TVKR_SIP_Channel::RTP_MICROPHONE_SIGNAL_LEVEL() {
  auto* media = TSIP_MediaComponent::Of(*this);
  return media != nullptr ? media->RTP_MICROPHONE_SIGNAL_LEVEL() : 0;
}

int32_t TVKR_SIP_Channel::RTP_SPEAKER_SIGNAL_LEVEL() {
  auto* media = TSIP_MediaComponent::Of(*this);
  return media != nullptr ? media->RTP_SPEAKER_SIGNAL_LEVEL() : 0;
}

// An empty FileName stops the playback and still returns VKR_RESULT_OK.
uint32_t TVKR_SIP_Channel::START_PLAY_FILE(uint32_t CallID, const std::string& FileName, int32_t Loop) {
  auto* media = TSIP_MediaComponent::Of(*this);
  return media != nullptr ? media->START_PLAY_FILE(CallID, FileName, Loop) : VKR_RESULT_FAILED;
}

uint32_t TVKR_SIP_Channel::STOP_PLAY_FILE(uint32_t CallID) {
  auto* media = TSIP_MediaComponent::Of(*this);
  return media != nullptr ? media->STOP_PLAY_FILE(CallID) : VKR_RESULT_FAILED;
}

bool TVKR_SIP_Channel::RTP_IS_PLAYING_FILE(uint32_t CallID) {
  auto* media = TSIP_MediaComponent::Of(*this);
  return media != nullptr && media->RTP_IS_PLAYING_FILE(CallID);
}

// -1 rather than 0, since 0 is a valid position at the start of a file.
int32_t TVKR_SIP_Channel::RTP_GET_PLAYBACK_POSITION(uint32_t CallID) {
  auto* media = TSIP_MediaComponent::Of(*this);
  return media != nullptr ? media->RTP_GET_PLAYBACK_POSITION(CallID) : -1;
}

int32_t TVKR_SIP_Channel::RTP_GET_FILE_DURATION(const std::string& FileName) {
  auto* media = TSIP_MediaComponent::Of(*this);
  return media != nullptr ? media->RTP_GET_FILE_DURATION(FileName) : -1;
}

// Fails while another call is being recorded, and then no file is created.
uint32_t TVKR_SIP_Channel::RTP_START_RECORD_FILE(uint32_t CallID, const std::string& FileName) {
  auto* media = TSIP_MediaComponent::Of(*this);
  return media != nullptr ? media->RTP_START_RECORD_FILE(CallID, FileName) : VKR_RESULT_FAILED;
}

uint32_t TVKR_SIP_Channel::RTP_STOP_RECORD_FILE(uint32_t CallID) {
  auto* media = TSIP_MediaComponent::Of(*this);
  return media != nullptr ? media->RTP_STOP_RECORD_FILE(CallID) : VKR_RESULT_FAILED;
}

bool TVKR_SIP_Channel::RTP_SET_PROPERTY(const std::string& Name, const std::string& Value) {
  auto* media = TSIP_MediaComponent::Of(*this);
  return media != nullptr && media->RTP_SET_PROPERTY(Name, Value);
}

void TVKR_SIP_Channel::RTP_GET_PROPERTY(const std::string& Name, std::string& Value) {
  if (auto* media = TSIP_MediaComponent::Of(*this)) media->RTP_GET_PROPERTY(Name, Value);
}

// Owner must be null or a pointer converted from QWidget* itself, because the component casts it
// back unchecked. False covers a cancelled form as well as a missing media library or an
// exception.
bool TVKR_SIP_Channel::RTP_AUDIO_SOUND_DEVICE_WIZARD(void* Owner) {
  auto* media = TSIP_MediaComponent::Of(*this);
  return media != nullptr && media->RTP_AUDIO_SOUND_DEVICE_WIZARD(Owner);
}

}  // namespace callcontrol
