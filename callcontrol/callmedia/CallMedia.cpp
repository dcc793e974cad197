// The media component: a call's media channel opened and closed, the remote SDP applied to sending and the
// sound device, the one active audio call and the one recorded call.
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "callcontrol/callmedia/MediaComponent.h"
#include "callcontrol/sip/SipCall.h"
#include "callcontrol/sip/SipChannel.h"

namespace callcontrol {

namespace {

// The cast to unsigned makes "no channel" print as FFFFFFFF for -1. Eight digits and the
// terminator fit the 16 bytes.
std::string channelHex(int32_t Channel) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<uint32_t>(Channel));
  return text;
}

}  // namespace

uint16_t TSIP_MediaComponent::RTP_GET_LOCAL_PORT() {
  return channel_.MediaLibrary ? static_cast<uint16_t>(channel_.MediaLibrary->NextLocalPort() & 0xFFFF) : 0;
}

void TSIP_MediaComponent::GET_LOCAL_MEDIA_ADDRESS(std::string& Address) {
  channel_.GET_LOCAL_NETWORK_ADDRESS(Address);
}

// Gives -1 without a media library or when no channel is to be had. An exception after the
// allocation is logged and the channel is still returned, so the caller can close it.
int32_t TSIP_MediaComponent::RTP_OPEN_CHANNEL(TVKR_SIP_Call* Call) {
  int32_t channel = -1;
  try {
    if (!channel_.MediaLibrary) return -1;
    channel = channel_.MediaLibrary->ALLOCATE_CHANNEL();
    if (channel != -1 && Call != nullptr) {
      // Stored before the recording starts, because RTP_START_RECORD_CALL reads the channel from
      // the call.
      Call->MediaChannel.store(channel);
      // The call's recording hand-over starts with its channel (refused while another call is recorded, or
      // when call recording is switched off). It rides the audio the call moves anyway: no wake-up of its own.
      channel_.RTP_START_RECORD_CALL(Call);
    }
  } catch (...) {
    channel_.LOG(0, "", {"RTP_OPEN_CHANNEL", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return channel;
}

void TSIP_MediaComponent::RTP_CLOSE_CALL_CHANNEL(TVKR_SIP_Call* Call) {
  try {
    if (Call == nullptr) return;
    // The exchange lets one caller take the channel: a second close finds -1 and returns, so the
    // channel is stopped and freed once for each opening.
    int32_t channel = Call->MediaChannel.exchange(-1);
    if (channel == -1) return;
    if (Call->TransmitStarted.exchange(false)) channel_.RTP_TX_STOP(channel);
    if (Call->ReceiveStarted.exchange(false)) channel_.RTP_RX_STOP(channel);
    // The call's MediaChannel is already -1 here, so RTP_AUDIO_STOP works on the channel passed as
    // its fallback.
    if (Call->AudioStarted.load()) channel_.RTP_AUDIO_STOP(Call, channel);
    Call->AudioStarted.store(false);
    channel_.RTP_CLOSE_CHANNEL(channel, Call);
  } catch (...) {
    channel_.LOG(0, "", {"RTP_CLOSE_CALL_CHANNEL", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
}

// Ends what still uses the channel (file playing, recording), completes the call's record file and
// frees the channel last. With a null Call the channel is only freed.
void TSIP_MediaComponent::RTP_CLOSE_CHANNEL(int32_t Channel, TVKR_SIP_Call* Call) {
  try {
    if (!channel_.MediaLibrary) return;
    if (Call != nullptr) {
      channel_.MediaLibrary->STOP_PLAY_FILE(Channel);
      if (channel_.MediaLibrary->DisableRecordCall()) {
        channel_.MediaLibrary->STOP_RECORD_CHANNEL(Channel);
      } else if (RecordingCallID() == Call->CallID.load()) {
        // Only this call's own recording ends here: another call's stays on.
        channel_.RTP_STOP_RECORD_CALL();
      }
      // Blocks the calling thread; 0 skips the pause.
      if (CloseChannelPauseMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(CloseChannelPauseMs));
      }
      // A file the call was recorded to is complete once its call ends.
      Call->StopRecordFile();
      if (!Call->RecordFileName.empty()) {
        namespace fs = std::filesystem;
        // The error_code overloads report file trouble without throwing, so a missing or locked
        // file does not jump past DEALLOCATE_CHANNEL below.
        std::error_code ec;
        fs::path file(Call->RecordFileName);
        if (!fs::exists(file, ec)) {
          Call->RecordFileName.clear();
        } else if (base::UpperCase(file.extension().string()) == ".PCM") {
          auto size = fs::file_size(file, ec);
          // On an error file_size gives the largest possible number, which would pass the 4096
          // test, so ec is looked at first. A recording under 4096 bytes is dropped without trying
          // to convert it.
          if (!ec && size >= 4096 && channel_.MediaLibrary->ConvertRecordingToWav(Call->RecordFileName)) {
            Call->RecordFileName = fs::path(file).replace_extension(".WAV").string();
          } else {
            Call->RecordFileName.clear();
          }
          // The raw file goes whether or not it was converted. RecordFileName was changed before
          // this, so it names the .WAV or is empty, not the removed file.
          fs::remove(file, ec);
        }
      }
    }
    channel_.MediaLibrary->DEALLOCATE_CHANNEL(Channel);
  } catch (...) {
    channel_.LOG(0, "", {"RTP_CLOSE_CHANNEL", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
}

// This and the three wrappers below answer false when there is no media library; the left side of
// && keeps the null pointer from being used.
bool TSIP_MediaComponent::RTP_RX_START(int32_t Channel) {
  return channel_.MediaLibrary && channel_.MediaLibrary->RX_START(Channel);
}

bool TSIP_MediaComponent::RTP_RX_STOP(int32_t Channel) {
  return channel_.MediaLibrary && channel_.MediaLibrary->RX_STOP(Channel);
}

bool TSIP_MediaComponent::RTP_TX_START(int32_t Channel) {
  return channel_.MediaLibrary && channel_.MediaLibrary->TX_START(Channel);
}

bool TSIP_MediaComponent::RTP_TX_STOP(int32_t Channel) {
  return channel_.MediaLibrary && channel_.MediaLibrary->TX_STOP(Channel);
}

void TSIP_MediaComponent::RTP_RX_SET_PAYLOAD_TYPE_ID(TVKR_SIP_Call* Call, const std::string& Codec,
                                                     uint16_t PayloadType) {
  try {
    // APPLY_REMOTE_MEDIA passes 0 when the SDP gave no readable number, so 0 leaves the receiving
    // side as it is.
    if (!channel_.MediaLibrary || Call == nullptr || Codec.empty() || PayloadType == 0) return;
    int32_t channel = Call->MediaChannel.load();
    if (channel == -1) return;
    // Touch tone events have a payload number of their own, set apart from the codec's, so that
    // one does not replace the other.
    if (base::UpperCase(base::Trim(Codec)) == "TELEPHONE-EVENT") {
      channel_.MediaLibrary->SET_TOUCH_TONE_PAYLOAD_TYPE(channel, PayloadType);
    } else {
      channel_.MediaLibrary->RX_SET_PAYLOAD_TYPE(channel, Codec, PayloadType);
    }
  } catch (...) {
    channel_.LOG(0, "",
                 {"RTP_RX_SET_PAYLOAD_TYPE_ID", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
}

// Takes the remote SDP from the engine as properties, picks a codec, stops sending and notes the
// new target on the call. Then a held call is left silent, while any other starts sending again
// and gets its sound if it has none yet.
bool TSIP_MediaComponent::APPLY_REMOTE_MEDIA(TVKR_SIP_Call* Call) {
  try {
    if (Call == nullptr || !channel_.EngineLibrary) return false;
    base::TZNB_PropertyList properties;
    if (!channel_.EngineLibrary->UA_GET_MESSAGE_BODY(Call->EngineDialogId.load(), &properties)) return false;
    std::string address = base::UpperCase(base::Trim(properties.GetValue("CONNECTION_INFORMATION")));
    std::string media = properties.GetValue("MEDIA_DESCRIPTION");
    // The port stands before the first colon and the payload numbers after it: "4000:0 8" gives
    // port 4000 and payloads "0 8". Text that is no number gives 0, and the mask keeps the low 16
    // bits.
    auto port = static_cast<uint16_t>(base::StrToIntDef(base::Trim(base::GetField(':', media, 0)), 0) & 0xFFFF);
    std::string payloads = base::GetField(':', media, 1);
    std::string attributes = base::UpperCase(base::Trim(properties.GetValue("MEDIA_ATTRIBUTES")));
    std::string codec, dtmf;
    if (channel_.MediaLibrary) {
      codec = channel_.MediaLibrary->FIND_PAYLOAD_MATCH(payloads, attributes);
      dtmf = channel_.MediaLibrary->FIND_PAYLOAD_TYPE_ID("TELEPHONE-EVENT", attributes);
    }
    // No address and the same port bring no new target. Returning before anything is stopped
    // leaves a running stream undisturbed.
    if (address.empty() && port == Call->RemoteRtpPort) return false;
    int32_t channel = Call->MediaChannel.load();
    // Clears the flag and remembers whether sending was on, so the stream stops before its target
    // changes and the restart can be logged below.
    bool wasSending = Call->TransmitStarted.exchange(false);
    if (wasSending) channel_.RTP_TX_STOP(channel);
    Call->RemoteMediaAddress = address;
    Call->RemoteRtpPort = port;
    Call->SendCodec = codec;
    if (address == "0.0.0.0" || (Call->State & (CALL_FLAG_HOLD_PENDING | CALL_FLAG_CONFERENCE_HOLD)) != 0) {
      channel_.RTP_TX_STOP(channel);
      channel_.RTP_AUDIO_STOP(Call, -1);
      Call->TransmitStarted.store(false);
      Call->AudioStarted.store(false);
      return false;
    }
    // The engine takes a bare name as the codec's 8 kHz entry; any other clock rate travels with the name
    // ("speex/16000"), so that the codec agreed on is the one that runs.
    std::string codecName = base::GetField('=', codec, 0);
    // The match reads name=number/rate. "speex=97/16000" gives rate 16000, name "speex/16000" and
    // payload type 97; "pcmu=0/8000" keeps the bare name "pcmu", and so does a match without a
    // rate.
    const std::string codecRate = base::Trim(base::GetField('/', base::GetField('=', codec, 1), 1));
    if (!codecRate.empty() && codecRate != "8000") codecName += "/" + codecRate;
    auto payloadType = static_cast<uint16_t>(base::StrToIntDef(base::GetField('/', base::GetField('=', codec, 1), 0), 0));
    channel_.RTP_RX_SET_PAYLOAD_TYPE_ID(Call, "TELEPHONE-EVENT",
                                        static_cast<uint16_t>(base::StrToIntDef(dtmf, 0)));
    channel_.RTP_RX_SET_PAYLOAD_TYPE_ID(Call, codecName, payloadType);
    // Sending was stopped above to take the new target: a restart.
    if (wasSending) {
      channel_.LOG(1, "", {"RTP_TX_RESTART_CHANNEL", "WARNING", "RESTART",
                           channel_.FORMAT_CALL_LABEL(Call->EngineCallId.load())});
    }
    if (channel_.MediaLibrary) {
      // Port, address and payload type must all be in place before RTP_TX_START, or the first
      // packets would go out with the old target or codec.
      channel_.MediaLibrary->TX_SET_PORT(channel, Call->RemoteRtpPort);
      channel_.MediaLibrary->TX_SET_ADDRESS(channel, Call->RemoteMediaAddress);
      channel_.MediaLibrary->TX_SET_PAYLOAD_TYPE(channel, codecName, payloadType);
    }
    // Keeps the engine's answer, so a start that failed is not stopped later as if it ran.
    Call->TransmitStarted.store(channel_.RTP_TX_START(channel));
    if (!Call->AudioStarted.load()) {
      // Answer type 2 counts as started without opening the sound device or claiming the active
      // audio call.
      if (Call->AnswerCallType == 2) {
        Call->AudioStarted.store(true);
      } else {
        Call->AudioStarted.store(channel_.RTP_AUDIO_START(Call));
      }
      // Posted only when the sound goes from off to on. A later SDP change during the call finds
      // AudioStarted set and skips this block, so the event is not repeated.
      if (Call->AudioStarted.load()) channel_.POST_MESSAGE(Call, VKE_OPEN_MEDIA_CHANNEL, nullptr, nullptr);
    }
  } catch (...) {
    channel_.LOG(0, "", {"APPLY_REMOTE_MEDIA", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return false;
}

bool TSIP_MediaComponent::RTP_AUDIO_START(TVKR_SIP_Call* Call) {
  bool result = false;
  try {
    if (Call == nullptr || !channel_.MediaLibrary) return false;
    // A second start is a plain success: neither the device nor the recording is touched again.
    if (Call->AudioStarted.load()) return true;
    int32_t channel = Call->MediaChannel.load();
    result = channel_.MediaLibrary->AUDIO_START(channel);
    std::string label = channel_.FORMAT_CALL_LABEL(Call->EngineCallId.load());
    channel_.LOG(5, "", {"RTP_AUDIO_START", "CALL: " + label + ", CHANNEL: " + channelHex(channel), result});
    if (result) {
      // The claim may be refused while another call is active; that is logged there, and the
      // result here stays true.
      channel_.SET_ACTIVE_AUDIO_CHANNEL(Call);
    } else {
      channel_.LOG(1, "", {"RTP_AUDIO_START", "OPERATION_FAILED", label});
    }
    // The call whose sound starts is the one recorded (again, after a hold stopped its recording).
    channel_.RTP_START_RECORD_CALL(Call);
  } catch (...) {
    channel_.LOG(0, "", {"RTP_AUDIO_START", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return result;
}

void TSIP_MediaComponent::RTP_AUDIO_STOP(TVKR_SIP_Call* Call, int32_t Fallback) {
  try {
    if (!channel_.MediaLibrary) return;
    // The fallback serves a null Call or one whose channel was already taken away, as
    // RTP_CLOSE_CALL_CHANNEL does.
    int32_t channel = Call != nullptr && Call->MediaChannel.load() != -1 ? Call->MediaChannel.load() : Fallback;
    bool result = channel_.MediaLibrary->AUDIO_STOP(channel);
    std::string label = Call != nullptr ? channel_.FORMAT_CALL_LABEL(Call->EngineCallId.load()) : std::string();
    channel_.LOG(5, "", {"RTP_AUDIO_STOP", "CALL: " + label + ", CHANNEL: " + channelHex(channel), result});
    if (Call != nullptr) {
      // Only the active call may give up the active audio; stopping another call's sound leaves it
      // alone. The check for 0 keeps a call without an id from matching "none active".
      if (ActiveAudioCallID() == Call->CallID.load() && Call->CallID.load() != 0) {
        channel_.SET_ACTIVE_AUDIO_CHANNEL(nullptr);
      }
      Call->AudioStarted.store(false);
    }
  } catch (...) {
    channel_.LOG(0, "", {"RTP_AUDIO_STOP", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
}

// Claims the active audio for Call, or releases it when Call is null. With call 5 active, a claim
// by 7 is refused and logged and 5 stays active; 7 gets it only after a release.
void TSIP_MediaComponent::SET_ACTIVE_AUDIO_CHANNEL(TVKR_SIP_Call* Call) {
  try {
    uint32_t active = 0;
    uint32_t wanted = Call != nullptr ? Call->CallID.load() : 0;
    const bool claimed = ClaimActiveAudio(wanted, active);
    channel_.LOG(5, "", {"SET_ACTIVE_AUDIO_CHANNEL", active, wanted});
    if (!claimed) channel_.LOG(1, "", {"SET_ACTIVE_AUDIO_CHANNEL", "ACTIVE_CHANNEL_ALREADY_EXIST", active, wanted});
    // Asks again, because the variable active holds the state before the claim. Once no call has
    // the sound, the running recording ends as well.
    if (ActiveAudioCallID() == 0 && RecordingCallID() != 0) channel_.RTP_STOP_RECORD_CALL();
  } catch (...) {
    channel_.LOG(0, "", {"SET_ACTIVE_AUDIO_CHANNEL", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
}

bool TSIP_MediaComponent::RTP_START_RECORD_CALL(TVKR_SIP_Call* Call) {
  try {
    if (Call == nullptr || !channel_.MediaLibrary || channel_.MediaLibrary->DisableRecordCall()) return false;
    uint32_t recorded = RecordingCallID();
    uint32_t id = Call->CallID.load();
    channel_.LOG(5, "", {"RTP_START_RECORD_CALL",
                         "OLD_CALL: " + std::to_string(recorded) + ", NEW_CALL: " + std::to_string(id)});
    // Only a different call is refused. The call already recorded passes and has its recording
    // restarted with a fresh user value.
    if (recorded != 0 && recorded != id) {
      channel_.LOG(1, "", {"RTP_START_RECORD_CALL", "RECORD_CALL_ALREADY_STARTED", recorded, id});
      return false;
    }
    // The order matters: the engine stops before the old user value is released, and the new value
    // is registered before the engine gets it, since the callback may arrive with it at once.
    channel_.MediaLibrary->AUDIO_STOP_RECORD_CALL();
    ReleaseRecordUser(ExchangeRecordUser(0));
    int32_t user = RegisterRecordUser(channel_.Handle(), id);
    ExchangeRecordUser(user);
    channel_.MediaLibrary->AUDIO_START_RECORD_CALL(Call->MediaChannel.load(), &RTP_AUDIO_CHANNEL_HANDLER, user);
    // Set last, so a first start that throws on the way leaves no call marked as recorded.
    SetRecordingCall(id);
    return true;
  } catch (...) {
    channel_.LOG(0, "", {"RTP_START_RECORD_CALL", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return false;
}

void TSIP_MediaComponent::RTP_STOP_RECORD_CALL() {
  try {
    channel_.LOG(5, "", {"RTP_STOP_RECORD_CALL", "OLD_CALL: " + std::to_string(RecordingCallID())});
    if (channel_.MediaLibrary) channel_.MediaLibrary->AUDIO_STOP_RECORD_CALL();
    // Audio still on its way to the callback finds no call and is dropped.
    ReleaseRecordUser(ExchangeRecordUser(0));
    SetRecordingCall(0);
  } catch (...) {
    channel_.LOG(0, "", {"RTP_STOP_RECORD_CALL", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
}

}  // namespace callcontrol
