/*
 * Reports one call's states to the telephony service and sends its answer and drop requests to the
 * main program. SET_CALL_STATE passes changes to the line's event callback, while CONNECT and
 * DISCONNECT send the call id through SendRequest without waiting, so true means sent, not carried
 * out. Destroy, which the destructor also runs, ends in DISCONNECT.
 */
#include "tsp/TspiCall.h"

#include <exception>
#include <vector>

#include "base/SysUtils.h"
#include "tsp/TspLog.h"
#include "tsp/TspiRequest.h"

namespace tsp {

void TspiLineLink::InvokeEvent(tapi::HTAPICALL htCall, tapi::TDword msg, uintptr_t p1, uintptr_t p2,
                               uintptr_t p3) const {
  try {
    if (eventProc) eventProc(htLine, htCall, msg, p1, p2, p3);
  } catch (const std::exception& e) {
    WriteLog(0, "LINE",
             {"INVOKE_EVENT", Described(static_cast<uint64_t>(htLine), "HTAPILine"),
              Described(static_cast<uint64_t>(htCall), "HTAPICall"), "EXCEPTION", e.what()});
  }
}

// The id is stored trimmed and in upper case, the form FIND_CALL_ID compares with: " ab12 "
// becomes "AB12".
TSPI_Call::TSPI_Call(std::shared_ptr<const TspiLineLink> link, tapi::TDword origin, std::string callId,
                     tapi::HTAPICALL htCall)
    : link_(std::move(link)), callId_(base::UpperCase(base::Trim(callId))), htCall_(htCall), origin_(origin) {}

TSPI_Call::~TSPI_Call() {
  try {
    Destroy();
  } catch (...) {
    log({"DESTROY", "EXCEPTION"});
  }
}

std::string TSPI_Call::Description() const { return Described(this, "TSPI_Call"); }

void TSPI_Call::log(std::initializer_list<std::string_view> values) const {
  std::string description = Description();
  std::string id = "CallID: " + callId_;
  std::vector<std::string_view> all{description};
  all.insert(all.end(), values.begin(), values.end());
  all.push_back(id);
  WriteLog(0, "CALL", all);
}

void TSPI_Call::SET_CALL_STATE(tapi::TDword state, tapi::TDword mode) {
  // exchange: two threads setting the same state report it once.
  if (state_.exchange(state) == state) return;
  // A call the service refused has no handle there: nothing to report to.
  if (htCall_ == tapi::HTAPICALL{}) return;
  link_->InvokeEvent(htCall_, tapi::LINE_CALLSTATE, state, mode, 0);
}

bool TSPI_Call::CONNECT() {
  try {
    return SendRequest(link_->requestAddress, "AC00;" + callId_, 0);
  } catch (const std::exception& e) {
    log({"CONNECT", "EXCEPTION", e.what()});
    DISCONNECT();
    return false;
  }
}

bool TSPI_Call::DISCONNECT() {
  bool sent = false;
  try {
    sent = SendRequest(link_->requestAddress, "AC01;" + callId_, 0);
  } catch (const std::exception& e) {
    log({"DISCONNECT", "EXCEPTION", e.what()});
  }
  // Runs after a failed send too, so the service sees the call end even when the main program
  // can't be reached.
  SET_CALL_STATE(tapi::LINECALLSTATE_IDLE, 0);
  return sent;
}

void TSPI_Call::Destroy() {
  // The flag is set before the request goes out, so when the destructor follows an explicit
  // Destroy it sends nothing more.
  if (destroyed_.exchange(true)) return;
  DISCONNECT();
}

}  // namespace tsp
