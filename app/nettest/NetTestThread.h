#pragma once
// The network test's worker: one run asks the SIP server for its OPTIONS, then checks the HTTP test address, the
// UDP echo server on each listed port (and whether the computer sits behind NAT) and TCP connections to each
// listed server, writing text lines into an output buffer that the dialog takes over. Each result names the
// address it looked at.
//
// An empty setting leaves its tests out. A test whose host is not known is not run, and the output says so: a SIP
// server or a test address without a host, UDP ports without an echo server, a TCP entry without a host before its
// port. The run's last lines then say how many tests could not run, and a run in which no test ran says so.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ThreadSafety.h"

namespace app {

struct TNetTestSettings {
  std::string TestUrl;        // "Test URL": address of the HTTP test
  std::string UdpEchoServer;  // "UDP Echo Server": host that echoes the UDP tests
  std::string UdpTestPorts;   // "UDP Test Ports": "port name, port name, ..."
  std::string TcpTests;       // "TCP Tests": "host[:port] name, ..."
  std::string SipServer;      // "SIP Server": "host[:port]" (port 5060 when none) that the OPTIONS test asks
};

// Waits of the run; tests shorten them.
struct TNetTestTimings {
  uint32_t LoopMs = 200;            // how often the thread looks for a started run
  uint32_t UdpWaitMs = 3000;        // wait for an echo, per try
  uint32_t TcpConnectMs = 10000;    // limit of one TCP connect
  uint32_t HttpTimeoutMs = 15000;   // limit of the whole HTTP request
};

class tNetTestThread {
 public:
  // texts: the dialog's texts in the interface language, indexed like NetTestTextTable().
  tNetTestThread(TNetTestSettings settings, std::vector<std::string> texts, TNetTestTimings timings = {});
  // Sets Aborted, so that a run stops after its current test, and waits for the thread.
  ~tNetTestThread();
  tNetTestThread(const tNetTestThread&) = delete;
  tNetTestThread& operator=(const tNetTestThread&) = delete;

  // Starts a run; raises std::runtime_error with text 29 while one runs.
  void Start();
  // Appends text 30 and sets Aborted; the current test finishes first.
  void Abort();
  // Takes the text not yet shown and empties the buffer.
  std::string TakeOutput();

  bool Running() const { return running_.load(); }
  bool Aborted() const { return aborted_.load(); }
  bool AllPassed() const { return allPassed_.load(); }
  // UDP datagrams sent in all runs, for tests of the retries.
  int UdpTries() const { return udpTries_.load(); }

 private:
  void Loop();
  void Run();
  void Append(const std::string& text);
  std::string T(int index, const std::vector<std::string>& args = {}) const;
  void TestSip();
  void TestHttp();
  void TestUdp(const std::string& entry, const std::string& localIps);
  void TestTcp(const std::string& entry);
  // Writes that a test could not run (text) and counts it.
  void NotTested(int text, const std::string& names, int count);
  void Result(bool ok, const std::string& name, int64_t ms, const std::string& remark = "");
  // A test's name with where it looked ("WEB at host:80").
  std::string At(const std::string& name, const std::string& address) const;

  const TNetTestSettings settings_;
  const std::vector<std::string> texts_;
  const TNetTestTimings timings_;
  int counter_ = 0;   // worker thread only
  int untested_ = 0;  // worker thread only: tests of the run that could not run

  platform::Mutex outputLock_;
  std::string output_ TS_GUARDED_BY(outputLock_);
  platform::Mutex wakeLock_;  // pairs with wake_ so that a start or the end is not missed; guards no data
  std::condition_variable wake_;
  std::atomic<bool> running_{false}, aborted_{false}, allPassed_{true}, terminated_{false};
  std::atomic<int> udpTries_{0};
  std::thread thread_;  // last: started when everything above exists
};

// The part of an echo reply that names where the echo server saw us: the '#'-separated fields from the third on
// ("Hello #1#192.0.2.7:5060" gives "192.0.2.7:5060"). The reply is capped before it is looked at.
std::string EchoSeenAddress(const std::string& reply);
// The host of a test address ("https://host:port/path" gives "host"); empty when it names none.
std::string TestUrlHost(const std::string& url);
// The host and port of a SIP server written "host", "host:port", "[v6]" or "[v6]:port" (a bare IPv6 address has
// no port); the port is 5060 when none is given.
std::pair<std::string, std::string> SipServerAddress(const std::string& server);
// Whether an echoed "ip:port" shows an IPv4 address that is none of the tab-separated local addresses.
// Anything that is not a dotted IPv4 address gives false.
bool EchoShowsNat(const std::string& seenAddress, const std::string& localIps);

}  // namespace app
