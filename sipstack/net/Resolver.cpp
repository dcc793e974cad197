/*
 * Turns host names into IPv4 addresses and ports without making the caller wait for DNS. lookup
 * answers from a numeric host, the hosts table or cache_, or else queues a Request and wakes the
 * thread in run. That thread makes a Job of each Request and asks through c-ares; answered follows
 * an SRV answer with an A question where needed, and finish caches the result, records its key and
 * calls the callback. mu_ guards the tables both sides use, while channel_, carried_ and the jobs
 * belong to the resolver thread. stop joins that thread, so it must not be called from the
 * callback.
 */
#include "sipstack/net/Resolver.h"

#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <poll.h>
#include <resolv.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

namespace sipua {

// Allocated in run and handed to c-ares as the callback argument. It is deleted either by finish
// or by answered when the channel is destroyed.
struct Resolver::Job {
  Resolver* owner = nullptr;
  Request r;
  bool srvStage = false;  // the SRV question is out; the A question follows it
  std::string target;
  int port = 0;
  // Starts at kMaxTtl and is lowered by the SRV answer, so the final entry does not outlive the
  // SRV record that led to it.
  unsigned ttl = 0;
};

namespace {

constexpr int kTries = 2;
constexpr auto kFailureKept = std::chrono::seconds(5);
// The lower bound matters for a TTL of 0: an entry that expired at once would make the lookup
// after the callback start the same question again.
constexpr unsigned kMinTtl = 5, kMaxTtl = 3600;

// Accepts dotted IPv4 only; an IPv6 literal is treated like a name.
bool isNumeric(const std::string& host) {
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

std::string lowerCase(std::string s) {
  for (auto& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

unsigned bounded(unsigned ttl) { return std::clamp(ttl, kMinTtl, kMaxTtl); }

// Lowest TTL of the answer records, bounded.
unsigned ttlOf(ns_msg& msg) {
  // Every readable answer record counts, CNAMEs included: a CNAME with 60 seconds leading to an A
  // record with 300 gives 60.
  unsigned ttl = kMaxTtl;
  for (int i = 0; i < ns_msg_count(msg, ns_s_an); ++i) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_an, i, &rr) == 0) ttl = std::min<unsigned>(ttl, ns_rr_ttl(rr));
  }
  return bounded(ttl);
}

// How long a "no such name" or "no such record" answer holds (RFC 2308 section 5): the lesser of the SOA record's
// own TTL and its MINIMUM field. 0 when the answer carries no SOA, which makes it not worth keeping.
unsigned negativeTtl(const unsigned char* abuf, int alen) {
  ns_msg msg;
  if (!abuf || alen < 12 || ns_initparse(abuf, alen, &msg) != 0) return 0;
  for (int i = 0; i < ns_msg_count(msg, ns_s_ns); ++i) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_ns, i, &rr) != 0 || ns_rr_type(rr) != ns_t_soa) continue;
    const unsigned char* p = ns_rr_rdata(rr);
    const unsigned char* end = p + ns_rr_rdlen(rr);
    for (int name = 0; name < 2; ++name) {  // MNAME and RNAME, each perhaps compressed
      int n = dn_skipname(p, end);
      if (n < 0) return 0;
      p += n;
    }
    // After the two names the SOA holds five 32-bit numbers, 20 bytes, with MINIMUM last at offset
    // 16. A record TTL of 900 and a MINIMUM of 300 give 300.
    if (end - p < 20) return 0;
    unsigned minimum = ns_get32(p + 16);
    return bounded(std::min<unsigned>(ns_rr_ttl(rr), minimum));
  }
  return 0;
}

}  // namespace

// "Example.com" with port 0, UDP and SRV gives "example.com:0/udp+srv". With a port given, useSrv
// changes nothing, so both kinds of caller share one look-up.
std::string Resolver::keyOf(const std::string& host, int port, bool tcp, bool useSrv) {
  return lowerCase(host) + ":" + std::to_string(port) + (tcp ? "/tcp" : "/udp") + (useSrv && port <= 0 ? "+srv" : "");
}

void Resolver::start(std::function<void()> finished) {
  static std::once_flag libraryReady;
  // The c-ares library is initialised once per process, however many resolvers start, and before
  // any channel is made.
  std::call_once(libraryReady, [] { ares_library_init(ARES_LIB_INIT_ALL); });
  platform::Lock g(mu_);
  // On a running resolver the call does nothing, and the new callback is not taken over.
  if (running_) return;
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  onFinished_ = std::move(finished);
  running_ = true;
  thread_ = std::thread([this] { run(); });
}

void Resolver::stop() {
  {
    platform::Lock g(mu_);
    if (!running_) return;
    // Cleared and signalled under the lock, which is released before the join because the resolver
    // thread needs mu_ to see the change and leave its loop.
    running_ = false;
    wake();
  }
  thread_.join();
  platform::Lock g(mu_);
  ::close(wakeFd_);
  // Closed after the join, as the thread polls this descriptor until it ends.
  wakeFd_ = -1;
  todo_.clear();
  // Keys left here would make lookup after a restart answer Pending for questions nobody asks.
  // cache_ is kept.
  inFlight_.clear();
  finished_.clear();
  onFinished_ = nullptr;
}

void Resolver::wake() {
  // An eventfd adds up what is written, so several wakes before the thread reads merge into one.
  uint64_t one = 1;
  ssize_t r = ::write(wakeFd_, &one, sizeof(one));
  (void)r;
}

void Resolver::useServerForTests(const std::string& ip, int port, int tryMs) {
  platform::Lock g(mu_);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
  testServers_ = {sa};
  tryMs_ = std::max(1, tryMs);
  // The changed count makes run replace its channel; the cache goes too, since its answers came
  // from other servers.
  ++serversSet_;
  cache_.clear();
  if (running_) wake();
}

void Resolver::advanceClockForTests(Clock::duration by) {
  platform::Lock g(mu_);
  skew_ += by;
}

void Resolver::useHostsFileForTests(const std::string& path) {
  platform::Lock g(mu_);
  hostsPath_ = path;
  // Clearing the check time and the stored stat makes the next look-up read the new file.
  hostsChecked_ = {};
  hostsStat_ = {};
  hosts_.clear();
}

Resolver::Answer Resolver::lookup(const std::string& host, int port, bool tcp, bool useSrv, std::string* ip,
                                  int* outPort) {
  if (host.empty()) return Answer::Failed;
  // Needs no lock and works even when the resolver is not running.
  if (isNumeric(host)) {
    *ip = host;
    *outPort = port > 0 ? port : 5060;
    return Answer::Ready;
  }
  std::string key = keyOf(host, port, tcp, useSrv);
  platform::Lock g(mu_);
  // Asked before the cache, so an edited hosts file takes precedence over a DNS answer still being
  // kept.
  if (hostsEntry(host, ip)) {
    *outPort = port > 0 ? port : 5060;
    return Answer::Ready;
  }
  auto it = cache_.find(key);
  if (it != cache_.end()) {
    if (now() < it->second.until) {
      if (!it->second.ok) return Answer::Failed;
      *ip = it->second.ip;
      *outPort = it->second.port;
      return Answer::Ready;
    }
    cache_.erase(it);
  }
  // Without the thread no answer would come, so Pending would leave the caller waiting.
  if (!running_) return Answer::Failed;
  // insert reports false for a key already in flight, so later callers join the running look-up.
  // finish removes the key.
  if (inFlight_.insert(key).second) {
    todo_.push_back({key, host, port, tcp, useSrv && port <= 0});
    wake();
  }
  return Answer::Pending;
}

std::vector<std::string> Resolver::takeFinished() {
  platform::Lock g(mu_);
  return std::exchange(finished_, {});
}

// The hosts file as a table, read again when its size, time or inode changed.
bool Resolver::hostsEntry(const std::string& host, std::string* ip) {
  // The real clock, not the member now(): the skew set by tests does not affect how often the file
  // is checked.
  auto now = Clock::now();
  if (now - hostsChecked_ >= std::chrono::seconds(1)) {
    hostsChecked_ = now;
    struct stat st {};
    if (::stat(hostsPath_.c_str(), &st) != 0) {
      hosts_.clear();
      // With the stat zeroed, a file that appears again is seen as changed and read.
      hostsStat_ = {};
    } else if (st.st_ino != hostsStat_.st_ino || st.st_size != hostsStat_.st_size ||
               st.st_mtim.tv_sec != hostsStat_.st_mtim.tv_sec || st.st_mtim.tv_nsec != hostsStat_.st_mtim.tv_nsec) {
      hostsStat_ = st;
      hosts_.clear();
      std::ifstream in(hostsPath_);
      std::string line;
      while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string addr, name;
        // Blank lines and IPv6 entries are skipped here. After the address, each word on the line
        // is one more name for it.
        if (!(words >> addr) || !isNumeric(addr)) continue;
        while (words >> name) hosts_.emplace(lowerCase(name), addr);  // the first line naming it counts
      }
    }
  }
  auto it = hosts_.find(lowerCase(host));
  if (it == hosts_.end()) return false;
  *ip = it->second;
  return true;
}

// For the resolver thread, which does not hold mu_ while handling answers; lookup already holds it
// and calls hostsEntry directly.
bool Resolver::fromHosts(const std::string& host, std::string* ip) {
  platform::Lock g(mu_);
  return hostsEntry(host, ip);
}

void Resolver::onAnswer(void* arg, int status, int, unsigned char* abuf, int alen) {
  auto* job = static_cast<Job*>(arg);
  job->owner->answered(job, status, abuf, alen);
}

// c-ares may call onAnswer before ares_query returns, and that can delete the job, so callers must
// not touch it after this.
void Resolver::ask(Job* job, const std::string& name, int type) {
  ares_query(static_cast<ares_channel>(channel_), name.c_str(), ns_c_in, type, onAnswer, job);
}

void Resolver::answered(Job* job, int status, const unsigned char* abuf, int alen) {
  if (status == ARES_EDESTRUCTION) {  // the channel goes: the look-up moves to the next one, or ends with the stop
    // finish is not called, so the key stays in inFlight_ and the callers' Pending still holds.
    // Only the Request is carried over, so a look-up already at its A question starts again from
    // SRV.
    if (keepOnDestroy_) carried_.push_back(std::move(job->r));
    delete job;
    return;
  }
  ns_msg msg;
  const bool parsed = status == ARES_SUCCESS && ns_initparse(abuf, alen, &msg) == 0;
  if (job->srvStage) {
    job->srvStage = false;
    // The start values lose to any real record, and bestWeight stays -1 if none is usable. The
    // lowest priority wins, then the highest weight: of (10,5), (10,60) and (20,100), (10,60) is
    // taken.
    int bestPrio = 1 << 30, bestWeight = -1;
    for (int i = 0; parsed && i < ns_msg_count(msg, ns_s_an); ++i) {
      ns_rr rr;
      // Seven bytes are three 16-bit numbers and at least one byte of target name.
      if (ns_parserr(&msg, ns_s_an, i, &rr) != 0 || ns_rr_type(rr) != ns_t_srv || ns_rr_rdlen(rr) < 7) continue;
      const unsigned char* rd = ns_rr_rdata(rr);
      int prio = ns_get16(rd), weight = ns_get16(rd + 2), p = ns_get16(rd + 4);
      char host[NS_MAXDNAME];
      if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), rd + 6, host, sizeof(host)) < 0 || !*host) continue;
      if (prio < bestPrio || (prio == bestPrio && weight > bestWeight)) {
        bestPrio = prio;
        bestWeight = weight;
        job->target = host;
        job->port = p;
      }
    }
    if (bestWeight >= 0) job->ttl = std::min(job->ttl, ttlOf(msg));
    Entry e;
    e.port = job->port;
    if (isNumeric(job->target)) e.ip = job->target;
    // With no usable SRV record the target is still the original host and the port still 5060, so
    // the look-up falls back to a plain A question.
    if (!e.ip.empty() || fromHosts(job->target, &e.ip)) {
      e.ok = true;
      return finish(job, std::move(e), std::chrono::seconds(job->ttl));
    }
    return ask(job, job->target, ns_t_a);
  }
  Entry e;
  std::chrono::seconds keep = kFailureKept;
  // Takes the first A record and passes over others, such as the CNAMEs leading to it.
  for (int i = 0; parsed && i < ns_msg_count(msg, ns_s_an) && e.ip.empty(); ++i) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_an, i, &rr) != 0 || ns_rr_type(rr) != ns_t_a || ns_rr_rdlen(rr) != 4) continue;
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, ns_rr_rdata(rr), buf, sizeof(buf));
    e.ip = buf;
  }
  if (!e.ip.empty()) {
    e.ok = true;
    e.port = job->port;
    keep = std::chrono::seconds(std::min(job->ttl, ttlOf(msg)));
  } else {
    // the name or its record does not exist: for as long as its zone says; anything else only for a short while
    unsigned negative = status == ARES_ENOTFOUND || status == ARES_ENODATA || status == ARES_SUCCESS
                            ? negativeTtl(abuf, alen)
                            : 0;
    // A zero means no usable SOA, and the short kFailureKept stays in force.
    if (negative) keep = std::chrono::seconds(negative);
  }
  finish(job, std::move(e), keep);
}

void Resolver::finish(Job* job, Entry e, Clock::duration keep) {
  std::function<void()> tell;
  {
    platform::Lock g(mu_);
    // an expired entry that nobody asked for again is replaced here; the table stays as large as the names in use
    auto now = this->now();
    e.until = now + keep;
    for (auto c = cache_.begin(); c != cache_.end();) c = now >= c->second.until ? cache_.erase(c) : std::next(c);
    // The entry is stored and the key leaves inFlight_ under one lock, so a concurrent lookup sees
    // either the running question or its result.
    cache_[job->r.key] = std::move(e);
    inFlight_.erase(job->r.key);
    finished_.push_back(job->r.key);
    tell = onFinished_;
  }
  delete job;
  // Called after mu_ is released, because the callback is expected to call takeFinished, which
  // locks it.
  if (tell) tell();
}

// The resolver thread: starts the questions asked, waits on c-ares' sockets, its next time-out and the wake-up
// descriptor, and lets c-ares handle what came; its callbacks (answered) run here.
void Resolver::run() {
  // Differs from the initial serversSet_ of 0, so the first pass creates a channel.
  unsigned serversUsed = ~0u;
  // The system's servers come from resolv.conf, read when the channel is made: a change (a new network) makes a new
  // channel with the next question.
  struct stat confUsed {};
  // Each call also stores what it saw, so a change is reported once. A missing file leaves the
  // stat zeroed and counts as a change too.
  auto confChanged = [&confUsed] {
    struct stat st {};
    ::stat("/etc/resolv.conf", &st);
    bool changed = st.st_ino != confUsed.st_ino || st.st_size != confUsed.st_size ||
                   st.st_mtim.tv_sec != confUsed.st_mtim.tv_sec || st.st_mtim.tv_nsec != confUsed.st_mtim.tv_nsec;
    confUsed = st;
    return changed;
  };
  confChanged();  // as the first channel will read it
  for (;;) {
    std::vector<Request> fresh;
    std::vector<sockaddr_in> servers;
    int tryMs = 0;
    unsigned serversSet = 0;
    {
      platform::Lock g(mu_);
      if (!running_) break;
      // The work is moved out under the lock and done without it, so lookup is not held up by
      // c-ares.
      fresh = std::exchange(todo_, {});
      servers = testServers_;
      tryMs = tryMs_;
      serversSet = serversSet_;
    }
    // The order of the tests matters: confChanged runs only when there are new questions, so a
    // change is not used up before one needs it.
    bool systemChanged = servers.empty() && !fresh.empty() && confChanged();
    if (serversSet != serversUsed || systemChanged) {
      // servers set: a new channel, and what was asked of the old one goes again
      serversUsed = serversSet;
      if (channel_) {
        keepOnDestroy_ = true;
        // Runs the callback of each open question before it returns, which fills carried_ while
        // keepOnDestroy_ is set.
        ares_destroy(static_cast<ares_channel>(channel_));
        keepOnDestroy_ = false;
        channel_ = nullptr;
        for (auto& r : carried_) fresh.push_back(std::move(r));
        carried_.clear();
      }
      ares_options opts{};
      opts.timeout = tryMs > 0 ? tryMs : 2000;
      opts.tries = kTries;
      ares_channel ch = nullptr;
      if (ares_init_options(&ch, &opts, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) == ARES_SUCCESS) {
        channel_ = ch;
        if (!servers.empty()) {
          std::string csv;
          for (const auto& s : servers) {
            char ip[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &s.sin_addr, ip, sizeof(ip));
            csv += (csv.empty() ? "" : ",") + std::string(ip) + ":" + std::to_string(ntohs(s.sin_port));
          }
          ares_set_servers_ports_csv(ch, csv.c_str());
        }
      }
    }
    for (auto& r : fresh) {
      auto* job = new Job;
      job->owner = this;
      job->target = r.host;
      job->port = r.port > 0 ? r.port : 5060;
      job->ttl = kMaxTtl;
      job->srvStage = r.srv;
      job->r = std::move(r);
      // Without a channel the look-up still ends through finish, so waiting callers get Failed
      // instead of staying Pending.
      if (!channel_) {
        finish(job, Entry{}, kFailureKept);
        continue;
      }
      // For example.com over TCP the SRV question is "_sip._tcp.example.com".
      std::string name = job->srvStage ? (job->r.tcp ? "_sip._tcp." : "_sip._udp.") + job->r.host : job->r.host;
      ask(job, name, job->srvStage ? ns_t_srv : ns_t_a);
    }

    pollfd fds[1 + ARES_GETSOCK_MAXNUM];
    fds[0] = {wakeFd_, POLLIN, 0};
    nfds_t n = 1;
    // -1 sleeps until a descriptor is ready, which suits a resolver with no questions out.
    int timeoutMs = -1;
    if (channel_) {
      auto ch = static_cast<ares_channel>(channel_);
      ares_socket_t socks[ARES_GETSOCK_MAXNUM];
      int bits = ares_getsock(ch, socks, ARES_GETSOCK_MAXNUM);
      for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
        short events = static_cast<short>((ARES_GETSOCK_READABLE(bits, i) ? POLLIN : 0) |
                                          (ARES_GETSOCK_WRITABLE(bits, i) ? POLLOUT : 0));
        if (events) fds[n++] = {socks[i], events, 0};
      }
      timeval tv{};
      // Rounded up to whole milliseconds: 1500 microseconds become 2 ms. Rounding down would wake
      // the loop before the time-out is due and make it spin.
      if (timeval* t = ares_timeout(ch, nullptr, &tv))
        timeoutMs = static_cast<int>(t->tv_sec * 1000 + (t->tv_usec + 999) / 1000);
    }
    int ready = ::poll(fds, n, timeoutMs);
    if (ready > 0 && fds[0].revents) {
      uint64_t count = 0;
      // Resets the eventfd counter; otherwise poll would return at once on every pass.
      ssize_t r = ::read(wakeFd_, &count, sizeof(count));
      (void)r;
    }
    if (!channel_) continue;
    auto ch = static_cast<ares_channel>(channel_);
    bool handled = false;
    for (nfds_t i = 1; i < n; ++i) {
      if (!fds[i].revents) continue;
      handled = true;
      // Errors and hang-ups are passed as readable, so c-ares reads the socket and finds the
      // failure itself.
      ares_socket_t rd = fds[i].revents & (POLLIN | POLLERR | POLLHUP) ? fds[i].fd : ARES_SOCKET_BAD;
      ares_socket_t wr = fds[i].revents & POLLOUT ? fds[i].fd : ARES_SOCKET_BAD;
      ares_process_fd(ch, rd, wr);
    }
    if (!handled) ares_process_fd(ch, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs
  }
  if (channel_) {
    // keepOnDestroy_ is false here, so answered deletes each remaining job without an entry or a
    // callback.
    ares_destroy(static_cast<ares_channel>(channel_));  // what is still asked ends here, unanswered
    channel_ = nullptr;
  }
  carried_.clear();
}

}  // namespace sipua
