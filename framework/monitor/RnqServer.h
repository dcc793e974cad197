#pragma once
// TRNQ_Server: the monitor's link to one monitor server. It keeps a framework client in automatic connect mode,
// answers the server's opening, keep-alive and assignment messages, and tracks the link in five states:
// 1 not connected, 2 connecting (each entry is one attempt), 3 opened, 4 assigned (only these get call reports),
// 5 failed (more than five attempts since the last assignment; the monitor then removes the server).
//
// Lifetime: reference counted. The monitor's list holds one reference; whoever takes a server out of the list
// calls Shutdown() (which joins the client's threads) before releasing it, so the last Release never runs on
// one of the server's own threads while they still run.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/DateTime.h"
#include "base/props/ZnbClasses.h"
#include "base/threads/QelCriticalSection.h"
#include "framework/znb/ZnbNetClient.h"

namespace framework::monitor {

class TRNQ_Monitor;

constexpr int32_t RNQ_SERVER_STATE_NOT_CONNECTED = 1;
constexpr int32_t RNQ_SERVER_STATE_CONNECTING = 2;
constexpr int32_t RNQ_SERVER_STATE_OPENED = 3;
constexpr int32_t RNQ_SERVER_STATE_ASSIGNED = 4;
constexpr int32_t RNQ_SERVER_STATE_FAILED = 5;

// Connection attempts allowed since the last assignment; one more fails the server.
constexpr int32_t kRnqFailureLimit = 5;
// The option bit that asks for the extra announcement A063.
constexpr uint32_t kRnqOptionAnnounceA063 = 0x10000000;

// What the monitor and its servers take from outside; tests shorten the timing and set the clock.
struct TRnqMonitorOptions {
  TZnbClientOptions Client;                  // the connection to each server
  uint16_t AnnouncementPort = 41121;         // where the servers' announcements arrive
  uint32_t AssignTimeoutSeconds = 30;        // an unassigned, still connected server is dropped after this
  std::function<base::TDateTime()> Now;      // empty: the cached system clock
};

class TRNQ_Server : public base::TZNB_Object {
 public:
  TRNQ_Server(TRNQ_Monitor* Owner, uint32_t Options, std::string DeviceId, std::string Address, std::string Name,
              std::string InstanceId, const TRnqMonitorOptions& Settings);
  ~TRNQ_Server() override;

  // Runs the client (made and bound by the constructor) and asks it to connect without waiting. Once only.
  void Start();
  // Ends the client's threads; done once, also by the destructor.
  void Shutdown();

  // On the client's receive thread.
  virtual void RECEIVE_STRING_HANDLER(const std::string& Text, uint32_t RequestId);
  virtual void CONNECTION_STATE_CHANGE_HANDLER(int32_t NewLinkState);
  // Whether the connection may stay (called by the client's connection loop).
  virtual bool CONNECTION_TIMER_HANDLER();

  void LockProperties() const { lock_.Enter(); }
  void UnlockProperties() const { lock_.Leave(); }
  virtual void SetState(int32_t NewState);
  virtual int32_t GetState() const;
  // True when there is no client.
  virtual bool POST_STRING(const std::string& Text);
  virtual bool REPLY_STRING(const std::string& Text, uint32_t RequestId);
  void LOG(int32_t Level, const std::string& Module, const std::string& Fields) const;

  const std::string& Address() const { return address_; }
  const std::string& Name() const { return name_; }
  std::string AssignedMonitor() const;
  base::TDateTime UnassignTime() const;
  int32_t FailureCount() const;
  // The link-layer state of the client; 0 before Start.
  int32_t LinkState() const;

 private:
  base::TDateTime now() const;

  TRNQ_Monitor* const owner_;
  const uint32_t options_;
  const std::string deviceId_, address_, name_, instanceId_;
  const TRnqMonitorOptions settings_;

  mutable base::tQelCriticalSection lock_;  // "RNQ_ServerPropertyLock"
  int32_t state_ TS_GUARDED_BY(lock_) = RNQ_SERVER_STATE_NOT_CONNECTED;
  int32_t failureCount_ TS_GUARDED_BY(lock_) = 0;
  std::string assignedMonitor_ TS_GUARDED_BY(lock_);
  base::TDateTime unassignTime_ TS_GUARDED_BY(lock_) = 0;

  std::unique_ptr<TZNB_NET_Client> client_;  // set by the constructor, never exchanged
  std::atomic<bool> started_{false};
};

}  // namespace framework::monitor
