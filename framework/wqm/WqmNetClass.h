#pragma once
// TWQM_NET_Class: owns at most one listener and one broadcaster, and keeps a list of the announcements heard
// so that the owner hears of each distinct registration once (and of its unregistration once).
//
// The list holds at most MaxRegistrations keys, so that a flood of made-up announcements cannot grow it
// without bound; announcements beyond that are dropped with a warning until some are unregistered.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/threads/BaseClasses.h"
#include "base/threads/QelCriticalSection.h"
#include "framework/wqm/WqmBroadcastThread.h"
#include "framework/wqm/WqmListenThread.h"
#include "framework/wqm/WqmMessage.h"
#include "platform/ThreadSafety.h"

namespace framework::wqm {

class TWQM_NET_Class : public base::tCObject {
 public:
  static constexpr int kDefaultMaxRegistrations = 1024;

  TWQM_NET_Class();
  ~TWQM_NET_Class() override;

  // Starts what is missing: a listener for ListenService and a broadcaster announcing AnnounceService at the
  // first ";"-field of Addresses. False when both services are empty or a thread could not be started.
  virtual bool Initialize(const std::string& Group, const std::string& AnnounceService, const std::string& Addresses,
                          const std::string& Payload, const std::string& TargetHost, bool Repeat,
                          const std::string& ListenService);
  // Ends and frees both threads.
  virtual void Finalize();
  // Before Initialize the handler hears each distinct registration once, through the list; once the listener
  // runs it replaces the list and hears every matching announcement as it arrives.
  virtual void SetServiceRegisterHandler(TWQM_ServiceRegisterHandler Handler);
  virtual void Log(int32_t Level, const std::string& Module, const std::string& Fields);

  // The listener's port and the port announcements go to (41121). Set before Initialize.
  void SetPort(uint16_t Port) { port_ = Port; }
  // Passed on to the listener made by Initialize (see TWQM_NET_ListenThread).
  void SetAllowedSenders(std::vector<std::string> Hosts) { allowedSenders_ = std::move(Hosts); }
  void SetBindAddress(std::string Address) { bindAddress_ = std::move(Address); }
  void SetMaxRegistrations(int Max) { maxRegistrations_ = Max; }

  TWQM_NET_ListenThread* Listener() const { return listener_.get(); }
  TWQM_NET_BroadcastThread* Broadcaster() const { return broadcaster_.get(); }
  // The keys of the known registrations: group, "\", address, "\", payload.
  std::vector<std::string> Registrations();

  // The listener's service-register handler while no owner handler replaced it.
  void HandleServerRegisterEvent(TWQM_NET_ListenThread* Sender, const std::string& Group, const std::string& Address,
                                 const std::string& Payload, bool Register, uint32_t Reserved);

 private:
  std::unique_ptr<TWQM_NET_ListenThread> listener_;
  std::unique_ptr<TWQM_NET_BroadcastThread> broadcaster_;
  platform::Mutex handlerLock_;
  TWQM_ServiceRegisterHandler serviceRegisterHandler_ TS_GUARDED_BY(handlerLock_);
  base::tCStringList registrations_ TS_GUARDED_BY(registrationsLock_);
  base::tQelCriticalSection registrationsLock_;
  std::string ownKey_;  // group "\" address of our own announcements, when we also listen to them
  uint16_t port_ = kDefaultPort;
  std::vector<std::string> allowedSenders_;
  std::string bindAddress_;
  int maxRegistrations_ = kDefaultMaxRegistrations;
};

}  // namespace framework::wqm
