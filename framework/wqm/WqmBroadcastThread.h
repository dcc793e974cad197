#pragma once
// TWQM_NET_BroadcastThread: announces one service with REGISTER_SERVICE_PROVIDER when it starts (again after
// every interval when asked to repeat) and with UNREGISTER_SERVICE_PROVIDER when it ends.
#include <cstdint>
#include <string>

#include "base/props/ZnbClasses.h"
#include "platform/Waitables.h"

namespace framework::wqm {

class TWQM_NET_BroadcastThread : public base::TZNB_Thread {
 public:
  TWQM_NET_BroadcastThread();
  ~TWQM_NET_BroadcastThread() override;

  // False when the trimmed Service is empty. Otherwise starts the thread once (a second call changes nothing)
  // and returns true. An empty Payload keeps the random identifier made at creation; an empty TargetHost
  // announces to the broadcast address.
  bool Initialize(const std::string& Group, const std::string& Service, const std::string& Address,
                  const std::string& Payload, bool Repeat, const std::string& TargetHost);

  // Sends Text to Host:Port (the broadcast address when Host is empty) from a port the system picks, never from
  // the listening port, so that no listener of this host takes its own announcement as a request. Throws when
  // the send fails.
  virtual void PostMessage(const std::string& Host, uint16_t Port, const std::string& Text);
  virtual void RegisterServiceProvider(const std::string& Host);
  virtual void UnregisterServiceProvider(const std::string& Host);
  void Log(int32_t Level, const std::string& Module, const std::string& Fields);

  // The port announcements go to (41121) and the pause between repeats (10000 ms); for tests.
  void SetTargetPort(uint16_t Port) { targetPort_ = Port; }
  void SetRepeatIntervalMs(uint32_t Ms) { repeatMs_ = Ms; }

  const std::string& Group() const { return group_; }
  const std::string& Service() const { return service_; }
  const std::string& Address() const { return address_; }
  const std::string& Payload() const { return payload_; }

 protected:
  void Execute() override;

 private:
  void announce(uint16_t Code, const std::string& Host);

  platform::HANDLE wakeEvent_;
  std::string group_, service_, address_, payload_, targetHost_;
  bool repeat_ = false;
  uint16_t targetPort_;
  uint32_t repeatMs_;
};

}  // namespace framework::wqm
