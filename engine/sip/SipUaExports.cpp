// Start, listen, user agent and properties of the SIP user agent.
#include "engine/SipUaApi.h"
#include "engine/sip/Guard.h"
#include "engine/sip/SipUa.h"

using engine::sip::guarded;
using engine::sip::SipUa;

// The tag is passed on in the UserTag of the client's records. Returns 1 when the stack has
// started, 0 when it has not.
SIP_UA_API int32_t _SIP_UA_Initialize(int32_t userTag) {
  return guarded("UA_INITIALIZE", 0, [&] { return SipUa::instance().initialize(userTag); });
}

SIP_UA_API void _SIP_UA_Finalize() {
  guarded("UA_FINALIZE", 0, [] {
    SipUa::instance().finalize();
    return 0;
  });
}

// Returns 1 once the event thread is started, and 0 for a null callback, a failed listen or a user
// agent that already listens.
SIP_UA_API int32_t _SIP_UA_Listen(const char* address, uint16_t port, SIP_UA_EVENT_CALLBACK callback) {
  return guarded("UA_LISTEN", 0, [&] { return SipUa::instance().listen(address, port, callback); });
}

SIP_UA_API void _SIP_UA_SetUserAgent(const char* text) {
  guarded("UA_SET_USER_AGENT", 0, [&] {
    SipUa::instance().setUserAgent(text);
    return 0;
  });
}

// For the two logging properties the result is the trace level in force, not a plain success flag.
SIP_UA_API int32_t _SIP_UA_SetProperty(const char* name, const char* value) {
  return guarded("UA_SET_PROPERTY", 0, [&] { return SipUa::instance().setProperty(name, value); });
}
