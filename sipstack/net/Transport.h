#pragma once
// Sockets of one stack: a UDP socket or a TCP listener with its connections, and a wake-up descriptor.
//
// Two epoll sets watch the sockets: the stack thread's own, which also holds the wake-up descriptor, and a "first"
// set that the stack's users wait on. Each socket is registered in the first set before the stack thread's, both
// exclusively, so that a message goes to a user already waiting for events when there is one, and to the stack
// thread otherwise, without waking both.
#include <sys/epoll.h>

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

class Transport {
 public:
  static constexpr size_t kMaxMessage = 65535;

  Transport() = default;
  ~Transport() { close(); }
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // The stack thread's epoll set with the wake-up descriptor; `firstWatcher` is the users' epoll set (or -1).
  int openWake(int firstWatcher);  // 0 or -1
  int stackEpoll() const { return ep_; }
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
  // Sends to ip:port; on TCP over connFd when that connection is still open, else over one to ip:port.
  int send(const std::string& data, const std::string& ip, int port, int connFd);

 private:
  struct Conn {
    std::string ip;
    int port = 0;
    std::string buf;
  };
  void readUdp(std::vector<Received>& out);
  void accept();
  bool readConn(int fd, Conn& c, std::vector<Received>& out);  // false: close it
  int connectTo(const std::string& ip, int port);
  void dropConn(int fd);
  void watch(int fd);

  int fd_ = -1;
  int wakeFd_ = -1;
  int ep_ = -1;            // the stack thread's epoll set
  int firstWatcher_ = -1;  // the users' epoll set, not owned
  int proto_ = 0;
  int port_ = 0;
  std::string addr_;
  std::map<int, Conn> conns_;
  std::vector<char> udpBuf_;  // receive buffers of one batch of datagrams
};

}  // namespace sipua
