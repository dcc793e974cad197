#pragma once
// The SIP user agent's exported C interface of the engine library (VKRD_KarspSIP). Clients look the functions
// up by name; these declarations give their exact types. Texts are zero-terminated; a null pointer is an absent
// text. Results: 0 or a positive id for success, negative values are the stack's error codes (-2 bad
// parameter, -6 not found), unless noted.
#include <cstdint>

#include "engine/SipUaEvent.h"

#define SIP_UA_API extern "C" __attribute__((visibility("default")))

// Start, listen, stop.
SIP_UA_API int32_t _SIP_UA_Initialize(int32_t userTag);
SIP_UA_API void _SIP_UA_Finalize();
// "TCP:" in front of the address selects TCP; an empty address listens on all; port 0 means 5060.
SIP_UA_API int32_t _SIP_UA_Listen(const char* address, uint16_t port, SIP_UA_EVENT_CALLBACK callback);
SIP_UA_API void _SIP_UA_SetUserAgent(const char* text);
SIP_UA_API int32_t _SIP_UA_SetProperty(const char* name, const char* value);

// Registration.
SIP_UA_API int32_t _SIP_UA_RegisterInitiate(const char* displayName, const char* address, const char* authUser,
                                            const char* password, const char* registrarHost, const char* realm,
                                            int32_t expires);
SIP_UA_API int32_t _SIP_UA_RegisterUpdate(int32_t rid, int32_t expires);
SIP_UA_API int32_t _SIP_UA_RegisterRemove(int32_t rid);

// Calls.
SIP_UA_API int32_t _SIP_UA_Invite(const char* to, const char* from, const char* subject, const char* route,
                                  const char* contentType, const char* body);
SIP_UA_API int32_t _SIP_UA_ReInvite(int32_t did, const char* sdp);
SIP_UA_API int32_t _SIP_UA_CallAcknowledge(int32_t did);
SIP_UA_API int32_t _SIP_UA_CallAnswer(int32_t tid, int32_t status, const char* contentType, const char* body);
SIP_UA_API int32_t _SIP_UA_CallDeflect(int32_t tid, const char* contact);
SIP_UA_API int32_t _SIP_UA_CallTerminate(int32_t cid, int32_t did);
SIP_UA_API int32_t _SIP_UA_CallTransfer(int32_t did, const char* referTo, const char* referredBy);
SIP_UA_API int32_t _SIP_UA_InfoSend(int32_t did, const char* contentType, const char* body);
// The last remote SDP of the dialog as a property-list text; 1 when written, 0 otherwise.
SIP_UA_API int32_t _SIP_UA_GetMessageBody(int32_t did, char* buffer, int32_t size);

// Presence and subscriptions.
SIP_UA_API int32_t _SIP_UA_SubscribeInitiate(const char* from, const char* to, const char* route,
                                             const char* event, const char* accept, int32_t expires);
SIP_UA_API int32_t _SIP_UA_SubscribeRefresh(int32_t did);
SIP_UA_API int32_t _SIP_UA_SubscribeRemove(int32_t unused, int32_t did);
SIP_UA_API int32_t _SIP_UA_SubscribeAnswer(int32_t tid, int32_t status);
SIP_UA_API int32_t _SIP_UA_SubscribeNotify(int32_t did, int32_t state, int32_t reason, const char* event,
                                           const char* contentType, const char* body);

// Instant messages.
SIP_UA_API int32_t _SIP_UA_MessageSend(const char* from, const char* to, const char* route,
                                       const char* contentType, const char* body);
SIP_UA_API int32_t _SIP_UA_MessageAcknowledge(int32_t tid, int32_t status);

// Exported only under decorated names that encode their argument types (a lookup of the plain name does not
// find them): _SIP_UA_Terminate is _SIP_UA_CallTerminate again; _SIP_UA_UnHold re-offers the last local SDP with
// every one-way direction made two-way.
__attribute__((visibility("default"))) uint32_t _SIP_UA_Terminate(uint32_t cid, uint32_t did);
__attribute__((visibility("default"))) uint32_t _SIP_UA_UnHold(uint32_t did);
inline constexpr const char* kSipUaTerminateExportName = "_Z17_SIP_UA_Terminatejj";
inline constexpr const char* kSipUaUnHoldExportName = "_Z14_SIP_UA_UnHoldj";
