#pragma once
// The call events of the SIP channel, one function per engine event code, and what they share: the texts of an
// engine record, the call a record names, the dialog fields taken into the call, the peer's SDP, and the
// channel's detail lines. Every case runs on the channel's window thread, one record at a time.
#include <cstdint>
#include <string>

#include "callcontrol/sip/SipCall.h"
#include "callcontrol/sip/RecordTexts.h"
#include "callcontrol/sip/SipChannel.h"
#include "engine/SipUaEvent.h"

namespace callcontrol::callevents {

// RecordText, RecordBody and RecordNumbers: callcontrol/sip/RecordTexts.h.

// The listed SIP call whose engine call id is the record's cid; null (Ref empty) when none. When NotFound is
// given, a detail line names the case, that text and the cid.
TVKR_SIP_Call* FindRecordCall(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record, TVKR_CallRef& Ref,
                              const char* LogName, const char* NotFound);

// The record's dialog into the call: transaction, dialog, tags, Via and Contact, and the dialog's Call-ID when
// WithCallId is set.
void TakeDialogFields(TVKR_SIP_Channel& Channel, TVKR_SIP_Call& Call, const SIP_UA_EVENT& Record, bool WithCallId);
// The peer's SDP of the dialog's last message into the call (address, port, send codec, telephone-event
// payload). False when the engine had no body for the dialog.
bool ReadRemoteSdp(TVKR_SIP_Channel& Channel, TVKR_SIP_Call& Call, const char* LogName);
// Whether the peer's SDP of the dialog's last message can carry the call's sound: Usable, or why not (no audio
// stream it can take: none, none read, one declined with port 0, one without an address or on 0.0.0.0; or no codec
// of the channel's among its codecs).
enum class TOfferVerdict { Usable, NoAudioStream, NoCommonCodec };
TOfferVerdict JudgeRemoteSdp(TVKR_SIP_Channel& Channel, int32_t DialogId);
// The Warning header value of a refusal (RFC 3261 20.43): 304 "Media type not available" or 305 "Incompatible
// media format", with this side's address toward the Via list's first hop.
std::string OfferWarning(TVKR_SIP_Channel& Channel, TOfferVerdict Verdict, const std::string& Via);
// The template's calling party (address and display name from From) and called party (address from To).
void FillPartyAddresses(TVKR_SIP_Channel& Channel, TVKR_Event& Template, const SIP_UA_EVENT& Record);
// A plain-text message inside Call whose first line is "$REDIRECTION:<address>" posts VKE_INFO_REDIRECTION for the
// call (the application decides what follows) and gives true; any other text gives false.
bool DISPLAY_MESSAGE_HANDLER(TVKR_SIP_Channel& Channel, TVKR_SIP_Call* Call, const std::string& Text);

// The cases. Each may throw; the dispatcher guards them one by one.
void IncomingCall(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record);   // 256
void ReInvite(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record);       // 257
void Proceeding(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record);     // 258
void Ringing(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record);        // 260
void Answered(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record);       // 262
void Acknowledged(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record);   // 274
void Closed(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record);         // 264
void Released(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record);       // 272
void Failed(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record);         // 276, 283, 284
void Refer(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record);          // 278
void InCallMessage(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record);  // 280
void TouchTone(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record);      // 287
void RtcpStatistics(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record); // 288
void TransferNotify(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record); // 289

}  // namespace callcontrol::callevents
