#pragma once
// TVKR_RNQ_Monitor: the program's monitor. It reports each call-control event to the local telephony provider
// (one datagram to 127.0.0.1) and, with option bit 0x01, to the assigned monitor servers; it takes make-call,
// answer and drop requests from the provider (a UDP listener on 127.0.0.1 that hears loopback senders only)
// and from assigned monitor servers, and hands each to the application's device callback as an event message.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "callcontrol/EventRecord.h"
#include "framework/monitor/RnqMonitor.h"
#include "tspbridge/TspiSetup.h"
#include "framework/wqm/WqmListenThread.h"
#include "platform/ThreadSafety.h"

namespace framework::tspbridge {

// The provider link: events go to the provider's port, requests come to ours; both on 127.0.0.1 only.
constexpr uint16_t JTQ_TSP_LISTEN_PORT = 8641;
constexpr uint16_t TSPI_CLIENT_PORT = 9641;

constexpr uint16_t TSPI_MSG_MAKE_CALL = 0xA009;
constexpr uint16_t TSPI_MSG_MAKE_CALL_ALT = 0xAC09;
constexpr uint16_t TSPI_MSG_ANSWER = 0xAC00;
constexpr uint16_t TSPI_MSG_DROP = 0xAC01;

// Event ids of the requests handed to the device callback.
constexpr uint16_t VKR_MAKE_PREDICTIVE_CALL = 832;
constexpr uint16_t VKR_ANSWER_CALL = 834;
constexpr uint16_t VKR_RELEASE_CALL = 835;

constexpr uint32_t kRnqOptionReportToServers = 0x01;
constexpr uint32_t kRnqOptionTelephonyProvider = 0x10;

// The application's handler of request messages: (message, its size, 0); non-zero on success.
extern "C" {
typedef int32_t (*TRNQ_DeviceCallback)(void* Data, uint32_t Size, int32_t Extra);
}

// The provider request listener: a service listener whose request handler is the monitor's. It adds nothing
// to the listener, so it is the listener itself (a subclass would race its thread on the way out).
using TRNQ_TSPI_Client = wqm::TWQM_NET_ListenThread;

struct TVkrMonitorOptions {
  monitor::TRnqMonitorOptions Monitor;
  uint16_t RequestPort = TSPI_CLIENT_PORT;
  uint16_t ProviderPort = JTQ_TSP_LISTEN_PORT;
  // The pause before the request listener tries its port again while another socket holds it.
  uint32_t RequestRetryWaitMs = 5000;
  // Installs the telephony provider when missing; true when it is installed. Empty: no provider link.
  std::function<bool()> InstallProvider = [] { return InstallTelephonyProvider(kTelephonyProviderFile, 0); };
};

class TVKR_RNQ_Monitor : public monitor::TRNQ_Monitor {
 public:
  explicit TVKR_RNQ_Monitor(TVkrMonitorOptions Options = {});
  ~TVKR_RNQ_Monitor() override;

  // Callback is a TRNQ_DeviceCallback.
  bool INITIALIZE(const std::string& Host, const std::string& DeviceId, uint32_t Options, void* Callback,
                  void* Reserved) override;
  void SERVER_STRING_RECEIVE_HANDLER(monitor::TRNQ_Server& Server, const std::string& Text,
                                     uint32_t RequestId) override;
  virtual bool TSPI_REQUEST_HANDLER(wqm::TWQM_NET_ListenThread* Sender, const std::string& Host, int Port,
                                    const std::string& Text, std::string& Reply);
  // The device callback's result, 0 when it was not called.
  virtual int32_t SYSTEM_STRING_RECEIVE_HANDLER(const std::string& Source, const std::string& Text, std::string& Reply);
  // Record is read as a whole event message (VKR_EVENT_MESSAGE_SIZE bytes) and copied first.
  virtual void DEVICE_EVENT_HANDLER(const TVKR_EventMessage& Record);

  // The port the request listener is bound to; 0 while there is none.
  uint16_t RequestPort() const { return requestPort_.load(); }

  // The link to the telephony provider: not asked for (or not running), unavailable while another socket holds
  // its request port (the listener tries again and again), or listening. Each change is logged.
  enum class TProviderLink { None, Unavailable, Available };
  // The link's state; when it is unavailable, Why (when given) says why, in words a user reads.
  TProviderLink ProviderLink(std::string* Why = nullptr) const;

  // The server message for an event, empty for events that the servers do not hear of.
  static std::string BuildServerMessage(const TVKR_EventMessage& Message, const std::string& InstanceId,
                                        const std::string& DeviceId);
  // The provider datagram for an event.
  static std::string BuildProviderDatagram(const TVKR_EventMessage& Message);

 protected:
  void Execute() override;
  void HANDLE_STRING_MESSAGE(const std::string& Text, const std::string& ServerAddress) override;

 private:
  // The listener's report of a bind attempt (its thread).
  void ProviderPortBound(uint16_t Port, int Error);
  void SetProviderLink(TProviderLink Link, const std::string& Why);

  const TVkrMonitorOptions vkrOptions_;
  mutable platform::Mutex providerLock_;
  TProviderLink providerLink_ TS_GUARDED_BY(providerLock_) = TProviderLink::None;
  std::string providerWhy_ TS_GUARDED_BY(providerLock_);
  std::atomic<TRNQ_DeviceCallback> callback_{nullptr};
  std::atomic<bool> providerLinked_{false};
  std::atomic<uint16_t> requestPort_{0};
};

}  // namespace framework::tspbridge
