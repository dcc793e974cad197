#include "tsp/TspiRequest.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace tsp {

namespace {

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

addrinfo* resolve(const std::string& remote) {
  size_t colon = remote.rfind(':');
  if (colon == std::string::npos) throw std::runtime_error("Invalid address: " + remote);
  std::string host = remote.substr(0, colon), port = remote.substr(colon + 1);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.empty() ? "127.0.0.1" : host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
    throw std::runtime_error("Invalid address: " + remote);
  }
  return found;
}

}  // namespace

bool SendRequest(const std::string& Remote, const std::string& Text, uint32_t WaitMs, std::string* Reply,
                 const std::string& Expected) {
  addrinfo* target = resolve(Remote);
  Socket s;
  s.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  bool connected = s.fd >= 0 && ::connect(s.fd, target->ai_addr, target->ai_addrlen) == 0;
  freeaddrinfo(target);
  if (!connected || ::send(s.fd, Text.data(), Text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(Text.size())) {
    throw std::runtime_error("Send failed");
  }
  if (WaitMs == 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
  char buffer[kRequestReplyMax];
  for (;;) {
    pollfd p{s.fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(kRequestPollMs)) > 0) {
      // A refused port shows up as an error on the connected socket: read it away and keep waiting.
      ssize_t n = ::recv(s.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n >= 0) {
        std::string datagram(buffer, static_cast<size_t>(n));
        if (Expected.empty() || datagram.compare(0, Expected.size(), Expected) == 0) {
          if (Reply) *Reply = std::move(datagram);
          return true;
        }
      }
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
}

}  // namespace tsp
