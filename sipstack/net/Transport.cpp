/*
 * Carries messages over one UDP socket or one TCP listener with its connections, all driven by
 * epoll. openWake() has to run before open(), because watch() registers a socket only in the sets
 * known by then. Events go to handle(), which reads the socket concerned and appends complete
 * messages to the caller's vector; on TCP, send() goes through a queue per connection that flush()
 * empties. readConn() and flush() return false rather than close, and their callers then run
 * dropConn(). No method takes a lock, so callers must serialise access to the connection maps.
 */
#include "sipstack/net/Transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <osipparser2/osip_port.h>

#include "sipstack/net/MessageCheck.h"

namespace sipua {

namespace {

void setNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// False for anything but a dotted IPv4 address: inet_pton resolves no names, so a host name has to
// be resolved before it gets here.
bool toAddr(const std::string& ip, int port, sockaddr_in* sa) {
  std::memset(sa, 0, sizeof(*sa));
  sa->sin_family = AF_INET;
  sa->sin_port = htons(static_cast<uint16_t>(port));
  return inet_pton(AF_INET, ip.c_str(), &sa->sin_addr) == 1;
}

std::string ipOf(const sockaddr_in& sa) {
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof(buf));
  return buf;
}

}  // namespace

// close() resets proto_ to 0, so a closed transport answers false.
bool Transport::reliable() const { return proto_ == IPPROTO_TCP; }

int Transport::openWake(int firstWatcher) {
  // A repeated call changes nothing: it returns 0 and keeps the first users' set, even if another
  // one is passed.
  if (wakeFd_ >= 0) return 0;
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ep_ = epoll_create1(EPOLL_CLOEXEC);
  quietEp_ = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wakeFd_;
  if (wakeFd_ < 0 || ep_ < 0 || quietEp_ < 0 || epoll_ctl(ep_, EPOLL_CTL_ADD, wakeFd_, &ev) != 0 ||
      epoll_ctl(quietEp_, EPOLL_CTL_ADD, wakeFd_, &ev) != 0) {
    // Works on a half-built state, since close() skips descriptors that are still -1.
    close();
    return -1;
  }
  // Without the timer the stack thread sleeps with a time-out, and is woken when its deadline moves.
  timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  ev.data.fd = timerFd_;
  if (timerFd_ >= 0 &&
      (epoll_ctl(ep_, EPOLL_CTL_ADD, timerFd_, &ev) != 0 || epoll_ctl(quietEp_, EPOLL_CTL_ADD, timerFd_, &ev) != 0)) {
    ::close(timerFd_);
    // The timer is optional: with -1 here armTimer() returns false, and openWake() still succeeds.
    timerFd_ = -1;
  }
  firstWatcher_ = firstWatcher;
  return 0;
}

bool Transport::armTimer(int timerFd, Clock::time_point when) {
  if (timerFd < 0) return false;
  itimerspec at{};  // all zero: disarmed
  if (when != Clock::time_point::max()) {
    // The steady clock is the monotonic one; a time already past fires at once (zero would disarm instead).
    auto ns = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count());
    // tv_nsec has to stay below one second: 1,500,000,000 ns become 1 s and 500,000,000 ns.
    at.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    at.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  }
  return timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &at, nullptr) == 0;
}

// The users' set first: a user waiting in it takes precedence over the stack thread.
void Transport::watch(int fd) {
  for (int ep : {firstWatcher_, ep_}) {
    // Either set may be absent: firstWatcher_ is -1 without users' epoll set, ep_ is -1 until
    // openWake() has run.
    if (ep < 0) continue;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.fd = fd;
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
  }
}

int Transport::open(int proto, const char* addr, int port) {
  if (fd_ >= 0) return OSIP_WRONG_STATE;
  if (proto != IPPROTO_UDP && proto != IPPROTO_TCP) return OSIP_BADPARAMETER;
  if (port < 0 || port > 65535) return OSIP_BADPARAMETER;
  sockaddr_in sa{};
  std::string ip = (addr && *addr) ? addr : "0.0.0.0";
  if (!toAddr(ip, port, &sa)) return OSIP_BADPARAMETER;
  int fd = ::socket(AF_INET, (proto == IPPROTO_UDP ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) return OSIP_UNDEFINED_ERROR;
  if (proto == IPPROTO_TCP) {
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    // Saved first, because closing the socket may overwrite errno.
    int err = errno;
    ::close(fd);
    return err == EADDRINUSE ? OSIP_PORT_BUSY : OSIP_UNDEFINED_ERROR;
  }
  // With SO_REUSEADDR, Linux lets two sockets bind the same port while neither listens, so a port
  // conflict may show only here.
  if (proto == IPPROTO_TCP && ::listen(fd, 64) != 0) {
    ::close(fd);
    return OSIP_PORT_BUSY;
  }
  // For port 0 the kernel picks a free port at bind; reading the address back gives port_ the real
  // number.
  socklen_t sl = sizeof(sa);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &sl);
  setNonBlocking(fd);
  if (proto == IPPROTO_UDP) {
    int size = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  }
  // The members are set once no step can return an error any more, so a failed open() leaves fd_
  // at -1 and may be tried again.
  fd_ = fd;
  proto_ = proto;
  port_ = ntohs(sa.sin_port);
  addr_ = ip;
  watch(fd_);
  return 0;
}

// Safe to repeat, and the destructor relies on that. The users' epoll set is not closed, only
// forgotten; the kernel removes a socket from it when the last descriptor of that socket closes,
// which is why the duplicates in outWatch have to go too.
void Transport::close() {
  for (auto& [fd, c] : conns_) {
    if (c.outWatch >= 0) ::close(c.outWatch);
    ::close(fd);
  }
  conns_.clear();
  outWatches_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
  if (timerFd_ >= 0) ::close(timerFd_);
  timerFd_ = -1;
  if (ep_ >= 0) ::close(ep_);
  ep_ = -1;
  if (quietEp_ >= 0) ::close(quietEp_);
  quietEp_ = -1;
  firstWatcher_ = -1;
  port_ = 0;
  proto_ = 0;
  addr_.clear();
}

void Transport::wake() {
  if (wakeFd_ < 0) return;
  uint64_t one = 1;
  // An eventfd adds up what is written, so several wakes before the next read collapse into one.
  ssize_t r = ::write(wakeFd_, &one, sizeof(one));
  (void)r;
}

void Transport::handle(const epoll_event* ready, int count, std::vector<Received>& out) {
  for (int i = 0; i < count; ++i) {
    int fd = ready[i].data.fd;
    if (fd < 0) continue;
    if (fd == wakeFd_ || fd == timerFd_) {
      // The read resets the eventfd or timer. Without it the level-triggered sets would signal
      // again at once and the waiting thread would spin. Both are non-blocking, so a signal
      // already consumed does no harm.
      uint64_t v;
      ssize_t r = ::read(fd, &v, sizeof(v));
      (void)r;
    } else if (fd == fd_) {
      if (proto_ == IPPROTO_UDP)
        readUdp(out);
      else
        accept();
    } else if (auto w = outWatches_.find(fd); w != outWatches_.end()) {
      int conn = w->second;
      // Looked up again for each event, since an earlier event in the same batch may have dropped
      // the connection.
      auto it = conns_.find(conn);
      if (it != conns_.end() && !flush(conn, it->second)) dropConn(conn);
    } else {
      auto it = conns_.find(fd);
      if (it != conns_.end() && !readConn(fd, it->second, out)) dropConn(fd);
    }
  }
}

// Takes what is waiting in one call: a batch of datagrams, and a short batch means the socket is drained.
void Transport::readUdp(std::vector<Received>& out) {
  constexpr int kBatch = 4;
  // Four slots of 65536 bytes, allocated on the first read and reused from then on.
  if (udpBuf_.size() < kBatch * (kMaxMessage + 1)) udpBuf_.resize(kBatch * (kMaxMessage + 1));
  // At most 16 rounds of 4, so 64 datagrams per call; a busy socket cannot hold the caller here,
  // and what remains signals again.
  for (int round = 0; round < 16; ++round) {
    mmsghdr msgs[kBatch] = {};
    iovec iov[kBatch];
    sockaddr_in from[kBatch] = {};
    for (int i = 0; i < kBatch; ++i) {
      iov[i] = {udpBuf_.data() + i * (kMaxMessage + 1), kMaxMessage};
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_name = &from[i];
      msgs[i].msg_hdr.msg_namelen = sizeof(from[i]);
    }
    int n = ::recvmmsg(fd_, msgs, kBatch, MSG_DONTWAIT, nullptr);
    if (n <= 0) return;
    for (int i = 0; i < n; ++i) {
      if (msgs[i].msg_len == 0) continue;
      Received r;
      r.data.assign(static_cast<const char*>(iov[i].iov_base), msgs[i].msg_len);
      r.ip = ipOf(from[i]);
      r.port = ntohs(from[i].sin_port);
      out.push_back(std::move(r));
    }
    if (n < kBatch) return;
  }
}

void Transport::accept() {
  for (;;) {
    sockaddr_in from{};
    socklen_t fl = sizeof(from);
    int c = ::accept4(fd_, reinterpret_cast<sockaddr*>(&from), &fl, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) return;
    std::string ip = ipOf(from);
    size_t fromThere = 0;
    // Connections we opened to this address count as well. With 16 present, the next one is
    // closed. This check precedes the overall limit, so a refused connection never pushes out
    // another.
    for (auto& [cfd, conn] : conns_) fromThere += conn.ip == ip;
    if (fromThere >= kMaxPerAddress) {  // one address cannot take the connections of everybody else
      ::close(c);
      continue;
    }
    if (conns_.size() >= kMaxConnections) dropOldestIdle();  // keep a flood from exhausting descriptors
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    Conn conn;
    conn.ip = ip;
    conn.port = ntohs(from.sin_port);
    conn.accepted = true;
    conn.lastUsed = Clock::now();
    conns_[c] = std::move(conn);
    watch(c);
  }
}

void Transport::dropOldestIdle() {
  // Considers every connection, including those we opened, unlike closeIdle().
  auto oldest = conns_.end();
  for (auto it = conns_.begin(); it != conns_.end(); ++it)
    if (oldest == conns_.end() || it->second.lastUsed < oldest->second.lastUsed) oldest = it;
  if (oldest != conns_.end()) dropConn(oldest->first);
}

void Transport::closeIdle(int idleMs) {
  auto now = Clock::now();
  if (now < nextIdleCheck_ || idleMs <= 0) return;
  nextIdleCheck_ = now + std::chrono::seconds(1);
  // Collected first, because dropConn() erases from the map being walked.
  std::vector<int> idle;
  for (auto& [fd, c] : conns_)
    if (c.accepted && now - c.lastUsed >= std::chrono::milliseconds(idleMs)) idle.push_back(fd);
  for (int fd : idle) dropConn(fd);
}

Transport::Clock::time_point Transport::idleCheckDue(int idleMs) const {
  auto due = Clock::time_point::max();
  if (idleMs <= 0) return due;
  for (const auto& [fd, c] : conns_)
    if (c.accepted) due = std::min(due, c.lastUsed + std::chrono::milliseconds(idleMs));
  // closeIdle() does nothing before nextIdleCheck_, so an earlier time would only cause useless
  // wake-ups. With a limit of 5000 ms, a last use at 100 s and the next check at 105.4 s, the
  // result is 105.4 s, not 105 s.
  return due == Clock::time_point::max() ? due : std::max(due, nextIdleCheck_);
}

// Does one recv per call; anything left in the socket signals again. The loop then cuts out every
// complete message, as one read may hold several or just a fragment. Messages already appended to
// out stay there even if a later one makes this return false.
bool Transport::readConn(int fd, Conn& c, std::vector<Received>& out) {
  char buf[16384];
  ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
  if (n == 0) return false;
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  c.buf.append(buf, static_cast<size_t>(n));
  c.lastUsed = Clock::now();
  for (;;) {
    size_t skip = 0;
    while (skip < c.buf.size() && (c.buf[skip] == '\r' || c.buf[skip] == '\n')) ++skip;  // keep-alives
    c.buf.erase(0, skip);
    size_t end = c.buf.find("\r\n\r\n");
    if (end == std::string::npos) return c.buf.size() <= kMaxMessage;
    size_t bodyLen = 0;
    if (!contentLengthOf(c.buf.data(), end + 2, &bodyLen)) return false;  // cannot frame the stream any more
    // The 4 is the blank-line separator: headers ending at offset 400 with a body of 100 bytes
    // make 504. Bytes beyond that belong to the next message.
    size_t total = end + 4 + bodyLen;
    if (total > kMaxMessage) return false;
    if (c.buf.size() < total) return true;
    Received r;
    r.data = c.buf.substr(0, total);
    r.ip = c.ip;
    r.port = c.port;
    r.connFd = fd;
    out.push_back(std::move(r));
    c.buf.erase(0, total);
  }
}

void Transport::dropConn(int fd) {
  auto it = conns_.find(fd);
  // The duplicate has to be closed as well, or the TCP connection would stay open behind it.
  if (it != conns_.end() && it->second.outWatch >= 0) watchWritable(it->second, fd, false);
  ::close(fd);
  conns_.erase(fd);
}

// The socket itself stays in both epoll sets for reading only (exclusive registrations cannot be changed); a
// duplicate of it watches for room to write, in the stack thread's sets alone (quiet or not), while something waits.
void Transport::watchWritable(Conn& c, int fd, bool on) {
  if (on == (c.outWatch >= 0)) return;
  if (on) {
    // epoll tells registrations apart by descriptor number as well as by socket, so the duplicate
    // can have one of its own.
    int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return;
    epoll_event ev{};
    ev.events = EPOLLOUT;
    ev.data.fd = dup;
    if (epoll_ctl(ep_, EPOLL_CTL_ADD, dup, &ev) != 0) {
      ::close(dup);
      return;
    }
    // Registered in both sets or in neither, so that outWatch >= 0 means both.
    if (epoll_ctl(quietEp_, EPOLL_CTL_ADD, dup, &ev) != 0) {
      epoll_ctl(ep_, EPOLL_CTL_DEL, dup, nullptr);
      ::close(dup);
      return;
    }
    c.outWatch = dup;
    outWatches_[dup] = fd;
    return;
  }
  // before closing: the socket stays open under its own number
  epoll_ctl(ep_, EPOLL_CTL_DEL, c.outWatch, nullptr);
  epoll_ctl(quietEp_, EPOLL_CTL_DEL, c.outWatch, nullptr);
  outWatches_.erase(c.outWatch);
  ::close(c.outWatch);
  c.outWatch = -1;
}

// Writes what waits, as far as the socket takes it.
bool Transport::flush(int fd, Conn& c) {
  if (c.connecting) {
    int err = 0;
    socklen_t el = sizeof(err);
    // Reports how a non-blocking connect ended; an error here means it failed. No error may also
    // mean it is still under way, hence the poll.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0 || err != 0) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLOUT)) {  // still connecting
      watchWritable(c, fd, true);
      return true;
    }
    c.connecting = false;
  }
  while (!c.out.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE, which
    // would end the process by default.
    ssize_t n = ::send(fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      c.out.erase(0, static_cast<size_t>(n));
      c.lastUsed = Clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return false;
  }
  // Watching ends once the queue is empty; an idle socket is nearly always writable and would keep
  // waking the stack thread.
  watchWritable(c, fd, !c.out.empty());
  return true;
}

int Transport::connectTo(const std::string& ip, int port) {
  sockaddr_in sa{};
  if (!toAddr(ip, port, &sa)) return -1;
  size_t toThere = 0;
  for (auto& [cfd, conn] : conns_) toThere += conn.ip == ip;
  if (toThere >= kMaxPerAddress) return -1;
  if (conns_.size() >= kMaxConnections) dropOldestIdle();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  if (r != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  Conn conn;
  conn.ip = ip;
  conn.port = port;
  // A connect that finished at once needs no check in flush(); otherwise data stays queued until
  // it completes.
  conn.connecting = r != 0;
  conn.lastUsed = Clock::now();
  conns_[fd] = std::move(conn);
  watch(fd);
  return fd;
}

int Transport::send(const std::string& data, const std::string& ip, int port, int connFd) {
  if (fd_ < 0) return -1;
  if (proto_ == IPPROTO_UDP) {
    sockaddr_in sa{};
    if (!toAddr(ip, port, &sa)) return -1;
    ssize_t n = ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    return n == static_cast<ssize_t>(data.size()) ? 0 : -1;
  }
  int fd = -1;
  // The connection may have closed since the message came in, so the number counts only while it
  // is in conns_.
  if (connFd >= 0 && conns_.count(connFd)) fd = connFd;
  if (fd < 0) {
    for (auto& [cfd, c] : conns_)
      if (c.ip == ip && c.port == port) {
        fd = cfd;
        break;
      }
  }
  if (fd < 0) fd = connectTo(ip, port);
  if (fd < 0) return -1;
  Conn& c = conns_[fd];
  // Refused whole, so the stream never carries half a message: 262,000 bytes waiting plus 200
  // exceed 262,144. The connection and its queue stay.
  if (c.out.size() + data.size() > kMaxQueued) return -1;  // the peer does not read: this message is refused
  c.out += data;
  c.lastUsed = Clock::now();
  if (!flush(fd, c)) {
    // Discards everything still queued on this connection, including messages for which send()
    // returned 0 earlier. The reference c is invalid afterwards.
    dropConn(fd);
    return -1;
  }
  return 0;
}

}  // namespace sipua
