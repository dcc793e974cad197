#pragma once
// A bare UDP socket on 127.0.0.1 that sends hand-written SIP text and reads what comes back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace engine::testing {

class UdpPeer {
 public:
  UdpPeer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~UdpPeer() { ::close(fd_); }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  int port() const { return port_; }

  // Sends `text` (lines ending in "\n", turned into CRLF) to 127.0.0.1:port.
  void send(const std::string& text, int port) {
    std::string wire;
    for (char c : text) {
      if (c == '\n') wire += "\r\n";
      else wire += c;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::sendto(fd_, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

  // The next datagram, or an empty text when none arrives before the deadline. `fromPort` gets its source.
  std::string receive(std::chrono::milliseconds deadline, int* fromPort = nullptr) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(deadline.count())) <= 0) return {};
    char buffer[65536];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n <= 0) return {};
    if (fromPort) *fromPort = ntohs(from.sin_port);
    return std::string(buffer, static_cast<size_t>(n));
  }

  // The next datagram whose first line starts with `prefix` ("SIP/2.0 200", "REGISTER"), skipping others.
  std::string receiveStarting(const std::string& prefix, std::chrono::milliseconds deadline, int* fromPort = nullptr) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      std::string text = receive(left, fromPort);
      if (text.rfind(prefix, 0) == 0) return text;
    }
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The value of the first header `name` in a SIP text ("" when absent).
inline std::string headerOf(const std::string& message, const std::string& name) {
  std::string key = "\r\n" + name + ":";
  size_t at = message.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  size_t end = message.find("\r\n", at);
  std::string value = message.substr(at, end - at);
  size_t first = value.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : value.substr(first);
}

}  // namespace engine::testing
