#pragma once
// Small text rules of the SIP exports, kept apart from the stack so that they can be checked on their own.
#include <cstddef>
#include <string>
#include <string_view>

typedef struct sdp_message sdp_message_t;

namespace engine::sip {

// Where _SIP_UA_Listen listens: "TCP:" in front of the address (any case) selects TCP, an empty address means
// every address, and port 0 means 5060.
struct ListenTarget {
  bool tcp = false;
  std::string address;  // empty: all addresses
  int port = 5060;
};
ListenTarget parseListenTarget(const char* address, unsigned short port);

// "display" <sip:address>: the display name is quoted (with '"' and '\' escaped) so that any text makes a valid
// header; without a display name just <sip:address>.
std::string sipIdentity(std::string_view display, std::string_view address);

// The text without leading and trailing blanks (space, tab, CR, LF).
std::string trimBlanks(std::string_view text);

// A null pointer or an empty text counts as absent.
inline bool given(const char* text) { return text != nullptr && *text != 0; }

// The connection address and the audio sections of an SDP as a property-list text:
//   CONNECTION_INFORMATION <5> address <6>, then per audio section
//   MEDIA_DESCRIPTION <5> port:pt,pt, <6>  and  MEDIA_ATTRIBUTES <5> name:value,name:value <6>.
// The connection address is the session's, else that of the first audio section that has one. Values are
// escaped as property values. Only whole entries are written (attributes that do not fit are left out) and the
// result is at most `limit` characters.
std::string sdpPropertyText(const sdp_message_t* sdp, size_t limit);

// Turns every "sendonly" or "recvonly" attribute, at the session level and in every media section, into
// "sendrecv". Other attributes stay as they are.
void makeSendRecv(sdp_message_t* sdp);

}  // namespace engine::sip
