// The media component's touch tones, volumes, mute, files played into calls and media properties.
#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "callcontrol/audio/Mixer.h"
#include "callcontrol/audio/SoundDevices.h"
#include "callcontrol/callmedia/MediaComponent.h"
#include "callcontrol/sip/SipCall.h"
#include "callcontrol/sip/SipChannel.h"

namespace callcontrol {

// Sends Digits into a call the way the library's DTMF mode says, or plays a file when the text
// starts with $FILE. The result starts as failed and changes only in a branch that handles the
// mode.
uint32_t TSIP_MediaComponent::DIAL_TOUCH_TONES(uint32_t CallID, const std::string& Digits) {
  uint32_t result = VKR_RESULT_FAILED;
  try {
    TVKR_CallRef holder;
    TVKR_SIP_Call* call = channel_.FindSipCall(CallID, holder);
    if (!channel_.MediaLibrary || call == nullptr || Digits.empty()) return result;
    std::string digits = base::Trim(Digits);
    // The keyword matches in any case. The fields after it are taken together, not just the next
    // one, so that a name with a colon of its own stays whole: "$file:C:\tone.wav" plays
    // "C:\tone.wav".
    if (base::UpperCase(base::GetField(':', digits, 0)) == "$FILE") {
      return channel_.START_PLAY_FILE(CallID, base::GetFields(':', digits, 1, 98), 0);
    }
    int32_t channel = call->MediaChannel.load();
    switch (channel_.MediaLibrary->DtmfMode()) {
      case PKR_DTMF_INFO:
        // One INFO request goes out per digit, in order, within the call's dialog. A digit for
        // which the engine builds no body is skipped and the rest still go.
        for (char digit : digits) {
          if (!channel_.EngineLibrary) break;
          std::string body = channel_.EngineLibrary->UA_BUILD_TOUCH_TONE_MESSAGE_BODY(digit);
          if (!body.empty()) {
            channel_.EngineLibrary->UA_INFO_REQUEST(call->EngineDialogId.load(), "application/dtmf-relay", body);
          }
        }
        result = VKR_RESULT_OK;
        break;
      case PKR_DTMF_RFC2833:
      case PKR_DTMF_INBAND: {
        // Both modes use the same library call: 0 sends the digit as an RFC 2833 event, 1 as a
        // tone within the audio.
        int32_t mode = channel_.MediaLibrary->DtmfMode() == PKR_DTMF_RFC2833 ? 0 : 1;
        result = VKR_RESULT_OK;
        for (char digit : digits) {
          // The first digit refused ends the sending, but those before it are already out: with
          // "12#" refused at "#", the other side has received 1 and 2.
          if (!channel_.MediaLibrary->SEND_TOUCH_TONE(channel, digit, mode)) {
            result = VKR_RESULT_REFUSED;
            break;
          }
        }
        break;
      }
      // Other modes send nothing, and the result stays failed.
      default:
        break;
    }
  } catch (...) {
    channel_.LOG(0, "", {"DIAL_TOUCH_TONES", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return result;
}

// Takes no call: the tones go to the library alone, in contrast to DIAL_TOUCH_TONES. Refused means
// the library turned down a digit, failed that there is no library or an exception came.
uint32_t TSIP_MediaComponent::PLAY_TOUCH_TONES(const std::string& Digits, uint32_t Flags) {
  try {
    if (!channel_.MediaLibrary) return VKR_RESULT_FAILED;
    std::string digits = base::Trim(Digits);
    if (digits.empty()) {
      // Empty or blank text still makes one library call, with the value 255 in place of a digit
      // and the same flags.
      return channel_.MediaLibrary->PLAY_TOUCH_TONE(static_cast<char>(255), Flags) ? VKR_RESULT_OK : VKR_RESULT_REFUSED;
    }
    for (char digit : digits) {
      if (!channel_.MediaLibrary->PLAY_TOUCH_TONE(digit, Flags)) return VKR_RESULT_REFUSED;
    }
    return VKR_RESULT_OK;
  } catch (...) {
    channel_.LOG(0, "", {"PLAY_TOUCH_TONES", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return VKR_RESULT_FAILED;
}

// As for the microphone below, OK says that there was a library to take the volume; nothing the
// library answers is looked at.
uint32_t TSIP_MediaComponent::SET_SPEAKER_VOLUME(int32_t Volume) {
  if (!channel_.MediaLibrary) return VKR_RESULT_FAILED;
  channel_.MediaLibrary->AUDIO_SET_SPEAKER_VOLUME(Volume);
  return VKR_RESULT_OK;
}

uint32_t TSIP_MediaComponent::SET_MICROPHONE_VOLUME(int32_t Volume) {
  if (!channel_.MediaLibrary) return VKR_RESULT_FAILED;
  channel_.MediaLibrary->AUDIO_SET_MICROPHONE_VOLUME(Volume);
  return VKR_RESULT_OK;
}

// Volume is written only together with OK. Without a library it keeps what the caller had in it,
// here and in the microphone's getter.
uint32_t TSIP_MediaComponent::GET_SPEAKER_VOLUME(int32_t& Volume) {
  if (!channel_.MediaLibrary) return VKR_RESULT_FAILED;
  Volume = channel_.MediaLibrary->AUDIO_GET_SPEAKER_VOLUME();
  return VKR_RESULT_OK;
}

uint32_t TSIP_MediaComponent::GET_MICROPHONE_VOLUME(int32_t& Volume) {
  if (!channel_.MediaLibrary) return VKR_RESULT_FAILED;
  Volume = channel_.MediaLibrary->AUDIO_GET_MICROPHONE_VOLUME();
  return VKR_RESULT_OK;
}

// Mutes the call that has the active audio, so the caller names none. A call without a media
// channel yet gives OK with nothing muted.
uint32_t TSIP_MediaComponent::SET_MICROPHONE_MUTE(int32_t Mute) {
  try {
    TVKR_CallRef holder;
    TVKR_SIP_Call* call = channel_.FindSipCall(ActiveAudioCallID(), holder);
    if (!channel_.MediaLibrary || call == nullptr) return VKR_RESULT_FAILED;
    int32_t channel = call->MediaChannel.load();
    if (channel != -1) {
      channel_.MediaLibrary->AUDIO_MICROPHONE_MUTE(channel, Mute != 0);
      // A conference partner has a media channel of its own, which must follow the mute or the
      // microphone would still reach that side. The inner try keeps trouble with the partner from
      // turning the mute already done into a failure.
      try {
        TVKR_CallRef partnerHolder;
        TVKR_SIP_Call* partner = channel_.FindSipCall(call->ConferencePartner.load(), partnerHolder);
        if (partner != nullptr && partner->MediaChannel.load() != -1) {
          channel_.MediaLibrary->AUDIO_MICROPHONE_MUTE(partner->MediaChannel.load(), Mute != 0);
        }
      } catch (...) {
        channel_.LOG(0, "", {"SET_MICROPHONE_MUTE", "CELNEFERCE_PAIR_CALL",
                             base::ExceptionMessage(std::current_exception())});
      }
    }
    return VKR_RESULT_OK;
  } catch (...) {
    channel_.LOG(0, "", {"SET_MICROPHONE_MUTE", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return VKR_RESULT_FAILED;
}

bool TSIP_MediaComponent::RTP_MICROPHONE_MUTE(uint32_t CallID, int32_t Mute) {
  try {
    TVKR_CallRef holder;
    TVKR_SIP_Call* call = channel_.FindSipCall(CallID, holder);
    if (!channel_.MediaLibrary || call == nullptr) return false;
    // The library answers 0 for success. The result rests on this call alone and not on the mixer
    // switch below.
    bool result = channel_.MediaLibrary->AUDIO_MICROPHONE_MUTE(call->MediaChannel.load(), Mute != 0) == 0;
    // The card's own capture switch too; devices without a mixer (null, file) simply have none.
    SetRecordMute(FindMixerDevice(channel_.MediaLibrary->MicrophoneDeviceName()), Mute != 0);
    return result;
  } catch (...) {
    channel_.LOG(0, "", {"RTP_MICROPHONE_MUTE", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return false;
}

int32_t TSIP_MediaComponent::RTP_MICROPHONE_SIGNAL_LEVEL() {
  return channel_.MediaLibrary ? channel_.MediaLibrary->AUDIO_GET_MICROPHONE_SIGNAL_LEVEL() : 0;
}

int32_t TSIP_MediaComponent::RTP_SPEAKER_SIGNAL_LEVEL() {
  return channel_.MediaLibrary ? channel_.MediaLibrary->AUDIO_GET_SPEAKER_SIGNAL_LEVEL() : 0;
}

uint32_t TSIP_MediaComponent::START_PLAY_FILE(uint32_t CallID, const std::string& FileName, int32_t Loop) {
  try {
    TVKR_CallRef holder;
    TVKR_SIP_Call* call = channel_.FindSipCall(CallID, holder);
    if (!channel_.MediaLibrary || call == nullptr) return VKR_RESULT_FAILED;
    int32_t channel = call->MediaChannel.load();
    // An empty name is a request to stop, so START_PLAY_FILE can end a playback as STOP_PLAY_FILE
    // does.
    bool ok = FileName.empty() ? channel_.MediaLibrary->STOP_PLAY_FILE(channel)
                               : channel_.MediaLibrary->START_PLAY_FILE(channel, FileName, Loop != 0);
    return ok ? VKR_RESULT_OK : VKR_RESULT_FAILED;
  } catch (...) {
    channel_.LOG(0, "", {"START_PLAY_FILE", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return VKR_RESULT_FAILED;
}

uint32_t TSIP_MediaComponent::STOP_PLAY_FILE(uint32_t CallID) {
  try {
    TVKR_CallRef holder;
    TVKR_SIP_Call* call = channel_.FindSipCall(CallID, holder);
    if (!channel_.MediaLibrary || call == nullptr) return VKR_RESULT_FAILED;
    return channel_.MediaLibrary->STOP_PLAY_FILE(call->MediaChannel.load()) ? VKR_RESULT_OK : VKR_RESULT_FAILED;
  } catch (...) {
    channel_.LOG(0, "", {"STOP_PLAY_FILE", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return VKR_RESULT_FAILED;
}

bool TSIP_MediaComponent::RTP_IS_PLAYING_FILE(uint32_t CallID) {
  TVKR_CallRef holder;
  TVKR_SIP_Call* call = channel_.FindSipCall(CallID, holder);
  if (!channel_.MediaLibrary || call == nullptr) return false;
  bool playing = channel_.MediaLibrary->IS_PLAYING_FILE(call->MediaChannel.load());
  // The entry has level 5 but is written only from ChannelLogLevel 9 on, so a caller that asks
  // again and again does not fill an ordinary log.
  if (ChannelLogLevel >= 9) channel_.LOG(5, "", {"RTP_IS_PLAYING_FILE", CallID, playing});
  return playing;
}

int32_t TSIP_MediaComponent::RTP_GET_PLAYBACK_POSITION(uint32_t CallID) {
  TVKR_CallRef holder;
  TVKR_SIP_Call* call = channel_.FindSipCall(CallID, holder);
  // The answer -1 tells "no call or no library" apart from position 0, the start of a file.
  if (!channel_.MediaLibrary || call == nullptr) return -1;
  return channel_.MediaLibrary->GET_PLAYBACK_POSITION(call->MediaChannel.load());
}

int32_t TSIP_MediaComponent::RTP_GET_FILE_DURATION(const std::string& FileName) {
  if (!channel_.MediaLibrary || FileName.empty()) return -1;
  return channel_.MediaLibrary->GET_FILE_DURATION(FileName);
}

// Makes sure the call is the recorded one, then opens its file. Either step may fail, and each
// failure has its own log entry.
uint32_t TSIP_MediaComponent::RTP_START_RECORD_FILE(uint32_t CallID, const std::string& FileName) {
  try {
    TVKR_CallRef holder;
    TVKR_SIP_Call* call = channel_.FindSipCall(CallID, holder);
    if (!channel_.MediaLibrary || call == nullptr || FileName.empty()) return VKR_RESULT_FAILED;
    // The file takes what the call recording hands on, and the engine records one call at a time: this one.
    if (RecordingCallID() != CallID && !channel_.RTP_START_RECORD_CALL(call)) {
      channel_.LOG(1, "", {"RTP_START_RECORD_FILE", "CALL_NOT_RECORDED", CallID, FileName});
      return VKR_RESULT_FAILED;
    }
    if (!call->StartRecordFile(FileName)) {
      channel_.LOG(1, "", {"RTP_START_RECORD_FILE", "FILE_NOT_MADE", CallID, FileName});
      return VKR_RESULT_FAILED;
    }
    // Noted only once the file is made, since RTP_CLOSE_CHANNEL uses the name at the end of the
    // call to convert a .PCM file or forget a missing one.
    call->RecordFileName = FileName;
    channel_.LOG(5, "", {"RTP_START_RECORD_FILE", CallID, FileName});
    return VKR_RESULT_OK;
  } catch (...) {
    channel_.LOG(0, "", {"RTP_START_RECORD_FILE", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return VKR_RESULT_FAILED;
}

uint32_t TSIP_MediaComponent::RTP_STOP_RECORD_FILE(uint32_t CallID) {
  try {
    TVKR_CallRef holder;
    TVKR_SIP_Call* call = channel_.FindSipCall(CallID, holder);
    if (call == nullptr) return VKR_RESULT_FAILED;
    // Ends the file only: the call stays the recorded one, so a new file can follow.
    // RecordFileName is kept for the closing of the channel.
    const bool stopped = call->StopRecordFile();
    channel_.LOG(5, "", {"RTP_STOP_RECORD_FILE", CallID, stopped});
    return stopped ? VKR_RESULT_OK : VKR_RESULT_FAILED;
  } catch (...) {
    channel_.LOG(0, "", {"RTP_STOP_RECORD_FILE", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return VKR_RESULT_FAILED;
}

bool TSIP_MediaComponent::RTP_SET_PROPERTY(const std::string& Name, const std::string& Value) {
  return channel_.MediaLibrary && channel_.MediaLibrary->SET_PROPERTY(Name, Value);
}

void TSIP_MediaComponent::RTP_GET_PROPERTY(const std::string& Name, std::string& Value) {
  // Without a library Value stays as the caller passed it, so a default put there beforehand
  // survives.
  if (channel_.MediaLibrary) Value = channel_.MediaLibrary->GET_PROPERTY(Name);
}

}  // namespace callcontrol
