#pragma once
// TWQM_NET_ListenThread: a thread that binds a UDP port and receives datagrams. With a message handler set,
// every datagram goes to it and a reply it gives goes back to the sender from the listening socket; without one,
// datagrams are read as announcements of the listener's service and reported to the service-register handler.
//
// The listener binds all local addresses unless given a bind address. Bound to a loopback address it also
// drops every sender that is not on loopback; an optional list of allowed senders narrows who may speak to it.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/props/ZnbClasses.h"
#include "platform/Waitables.h"
#include "platform/ThreadSafety.h"

namespace framework::wqm {

class TWQM_NET_ListenThread;

// (Sender, Group, Address, Payload, Register, Reserved)
using TWQM_ServiceRegisterHandler = std::function<void(TWQM_NET_ListenThread* Sender, const std::string& Group,
                                                       const std::string& Address, const std::string& Payload,
                                                       bool Register, uint32_t Reserved)>;
// (Sender, Host, Port, Text, Reply): true when Reply is to be sent back.
using TWQM_MessageHandler = std::function<bool(TWQM_NET_ListenThread* Sender, const std::string& Host, int Port,
                                               const std::string& Text, std::string& Reply)>;
// (Port, Error): the outcome of each attempt to bind a port, on the listener's thread; Error 0 when it is bound,
// else the errno of the failure.
using TWQM_BindHandler = std::function<void(uint16_t Port, int Error)>;

class TWQM_NET_ListenThread : public base::TZNB_Thread {
 public:
  TWQM_NET_ListenThread();
  ~TWQM_NET_ListenThread() override;
  // Sets the flag and ends the thread's wait for data or for its next bind attempt at once, from any thread (a
  // derived listener stops its thread before its own part goes).
  void Terminate() override;

  // Starts the thread once. False when Port is 0 or the trimmed Service is empty (the thread stays suspended);
  // true, changing nothing, when it already runs. A Port argument of 0 keeps the port set before.
  bool Initialize(const std::string& Group, const std::string& Service, uint16_t Port);

  virtual void DatagramReceived(const std::string& Host, int Port, const char* Buffer, size_t Length);
  // Reads Text as an announcement of this listener's service.
  virtual void HandleMessage(const std::string& Host, int Port, const std::string& Text);
  // Sends Text from the listening socket (when allowed with SetSendOnOwnSocket).
  virtual void PostMessage(const std::string& Host, uint16_t Port, const std::string& Text);
  virtual void SetPort(uint16_t Port);
  virtual void SetReuseAddress(bool Reuse);
  virtual void SetSendOnOwnSocket(bool Send);
  virtual void SetServiceRegisterHandler(TWQM_ServiceRegisterHandler Handler);
  virtual void SetMessageHandler(TWQM_MessageHandler Handler);
  virtual uint16_t GetPort() const;
  virtual int GetSocket() const;
  // Whether a datagram waits, after at most TimeoutMs (kWaitForData: until one comes or the listener stops).
  static constexpr uint32_t kWaitForData = UINT32_MAX;
  virtual bool IsDataAvailable(uint32_t TimeoutMs);
  virtual void Log(int32_t Level, const std::string& Module, const std::string& Fields);

  // The local address to bind (dotted IPv4); empty binds all addresses. Set before Initialize.
  void SetBindAddress(const std::string& Address);
  // Only these dotted addresses may speak to the listener; empty lets everyone in. Set before Initialize.
  void SetAllowedSenders(std::vector<std::string> Hosts);
  // With Keep set a busy port is tried again after the pause between passes, instead of binding the next free
  // port: for a link whose peer knows only the one port. Off by default. Set before Initialize.
  void SetKeepPort(bool Keep) { keepPort_ = Keep; }
  // Waits between passes after a set-up failure (5000 ms); for tests.
  void SetRetryWaitMs(uint32_t Ms) { retryWaitMs_ = Ms; }
  // Hears how each attempt to bind went. Set before Initialize.
  void SetBindHandler(TWQM_BindHandler Handler) { bindHandler_ = std::move(Handler); }

  const std::string& Group() const { return group_; }
  const std::string& Service() const { return service_; }

 protected:
  void Execute() override;

 private:
  void runPass();
  bool bindSocket(int fd);
  void receiveOne();
  bool senderAllowed(const std::string& Host) const;
  void closeSocket();
  void report(const std::string& Group, const std::string& Address, const std::string& Payload, bool Register);
  void waitWake(uint32_t Ms);

  std::atomic<int> socket_{-1};
  std::atomic<uint16_t> port_{41121};
  uint16_t configuredPort_ = 41121;  // where each pass starts binding
  std::atomic<bool> reuseAddress_{true};
  std::atomic<bool> sendOnOwnSocket_{false};
  platform::HANDLE wakeEvent_;
  int stopFd_ = -1;  // an eventfd, signalled when the listener is destroyed: it ends the wait for data
  std::string group_, service_;
  std::string bindAddress_;
  std::vector<std::string> allowedSenders_;
  uint32_t retryWaitMs_ = 5000;
  bool keepPort_ = false;
  TWQM_BindHandler bindHandler_;

  mutable platform::Mutex handlerLock_;  // the handlers are exchanged as whole values
  TWQM_ServiceRegisterHandler serviceRegisterHandler_ TS_GUARDED_BY(handlerLock_);
  TWQM_MessageHandler messageHandler_ TS_GUARDED_BY(handlerLock_);
};

}  // namespace framework::wqm
