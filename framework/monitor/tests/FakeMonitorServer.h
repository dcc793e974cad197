#pragma once
// A monitor server double for the monitor's tests: a framework test server that opens every session with A000
// and keeps what the monitor sent; and the fast timing and settable clock the tests run the monitor with.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "framework/monitor/RnqServer.h"
#include "testsupport/FrameworkTestServer.h"
#include "testsupport/FreePort.h"

namespace monitortest {

using testsupport::FrameworkTestServer;
namespace fwire = testsupport::fwire;

inline const std::string kOpening = "\x01" "A000\x01";

// The clock the servers read; whole days as TDateTime.
inline std::atomic<double> gNow{46000.0};
constexpr double kSecond = 1.0 / 86400.0;

inline framework::monitor::TRnqMonitorOptions FastOptions() {
  framework::monitor::TRnqMonitorOptions o;
  o.Client.ConnectWaitMs = 2000;
  o.Client.ConnectPollMs = 10;
  o.Client.InnerWaitMs = 20;
  o.Client.OpeningLimitMs = 5000;
  o.Client.TimerIntervalMs = 20;
  o.Client.RetryPauseMs = 10;
  o.Client.PauseStepMs = 5;
  o.Client.ReconnectDelayMs = 10;
  o.Client.Connection.PollMs = 5;
  o.Client.Connection.RequestTimeoutMs = 400;
  o.AnnouncementPort = static_cast<uint16_t>(testsupport::FreeUdpTcpPort());
  o.Now = [] { return gNow.load(); };
  return o;
}

// A monitor server double: opens every session with A000 and keeps what the monitor sent.
class FakeMonitorServer {
 public:
  FakeMonitorServer() {
    server.setConnectHandler([this](FrameworkTestServer& s) {
      s.sendFrame(fwire::InvokeText(nextId(), kOpening));
      std::lock_guard g(lock_);
      if (!assignOnConnect_.empty()) s.sendFrame(fwire::InvokeText(nextId(), assignOnConnect_));
    });
  }
  std::string address() const { return "127.0.0.1:" + server.portText(); }
  int64_t nextId() { return ++invokeId_; }
  // Sends Text as an invoke; returns its id.
  int64_t send(const std::string& text) {
    const int64_t id = nextId();
    server.sendFrame(fwire::InvokeText(id, text));
    return id;
  }
  // The texts of the APDUs of `kind` received so far, in order.
  std::vector<std::string> texts(uint8_t kind = 0xA1) const {
    std::vector<std::string> out;
    for (const std::string& b : server.bodies()) {
      fwire::Apdu a = fwire::ParseApdu(b);
      if (a.ok && a.kind == kind && a.hasText) out.push_back(a.text);
    }
    return out;
  }
  bool hasText(const std::string& text, uint8_t kind = 0xA1) const {
    for (const std::string& t : texts(kind))
      if (t == text) return true;
    return false;
  }
  // Sent after the opening on each new session from now on.
  void assignOnConnect(std::string text) {
    std::lock_guard g(lock_);
    assignOnConnect_ = std::move(text);
  }
  FrameworkTestServer server;

 private:
  std::mutex lock_;
  std::string assignOnConnect_;
  std::atomic<int64_t> invokeId_{0};
};

}  // namespace monitortest
