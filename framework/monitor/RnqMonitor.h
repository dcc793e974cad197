#pragma once
// TRNQ_Monitor: the worker thread that finds monitor servers through their "MEDIA_CONTROL_SERVER" announcements,
// keeps one TRNQ_Server link to each, and sends them the call reports posted to it. Servers are added (E001) and
// removed (E002) on the monitor's own thread; reports go only to servers that have assigned this monitor.
//
// Only servers on the monitor's host are taken: an empty host or "LOCALHOST" means this machine (loopback);
// another host name is resolved once when the monitor starts. Announcements from other senders, or naming a
// server elsewhere, are refused and logged.
//
// Teardown: Shutdown() stops the announcement listener, joins the monitor thread and only then takes the servers
// out of the list and frees them (joining their clients) outside the list's lock. A subclass calls Shutdown()
// first in its destructor, so that no server thread calls into it while it is taken apart.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/props/ThreadStringList.h"
#include "base/threads/QelThread.h"
#include "framework/monitor/RnqServer.h"
#include "framework/wqm/WqmNetClass.h"
#include "platform/ThreadSafety.h"

namespace framework::monitor {

// The service name the monitor servers announce.
inline constexpr const char* kMonitorServerService = "MEDIA_CONTROL_SERVER";

class TRNQ_Monitor : public base::tQelThread {
 public:
  explicit TRNQ_Monitor(TRnqMonitorOptions Settings = {});
  ~TRNQ_Monitor() override;
  // Stops the listener and the thread, then frees every server. Once; also run by the destructor.
  void Shutdown();

  // Starts listening for announcements; true at once when already listening.
  virtual bool INITIALIZE_INTERNALS(const std::string& Host, const std::string& DeviceId, uint32_t Options);
  // On the listener's thread: queues E001 / E002 for an acceptable announcement.
  virtual void SERVICE_REGISTER_HANDLER(const std::string& Name, const std::string& Address, bool Register);
  // A message from an assigned server that the link itself does not handle; nothing at this level.
  virtual void SERVER_STRING_RECEIVE_HANDLER(TRNQ_Server& Server, const std::string& Text, uint32_t RequestId);
  // A server's state changed; a failed server is queued for removal.
  virtual void SERVER_STATE_CHANGE_HANDLER(const std::string& Address, int32_t NewState);
  // INITIALIZE_INTERNALS, then starts the thread once. Callback and Reserved are for descendants.
  virtual bool INITIALIZE(const std::string& Host, const std::string& DeviceId, uint32_t Options, void* Callback,
                          void* Reserved);
  // Frees the listener and every server.
  virtual void FINALIZE();
  // Queues Text for the monitor thread: for the server at ServerAddress, or for every assigned server when empty.
  virtual bool POST_MESSAGE(const std::string& Text, const std::string& ServerAddress = {});
  virtual bool REPLY_TO_SERVER(const std::string& Address, const std::string& Text, uint32_t RequestId);
  // The address of one listed server, empty when none.
  virtual std::string GET_RANDOM_SERVER();
  // The state of the server listed under Address (any letter case), 0 when none.
  virtual int32_t GET_SERVER_STATE(const std::string& Address);
  virtual int32_t GET_CONNECTED_SERVER_COUNT(const std::set<int32_t>& States);
  virtual bool REGISTER_SERVER(const std::string& Name, const std::string& Address);
  virtual void UNREGISTER_SERVER(const std::string& Name, const std::string& Address);
  void LOG(int32_t Level, const std::string& Module, const std::string& Fields) const;

  const std::string& InstanceId() const { return instanceId_; }
  std::string DeviceId() const;
  uint32_t Options() const;
  std::string Host() const;
  // The listener's port once listening; 0 before.
  uint16_t AnnouncementPort() const;
  // The addresses of the listed servers, in list order.
  std::vector<std::string> ServerAddresses() const;
  const TRnqMonitorOptions& Settings() const { return settings_; }
  // Whether the announcement listener runs (INITIALIZE_INTERNALS succeeded and FINALIZE has not run).
  bool Initialized() const;

 protected:
  void HandleStringMessage(const std::string& Text, void* Obj) override;
  virtual void HANDLE_STRING_MESSAGE(const std::string& Text, const std::string& ServerAddress);

 private:
  // The listed server under Address with a reference taken, or null.
  TRNQ_Server* acquireServer(const std::string& Address) const;
  bool announcedHostAllowed(const std::string& Address) const;

  const TRnqMonitorOptions settings_;
  const std::string instanceId_;
  base::TThreadStringList servers_;  // address -> TRNQ_Server (one reference each)

  mutable platform::Mutex fieldLock_;  // the fields below
  std::unique_ptr<wqm::TWQM_NET_Class> serviceClass_ TS_GUARDED_BY(fieldLock_);
  std::string deviceId_ TS_GUARDED_BY(fieldLock_), host_ TS_GUARDED_BY(fieldLock_);
  uint32_t options_ TS_GUARDED_BY(fieldLock_) = 0;
  std::vector<std::string> allowedHosts_ TS_GUARDED_BY(fieldLock_);  // dotted addresses of the monitor's host
  bool started_ TS_GUARDED_BY(fieldLock_) = false;

  platform::Mutex targetLock_;  // texts posted for one server: id -> address
  std::map<uintptr_t, std::string> targets_ TS_GUARDED_BY(targetLock_);
  uintptr_t nextTarget_ TS_GUARDED_BY(targetLock_) = 1;

  std::atomic<bool> shutDown_{false};
};

}  // namespace framework::monitor
