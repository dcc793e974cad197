#pragma once
// TSPI_Call: one call on the provider's line, known to the main program by its call id and to the telephony
// service by its handle. Calls are shared-owned: the line's list and whoever looks one up hold it, so a call
// closed on one thread stays valid for another until that one lets go.
#include <atomic>
#include <memory>
#include <string>

#include "platform/tapi/Tapi.h"

namespace tsp {

// What a call needs of its line; fixed when the line opens, and kept alive by the calls.
struct TspiLineLink {
  tapi::HTAPILINE htLine{};
  tapi::LINEEVENT eventProc = nullptr;
  std::string requestAddress;  // "127.0.0.1:<port>" of the main program's request listener

  void InvokeEvent(tapi::HTAPICALL htCall, tapi::TDword msg, uintptr_t p1, uintptr_t p2, uintptr_t p3) const;
};

class TSPI_Call {
 public:
  TSPI_Call(std::shared_ptr<const TspiLineLink> link, tapi::TDword origin, std::string callId,
            tapi::HTAPICALL htCall);
  // Destroys the call: a drop request goes out unless it already did.
  ~TSPI_Call();
  TSPI_Call(const TSPI_Call&) = delete;
  TSPI_Call& operator=(const TSPI_Call&) = delete;

  // Reports the state to the service when it changes.
  void SET_CALL_STATE(tapi::TDword state, tapi::TDword mode);
  // Asks the main program to answer; on a send failure the call is dropped. True when sent.
  bool CONNECT();
  bool ACCEPT() { return true; }
  // Asks the main program to drop the call and reports idle. True when the request was sent.
  bool DISCONNECT();
  // DISCONNECT once for the call's life: what destroying the call does.
  void Destroy();

  const std::string& CallId() const { return callId_; }
  tapi::HDRVCALL Handle() const { return static_cast<tapi::HDRVCALL>(reinterpret_cast<uintptr_t>(this)); }
  tapi::HTAPICALL HtCall() const { return htCall_; }
  // Where the service writes its handle while it is told of a new call.
  tapi::HTAPICALL* HtCallSlot() { return &htCall_; }
  tapi::TDword State() const { return state_.load(); }
  tapi::TDword Origin() const { return origin_; }
  void SetOrigin(tapi::TDword origin) { origin_ = origin; }
  std::string Description() const;

  // Set before the call is added to its line, read-only afterwards.
  std::string CalledParty;
  std::string CallingParty;

 private:
  void log(std::initializer_list<std::string_view> values) const;

  const std::shared_ptr<const TspiLineLink> link_;
  const std::string callId_;
  tapi::HTAPICALL htCall_;
  tapi::TDword origin_;
  std::atomic<tapi::TDword> state_{tapi::LINECALLSTATE_UNKNOWN};
  std::atomic<bool> destroyed_{false};
};

}  // namespace tsp
