#pragma once
// Host name resolution for SIP destinations, off the stack lock. Numeric hosts and names in the hosts file are
// answered at once; other names by SRV (for names without a port) then A, asked of the system's name servers by one
// thread of our own through c-ares, with every question in flight at once: a silent server holds up only the names
// asked of it.
//
// The stack asks under its lock and never waits: a name not in the cache starts a look-up (once, however many
// messages wait for it) and the answer comes later through the callback given to start(), called on the resolver
// thread without any lock of the stack. Answers are kept for their DNS lifetime; "no such name" and "no such record"
// for the negative lifetime their zone's SOA gives (RFC 2308); other failures (no answer, a failing server) for a
// short while.
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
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

  // Starts the resolver thread; `finished` runs on it each time look-ups ended (the stack then calls takeFinished).
  void start(std::function<void()> finished) TS_EXCLUDES(mu_);
  // Ends the look-ups in progress (a server that never answers included) and joins the thread.
  void stop() TS_EXCLUDES(mu_);

  // port 0 means "not given". Ready fills ip and port; Pending means a look-up runs and its key will be reported.
  Answer lookup(const std::string& host, int port, bool tcp, bool useSrv, std::string* ip, int* outPort)
      TS_EXCLUDES(mu_);
  static std::string keyOf(const std::string& host, int port, bool tcp, bool useSrv);
  // Keys of the look-ups that ended since the last call; lookup() now answers Ready or Failed for them.
  std::vector<std::string> takeFinished() TS_EXCLUDES(mu_);

  // Tests: ask only this server (on 127.0.0.1), waiting `tryMs` for the first of two tries.
  void useServerForTests(const std::string& ip, int port, int tryMs) TS_EXCLUDES(mu_);
  // Tests: the hosts file to read in place of /etc/hosts.
  void useHostsFileForTests(const std::string& path) TS_EXCLUDES(mu_);
  // Tests: moves the resolver's clock, by which answers age, forward.
  void advanceClockForTests(std::chrono::steady_clock::duration by) TS_EXCLUDES(mu_);

  struct Job;  // one look-up on the resolver thread (Resolver.cpp)

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    bool ok = false;
    std::string ip;
    int port = 0;
    Clock::time_point until{};
  };
  struct Request {
    std::string key, host;
    int port = 0;
    bool tcp = false, srv = false;
  };
  void run() TS_EXCLUDES(mu_);
  void wake();
  // resolver thread: what c-ares answered, and the end of a look-up
  void ask(Job* job, const std::string& name, int type);
  static void onAnswer(void* arg, int status, int timeouts, unsigned char* abuf, int alen);
  void answered(Job* job, int status, const unsigned char* abuf, int alen) TS_EXCLUDES(mu_);
  void finish(Job* job, Entry e, Clock::duration keep) TS_EXCLUDES(mu_);
  Clock::time_point now() const TS_REQUIRES(mu_) { return Clock::now() + skew_; }
  bool fromHosts(const std::string& host, std::string* ip) TS_EXCLUDES(mu_);
  bool hostsEntry(const std::string& host, std::string* ip) TS_REQUIRES(mu_);

  platform::Mutex mu_;
  std::map<std::string, Entry> cache_ TS_GUARDED_BY(mu_);
  std::vector<Request> todo_ TS_GUARDED_BY(mu_);
  std::set<std::string> inFlight_ TS_GUARDED_BY(mu_);
  std::vector<std::string> finished_ TS_GUARDED_BY(mu_);
  std::function<void()> onFinished_ TS_GUARDED_BY(mu_);
  bool running_ TS_GUARDED_BY(mu_) = false;
  int wakeFd_ = -1;  // an eventfd: new questions, new servers, or stop; made by start(), closed by stop() after the join
  std::thread thread_;
  // servers; empty: those of the system
  std::vector<sockaddr_in> testServers_ TS_GUARDED_BY(mu_);
  int tryMs_ TS_GUARDED_BY(mu_) = 2000;
  unsigned serversSet_ TS_GUARDED_BY(mu_) = 0;  // counts changes of the two above
  Clock::duration skew_ TS_GUARDED_BY(mu_){};
  // the hosts file, read again when it changed (looked at no more than once a second)
  std::string hostsPath_ TS_GUARDED_BY(mu_) = "/etc/hosts";
  std::map<std::string, std::string> hosts_ TS_GUARDED_BY(mu_);  // lower-case name -> address
  struct stat hostsStat_ TS_GUARDED_BY(mu_) {};
  Clock::time_point hostsChecked_ TS_GUARDED_BY(mu_){};
  // resolver thread only: the c-ares channel, and what a change of servers takes over to the next one
  void* channel_ = nullptr;
  bool keepOnDestroy_ = false;
  std::vector<Request> carried_;
};

}  // namespace sipua
