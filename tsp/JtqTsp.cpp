// The provider's entry points: one line with one address, no phones. The line and its calls do the work; here
// each entry point checks its handles and structures, fills the service's structures and logs one line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "base/CodePage.h"
#include "base/Exceptions.h"
#include "base/log/LogManager.h"
#include "base/settings/IniVariables.h"
#include "platform/tapi/Tspi.h"
#include "tsp/TspLog.h"
#include "tsp/TspiLine.h"
#include "platform/Process.h"
#include "platform/ThreadSafety.h"

namespace tapi {
namespace {

constexpr const char* kFamily = "LUMOX";
constexpr TDword kHeaderSize = 12;  // the three sizes every structure starts with
constexpr TDword kCallFeaturesActive = 0x020011A4;

// Process-wide state set by TSPI_ProviderInit.
struct ProviderState {
  // Handed back as dwPermanentLineID by TSPI_LineGetDevCaps.
  TDword permanentProviderId = 0;
  // The one device id for which the two capability queries answer; they refuse any other with
  // LINEERR_NODEVICE.
  TDword lineDeviceIdBase = 0;
  TDword phoneDeviceIdBase = 0;
  ASYNC_COMPLETION completion = nullptr;
};
// Written by TSPI_ProviderInit and read elsewhere without a lock, so initialisation has to be
// finished before other entry points run.
ProviderState gState;

// The one line. Entry points take a reference under the lock and work without it, so that a make-call waiting
// for the main program blocks no other entry point; a closed line lives on until its last user lets go.
platform::Mutex gLineLock;
std::shared_ptr<tsp::TSPI_Line> gLine TS_GUARDED_BY(gLineLock);

// The copy is taken under the lock and counts as an owner, so the line outlives a TSPI_LineClose
// that happens while the caller still works with it.
std::shared_ptr<tsp::TSPI_Line> currentLine() {
  platform::Lock guard(gLineLock);
  return gLine;
}
// The line, when the handle is it.
std::shared_ptr<tsp::TSPI_Line> lineFor(HDRVLINE h) {
  // A zero handle is refused before the comparison, so an unset handle cannot match. After a close
  // gLine is empty, and the old handle finds nothing.
  auto line = currentLine();
  return line && h != HDRVLINE{} && line->Handle() == h ? line : nullptr;
}

std::once_flag gLogOnce;

// Tests move the provider's ports and the make-call wait through the environment; the defaults are the
// product's.
uint32_t envNumber(const char* name, uint32_t fallback, uint32_t max) {
  const std::string text = platform::EnvironmentValue(name).value_or("");
  if (text.empty()) return fallback;
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, 10);
  // The whole text has to be a number within `max`, otherwise the fallback holds. With a maximum
  // of 65535, "80x" fails because parsing stops at the x, "70000" is too large, and "-1" wraps to
  // a huge value that is also too large.
  return (*end == '\0' && value <= max) ? static_cast<uint32_t>(value) : fallback;
}

tsp::TspiLineOptions lineOptions() {
  tsp::TspiLineOptions o;
  // The cast loses nothing, because envNumber returns either the option's own 16-bit default or a
  // value up to 65535.
  o.ListenPort = static_cast<uint16_t>(envNumber("QUILLET_TSP_LISTEN_PORT", o.ListenPort, 65535));
  o.RequestPort = static_cast<uint16_t>(envNumber("QUILLET_TSP_REQUEST_PORT", o.RequestPort, 65535));
  // The maximum here is kMakeCallWaitMs, so the environment can shorten the wait but cannot raise
  // it above that constant.
  o.MakeCallWaitMs = envNumber("QUILLET_TSP_MAKE_CALL_WAIT_MS", o.MakeCallWaitMs, tsp::kMakeCallWaitMs);
  return o;
}

// The log sender starts on the first entry, not while the loader runs the library's constructors.
void ensureLogSender() {
  // Entry points that arrive together wait until the first has finished here. The lambda swallows
  // its exceptions, so a failed start still counts as done and is not tried again on the next
  // entry.
  std::call_once(gLogOnce, [] {
    try {
      // Port 0 passes envNumber, and the sender's thread then ends without opening a socket, so no
      // log line leaves the process.
      auto port = static_cast<uint16_t>(envNumber("QUILLET_TSP_LOG_PORT", tsp::kLogViewerPort, 65535));
      tsp::InstallLogSender(std::make_shared<tsp::TZNB_UDP_SendThread>("127.0.0.1", port));
    } catch (...) {
      // No log output; the provider works without it.
    }
  });
}

std::string hex8(TResult result) {
  // Eight digits and the terminator; the cast makes a negative code print as its 32-bit pattern.
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<uint32_t>(result));
  return text;
}

std::u16string familyText(const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, kFamily);
  return base::Utf8ToWide(text);
}
const std::u16string& lineName() {
  static const std::u16string text = familyText("%s Line");
  return text;
}
const std::u16string& providerInfo() {
  static const std::u16string text = familyText("%s Service Provider");
  return text;
}
const std::u16string& addressText() {
  static const std::u16string text = familyText("%s Address");
  return text;
}
// Size in bytes, not characters: two for each UTF-16 unit and two for the terminator, so a
// ten-character text takes 22. writeText copies exactly this many, which keeps the size checks and
// the copying in step.
TDword textSize(const std::u16string& text) { return static_cast<TDword>(text.size() * 2 + 2); }

// Checks no bounds itself: the caller must first have made sure that offset + textSize(text) lies
// within the structure's dwTotalSize.
void writeText(void* structure, TDword offset, const std::u16string& text) {
  std::memcpy(static_cast<char*>(structure) + offset, text.c_str(), textSize(text));
}

// Below the fixed part: STRUCTURETOOSMALL, with the needed size when the header is there to take it.
template <typename T>
bool tooSmall(T* structure, TDword needed) {
  // Only the fixed part decides. A structure that holds the fixed part but not the texts after it
  // gets past this test, and the entry point itself has to deal with the texts.
  if (structure->dwTotalSize >= sizeof(T)) return false;
  // Below 12 bytes not even the size fields are sure to lie inside the caller's buffer, so nothing
  // is written to it.
  if (structure->dwTotalSize >= kHeaderSize) {
    structure->dwNeededSize = needed;
    structure->dwUsedSize = 0;
  }
  return true;
}
// Clears the structure after its header, as far as dwTotalSize reaches within the fixed part.
template <typename T>
void clearFixedPart(T* structure) {
  // This clears up to sizeof(T) without looking at dwTotalSize, so tooSmall must have returned
  // false first. The header is spared because dwTotalSize is the caller's statement of the
  // buffer's size and is still needed for placing texts.
  std::memset(reinterpret_cast<char*>(structure) + kHeaderSize, 0, sizeof(T) - kHeaderSize);
}

// Ends an entry point: one log line with its name, the handle or device described, and the result.
TResult done(const char* name, const std::string& described, TResult result) {
  tsp::WriteLog(5, "", {name, described, hex8(result)});
  return result;
}
// To be called from inside a catch block, since it reads the exception being handled. It logs the
// message and returns the result it is given, so the exception does not travel on into the
// telephony service.
TResult failed(const char* name, const std::string& described, TResult result) {
  tsp::WriteLog(0, "", {name, "EXCEPTION", described, base::ExceptionMessage(std::current_exception())});
  return result;
}

std::string lineDesc(HDRVLINE h) { return tsp::Described(static_cast<uint64_t>(h), "HDrvLine"); }
std::string callDesc(HDRVCALL h) { return tsp::Described(static_cast<uint64_t>(h), "HDrvCall"); }
std::string deviceDesc(TDword id) { return tsp::Described(id, "DeviceID"); }

// The live call behind a handle, through the line's list; never through the handle itself.
std::shared_ptr<tsp::TSPI_Call> findCall(HDRVCALL h) {
  // The handle is only a key to look up and is not turned into a pointer, so a stale one gives
  // null instead of reaching a dead call. The returned pointer keeps the call alive while the
  // caller uses it.
  auto line = currentLine();
  if (!line || h == HDRVCALL{}) return nullptr;
  return line->FindCall(h);
}
void complete(TDword requestId, TResult result) {
  // Before TSPI_ProviderInit has run there is no completion routine, and the outcome is dropped.
  if (gState.completion) gState.completion(requestId, result);
}

// Answer, accept and drop: the call's operation, then the completion with the operation's outcome.
template <typename Operation>
TResult callRequest(const char* name, TDword requestId, HDRVCALL hdCall, const char* info, TDword size,
                    TResult success, Operation operation) {
  ensureLogSender();
  // Stands when no call is found, and also when the operation throws; in both cases the completion
  // is not called and the return value alone tells the failure.
  TResult result = LINEERR_INVALCALLHANDLE;
  try {
    auto call = findCall(hdCall);
    if (call) {
      // The user-user information is taken as text and not used further.
      std::string userInfo = info ? std::string(info, strnlen(info, size)) : std::string();
      (void)userInfo;
      const bool sent = operation(*call);
      result = success;
      // Once the call is found, the return value says only that the request was taken. Whether the
      // operation went through is told here: if it returns false, the entry point still returns
      // `success`, and the completion carries RESOURCEUNAVAIL.
      complete(requestId, sent ? 0 : LINEERR_RESOURCEUNAVAIL);
    }
  } catch (...) {
    return failed(name, callDesc(hdCall), result);
  }
  return done(name, callDesc(hdCall), result);
}

}  // namespace

TResult TSPI_ProviderInit(TDword, TDword permanentProviderId, TDword lineDeviceIdBase, TDword phoneDeviceIdBase,
                          TDword, TDword, ASYNC_COMPLETION completionProc, TDword* tspiOptions) {
  ensureLogSender();
  gState.permanentProviderId = permanentProviderId;
  gState.lineDeviceIdBase = lineDeviceIdBase;
  gState.phoneDeviceIdBase = phoneDeviceIdBase;
  gState.completion = completionProc;
  // Tells TAPI to make one call at a time into this provider. The line pointer has its own lock
  // regardless, as it is also touched when the library unloads.
  if (tspiOptions) *tspiOptions = LINETSPIOPTION_NONREENTRANT;
  return done("PROVIDER_INIT", deviceDesc(lineDeviceIdBase), 0);
}

TResult TSPI_ProviderEnumDevices(TDword permanentProviderId, TDword* numLines, TDword* numPhones, HPROVIDER,
                                 TSPI_CREATEPROC, TSPI_CREATEPROC) {
  ensureLogSender();
  if (numLines) *numLines = 1;
  if (numPhones) *numPhones = 0;
  return done("PROVIDER_ENUM_DEVICES", deviceDesc(permanentProviderId), 0);
}

TResult TSPI_ProviderShutdown(TDword, TDword permanentProviderId) {
  ensureLogSender();
  return done("PROVIDER_SHUT_DOWN", deviceDesc(permanentProviderId), 0);
}

TResult TSPI_ProviderInstall(uintptr_t, TDword permanentProviderId) {
  ensureLogSender();
  return done("PROVIDER_INSTALL", deviceDesc(permanentProviderId), 0);
}

TResult TSPI_ProviderRemove(uintptr_t, TDword permanentProviderId) {
  ensureLogSender();
  return done("PROVIDER_REMOVE", deviceDesc(permanentProviderId), 0);
}

TResult TUISPI_ProviderInstall(void*, uintptr_t, TDword permanentProviderId) {
  ensureLogSender();
  return done("UI_PROVIDER_INSTALL", deviceDesc(permanentProviderId), 0);
}

TResult TUISPI_ProviderRemove(void*, uintptr_t, TDword permanentProviderId) {
  ensureLogSender();
  return done("UI_PROVIDER_REMOVE", deviceDesc(permanentProviderId), 0);
}

TResult TSPI_ProviderUIIdentify(char16_t* uiProviderName) {
  ensureLogSender();
  // Clears 16 bytes, which is eight UTF-16 units, so the name reads as an empty string.
  if (uiProviderName) std::memset(uiProviderName, 0, 16);
  return done("PROVIDER_UI_IDENTIFY", deviceDesc(0), 0);
}

TResult TSPI_LineNegotiateTSPIVersion(TDword deviceId, TDword lowVersion, TDword highVersion, TDword* version) {
  ensureLogSender();
  TResult result = LINEERR_INCOMPATIBLEAPIVERSION;
  // Only a range that starts above the provider's highest version is refused, and then *version is
  // left untouched. Otherwise the answer is the lower of the two upper ends: a service that
  // reaches beyond this provider gets TSPI_VERSION_HIGHEST, an older one gets its own highVersion.
  if (lowVersion <= TSPI_VERSION_HIGHEST) {
    if (version) *version = highVersion < TSPI_VERSION_HIGHEST ? highVersion : TSPI_VERSION_HIGHEST;
    result = 0;
  }
  return done("LINE_NEGOTIATE_VERSION", deviceDesc(deviceId), result);
}

TResult TSPI_LineOpen(TDword deviceId, HTAPILINE htLine, HDRVLINE* hdLine, TDword, LINEEVENT eventProc) {
  ensureLogSender();
  TResult result = LINEERR_RESOURCEUNAVAIL;
  // Cleared first, so that a failed open leaves the caller a null handle and not whatever was in
  // the variable.
  if (hdLine) *hdLine = HDRVLINE{};
  // Held across the construction, so two opens at once cannot make two lines; entry points that
  // look up the line wait meanwhile.
  platform::Lock guard(gLineLock);
  // An open line is kept: a further open gets the same handle, and its htLine and eventProc are
  // not used.
  if (!gLine) {
    try {
      // gLine is assigned only after the constructor has succeeded. If it throws, gLine stays
      // empty, the result stays RESOURCEUNAVAIL, and a later open can try again.
      gLine = std::make_shared<tsp::TSPI_Line>(deviceId, eventProc, htLine, lineOptions());
    } catch (...) {
      tsp::WriteLog(0, "", {"LINE_OPEN", "EXCEPTION", "CREATE", base::ExceptionMessage(std::current_exception())});
    }
  }
  if (gLine) {
    if (hdLine) *hdLine = gLine->Handle();
    result = 0;
  }
  return done("LINE_OPEN", deviceDesc(deviceId), result);
}

TResult TSPI_LineClose(HDRVLINE hdLine) {
  ensureLogSender();
  // Declared outside the locked block so that the line is not destroyed under gLineLock, where its
  // teardown would hold up the other entry points.
  std::shared_ptr<tsp::TSPI_Line> closing;
  {
    platform::Lock guard(gLineLock);
    // Moving the pointer out makes the line unreachable at once: lookups from here on return null,
    // even while the teardown is still running.
    if (gLine && hdLine != HDRVLINE{} && gLine->Handle() == hdLine) closing = std::move(gLine);
  }
  try {
    // Gives up this owner only. If another entry point is still inside the line, the line is
    // destroyed when that one lets go.
    closing.reset();
  } catch (...) {
    return failed("LINE_CLOSE", lineDesc(hdLine), 0);
  }
  return done("LINE_CLOSE", lineDesc(hdLine), 0);
}

TResult TSPI_LineMakeCall(TDword requestId, HDRVLINE hdLine, HTAPICALL htCall, HDRVCALL* hdCall,
                          const char16_t* destAddress, TDword countryCode, const void* callParams) {
  ensureLogSender();
  TResult result = LINEERR_RESOURCEUNAVAIL;
  if (hdCall) *hdCall = HDRVCALL{};
  // Takes the new handle separately from hdCall, which may be null, and is also what the log line
  // shows.
  HDRVCALL made{};
  try {
    // This reference is held throughout MAKE_CALL, so closing the line during the wait does not
    // destroy it under the running call.
    auto line = lineFor(hdLine);
    if (!line) {
      result = LINEERR_INVALLINEHANDLE;
    } else {
      std::u16string_view destination = destAddress ? std::u16string_view(destAddress) : std::u16string_view();
      result = line->MAKE_CALL(requestId, htCall, callParams, countryCode, destination, &made);
      if (hdCall) *hdCall = made;
      // The completion is called for success only; a refusal reaches the service through the
      // return value, with no completion for that request.
      if (result == 0) complete(requestId, 0);
    }
  } catch (...) {
    return failed("LINE_MAKE_CALL", lineDesc(hdLine), result);
  }
  tsp::WriteLog(5, "", {"LINE_MAKE_CALL", lineDesc(hdLine), callDesc(made), hex8(result)});
  return result;
}

TResult TSPI_LineCloseCall(HDRVCALL hdCall) {
  ensureLogSender();
  TResult result = 0;
  try {
    // A null handle counts as already closed and returns 0, while an unknown handle that is not
    // null is an error.
    if (hdCall != HDRVCALL{}) {
      auto line = currentLine();
      // The line is kept in a variable because the removal has to go to the same line that found
      // the call; a second currentLine() could return a different one or none.
      auto call = line ? line->FindCall(hdCall) : nullptr;
      if (call) {
        line->REMOVE_CALL(call);
      } else {
        result = LINEERR_INVALCALLHANDLE;
      }
    }
  } catch (...) {
    return failed("LINE_CLOSE_CALL", callDesc(hdCall), 0);
  }
  return done("LINE_CLOSE_CALL", callDesc(hdCall), result);
}

TResult TSPI_LineAnswer(TDword requestId, HDRVCALL hdCall, const char* userUserInfo, TDword size) {
  return callRequest("LINE_ANSWER", requestId, hdCall, userUserInfo, size, 0,
                     [](tsp::TSPI_Call& call) { return call.CONNECT(); });
}

TResult TSPI_LineAccept(TDword requestId, HDRVCALL hdCall, const char* userUserInfo, TDword size) {
  return callRequest("LINE_ACCEPT", requestId, hdCall, userUserInfo, size, 0,
                     [](tsp::TSPI_Call& call) { return call.ACCEPT(); });
}

TResult TSPI_LineDrop(TDword requestId, HDRVCALL hdCall, const char* userUserInfo, TDword size) {
  // Drop returns the request id when it is taken, whereas answer and accept return 0; the
  // completion carries the real outcome for all three.
  return callRequest("LINE_DROP", requestId, hdCall, userUserInfo, size, static_cast<TResult>(requestId),
                     [](tsp::TSPI_Call& call) { return call.DISCONNECT(); });
}

TResult TSPI_LineGetCallInfo(HDRVCALL hdCall, LINECALLINFO* info) {
  ensureLogSender();
  TResult result = LINEERR_INVALCALLHANDLE;
  try {
    auto call = findCall(hdCall);
    // A null `info` gives the same INVALCALLHANDLE as an unknown call.
    if (call && info) {
      const std::u16string calling = base::Utf8ToWide(call->CallingParty);
      const std::u16string called = base::Utf8ToWide(call->CalledParty);
      // Empty party texts take no room: a calling number of three digits adds 3 * 2 + 2 = 8 bytes,
      // and an empty called party adds 0.
      TDword needed = sizeof(LINECALLINFO) + (calling.empty() ? 0 : textSize(calling)) +
                      (called.empty() ? 0 : textSize(called));
      if (tooSmall(info, needed)) {
        result = LINEERR_STRUCTURETOOSMALL;
      } else {
        clearFixedPart(info);
        // Besides being reported, dwNeededSize serves as the running end of the variable part: it
        // starts right after the fixed part, and append below places each text where it stands.
        info->dwNeededSize = sizeof(LINECALLINFO);
        info->dwUsedSize = sizeof(LINECALLINFO);
        info->dwBearerMode = LINEBEARERMODE_VOICE;
        info->dwMediaMode = 0x24;
        info->dwCallStates = 0xA313;
        info->dwOrigin = call->Origin();
        info->dwReason = LINECALLREASON_DIRECT;
        auto append = [&](const std::u16string& text, TDword& flags, TDword& size, TDword& offset) {
          if (text.empty()) {
            flags = LINECALLPARTYID_UNAVAILABLE;
            return;
          }
          flags = LINECALLPARTYID_ADDRESS;
          offset = info->dwNeededSize;
          // Grows even if the text does not fit, so that after both calls it tells the size a
          // second attempt needs.
          info->dwNeededSize += textSize(text);
          // A text that does not fit is left out whole, with size and offset 0. The one after it
          // cannot fit either, because its offset starts beyond the missing text.
          if (info->dwTotalSize < info->dwNeededSize) {
            size = offset = 0;
          } else {
            size = textSize(text);
            writeText(info, offset, text);
          }
        };
        append(calling, info->dwCallerIDFlags, info->dwCallerIDSize, info->dwCallerIDOffset);
        append(called, info->dwCalledIDFlags, info->dwCalledIDSize, info->dwCalledIDOffset);
        info->dwConnectedIDFlags = LINECALLPARTYID_UNAVAILABLE;
        info->dwRedirectionIDFlags = LINECALLPARTYID_UNAVAILABLE;
        // The fixed part is filled in even when this fails. With room for the fixed part and 10
        // bytes more, and two texts of 8 bytes, the caller's text is in place, the called one is
        // missing, and dwNeededSize is the fixed part plus 16.
        if (info->dwTotalSize < info->dwNeededSize) {
          result = LINEERR_STRUCTURETOOSMALL;
        } else {
          info->dwUsedSize = info->dwNeededSize;
          result = 0;
        }
      }
    }
  } catch (...) {
    return failed("LINE_GET_CALL_INFO", callDesc(hdCall), result);
  }
  return done("LINE_GET_CALL_INFO", callDesc(hdCall), result);
}

TResult TSPI_LineGetCallStatus(HDRVCALL hdCall, LINECALLSTATUS* status) {
  ensureLogSender();
  TResult result = LINEERR_INVALCALLHANDLE;
  try {
    auto call = findCall(hdCall);
    if (call && status) {
      if (tooSmall(status, sizeof(LINECALLSTATUS))) {
        result = LINEERR_STRUCTURETOOSMALL;
      } else {
        clearFixedPart(status);
        status->dwUsedSize = status->dwNeededSize = sizeof(LINECALLSTATUS);
        status->dwCallState = call->State();
        // An idle call offers nothing more to do; every other state reports the same set of
        // features.
        status->dwCallFeatures = call->State() == LINECALLSTATE_IDLE ? 0 : kCallFeaturesActive;
        result = 0;
      }
    }
  } catch (...) {
    return failed("LINE_GET_CALL_STATUS", callDesc(hdCall), result);
  }
  return done("LINE_GET_CALL_STATUS", callDesc(hdCall), result);
}

TResult TSPI_LineGetNumAddressIDs(HDRVLINE hdLine, TDword* numAddressIds) {
  ensureLogSender();
  // The count is one, which agrees with TSPI_LineGetAddressCaps taking address id 0 alone. The
  // line handle is only logged, not checked.
  if (numAddressIds) *numAddressIds = 1;
  return done("LINE_GET_NUM_ADDRESS_IDS", lineDesc(hdLine), 0);
}

TResult TSPI_LineGetDevCaps(TDword deviceId, TDword, TDword, LINEDEVCAPS* caps) {
  ensureLogSender();
  TResult result = LINEERR_NODEVICE;
  if (caps && deviceId != gState.lineDeviceIdBase) {
    tsp::WriteLog(1, "", {"LINE_GET_DEV_CAPS", "WARNING", "INVALID_DEVICE_ID", deviceDesc(deviceId),
                          tsp::Described(gState.lineDeviceIdBase, "LineDeviceID")});
  } else if (caps) {
    const TDword needed = sizeof(LINEDEVCAPS) + textSize(lineName()) + textSize(providerInfo());
    if (tooSmall(caps, needed)) {
      result = LINEERR_STRUCTURETOOSMALL;
    } else {
      clearFixedPart(caps);
      // Used as the write position for the texts: it starts at the end of the fixed part and moves
      // on with each text placed.
      caps->dwUsedSize = sizeof(LINEDEVCAPS);
      // Stays at the full size even when a text is left out. Unlike TSPI_LineGetCallInfo, this
      // query still returns 0 then, and the service learns of the missing text by comparing the
      // needed size with the total.
      caps->dwNeededSize = needed;
      caps->dwPermanentLineID = gState.permanentProviderId;
      caps->dwStringFormat = STRINGFORMAT_ASCII;
      caps->dwAddressModes = 1;
      caps->dwNumAddresses = 1;
      caps->dwBearerModes = LINEBEARERMODE_VOICE;
      caps->dwMediaModes = 0x34;
      caps->dwGenerateDigitModes = 2;
      caps->dwDevCapFlags = 0x20;
      caps->dwMaxNumActiveCalls = 1;
      caps->dwRingModes = 1;
      caps->dwLineStates = 0x010406CE;
      caps->dwLineFeatures = 8;
      auto place = [&](const std::u16string& text, TDword& size, TDword& offset) {
        // The subtraction cannot wrap: tooSmall has shown that the total covers the fixed part,
        // and dwUsedSize grows only by texts that fit. A text that does not fit keeps the size and
        // offset 0 from the clearing.
        if (caps->dwTotalSize - caps->dwUsedSize >= textSize(text)) {
          offset = caps->dwUsedSize;
          size = textSize(text);
          writeText(caps, offset, text);
          caps->dwUsedSize += size;
        }
      };
      place(lineName(), caps->dwLineNameSize, caps->dwLineNameOffset);
      place(providerInfo(), caps->dwProviderInfoSize, caps->dwProviderInfoOffset);
      result = 0;
    }
  }
  return done("LINE_GET_DEV_CAPS", deviceDesc(deviceId), result);
}

TResult TSPI_LineGetAddressCaps(TDword deviceId, TDword addressId, TDword, TDword, LINEADDRESSCAPS* caps) {
  ensureLogSender();
  TResult result = LINEERR_INVALADDRESSID;
  const std::string address = tsp::Described(addressId, "AddressID");
  // Tested before the device id, so a wrong address on a wrong device is reported as the address
  // error.
  if (addressId != 0 || !caps) {
    // Stays INVALADDRESSID.
  } else if (deviceId != gState.lineDeviceIdBase) {
    result = LINEERR_NODEVICE;
    tsp::WriteLog(1, "", {"LINE_GET_ADDRESS_CAPS", "WARNING", "INVALID_DEVICE_ID", deviceDesc(deviceId),
                          tsp::Described(gState.lineDeviceIdBase, "LineDeviceID")});
  } else if (tooSmall(caps, sizeof(LINEADDRESSCAPS) + textSize(addressText()))) {
    result = LINEERR_STRUCTURETOOSMALL;
    tsp::WriteLog(1, "", {"LINE_GET_ADDRESS_CAPS", "WARNING", deviceDesc(deviceId), address, "INVALID_BUFFER_SIZE"});
  } else {
    clearFixedPart(caps);
    caps->dwUsedSize = sizeof(LINEADDRESSCAPS);
    caps->dwNeededSize = sizeof(LINEADDRESSCAPS) + textSize(addressText());
    // The address text is optional in the same way: without room for it the offset and size stay
    // 0, dwNeededSize tells the full size, and the result is still 0.
    if (caps->dwTotalSize - sizeof(LINEADDRESSCAPS) >= textSize(addressText())) {
      caps->dwAddressOffset = sizeof(LINEADDRESSCAPS);
      caps->dwAddressSize = textSize(addressText());
      writeText(caps, caps->dwAddressOffset, addressText());
      caps->dwUsedSize += caps->dwAddressSize;
    }
    caps->dwLineDeviceID = deviceId;
    caps->dwAddressSharing = 1;
    caps->dwCallInfoStates = 0x30;
    caps->dwCallerIDFlags = caps->dwCalledIDFlags = LINECALLPARTYID_UNAVAILABLE;
    caps->dwRedirectionIDFlags = caps->dwRedirectingIDFlags = LINECALLPARTYID_UNAVAILABLE;
    caps->dwCallStates = 0x111;
    caps->dwDialToneModes = 0x20;
    caps->dwBusyModes = 8;
    caps->dwSpecialInfo = 0x10;
    caps->dwDisconnectModes = 0x800;
    caps->dwMaxNumActiveCalls = 1;
    caps->dwAddrCapFlags = 0x20;
    caps->dwCallFeatures = 0x8C4;
    caps->dwAddressFeatures = 0x86;
    result = 0;
  }
  tsp::WriteLog(5, "", {"LINE_GET_ADDRESS_CAPS", deviceDesc(deviceId), address, hex8(result)});
  return result;
}

TResult TSPI_LineGetAddressStatus(HDRVLINE hdLine, TDword, LINEADDRESSSTATUS* status) {
  ensureLogSender();
  TResult result = LINEERR_INVALLINEHANDLE;
  auto line = lineFor(hdLine);
  // A null `status` is answered like a wrong handle.
  if (line && status) {
    if (tooSmall(status, sizeof(LINEADDRESSSTATUS))) {
      result = LINEERR_STRUCTURETOOSMALL;
    } else {
      clearFixedPart(status);
      status->dwUsedSize = status->dwNeededSize = sizeof(LINEADDRESSSTATUS);
      status->dwNumActiveCalls = static_cast<TDword>(line->GET_ACTIVE_CALLS_COUNT());
      status->dwAddressFeatures = 2;
      result = 0;
    }
  }
  return done("LINE_GET_ADDRESS_STATUS", lineDesc(hdLine), result);
}

TResult TSPI_LineGetLineDevStatus(HDRVLINE hdLine, LINEDEVSTATUS* status) {
  ensureLogSender();
  TResult result = LINEERR_INVALLINEHANDLE;
  auto line = lineFor(hdLine);
  if (line && status) {
    if (tooSmall(status, sizeof(LINEDEVSTATUS))) {
      result = LINEERR_STRUCTURETOOSMALL;
    } else {
      clearFixedPart(status);
      status->dwUsedSize = status->dwNeededSize = sizeof(LINEDEVSTATUS);
      status->dwNumActiveCalls = static_cast<TDword>(line->GET_ACTIVE_CALLS_COUNT());
      status->dwDevStatusFlags = 5;
      result = 0;
    }
  }
  return done("LINE_GET_LINE_DEV_STATUS", lineDesc(hdLine), result);
}

TResult TSPI_LineGetIcon(TDword deviceId, const char16_t*, uintptr_t* icon) {
  ensureLogSender();
  // The standard application icon: an opaque value the service only passes on.
  if (icon) *icon = 32512;
  return done("LINE_GET_ICON", deviceDesc(deviceId), 0);
}

TResult TSPI_LineSetDefaultMediaDetection(HDRVLINE hdLine, TDword) {
  ensureLogSender();
  // The request is accepted so that the service can go on, but the media modes are not stored.
  return done("LINE_SET_DEFAULT_MEDIA_DETECTION", lineDesc(hdLine), 0);
}

TResult TSPI_LineSetStatusMessages(HDRVLINE hdLine, TDword, TDword) {
  ensureLogSender();
  return done("LINE_SET_STATUS_MESSAGES", lineDesc(hdLine), 0);
}

}  // namespace tapi

// Unloading, before the library's static objects go: the line (and its listener thread) first, then the log
// sender, then the threads of the base units linked into the library (settings and log file writers); each is
// joined.
__attribute__((destructor)) static void UnloadProvider() {
  // Lives outside the locked block, so that the teardown, which waits for the listener thread,
  // does not hold gLineLock while that thread may want it.
  std::shared_ptr<tsp::TSPI_Line> line;
  {
    platform::Lock guard(tapi::gLineLock);
    line = std::move(tapi::gLine);
  }
  line.reset();
  // Comes after the line's teardown, so that lines logged by it still find a sender. The sender's
  // destructor joins its thread but drops what is still queued.
  tsp::InstallLogSender(nullptr);
  base::IniFileManagerShutdown();
  base::LogManagerShutdown();
}
