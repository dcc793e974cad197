// Whether a peer's session description can carry a call's sound, before the call rings (an INVITE's offer) or
// before it talks (the answer in the ACK of a call whose INVITE came without an offer).
#include <exception>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "base/props/PropertyList.h"
#include "callcontrol/events/CallEventCases.h"

namespace callcontrol::callevents {

TOfferVerdict JudgeRemoteSdp(TVKR_SIP_Channel& Channel, int32_t DialogId) {
  try {
    if (!Channel.EngineLibrary || !Channel.MediaLibrary) return TOfferVerdict::NoAudioStream;
    base::TZNB_PropertyList sdp;
    // No description, or one the engine could not read.
    if (!Channel.EngineLibrary->UA_GET_MESSAGE_BODY(DialogId, &sdp)) return TOfferVerdict::NoAudioStream;
    const std::string address = base::Trim(sdp.GetValue("CONNECTION_INFORMATION"));
    const std::string media = sdp.GetValue("MEDIA_DESCRIPTION");  // the first audio stream: "port:pt,pt,"
    const int32_t port = base::StrToIntDef(base::Trim(base::GetField(':', media, 0)), 0);
    // No audio stream, one declined (port 0), or one that names no address to send to. (A held call's 0.0.0.0
    // is a later offer's word, in a re-INVITE; a call that starts there would carry nothing.)
    if (media.empty() || port <= 0 || port > 65535 || address.empty() || address == "0.0.0.0")
      return TOfferVerdict::NoAudioStream;
    const std::string attributes = base::UpperCase(base::Trim(sdp.GetValue("MEDIA_ATTRIBUTES")));
    if (Channel.MediaLibrary->CommonCodec(base::GetField(':', media, 1), attributes).empty())
      return TOfferVerdict::NoCommonCodec;
    return TOfferVerdict::Usable;
  } catch (...) {
    Channel.LOG(0, "", {"JUDGE_REMOTE_SDP", "EXCEPTION", base::CurrentExceptionMessage()});
  }
  return TOfferVerdict::NoAudioStream;
}

std::string OfferWarning(TVKR_SIP_Channel& Channel, TOfferVerdict Verdict, const std::string& Via) {
  std::string agent;
  Channel.GET_LOCAL_NETWORK_ADDRESS_TOWARD(Via, agent);
  if (agent.empty()) agent = "-";  // a pseudonym (a token) where no address is known
  return Verdict == TOfferVerdict::NoCommonCodec ? "305 " + agent + " \"Incompatible media format\""
                                                 : "304 " + agent + " \"Media type not available\"";
}

}  // namespace callcontrol::callevents
