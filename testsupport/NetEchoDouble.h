#pragma once
// Loopback peers of the network test: a UDP echo server in three manners and a TCP listener.
#include <atomic>
#include <string>
#include <thread>

namespace testsupport {

class UdpEchoDouble {
 public:
  enum class Manner {
    Echo,     // answers "Hello #n#" with the sender's "ip:port" behind it
    Silent,   // counts what comes and answers nothing
    Foreign,  // answers like Echo but names an address that is not ours (a documentation address)
  };
  explicit UdpEchoDouble(Manner manner);
  ~UdpEchoDouble();
  UdpEchoDouble(const UdpEchoDouble&) = delete;
  UdpEchoDouble& operator=(const UdpEchoDouble&) = delete;

  int port() const { return port_; }
  int received() const { return received_.load(); }

 private:
  void serve();
  Manner manner_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
  std::thread thread_;
};

// A listening TCP socket on 127.0.0.1; the kernel completes connects without an accept.
class TcpListenerDouble {
 public:
  TcpListenerDouble();
  ~TcpListenerDouble();
  TcpListenerDouble(const TcpListenerDouble&) = delete;
  TcpListenerDouble& operator=(const TcpListenerDouble&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace testsupport
