#pragma once
// TSIP_MediaComponent: the media of the SIP channel's calls: a call's media channel opened and closed, the remote
// SDP applied to sending and the sound device, touch tones, volumes, mute, files played into calls, the media
// binding's properties and the audio settings wizard. The channel's media operations of the same names forward
// here. It owns the media state of the calls: the one active audio call and the one recorded call, by CallID
// (never by address: either may be removed meanwhile), and the recording's user value for the engine, under its
// lock; nothing here calls out while that lock is held. Every other operation is reached through the channel, so
// a channel that replaces one (a test's, say) is heard here too.
#include <cstdint>
#include <string>

#include "callcontrol/sip/ChannelComponent.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {

class TVKR_SIP_Call;
class TVKR_SIP_Channel;

class TSIP_MediaComponent : public TSIP_ChannelComponent {
 public:
  explicit TSIP_MediaComponent(TVKR_SIP_Channel& Channel) : channel_(Channel) {}
  // The channel's media component; null before the channel's components are made.
  static TSIP_MediaComponent* Of(const TVKR_SIP_Channel& Channel);

  // The CallIDs of the active audio call and of the recorded call; 0 when none.
  uint32_t ActiveAudioCallID() const;
  uint32_t RecordingCallID() const;
  // The pause between stopping a call's recording and finishing its file; tests shorten it before the channel
  // starts.
  uint32_t CloseChannelPauseMs = 100;

  // Media channels and the remote media (CallMedia.cpp).
  uint16_t RTP_GET_LOCAL_PORT();
  void GET_LOCAL_MEDIA_ADDRESS(std::string& Address);
  int32_t RTP_OPEN_CHANNEL(TVKR_SIP_Call* Call);
  void RTP_CLOSE_CHANNEL(int32_t Channel, TVKR_SIP_Call* Call);
  void RTP_CLOSE_CALL_CHANNEL(TVKR_SIP_Call* Call);
  bool RTP_RX_START(int32_t Channel);
  bool RTP_RX_STOP(int32_t Channel);
  bool RTP_TX_START(int32_t Channel);
  bool RTP_TX_STOP(int32_t Channel);
  void RTP_RX_SET_PAYLOAD_TYPE_ID(TVKR_SIP_Call* Call, const std::string& Codec, uint16_t PayloadType);
  bool APPLY_REMOTE_MEDIA(TVKR_SIP_Call* Call);
  bool RTP_AUDIO_START(TVKR_SIP_Call* Call);
  void RTP_AUDIO_STOP(TVKR_SIP_Call* Call, int32_t Fallback);
  void SET_ACTIVE_AUDIO_CHANNEL(TVKR_SIP_Call* Call);
  bool RTP_START_RECORD_CALL(TVKR_SIP_Call* Call);
  void RTP_STOP_RECORD_CALL();

  // Touch tones, volumes, mute, files and properties (MediaControls.cpp).
  uint32_t DIAL_TOUCH_TONES(uint32_t CallID, const std::string& Digits);
  uint32_t PLAY_TOUCH_TONES(const std::string& Digits, uint32_t Flags);
  uint32_t SET_SPEAKER_VOLUME(int32_t Volume);
  uint32_t SET_MICROPHONE_VOLUME(int32_t Volume);
  uint32_t GET_SPEAKER_VOLUME(int32_t& Volume);
  uint32_t GET_MICROPHONE_VOLUME(int32_t& Volume);
  uint32_t SET_MICROPHONE_MUTE(int32_t Mute);
  bool RTP_MICROPHONE_MUTE(uint32_t CallID, int32_t Mute);
  int32_t RTP_MICROPHONE_SIGNAL_LEVEL();
  int32_t RTP_SPEAKER_SIGNAL_LEVEL();
  uint32_t START_PLAY_FILE(uint32_t CallID, const std::string& FileName, int32_t Loop);
  uint32_t STOP_PLAY_FILE(uint32_t CallID);
  bool RTP_IS_PLAYING_FILE(uint32_t CallID);
  int32_t RTP_GET_PLAYBACK_POSITION(uint32_t CallID);
  int32_t RTP_GET_FILE_DURATION(const std::string& FileName);
  uint32_t RTP_START_RECORD_FILE(uint32_t CallID, const std::string& FileName);
  uint32_t RTP_STOP_RECORD_FILE(uint32_t CallID);
  bool RTP_SET_PROPERTY(const std::string& Name, const std::string& Value);
  void RTP_GET_PROPERTY(const std::string& Name, std::string& Value);

  // The audio settings wizard (SoundDeviceWizard.cpp).
  bool RTP_AUDIO_SOUND_DEVICE_WIZARD(void* Owner);

 private:
  // Makes Wanted (0: none) the active audio call, unless another call is active and Wanted is not 0: false then,
  // and nothing changes. Before is the active call found.
  bool ClaimActiveAudio(uint32_t Wanted, uint32_t& Before);
  void SetRecordingCall(uint32_t CallID);
  // The recording's user value, replaced by User; the one it replaces.
  int32_t ExchangeRecordUser(int32_t User);

  TVKR_SIP_Channel& channel_;
  mutable platform::Mutex lock_;
  uint32_t activeAudioCall_ TS_GUARDED_BY(lock_) = 0;
  uint32_t recordingCall_ TS_GUARDED_BY(lock_) = 0;
  int32_t recordUser_ TS_GUARDED_BY(lock_) = 0;
};

}  // namespace callcontrol
