#pragma once
// Sockets of one stack: a UDP socket or a TCP listener with its connections, and a wake-up descriptor.
//
// Two epoll sets watch the sockets: the stack thread's own, which also holds the wake-up descriptor and the timer, and
// a "first" set that the stack's users wait on. Each socket is registered in the first set before the stack thread's,
// both exclusively, so that a message goes to a user already waiting for events when there is one, and to the stack
// thread otherwise, without waking both. While users serve the sockets, the stack thread sleeps in a third, quiet
// set: the wake-up descriptor, the timer and the writability of connections, no sockets to read.
#include <sys/epoll.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace sipua {

// One complete message as it came off the wire.
struct Received {
  std::string data;
  std::string ip;
  int port = 0;
  int connFd = -1;  // the TCP connection it came on, -1 for UDP
};

// TCP connections never block the stack: connects and writes are non-blocking, and what a peer does not take yet
// waits in a bounded queue per connection, written as the socket drains (the stack thread watches for that).
// Connections that peers opened are closed when idle longer than the idle limit (ours stay: a registrar may reach us
// over them); one remote address holds only a few connections, and at the overall limit the longest idle one goes.
class Transport {
 public:
  static constexpr size_t kMaxMessage = 65535;
  static constexpr size_t kMaxConnections = 256;
  static constexpr size_t kMaxPerAddress = 16;
  static constexpr size_t kMaxQueued = 256 * 1024;  // bytes waiting on one connection

  Transport() = default;
  ~Transport() { close(); }
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // The stack thread's epoll set with the wake-up descriptor; `firstWatcher` is the users' epoll set (or -1).
  int openWake(int firstWatcher);  // 0 or -1
  int stackEpoll() const { return ep_; }
  int quietEpoll() const { return quietEp_; }
  int timerFd() const { return timerFd_; }
  int wakeFd() const { return wakeFd_; }
  // Binds; returns 0 or a negative libosip2 code. Nothing stays open on failure.
  int open(int proto, const char* addr, int port);
  void close();  // sockets and the wake-up descriptor

  bool listening() const { return fd_ >= 0; }
  int port() const { return port_; }
  int proto() const { return proto_; }
  bool reliable() const;
  const std::string& boundAddr() const { return addr_; }

  // Reads what the descriptors in `ready` (from either epoll set, waited on without the stack lock) signalled.
  void handle(const epoll_event* ready, int count, std::vector<Received>& out);
  void wake();
  // Makes the stack's epoll sets signal at `when` (steady clock; Clock::time_point::max() for never) through the
  // timer descriptor (timerFd(), which the caller keeps open), replacing the time set before; a thread asleep in
  // them need not wake to learn of the change. False when it cannot be set.
  static bool armTimer(int timerFd, std::chrono::steady_clock::time_point when);
  // Sends to ip:port; on TCP over connFd when that connection is still open, else over one to ip:port. On TCP, 0
  // means written or queued; -1 when the connection failed or its queue is full.
  int send(const std::string& data, const std::string& ip, int port, int connFd);
  // Closes connections peers opened that were idle for longer than idleMs (checked at most once a second).
  void closeIdle(int idleMs);
  // When closeIdle next has work: the first accepted connection to pass the idle limit (not before the next
  // check); Clock::time_point::max() when there is none.
  std::chrono::steady_clock::time_point idleCheckDue(int idleMs) const;
  size_t connections() const { return conns_.size(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Conn {
    std::string ip;
    int port = 0;
    std::string buf;          // read, not yet a whole message
    std::string out;          // waiting to be written
    bool connecting = false;  // a connect in progress
    bool accepted = false;    // opened by the peer
    int outWatch = -1;        // a duplicate of the socket, in the stack's epoll set for writability while out waits
    Clock::time_point lastUsed{};
  };
  void readUdp(std::vector<Received>& out);
  void accept();
  bool readConn(int fd, Conn& c, std::vector<Received>& out);  // false: close it
  int connectTo(const std::string& ip, int port);
  bool flush(int fd, Conn& c);  // false: close it
  void watchWritable(Conn& c, int fd, bool on);
  void dropConn(int fd);
  void dropOldestIdle();
  void watch(int fd);

  int fd_ = -1;
  int wakeFd_ = -1;
  int timerFd_ = -1;  // in the stack's epoll set only
  int ep_ = -1;            // the stack thread's epoll set
  int quietEp_ = -1;       // the same without the sockets to read
  int firstWatcher_ = -1;  // the users' epoll set, not owned
  int proto_ = 0;
  int port_ = 0;
  std::string addr_;
  std::map<int, Conn> conns_;
  std::map<int, int> outWatches_;  // duplicate -> connection
  Clock::time_point nextIdleCheck_{};
  std::vector<char> udpBuf_;  // receive buffers of one batch of datagrams
};

}  // namespace sipua
