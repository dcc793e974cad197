#include "sipstack/net/Resolver.h"
#include "platform/ThreadSafety.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <poll.h>
#include <resolv.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace sipua {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kThreads = 3;
constexpr int kTries = 2;
constexpr auto kFailureKept = std::chrono::seconds(5);
constexpr auto kHostsKept = std::chrono::seconds(60);
constexpr unsigned kMinTtl = 5, kMaxTtl = 3600;

bool isNumeric(const std::string& host) {
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

// Lowest TTL of the answer records, bounded.
unsigned ttlOf(ns_msg& msg) {
  unsigned ttl = kMaxTtl;
  for (int i = 0; i < ns_msg_count(msg, ns_s_an); ++i) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_an, i, &rr) == 0) ttl = std::min<unsigned>(ttl, ns_rr_ttl(rr));
  }
  return std::max(ttl, kMinTtl);
}

}  // namespace

std::string Resolver::keyOf(const std::string& host, int port, bool tcp, bool useSrv) {
  std::string lower = host;
  for (auto& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return lower + ":" + std::to_string(port) + (tcp ? "/tcp" : "/udp") + (useSrv && port <= 0 ? "+srv" : "");
}

void Resolver::start(std::function<void()> finished) {
  platform::Lock g(mu_);
  if (running_) return;
  stopFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  onFinished_ = std::move(finished);
  running_ = true;
  for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { run(); });
}

void Resolver::stop() {
  {
    platform::Lock g(mu_);
    if (!running_) return;
    running_ = false;
    uint64_t one = 1;
    ssize_t r = ::write(stopFd_, &one, sizeof(one));  // stays readable: every waiting thread sees it
    (void)r;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
  platform::Lock g(mu_);
  ::close(stopFd_);
  stopFd_ = -1;
  todo_.clear();
  inFlight_.clear();
  finished_.clear();
  onFinished_ = nullptr;
}

void Resolver::useServerForTests(const std::string& ip, int port, int tryMs) {
  platform::Lock g(mu_);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
  testServers_ = {sa};
  tryMs_ = std::max(1, tryMs);
  cache_.clear();
}

Resolver::Answer Resolver::lookup(const std::string& host, int port, bool tcp, bool useSrv, std::string* ip,
                                  int* outPort) {
  if (host.empty()) return Answer::Failed;
  if (isNumeric(host)) {
    *ip = host;
    *outPort = port > 0 ? port : 5060;
    return Answer::Ready;
  }
  std::string key = keyOf(host, port, tcp, useSrv);
  platform::Lock g(mu_);
  auto it = cache_.find(key);
  if (it != cache_.end()) {
    if (Clock::now() < it->second.until) {
      if (!it->second.ok) return Answer::Failed;
      *ip = it->second.ip;
      *outPort = it->second.port;
      return Answer::Ready;
    }
    cache_.erase(it);
  }
  if (!running_) return Answer::Failed;
  if (!inFlight_.count(key)) {
    inFlight_[key] = true;
    todo_.push_back({key, host, port, tcp, useSrv && port <= 0});
    cv_.notify_one();
  }
  return Answer::Pending;
}

std::vector<std::string> Resolver::takeFinished() {
  platform::Lock g(mu_);
  return std::exchange(finished_, {});
}

void Resolver::run() {
  for (;;) {
    Request r;
    {
      platform::UniqueLock g(mu_);
      g.wait(cv_, [&]() TS_REQUIRES(mu_) { return !running_ || !todo_.empty(); });
      if (!running_) return;
      r = std::move(todo_.front());
      todo_.erase(todo_.begin());
    }
    Entry e = resolve(r);
    std::function<void()> tell;
    {
      platform::Lock g(mu_);
      if (!running_) return;
      if (!e.ok) e.until = Clock::now() + kFailureKept;
      // an expired entry that nobody asked for again is replaced here; the table stays as large as the names in use
      for (auto c = cache_.begin(); c != cache_.end();)
        c = Clock::now() >= c->second.until ? cache_.erase(c) : std::next(c);
      cache_[r.key] = e;
      inFlight_.erase(r.key);
      finished_.push_back(r.key);
      tell = onFinished_;
    }
    if (tell) tell();
  }
}

Resolver::Entry Resolver::resolve(const Request& r) {
  Entry e;
  std::string ip;
  if (fromHostsFile(r.host, &ip)) {
    e.ok = true;
    e.ip = ip;
    e.port = r.port > 0 ? r.port : 5060;
    e.until = Clock::now() + kHostsKept;
    return e;
  }
  std::string target = r.host;
  int port = r.port > 0 ? r.port : 5060;
  unsigned ttl = kMaxTtl;
  std::vector<unsigned char> answer;
  if (r.srv && query((r.tcp ? "_sip._tcp." : "_sip._udp.") + r.host, ns_t_srv, &answer)) {
    ns_msg msg;
    if (ns_initparse(answer.data(), static_cast<int>(answer.size()), &msg) == 0) {
      int bestPrio = 1 << 30, bestWeight = -1;
      for (int i = 0; i < ns_msg_count(msg, ns_s_an); ++i) {
        ns_rr rr;
        if (ns_parserr(&msg, ns_s_an, i, &rr) != 0 || ns_rr_type(rr) != ns_t_srv || ns_rr_rdlen(rr) < 7) continue;
        const unsigned char* rd = ns_rr_rdata(rr);
        int prio = ns_get16(rd), weight = ns_get16(rd + 2), p = ns_get16(rd + 4);
        char host[NS_MAXDNAME];
        if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), rd + 6, host, sizeof(host)) < 0 || !*host) continue;
        if (prio < bestPrio || (prio == bestPrio && weight > bestWeight)) {
          bestPrio = prio;
          bestWeight = weight;
          target = host;
          port = p;
        }
      }
      if (bestWeight >= 0) ttl = ttlOf(msg);
    }
  }
  if (isNumeric(target) || fromHostsFile(target, &ip)) {
    if (ip.empty()) ip = target;
  } else if (query(target, ns_t_a, &answer)) {
    ns_msg msg;
    if (ns_initparse(answer.data(), static_cast<int>(answer.size()), &msg) == 0) {
      for (int i = 0; i < ns_msg_count(msg, ns_s_an) && ip.empty(); ++i) {
        ns_rr rr;
        if (ns_parserr(&msg, ns_s_an, i, &rr) != 0 || ns_rr_type(rr) != ns_t_a || ns_rr_rdlen(rr) != 4) continue;
        char buf[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, ns_rr_rdata(rr), buf, sizeof(buf));
        ip = buf;
      }
      ttl = std::min(ttl, ttlOf(msg));
    }
  }
  if (ip.empty()) return e;
  e.ok = true;
  e.ip = ip;
  e.port = port;
  e.until = Clock::now() + std::chrono::seconds(ttl);
  return e;
}

// One question to the servers in turn, each waited for up to tryMs_, twice round. False: no usable answer.
bool Resolver::query(const std::string& name, int type, std::vector<unsigned char>* answer) {
  std::vector<sockaddr_in> servers;
  int tryMs = 0;
  {
    platform::Lock g(mu_);
    servers = testServers_;
    tryMs = tryMs_;
  }
  if (servers.empty()) {
    struct __res_state st;
    std::memset(&st, 0, sizeof(st));
    if (res_ninit(&st) != 0) return false;
    for (int i = 0; i < st.nscount; ++i)
      if (st.nsaddr_list[i].sin_family == AF_INET) servers.push_back(st.nsaddr_list[i]);
    res_nclose(&st);
  }
  if (servers.empty()) return false;
  unsigned char q[NS_PACKETSZ];
  struct __res_state st;
  std::memset(&st, 0, sizeof(st));
  res_ninit(&st);
  int qlen = res_nmkquery(&st, ns_o_query, name.c_str(), ns_c_in, type, nullptr, 0, nullptr, q, sizeof(q));
  res_nclose(&st);
  if (qlen < 12) return false;
  uint16_t id = 0;
  if (getrandom(&id, sizeof(id), 0) == sizeof(id)) {
    q[0] = static_cast<unsigned char>(id >> 8);
    q[1] = static_cast<unsigned char>(id);
  }
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool ok = false;
  unsigned char buf[4096];
  for (int round = 0; round < kTries && !ok; ++round) {
    for (const auto& server : servers) {
      if (::sendto(fd, q, static_cast<size_t>(qlen), 0, reinterpret_cast<const sockaddr*>(&server),
                   sizeof(server)) != qlen)
        continue;
      auto until = Clock::now() + std::chrono::milliseconds(tryMs);
      bool next = false;
      while (!ok && !next) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
        if (left <= 0) break;
        pollfd p[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(p, 2, left) <= 0) continue;
        if (p[1].revents) {
          ::close(fd);
          return false;
        }
        sockaddr_in from{};
        socklen_t fl = sizeof(from);
        ssize_t n = ::recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fl);
        // only the server asked, with our id, and a question it answered
        if (n < 12 || from.sin_addr.s_addr != server.sin_addr.s_addr || from.sin_port != server.sin_port ||
            buf[0] != q[0] || buf[1] != q[1])
          continue;
        ns_msg msg;
        if (ns_initparse(buf, static_cast<int>(n), &msg) != 0) continue;
        int rcode = ns_msg_getflag(msg, ns_f_rcode);
        if (rcode == ns_r_noerror && ns_msg_count(msg, ns_s_an) > 0) {
          answer->assign(buf, buf + n);
          ok = true;
        } else if (rcode == ns_r_noerror || rcode == ns_r_nxdomain) {
          ::close(fd);  // the name has no such record: asking again changes nothing
          return false;
        } else {
          next = true;  // this server fails: the next one
        }
      }
      if (ok) break;
    }
  }
  ::close(fd);
  return ok;
}

bool Resolver::fromHostsFile(const std::string& host, std::string* ip) {
  std::ifstream in("/etc/hosts");
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string addr, name;
    if (!(words >> addr) || !isNumeric(addr)) continue;
    while (words >> name)
      if (strcasecmp(name.c_str(), host.c_str()) == 0) {
        *ip = addr;
        return true;
      }
  }
  return false;
}

}  // namespace sipua
