/*
 * Fixes the names and signatures through which the service drives a provider. Control starts with
 * version negotiation and TSPI_ProviderInit; TSPI_LineOpen then yields the HDRVLINE that the line
 * functions take, and TSPI_LineMakeCall or a LINE_NEWCALL event yields the HDRVCALL for the call
 * functions. Functions with a requestId finish through the completion procedure given at
 * initialisation, the others through their return value. C names carry no parameter types, so a
 * provider built against different signatures would still be found by name.
 */
#pragma once
// The provider's entry points as the telephony service calls them. A provider defines them; the service (our
// harness) finds them by name in the loaded library and calls them through pointers of these types.
#include <cstdint>

#include "platform/tapi/Tapi.h"

#if defined(__GNUC__)
// Lookup by name needs the symbol in the library's dynamic table; this keeps it there even when
// the provider is built with hidden visibility by default.
#define TSPI_EXPORT __attribute__((visibility("default")))
#else
#define TSPI_EXPORT
#endif

// Declared in the namespace for their types; C linkage keeps the exported names plain.
namespace tapi {
extern "C" {
// The service's line-create and phone-create procedures; stored by no provider of ours.
typedef void (*TSPI_CREATEPROC)(HPROVIDER provider, TDword deviceId);

// completionProc serves the whole provider, not one line: make-call, answer, accept and drop all
// report to it later.
TSPI_EXPORT TResult TSPI_ProviderInit(TDword tspiVersion, TDword permanentProviderId, TDword lineDeviceIdBase,
                                      TDword phoneDeviceIdBase, TDword numLines, TDword numPhones,
                                      ASYNC_COMPLETION completionProc, TDword* tspiOptions);
TSPI_EXPORT TResult TSPI_ProviderEnumDevices(TDword permanentProviderId, TDword* numLines, TDword* numPhones,
                                             HPROVIDER provider, TSPI_CREATEPROC lineCreateProc,
                                             TSPI_CREATEPROC phoneCreateProc);
TSPI_EXPORT TResult TSPI_ProviderShutdown(TDword tspiVersion, TDword permanentProviderId);
TSPI_EXPORT TResult TSPI_ProviderInstall(uintptr_t ownerWindow, TDword permanentProviderId);
TSPI_EXPORT TResult TSPI_ProviderRemove(uintptr_t ownerWindow, TDword permanentProviderId);
TSPI_EXPORT TResult TUISPI_ProviderInstall(void* uiCallback, uintptr_t ownerWindow, TDword permanentProviderId);
TSPI_EXPORT TResult TUISPI_ProviderRemove(void* uiCallback, uintptr_t ownerWindow, TDword permanentProviderId);
TSPI_EXPORT TResult TSPI_ProviderUIIdentify(char16_t* uiProviderName);
// The service calls this before TSPI_ProviderInit, so a provider must be able to answer it while
// still uninitialised.
TSPI_EXPORT TResult TSPI_LineNegotiateTSPIVersion(TDword deviceId, TDword lowVersion, TDword highVersion,
                                                  TDword* version);
// The two handles cross over: the provider hands htLine back in each event it sends to eventProc,
// and the service uses the value stored in hdLine for later calls on the line.
TSPI_EXPORT TResult TSPI_LineOpen(TDword deviceId, HTAPILINE htLine, HDRVLINE* hdLine, TDword tspiVersion,
                                  LINEEVENT eventProc);
TSPI_EXPORT TResult TSPI_LineClose(HDRVLINE hdLine);
// The completion may arrive before this returns, so the caller must be ready to match requestId
// before it makes the call.
TSPI_EXPORT TResult TSPI_LineMakeCall(TDword requestId, HDRVLINE hdLine, HTAPICALL htCall, HDRVCALL* hdCall,
                                      const char16_t* destAddress, TDword countryCode, const void* callParams);
// Has no requestId, so its return value is the final result, unlike TSPI_LineDrop.
TSPI_EXPORT TResult TSPI_LineCloseCall(HDRVCALL hdCall);
TSPI_EXPORT TResult TSPI_LineAnswer(TDword requestId, HDRVCALL hdCall, const char* userUserInfo, TDword size);
TSPI_EXPORT TResult TSPI_LineAccept(TDword requestId, HDRVCALL hdCall, const char* userUserInfo, TDword size);
TSPI_EXPORT TResult TSPI_LineDrop(TDword requestId, HDRVCALL hdCall, const char* userUserInfo, TDword size);
// For this and the other calls that fill a structure, the caller sets dwTotalSize first; it is the
// provider's only knowledge of how much room there is.
TSPI_EXPORT TResult TSPI_LineGetCallInfo(HDRVCALL hdCall, LINECALLINFO* callInfo);
TSPI_EXPORT TResult TSPI_LineGetCallStatus(HDRVCALL hdCall, LINECALLSTATUS* callStatus);
TSPI_EXPORT TResult TSPI_LineGetNumAddressIDs(HDRVLINE hdLine, TDword* numAddressIds);
TSPI_EXPORT TResult TSPI_LineGetDevCaps(TDword deviceId, TDword tspiVersion, TDword extVersion, LINEDEVCAPS* caps);
TSPI_EXPORT TResult TSPI_LineGetAddressCaps(TDword deviceId, TDword addressId, TDword tspiVersion, TDword extVersion,
                                            LINEADDRESSCAPS* caps);
TSPI_EXPORT TResult TSPI_LineGetAddressStatus(HDRVLINE hdLine, TDword addressId, LINEADDRESSSTATUS* status);
TSPI_EXPORT TResult TSPI_LineGetLineDevStatus(HDRVLINE hdLine, LINEDEVSTATUS* status);
TSPI_EXPORT TResult TSPI_LineGetIcon(TDword deviceId, const char16_t* deviceClass, uintptr_t* icon);
TSPI_EXPORT TResult TSPI_LineSetDefaultMediaDetection(HDRVLINE hdLine, TDword mediaModes);
TSPI_EXPORT TResult TSPI_LineSetStatusMessages(HDRVLINE hdLine, TDword lineStates, TDword addressStates);
}
}  // namespace tapi
