// The SIP channel's touch tones, volumes, mute, files played into calls and media properties.
#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "callcontrol/audio/Mixer.h"
#include "callcontrol/audio/SoundDevices.h"
#include "callcontrol/sip/SipCall.h"
#include "callcontrol/sip/SipChannel.h"

namespace callcontrol {

uint32_t TVKR_SIP_Channel::DIAL_TOUCH_TONES(uint32_t CallID, const std::string& Digits) {
  uint32_t result = VKR_RESULT_FAILED;
  try {
    TVKR_CallRef holder;
    TVKR_SIP_Call* call = FindSipCall(CallID, holder);
    if (!MediaLibrary || call == nullptr || Digits.empty()) return result;
    std::string digits = base::Trim(Digits);
    if (base::UpperCase(base::GetField(':', digits, 0)) == "$FILE") {
      return START_PLAY_FILE(CallID, base::GetFields(':', digits, 1, 98), 0);
    }
    int32_t channel = call->MediaChannel.load();
    switch (MediaLibrary->DtmfMode()) {
      case PKR_DTMF_INFO:
        for (char digit : digits) {
          if (!EngineLibrary) break;
          std::string body = EngineLibrary->UA_BUILD_TOUCH_TONE_MESSAGE_BODY(digit);
          if (!body.empty()) EngineLibrary->UA_INFO_REQUEST(call->EngineDialogId.load(), "application/dtmf-relay", body);
        }
        result = VKR_RESULT_OK;
        break;
      case PKR_DTMF_RFC2833:
      case PKR_DTMF_INBAND: {
        int32_t mode = MediaLibrary->DtmfMode() == PKR_DTMF_RFC2833 ? 0 : 1;
        result = VKR_RESULT_OK;
        for (char digit : digits) {
          if (!MediaLibrary->SEND_TOUCH_TONE(channel, digit, mode)) {
            result = VKR_RESULT_REFUSED;
            break;
          }
        }
        break;
      }
      default:
        break;
    }
  } catch (...) {
    LOG(0, "", {"DIAL_TOUCH_TONES", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return result;
}

uint32_t TVKR_SIP_Channel::PLAY_TOUCH_TONES(const std::string& Digits, uint32_t Flags) {
  try {
    if (!MediaLibrary) return VKR_RESULT_FAILED;
    std::string digits = base::Trim(Digits);
    if (digits.empty()) {
      return MediaLibrary->PLAY_TOUCH_TONE(static_cast<char>(255), Flags) ? VKR_RESULT_OK : VKR_RESULT_REFUSED;
    }
    for (char digit : digits) {
      if (!MediaLibrary->PLAY_TOUCH_TONE(digit, Flags)) return VKR_RESULT_REFUSED;
    }
    return VKR_RESULT_OK;
  } catch (...) {
    LOG(0, "", {"PLAY_TOUCH_TONES", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return VKR_RESULT_FAILED;
}

uint32_t TVKR_SIP_Channel::SET_SPEAKER_VOLUME(int32_t Volume) {
  if (!MediaLibrary) return VKR_RESULT_FAILED;
  MediaLibrary->AUDIO_SET_SPEAKER_VOLUME(Volume);
  return VKR_RESULT_OK;
}

uint32_t TVKR_SIP_Channel::SET_MICROPHONE_VOLUME(int32_t Volume) {
  if (!MediaLibrary) return VKR_RESULT_FAILED;
  MediaLibrary->AUDIO_SET_MICROPHONE_VOLUME(Volume);
  return VKR_RESULT_OK;
}

uint32_t TVKR_SIP_Channel::GET_SPEAKER_VOLUME(int32_t& Volume) {
  if (!MediaLibrary) return VKR_RESULT_FAILED;
  Volume = MediaLibrary->AUDIO_GET_SPEAKER_VOLUME();
  return VKR_RESULT_OK;
}

uint32_t TVKR_SIP_Channel::GET_MICROPHONE_VOLUME(int32_t& Volume) {
  if (!MediaLibrary) return VKR_RESULT_FAILED;
  Volume = MediaLibrary->AUDIO_GET_MICROPHONE_VOLUME();
  return VKR_RESULT_OK;
}

uint32_t TVKR_SIP_Channel::SET_MICROPHONE_MUTE(int32_t Mute) {
  try {
    TVKR_CallRef holder;
    TVKR_SIP_Call* call = FindSipCall(ActiveAudioCallID(), holder);
    if (!MediaLibrary || call == nullptr) return VKR_RESULT_FAILED;
    int32_t channel = call->MediaChannel.load();
    if (channel != -1) {
      MediaLibrary->AUDIO_MICROPHONE_MUTE(channel, Mute != 0);
      try {
        TVKR_CallRef partnerHolder;
        TVKR_SIP_Call* partner = FindSipCall(call->ConferencePartner.load(), partnerHolder);
        if (partner != nullptr && partner->MediaChannel.load() != -1) {
          MediaLibrary->AUDIO_MICROPHONE_MUTE(partner->MediaChannel.load(), Mute != 0);
        }
      } catch (...) {
        LOG(0, "", {"SET_MICROPHONE_MUTE", "CELNEFERCE_PAIR_CALL", base::ExceptionMessage(std::current_exception())});
      }
    }
    return VKR_RESULT_OK;
  } catch (...) {
    LOG(0, "", {"SET_MICROPHONE_MUTE", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return VKR_RESULT_FAILED;
}

bool TVKR_SIP_Channel::RTP_MICROPHONE_MUTE(uint32_t CallID, int32_t Mute) {
  try {
    TVKR_CallRef holder;
    TVKR_SIP_Call* call = FindSipCall(CallID, holder);
    if (!MediaLibrary || call == nullptr) return false;
    bool result = MediaLibrary->AUDIO_MICROPHONE_MUTE(call->MediaChannel.load(), Mute != 0) == 0;
    // The card's own capture switch too; devices without a mixer (null, file) simply have none.
    SetRecordMute(FindMixerDevice(MediaLibrary->MicrophoneDeviceName()), Mute != 0);
    return result;
  } catch (...) {
    LOG(0, "", {"RTP_MICROPHONE_MUTE", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return false;
}

int32_t TVKR_SIP_Channel::RTP_MICROPHONE_SIGNAL_LEVEL() {
  return MediaLibrary ? MediaLibrary->AUDIO_GET_MICROPHONE_SIGNAL_LEVEL() : 0;
}

int32_t TVKR_SIP_Channel::RTP_SPEAKER_SIGNAL_LEVEL() {
  return MediaLibrary ? MediaLibrary->AUDIO_GET_SPEAKER_SIGNAL_LEVEL() : 0;
}

uint32_t TVKR_SIP_Channel::START_PLAY_FILE(uint32_t CallID, const std::string& FileName, int32_t Loop) {
  try {
    TVKR_CallRef holder;
    TVKR_SIP_Call* call = FindSipCall(CallID, holder);
    if (!MediaLibrary || call == nullptr) return VKR_RESULT_FAILED;
    int32_t channel = call->MediaChannel.load();
    bool ok = FileName.empty() ? MediaLibrary->STOP_PLAY_FILE(channel)
                               : MediaLibrary->START_PLAY_FILE(channel, FileName, Loop != 0);
    return ok ? VKR_RESULT_OK : VKR_RESULT_FAILED;
  } catch (...) {
    LOG(0, "", {"START_PLAY_FILE", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return VKR_RESULT_FAILED;
}

uint32_t TVKR_SIP_Channel::STOP_PLAY_FILE(uint32_t CallID) {
  try {
    TVKR_CallRef holder;
    TVKR_SIP_Call* call = FindSipCall(CallID, holder);
    if (!MediaLibrary || call == nullptr) return VKR_RESULT_FAILED;
    return MediaLibrary->STOP_PLAY_FILE(call->MediaChannel.load()) ? VKR_RESULT_OK : VKR_RESULT_FAILED;
  } catch (...) {
    LOG(0, "", {"STOP_PLAY_FILE", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return VKR_RESULT_FAILED;
}

bool TVKR_SIP_Channel::RTP_IS_PLAYING_FILE(uint32_t CallID) {
  TVKR_CallRef holder;
  TVKR_SIP_Call* call = FindSipCall(CallID, holder);
  if (!MediaLibrary || call == nullptr) return false;
  bool playing = MediaLibrary->IS_PLAYING_FILE(call->MediaChannel.load());
  if (ChannelLogLevel >= 9) LOG(5, "", {"RTP_IS_PLAYING_FILE", CallID, playing});
  return playing;
}

int32_t TVKR_SIP_Channel::RTP_GET_PLAYBACK_POSITION(uint32_t CallID) {
  TVKR_CallRef holder;
  TVKR_SIP_Call* call = FindSipCall(CallID, holder);
  if (!MediaLibrary || call == nullptr) return -1;
  return MediaLibrary->GET_PLAYBACK_POSITION(call->MediaChannel.load());
}

int32_t TVKR_SIP_Channel::RTP_GET_FILE_DURATION(const std::string& FileName) {
  if (!MediaLibrary || FileName.empty()) return -1;
  return MediaLibrary->GET_FILE_DURATION(FileName);
}

uint32_t TVKR_SIP_Channel::RTP_START_RECORD_FILE(uint32_t, const std::string&) { return VKR_RESULT_FAILED; }
uint32_t TVKR_SIP_Channel::RTP_STOP_RECORD_FILE(uint32_t) { return VKR_RESULT_FAILED; }

bool TVKR_SIP_Channel::RTP_SET_PROPERTY(const std::string& Name, const std::string& Value) {
  return MediaLibrary && MediaLibrary->SET_PROPERTY(Name, Value);
}

void TVKR_SIP_Channel::RTP_GET_PROPERTY(const std::string& Name, std::string& Value) {
  if (MediaLibrary) Value = MediaLibrary->GET_PROPERTY(Name);
}

}  // namespace callcontrol
