/*
 * Gives the socket tests a peer to drive by hand: a listener that is ready once constructed, a
 * port that refuses connections, and helpers that move an exact number of bytes. A test hands
 * portText to its client, then calls accept and owns the descriptor it gets. No thread runs here,
 * so the waits block the caller.
 */
#pragma once
// A plain TCP listener on 127.0.0.1 with a port the kernel picks, for the socket tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace framework::testing {

class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog = 16, const char* address = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, backlog) != 0) {
      throw std::runtime_error("listener");
    }
    // The bind asked for port 0, meaning a free one, so the chosen port must be read back.
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackListener() { ::close(fd_); }
  int port() const { return port_; }
  std::string portText() const { return std::to_string(port_); }
  int fd() const { return fd_; }
  // A connection is waiting to be accepted.
  bool pending(int timeoutMs) const {
    pollfd p{fd_, POLLIN, 0};
    // A time-out (0) and a failed poll (-1) both give false.
    return ::poll(&p, 1, timeoutMs) > 0;
  }
  int accept() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (bound once, then released).
inline int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Loops because recv may return fewer bytes than asked. On false the buffer may be partly filled.
inline bool ReadExactly(int fd, void* buffer, size_t size) {
  auto* p = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t n = ::recv(fd, p, size, 0);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

inline bool WriteAll(int fd, const void* buffer, size_t size) {
  auto* p = static_cast<const char*>(buffer);
  while (size > 0) {
    // MSG_NOSIGNAL makes a vanished peer an error return instead of a signal that ends the
    // process.
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace framework::testing
