#pragma once
// Host name resolution for SIP destinations, off the stack lock: numeric hosts as they are, names from /etc/hosts,
// else SRV (for names without a port) then A, asked of the system's name servers by a thread of our own.
//
// The stack asks under its lock and never waits: a name not in the cache starts a look-up (once, however many
// messages wait for it) and the answer comes later through the callback given to start(), called on the resolver
// thread without any lock of the stack. Answers are kept for their DNS lifetime, failures for a short while.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include "platform/ThreadSafety.h"

namespace sipua {

class Resolver {
 public:
  enum class Answer { Ready, Pending, Failed };

  Resolver() = default;
  ~Resolver() { stop(); }
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // Starts the resolver threads; `finished` runs on it each time look-ups ended (the stack then calls takeFinished).
  void start(std::function<void()> finished);
  // Ends the look-ups in progress (a server that never answers included) and joins the thread.
  void stop();

  // port 0 means "not given". Ready fills ip and port; Pending means a look-up runs and its key will be reported.
  Answer lookup(const std::string& host, int port, bool tcp, bool useSrv, std::string* ip, int* outPort);
  static std::string keyOf(const std::string& host, int port, bool tcp, bool useSrv);
  // Keys of the look-ups that ended since the last call; lookup() now answers Ready or Failed for them.
  std::vector<std::string> takeFinished();

  // Tests: ask only this server (on 127.0.0.1), waiting `tryMs` for each of two tries.
  void useServerForTests(const std::string& ip, int port, int tryMs);

 private:
  struct Entry {
    bool ok = false;
    std::string ip;
    int port = 0;
    std::chrono::steady_clock::time_point until{};
  };
  struct Request {
    std::string key, host;
    int port = 0;
    bool tcp = false, srv = false;
  };
  void run();
  Entry resolve(const Request& r);  // on the resolver thread
  bool query(const std::string& name, int type, std::vector<unsigned char>* answer);
  bool fromHostsFile(const std::string& host, std::string* ip);

  platform::Mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Entry> cache_ TS_GUARDED_BY(mu_);
  std::vector<Request> todo_ TS_GUARDED_BY(mu_);
  std::map<std::string, bool> inFlight_ TS_GUARDED_BY(mu_);
  std::vector<std::string> finished_ TS_GUARDED_BY(mu_);
  std::function<void()> onFinished_ TS_GUARDED_BY(mu_);
  bool running_ TS_GUARDED_BY(mu_) = false;
  int stopFd_ = -1;  // an eventfd that breaks a wait for a server's answer
  std::vector<std::thread> threads_;  // a few, so that one silent server does not hold up every other name
  // servers; empty: those of the system, read when the thread starts
  std::vector<sockaddr_in> testServers_;
  int tryMs_ = 2000;
};

}  // namespace sipua
