// The SIP channel's call events after set-up: the peer's hang-up, the engine's release, failure answers, and
// the requests inside a call (REFER, MESSAGE, INFO with touch tones, NOTIFY of a transfer), the media side's
// RTCP figures, and the recognition of a redirection text in a message inside a call.
//
// A peer's REFER and a "$REDIRECTION:" text only ever post VKE_INFO_REDIRECTION: the channel neither hangs up
// nor dials by itself on a peer's word.
#include <exception>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/StringList.h"
#include "base/SysUtils.h"
#include "callcontrol/events/CallEventCases.h"

namespace callcontrol {

namespace callevents {

namespace {

constexpr size_t kTextMax = VKR_MESSAGE_TEXT_MAX;

std::string detail(const SIP_UA_EVENT& Record) {
  return RecordNumbers(Record) + ", STATUS: " + std::to_string(Record.Status);
}

// The status code of a message/sipfrag status line ("SIP/2.0 180 Ringing"); 0 when it is not one.
int fragmentStatus(const std::string& Fragment) {
  const std::string line = base::Trim(base::GetField('\n', Fragment, 0));
  if (base::UpperCase(base::GetField(' ', line, 0)) != "SIP/2.0") return 0;
  const std::string code = base::GetField(' ', line, 1);
  if (code.size() != 3) return 0;
  return base::StrToIntDef(code, 0);
}

// The code and reason of a status line ("486 Busy Here").
std::string fragmentReason(const std::string& Fragment) {
  const std::string line = base::Trim(base::GetField('\n', Fragment, 0));
  const size_t blank = line.find(' ');
  return blank == std::string::npos ? std::string() : base::Trim(line.substr(blank + 1));
}

constexpr uint32_t kPendingFlags =
    CALL_FLAG_HOLD_PENDING | CALL_FLAG_RETRIEVE_PENDING | CALL_FLAG_CONFERENCE_RETRIEVE | CALL_FLAG_CONFERENCE_HOLD;

// A transfer without consultation failed (the peer reported the target's failure, or refused the REFER): the
// call stays as it is, and the application is told the status ("$TRANSFER_FAILED:<code>", the code and reason as
// the display text).
void transferFailed(TVKR_SIP_Channel& Channel, TVKR_SIP_Call& Call, int Status, const std::string& Reason) {
  if (!Call.TransferPending.exchange(false)) return;
  Channel.LOG(1, "", {"UNATTENDED_TRANSFER", "FAILED", "CallID: " + std::to_string(Call.CallID.load()), Reason});
  TVKR_Event event{};
  event.Cause = static_cast<uint16_t>(Status);
  WriteShortText(event.InformationText, "$TRANSFER_FAILED:" + std::to_string(Status));
  WriteShortText(event.DisplayText, Reason.substr(0, VKR_SHORT_TEXT_MAX));
  Channel.POST_MESSAGE(&Call, VKE_INFO_DISPLAY, &event, Reason.c_str());
}

}  // namespace

void Closed(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record) {
  constexpr const char* kName = "EVENT_CALL_CLOSED";
  Channel.LOG(5, "", {kName, RecordNumbers(Record)});
  TVKR_CallRef ref;
  TVKR_SIP_Call* call = FindRecordCall(Channel, Record, ref, kName, "CALL_NOT_FOUND");
  if (call == nullptr) return;
  try {
    uint32_t old = 0;
    {
      TVKR_Call::Hold hold(*call);
      old = call->State & kCallStateMask;
      call->SET_CALL_STATE(CALL_STATE_DISCONNECTED);
    }
    if (const uint32_t partner = call->ConferencePartner; partner != 0)
      Channel.CONFERENCE_SPLIT(old == CALL_STATE_CONFERENCE ? call->CallID.load() : partner);
    const int32_t media = call->MediaChannel;
    if (call->TransmitStarted.exchange(false)) Channel.RTP_TX_STOP(media);
    if (call->ReceiveStarted.exchange(false)) Channel.RTP_RX_STOP(media);
    if (call->AudioStarted) Channel.RTP_AUDIO_STOP(call, -1);
    call->AudioStarted = false;
  } catch (...) {
    Channel.LOG(0, "", {"MESSAGE_NOTIFY_HANDLER", "EXCEPTION", kName, base::CurrentExceptionMessage()});
  }
  Channel.REMOVE_CALL(ref);
}

void Released(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record) {
  constexpr const char* kName = "EVENT_CALL_RELEASED";
  Channel.LOG(5, "", {kName, RecordNumbers(Record)});
  TVKR_CallRef ref;
  if (FindRecordCall(Channel, Record, ref, kName, "CALL_NOT_FOUND") != nullptr) Channel.REMOVE_CALL(ref);
}

void Failed(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record) {
  constexpr const char* kName = "EVENT_CALL_REQUEST_FAILURE";
  Channel.LOG(5, "", {kName, detail(Record)});
  TVKR_CallRef ref;
  TVKR_SIP_Call* call = FindRecordCall(Channel, Record, ref, kName, nullptr);
  if (call == nullptr) return;
  call->EngineDialogId = Record.Did;
  call->EngineTransactionId = Record.Tid;
  const int32_t status = Record.Status;
  if (status == 401 || status == 407) return;  // the engine answers the challenge itself
  if (status >= 300 && status <= 399) {
    Channel.LOG(5, "", {kName, "MOVED_TEMPORARILY"});
    return;
  }
  // A connected call's only request that can fail while nothing else is pending: the REFER of its transfer.
  if (call->TransferPending && (call->State & kPendingFlags) == 0) {
    transferFailed(Channel, *call, status, std::to_string(status));
    return;
  }
  const uint32_t state = call->State & kCallStateMask;
  if (state != CALL_STATE_DIALING && state != CALL_STATE_ALERTING && state != CALL_STATE_PROCEEDING) return;
  try {
    Channel.VKRD_SIP_SET_CALL_STATE(*call, CALL_STATE_DISCONNECTED);
  } catch (...) {
    Channel.LOG(0, "", {"MESSAGE_NOTIFY_HANDLER", "EXCEPTION", kName, base::CurrentExceptionMessage()});
  }
  TVKR_Event event{};
  event.Cause = static_cast<uint16_t>(status);
  Channel.POST_MESSAGE(call, VKE_DISCONNECT_IND, &event, nullptr);
}

void Refer(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record) {
  constexpr const char* kName = "EVENT_CALL_REFER";
  Channel.LOG(5, "", {kName, detail(Record)});
  TVKR_CallRef ref;
  TVKR_SIP_Call* call = FindRecordCall(Channel, Record, ref, kName, nullptr);
  if (call == nullptr) return;
  TVKR_Event event{};
  WriteShortText(event.RedirectionAddress, RecordText(Record.ReferTo).substr(0, VKR_SHORT_TEXT_MAX));
  Channel.POST_MESSAGE(call, VKE_INFO_REDIRECTION, &event, nullptr);
}

void InCallMessage(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record) {
  constexpr const char* kName = "EVENT_CALL_MESSAGE";
  Channel.LOG(5, "", {kName, detail(Record)});
  TVKR_CallRef ref;
  TVKR_SIP_Call* call = FindRecordCall(Channel, Record, ref, kName, nullptr);
  if (call == nullptr) return;
  const std::string body = RecordBody(Record);
  TVKR_Event empty{};
  Channel.POST_MESSAGE(call, VKE_INFO_USER, &empty, body.c_str());
  if (base::UpperCase(base::Trim(RecordText(Record.ContentType))) != "TEXT/PLAIN") return;
  const std::string text = body.substr(0, kTextMax);
  if (DISPLAY_MESSAGE_HANDLER(Channel, call, text)) return;
  TVKR_Event event{};
  WriteShortText(event.DisplayText, text.substr(0, VKR_SHORT_TEXT_MAX));
  Channel.POST_MESSAGE(call, VKE_INFO_DISPLAY, &event, body.c_str());
}

void TouchTone(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record) {
  TVKR_CallRef ref;
  TVKR_SIP_Call* call = FindRecordCall(Channel, Record, ref, "EVENT_CALL_TOUCH_TONE", nullptr);
  if (call == nullptr) return;
  base::TStringList lines;
  lines.SetText(RecordBody(Record).substr(0, kTextMax));
  // Names are matched without regard to case: "Signal=5" is as good as "SIGNAL=5".
  const std::string digits = base::Trim(lines.Values("SIGNAL"));
  if (digits.empty()) return;
  TVKR_Event event{};
  WriteShortText(event.InformationText, ("$DTMF:" + digits).substr(0, VKR_SHORT_TEXT_MAX));
  Channel.POST_MESSAGE(call, VKE_TOUCH_TONE_IND, &event, nullptr);
}

void RtcpStatistics(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record) {
  if (ChannelLogLevel < 5) return;
  const std::string stats = base::GetField(':', RecordBody(Record).substr(0, kTextMax), 1);
  if (stats.empty()) return;
  static constexpr const char* kLabels[] = {"BYTES_RECEIVED: ", "PACKETS_RECEIVED: ", "BYTES_SENT: ",
                                            "PACKETS_SEND: ", "RTT: ", "CUMULATIVE_LOST: ",
                                            "EXTERNAL_MAX: ", "FRACTION_LOST: ", "JITTER: "};
  int i = 0;
  for (const char* label : kLabels)
    Channel.LOG(5, "", {"RTCP-XR", std::string(label) + base::Trim(base::GetField(',', stats, i++))});
}

void TransferNotify(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record) {
  TVKR_CallRef ref;
  TVKR_SIP_Call* call = FindRecordCall(Channel, Record, ref, "EVENT_CALL_NOTIFY", nullptr);
  if (call == nullptr) return;
  const std::string type = base::UpperCase(base::Trim(base::GetField(';', RecordText(Record.ContentType), 0)));
  if (type != "MESSAGE/SIPFRAG") return;
  // The status code of the fragment's status line, not a search of the whole fragment for "RINGING" or "OK"
  // (which also finds "BROKEN" or a header line).
  const std::string fragment = RecordBody(Record).substr(0, kTextMax);
  const int status = fragmentStatus(fragment);
  const bool answered = status >= 200 && status <= 299;
  if (call->MarkedForRelease) {
    // The transfer target rings or answered.
    if (status == 180 || answered) Channel.DISCONNECT(call->CallID, 0);
    return;
  }
  if (!call->TransferPending) return;
  // A transfer without consultation: the target answered, so this leg ends (RFC 5589 6.1); a final failure
  // leaves the call with the user.
  if (answered) {
    call->TransferPending = false;
    Channel.DISCONNECT(call->CallID, 0);
  } else if (status >= 300) {
    transferFailed(Channel, *call, status, fragmentReason(fragment));
  }
}

bool DISPLAY_MESSAGE_HANDLER(TVKR_SIP_Channel& Channel, TVKR_SIP_Call* Call, const std::string& Text) {
  try {
    if (Text.empty()) return false;
    base::TStringList lines;
    lines.SetText(Text);
    if (lines.Count() == 0 || lines.Strings(0).empty()) return false;
    const std::string key = base::UpperCase(base::Trim(base::GetField(':', lines.Strings(0), 0)));
    const std::string value = base::Trim(base::GetField(':', lines.Strings(0), 1));
    if (key.empty()) return false;
    if (key != "$REDIRECTION" || value.empty() || Call == nullptr) return false;
    TVKR_Event event{};
    WriteShortText(event.RedirectionAddress, value.substr(0, VKR_SHORT_TEXT_MAX));
    Channel.LOG(5, "", {"DISPLAY_MESSAGE_HANDLER", "REDIRECTION_NUMBER", value});
    // Information for the application only: what to do with the number is the user's choice.
    Channel.POST_MESSAGE(Call, VKE_INFO_REDIRECTION, &event, nullptr);
    return true;
  } catch (...) {
    Channel.LOG(0, "", {"DISPLAY_MESSAGE_HANDLER", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return false;
}

}  // namespace callevents

}  // namespace callcontrol
