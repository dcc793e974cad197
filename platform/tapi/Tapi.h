#pragma once
// Our stand-in for the telephony service's provider interface: the types, constants, callbacks and structures
// that a telephony provider and the service (in our tests, a harness) share. Every fixed size is asserted, as
// the provider and the service are built apart and meet only through these bytes.
#include <cstddef>
#include <cstdint>

namespace tapi {

using TDword = uint32_t;
// 0 is success; errors are 0x8000xxxx.
using TResult = int32_t;

// Handles the provider issues (checked against its table of live objects, never dereferenced by the service).
enum class HDRVLINE : uintptr_t {};
enum class HDRVCALL : uintptr_t {};
// Handles the service issues; 0 means none.
enum class HTAPILINE : uintptr_t {};
enum class HTAPICALL : uintptr_t {};
// Opaque values the provider stores or passes on and never looks into.
enum class HPROVIDER : uintptr_t {};

extern "C" {
// Ends an asynchronous request (make-call, answer, accept, drop); may come before the entry point returns.
typedef void (*ASYNC_COMPLETION)(TDword requestId, TResult result);
// A line or call event to the service. LINE_CALLSTATE: p1 the state, p2 the mode. LINE_NEWCALL: htCall is 0,
// p1 the new HDRVCALL, p2 the address of an HTAPICALL the service fills during the call (0 refuses the call).
typedef void (*LINEEVENT)(HTAPILINE htLine, HTAPICALL htCall, TDword msg, uintptr_t p1, uintptr_t p2, uintptr_t p3);
}

constexpr TResult ToResult(uint32_t code) { return static_cast<TResult>(code); }
constexpr TResult LINEERR_INCOMPATIBLEAPIVERSION = ToResult(0x8000000Cu);
constexpr TResult LINEERR_INVALADDRESSID = ToResult(0x80000011u);
constexpr TResult LINEERR_INVALCALLHANDLE = ToResult(0x80000018u);
constexpr TResult LINEERR_INVALLINEHANDLE = ToResult(0x8000002Bu);
constexpr TResult LINEERR_NODEVICE = ToResult(0x80000042u);
constexpr TResult LINEERR_RESOURCEUNAVAIL = ToResult(0x8000004Bu);
constexpr TResult LINEERR_STRUCTURETOOSMALL = ToResult(0x8000004Du);

constexpr TDword LINETSPIOPTION_NONREENTRANT = 1;
constexpr TDword TSPI_VERSION_HIGHEST = 0x00020000;
constexpr TDword TAPI_VERSION_INSTALLER = 0x00010004;

// Line event messages.
constexpr TDword LINE_CALLSTATE = 2;
constexpr TDword LINE_NEWCALL = 500;

// Call states.
constexpr TDword LINECALLSTATE_IDLE = 0x1;
constexpr TDword LINECALLSTATE_OFFERING = 0x2;
constexpr TDword LINECALLSTATE_DIALTONE = 0x8;
constexpr TDword LINECALLSTATE_RINGBACK = 0x20;
constexpr TDword LINECALLSTATE_CONNECTED = 0x100;
constexpr TDword LINECALLSTATE_PROCEEDING = 0x200;
constexpr TDword LINECALLSTATE_ONHOLDPENDTRANSFER = 0x2000;
constexpr TDword LINECALLSTATE_DISCONNECTED = 0x4000;
constexpr TDword LINECALLSTATE_UNKNOWN = 0x8000;

constexpr TDword LINECALLORIGIN_OUTBOUND = 1;
constexpr TDword LINECALLORIGIN_EXTERNAL = 4;
constexpr TDword LINECALLREASON_DIRECT = 1;
constexpr TDword LINEBEARERMODE_VOICE = 1;
constexpr TDword LINECALLPARTYID_ADDRESS = 0x8;
constexpr TDword LINECALLPARTYID_UNAVAILABLE = 0x40;
constexpr TDword STRINGFORMAT_ASCII = 1;

// Structures: each starts with the three sizes; variable data lies at offsets from the structure's start.
// Texts in them are UTF-16 with a final zero. A reserved array pads each fixed part to its size.
struct LINEDEVCAPS {
  TDword dwTotalSize, dwNeededSize, dwUsedSize;
  TDword dwProviderInfoSize, dwProviderInfoOffset;
  TDword dwPermanentLineID;
  TDword dwLineNameSize, dwLineNameOffset;
  TDword dwStringFormat, dwAddressModes, dwNumAddresses, dwBearerModes, dwMediaModes, dwGenerateDigitModes;
  TDword dwDevCapFlags, dwMaxNumActiveCalls, dwRingModes, dwLineStates, dwLineFeatures;
  TDword dwReserved[44];
};
static_assert(sizeof(LINEDEVCAPS) == 252);

struct LINEADDRESSCAPS {
  TDword dwTotalSize, dwNeededSize, dwUsedSize;
  TDword dwLineDeviceID;
  TDword dwAddressSize, dwAddressOffset;
  TDword dwAddressSharing, dwCallInfoStates;
  TDword dwCallerIDFlags, dwCalledIDFlags, dwRedirectionIDFlags, dwRedirectingIDFlags;
  TDword dwCallStates, dwDialToneModes, dwBusyModes, dwSpecialInfo, dwDisconnectModes;
  TDword dwMaxNumActiveCalls, dwAddrCapFlags, dwCallFeatures, dwAddressFeatures;
  TDword dwReserved[36];
};
static_assert(sizeof(LINEADDRESSCAPS) == 228);

struct LINECALLINFO {
  TDword dwTotalSize, dwNeededSize, dwUsedSize;
  TDword dwBearerMode, dwMediaMode, dwCallStates, dwOrigin, dwReason;
  TDword dwCallerIDFlags, dwCallerIDSize, dwCallerIDOffset;
  TDword dwCalledIDFlags, dwCalledIDSize, dwCalledIDOffset;
  TDword dwConnectedIDFlags, dwRedirectionIDFlags;
  TDword dwReserved[65];
};
static_assert(sizeof(LINECALLINFO) == 324);

struct LINECALLSTATUS {
  TDword dwTotalSize, dwNeededSize, dwUsedSize;
  TDword dwCallState, dwCallFeatures;
  TDword dwReserved[9];
};
static_assert(sizeof(LINECALLSTATUS) == 56);

struct LINEADDRESSSTATUS {
  TDword dwTotalSize, dwNeededSize, dwUsedSize;
  TDword dwNumActiveCalls, dwAddressFeatures;
  TDword dwReserved[11];
};
static_assert(sizeof(LINEADDRESSSTATUS) == 64);

struct LINEDEVSTATUS {
  TDword dwTotalSize, dwNeededSize, dwUsedSize;
  TDword dwNumActiveCalls, dwDevStatusFlags;
  TDword dwReserved[17];
};
static_assert(sizeof(LINEDEVSTATUS) == 88);

struct LINEPROVIDERLIST {
  TDword dwTotalSize, dwNeededSize, dwUsedSize;
  TDword dwNumProviders, dwProviderListSize, dwProviderListOffset;
};
static_assert(sizeof(LINEPROVIDERLIST) == 24);

struct LINEPROVIDERENTRY {
  TDword dwPermanentProviderID, dwProviderFilenameSize, dwProviderFilenameOffset;
};
static_assert(sizeof(LINEPROVIDERENTRY) == 12);

}  // namespace tapi
