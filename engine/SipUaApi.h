#pragma once
// The SIP user agent's exported C interface of the engine library (VKRD_KarspSIP). Clients look the functions
// up by name; these declarations give their exact types. The operations and what they return are listed once, in
// SipUaOps.h.
#include <cstdint>

#include "engine/SipUaEvent.h"

#define SIP_UA_API extern "C" __attribute__((visibility("default")))

// The operations of the list, declared with their exact C types.
#define SIP_UA_OP(Result, Name, Parameters, Arguments) SIP_UA_API Result _SIP_UA_##Name Parameters;
#include "engine/SipUaOps.h"
#undef SIP_UA_OP

// Exported only under decorated names that encode their argument types (a lookup of the plain name does not
// find them): _SIP_UA_Terminate is _SIP_UA_CallTerminate again; _SIP_UA_UnHold re-offers the last local SDP with
// every one-way direction made two-way.
__attribute__((visibility("default"))) uint32_t _SIP_UA_Terminate(uint32_t cid, uint32_t did);
__attribute__((visibility("default"))) uint32_t _SIP_UA_UnHold(uint32_t did);
inline constexpr const char* kSipUaTerminateExportName = "_Z17_SIP_UA_Terminatejj";
inline constexpr const char* kSipUaUnHoldExportName = "_Z14_SIP_UA_UnHoldj";
