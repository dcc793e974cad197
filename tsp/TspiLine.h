#pragma once
// TSPI_Line: the provider's one line. A listener on 127.0.0.1 takes the main program's call events (one
// property-list datagram each) and turns them into call state reports to the telephony service; make-call,
// answer and drop requests go back to the main program's request port as single datagrams.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tapi/Tapi.h"
#include "tsp/TspiCall.h"
#include "platform/ThreadSafety.h"

namespace base {
class TZNB_PropertyList;
}

namespace tsp {

constexpr uint16_t JTQ_TSP_LISTEN_PORT = 8641;
// The main program's provider request listener; both ends use this one port.
constexpr uint16_t TSPI_CLIENT_PORT = 9641;
constexpr uint32_t kMakeCallWaitMs = 10000;
// Events held while a make-call waits for its reply, at most.
constexpr size_t kMaxHeldEvents = 256;
// Calls the line keeps at most; an event that would make one more is dropped with a warning.
constexpr size_t kMaxCalls = 32;

// Event ids from the main program.
constexpr int32_t TSPI_EVENT_SETUP = 0x200;
constexpr int32_t TSPI_EVENT_DIALTONE = 0x201;
constexpr int32_t TSPI_EVENT_CONNECT_IN = 0x202;
constexpr int32_t TSPI_EVENT_CONNECT_OUT = 0x203;
constexpr int32_t TSPI_EVENT_PROCEEDING = 0x204;
constexpr int32_t TSPI_EVENT_ALERTING = 0x205;
constexpr int32_t TSPI_EVENT_RELEASE = 0x20B;
constexpr int32_t TSPI_EVENT_HOLD = 0x210;
constexpr int32_t TSPI_EVENT_RETRIEVE = 0x212;
constexpr int32_t TSPI_EVENT_DISCONNECT = 0x216;

struct TspiLineOptions {
  uint16_t ListenPort = JTQ_TSP_LISTEN_PORT;
  uint16_t RequestPort = TSPI_CLIENT_PORT;
  uint32_t MakeCallWaitMs = kMakeCallWaitMs;
};

class TspiListener;

class TSPI_Line {
 public:
  TSPI_Line(tapi::TDword deviceId, tapi::LINEEVENT eventProc, tapi::HTAPILINE htLine, TspiLineOptions options = {});
  // Stops the listener first, then drops and releases every call.
  ~TSPI_Line();
  TSPI_Line(const TSPI_Line&) = delete;
  TSPI_Line& operator=(const TSPI_Line&) = delete;

  // 0 with *callOut set, or LINEERR_RESOURCEUNAVAIL.
  tapi::TResult MAKE_CALL(tapi::TDword requestId, tapi::HTAPICALL htCall, const void* callParams,
                          tapi::TDword countryCode, std::u16string_view destination, tapi::HDRVCALL* callOut);
  std::shared_ptr<TSPI_Call> ADD_CALL(std::shared_ptr<TSPI_Call> call);
  // Reports idle, takes the call out of the list and destroys it.
  void REMOVE_CALL(const std::shared_ptr<TSPI_Call>& call);
  // Calls that are not idle; unknown counts as active.
  size_t GET_ACTIVE_CALLS_COUNT() const;
  std::shared_ptr<TSPI_Call> FIND_CALL_ID(std::string_view callId) const;
  // The live call behind a handle; null for a handle that is not one of this line's calls.
  std::shared_ptr<TSPI_Call> FindCall(tapi::HDRVCALL handle) const;
  std::shared_ptr<TSPI_Call> CREATE_CALL(const std::string& callId, tapi::TDword origin,
                                         base::TZNB_PropertyList& event, tapi::TDword state);
  void INVOKE_EVENT(tapi::HTAPICALL htCall, tapi::TDword msg, uintptr_t p1, uintptr_t p2, uintptr_t p3);
  // Handles one event datagram.
  void MESSAGE_RECEIVE_HANDLER(const std::string& host, int port, const std::string& text);

  tapi::HDRVLINE Handle() const { return static_cast<tapi::HDRVLINE>(reinterpret_cast<uintptr_t>(this)); }
  tapi::TDword DeviceId() const { return deviceId_; }
  // The port the listener is bound to; 0 while it is not.
  uint16_t ListenPort() const;
  std::string Description() const;
  // Events held for a make-call that waits for its reply.
  size_t HeldEventCount();

 private:
  void handleEvent(const std::string& text, bool mayHold) TS_REQUIRES(eventLock_);
  void log(int32_t level, std::initializer_list<std::string_view> values) const;

  const tapi::TDword deviceId_;
  const TspiLineOptions options_;
  const std::shared_ptr<const TspiLineLink> link_;

  mutable platform::Mutex listLock_;
  std::vector<std::shared_ptr<TSPI_Call>> calls_ TS_GUARDED_BY(listLock_);

  // Serialises event handling with the end of a make-call, so that held events replay in order.
  platform::Mutex eventLock_;
  int makeCallsWaiting_ TS_GUARDED_BY(eventLock_) = 0;
  std::vector<std::string> heldEvents_ TS_GUARDED_BY(eventLock_);

  std::unique_ptr<TspiListener> listener_;
};

}  // namespace tsp
