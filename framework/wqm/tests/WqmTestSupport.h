#pragma once
// What the service messaging tests share: a log capture that the listener's thread may write to, and a plain
// UDP socket on a loopback address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/log/LogHook.h"
#include "framework/net/LocalDatagram.h"

namespace wqmtest {

// Lines logged while a LogCapture lives (one at a time).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  // Whether some line holds every one of the texts.
  bool Has(const std::vector<std::string>& texts) const;

 private:
  base::LogHookFn saved_;
};

// A UDP socket bound to address:0 (the kernel picks the port).
class UdpPeer {
 public:
  explicit UdpPeer(const char* address = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("udp peer");
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~UdpPeer() { ::close(fd_); }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  uint16_t port() const { return port_; }
  void sendTo(uint16_t port, const std::string& text, const char* address = "127.0.0.1") const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // As this user's own processes send on the provider link: sealed with this user's key.
  void sendSealed(uint16_t port, const std::string& text) const {
    sendTo(port, framework::SealLocalDatagram(text));
  }
  // The next datagram within the deadline, opened as sealed by this user; a datagram that is not sealed so reads
  // as "(not sealed)".
  std::optional<std::string> receiveOpened(int timeoutMs = 5000) const {
    std::optional<std::string> datagram = receive(timeoutMs);
    if (!datagram) return datagram;
    std::optional<std::string> opened = framework::OpenLocalDatagram(*datagram);
    return opened ? opened : std::optional<std::string>("(not sealed)");
  }
  // The next datagram within the deadline, with its sender's port.
  std::optional<std::string> receive(int timeoutMs = 5000, uint16_t* fromPort = nullptr) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
    std::string buffer(70000, '\0');
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    if (fromPort) *fromPort = ntohs(from.sin_port);
    buffer.resize(static_cast<size_t>(n));
    return buffer;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace wqmtest
