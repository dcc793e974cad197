// The SIP user agent's operations: the one list that the engine's exported C interface (SipUaApi.h), its export
// map (engine/CMakeLists.txt), the call-control binding's function table (callcontrol/binding/VkrdSipLibrary.h)
// and the fake engine of the tests are made from. A new operation is one line here and its body in engine/sip/.
//
// No include guard: include it where SIP_UA_OP(Result, Name, (Parameters), (Arguments)) is defined, e.g.
//   #define SIP_UA_OP(Result, Name, Parameters, Arguments) SIP_UA_API Result _SIP_UA_##Name Parameters;
//   #include "engine/SipUaOps.h"
//   #undef SIP_UA_OP
// The exported name is "_SIP_UA_" and Name; Arguments are the parameter names in order, for forwarding.
//
// Each entry starts a line of its own: the build reads the export names from the lines that begin with the macro.
// The order is the binding's fixed order of its entries.
//
// Texts are zero-terminated; a null pointer is an absent text. Results: 0 or a positive id for success, negative
// values are the stack's error codes (-2 bad parameter, -6 not found), unless noted.

// Start, listen, stop.
SIP_UA_OP(int32_t, Initialize, (int32_t userTag), (userTag))
SIP_UA_OP(void, Finalize, (), ())
// "TCP:" in front of the address selects TCP; an empty address listens on all; port 0 means 5060.
SIP_UA_OP(int32_t, Listen, (const char* address, uint16_t port, SIP_UA_EVENT_CALLBACK callback),
          (address, port, callback))
SIP_UA_OP(void, SetUserAgent, (const char* text), (text))
SIP_UA_OP(int32_t, SetProperty, (const char* name, const char* value), (name, value))

// Registration.
SIP_UA_OP(int32_t, RegisterInitiate,
          (const char* displayName, const char* address, const char* authUser, const char* password,
           const char* registrarHost, const char* realm, int32_t expires),
          (displayName, address, authUser, password, registrarHost, realm, expires))
SIP_UA_OP(int32_t, RegisterUpdate, (int32_t rid, int32_t expires), (rid, expires))
SIP_UA_OP(int32_t, RegisterRemove, (int32_t rid), (rid))

// Calls.
SIP_UA_OP(int32_t, Invite,
          (const char* to, const char* from, const char* subject, const char* route, const char* contentType,
           const char* body),
          (to, from, subject, route, contentType, body))
SIP_UA_OP(int32_t, ReInvite, (int32_t did, const char* sdp), (did, sdp))
SIP_UA_OP(int32_t, CallAcknowledge, (int32_t did), (did))
SIP_UA_OP(int32_t, CallTerminate, (int32_t cid, int32_t did), (cid, did))
SIP_UA_OP(int32_t, CallAnswer, (int32_t tid, int32_t status, const char* contentType, const char* body),
          (tid, status, contentType, body))
SIP_UA_OP(int32_t, CallDeflect, (int32_t tid, const char* contact), (tid, contact))
SIP_UA_OP(int32_t, CallTransfer, (int32_t did, const char* referTo, const char* referredBy),
          (did, referTo, referredBy))

// Presence and subscriptions.
SIP_UA_OP(int32_t, SubscribeInitiate,
          (const char* from, const char* to, const char* route, const char* event, const char* accept,
           int32_t expires),
          (from, to, route, event, accept, expires))
SIP_UA_OP(int32_t, SubscribeRemove, (int32_t unused, int32_t did), (unused, did))
SIP_UA_OP(int32_t, SubscribeRefresh, (int32_t did), (did))
SIP_UA_OP(int32_t, SubscribeAnswer, (int32_t tid, int32_t status), (tid, status))
SIP_UA_OP(int32_t, SubscribeNotify,
          (int32_t did, int32_t state, int32_t reason, const char* event, const char* contentType,
           const char* body),
          (did, state, reason, event, contentType, body))

// Instant messages.
SIP_UA_OP(int32_t, MessageSend,
          (const char* from, const char* to, const char* route, const char* contentType, const char* body),
          (from, to, route, contentType, body))
SIP_UA_OP(int32_t, MessageAcknowledge, (int32_t tid, int32_t status), (tid, status))

// In a call's dialog.
SIP_UA_OP(int32_t, InfoSend, (int32_t did, const char* contentType, const char* body), (did, contentType, body))
// The last remote SDP of the dialog as a property-list text; 1 when written, 0 otherwise.
SIP_UA_OP(int32_t, GetMessageBody, (int32_t did, char* buffer, int32_t size), (did, buffer, size))

// A final refusal without body to the request of the transaction (an INVITE whose offer cannot be taken: 488),
// with a Warning header of the given value ("304 host \"Media type not available\"", RFC 3261 20.43) when one is
// given. -1 for a status outside 300-699.
SIP_UA_OP(int32_t, CallRefuse, (int32_t tid, int32_t status, const char* warning), (tid, status, warning))

// The whole body of the record being handed to the callback on the calling thread, when that record's BodyId is
// bodyId: at most size bytes copied (no zero added) and the body's length returned; -6 when there is no such body
// (another record, another thread, or after the callback has returned).
SIP_UA_OP(int32_t, GetEventBody, (int32_t bodyId, char* buffer, int32_t size), (bodyId, buffer, size))
