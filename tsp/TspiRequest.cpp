/*
 * Sends one sealed UDP datagram per request and, when asked, waits for a sealed reply on the same
 * socket. Failures to resolve or send are thrown, while false means only that no fitting reply
 * came in time. Each request has its own socket, so concurrent requests don't mix up replies.
 */
#include "tsp/TspiRequest.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "framework/net/LocalDatagram.h"

namespace tsp {

namespace {

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// Splits at the last colon; ":9641" means port 9641 on 127.0.0.1. The caller must release the
// result with freeaddrinfo.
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
  const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(target->ai_addr);
  // Covers all of 127.x.x.x, and comes before the send so that the text does not reach another
  // user's socket.
  if ((ntohl(ipv4->sin_addr.s_addr) >> 24) == 127 &&
      framework::LoopbackUdpPortHeldByAnotherUser(ntohs(ipv4->sin_port))) {
    freeaddrinfo(target);
    throw std::runtime_error("Send failed: the port is held by another user");
  }
  const std::string sealed = framework::SealLocalDatagram(Text);
  Socket s;
  s.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  // Connecting makes the kernel deliver only datagrams from this target.
  bool connected = s.fd >= 0 && ::connect(s.fd, target->ai_addr, target->ai_addrlen) == 0;
  freeaddrinfo(target);
  if (!connected ||
      ::send(s.fd, sealed.data(), sealed.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sealed.size())) {
    throw std::runtime_error("Send failed");
  }
  if (WaitMs == 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
  char buffer[kRequestReplyMax + 128];  // the reply and its seal
  for (;;) {
    pollfd p{s.fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(kRequestPollMs)) > 0) {
      // A refused port shows up as an error on the connected socket: read it away and keep waiting.
      ssize_t n = ::recv(s.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n >= 0) {
        std::optional<std::string> opened =
            framework::OpenLocalDatagram(std::string_view(buffer, static_cast<size_t>(n)));
        std::string datagram = opened ? std::move(*opened) : std::string();
        if (opened && datagram.size() > kRequestReplyMax) datagram.resize(kRequestReplyMax);
        // A datagram that doesn't open or doesn't start with Expected is skipped, and the wait
        // goes on.
        if (opened && (Expected.empty() || datagram.compare(0, Expected.size(), Expected) == 0)) {
          if (Reply) *Reply = std::move(datagram);
          return true;
        }
      }
    }
    // Checked only after each poll, so the wait can overrun WaitMs by about one poll interval.
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
}

}  // namespace tsp
