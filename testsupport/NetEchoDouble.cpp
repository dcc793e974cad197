/*
 * Loopback peers for tests: a UDP one whose thread answers datagrams with their own bytes plus a
 * sender address, as its manner tells, and a TCP one that listens without accepting.
 */
#include "testsupport/NetEchoDouble.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {
namespace {

int BoundLoopback(int type, int& port) {
  int fd = ::socket(AF_INET, type, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  socklen_t len = sizeof(sa);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  // Port 0 in the bind let the kernel choose; getsockname has put the chosen port into sa.
  port = ntohs(sa.sin_port);
  return fd;
}

}  // namespace

UdpEchoDouble::UdpEchoDouble(Manner manner) : manner_(manner) {
  fd_ = BoundLoopback(SOCK_DGRAM, port_);
  thread_ = std::thread([this] { serve(); });
}

UdpEchoDouble::~UdpEchoDouble() {
  stop_ = true;
  // Joined before the close, since serve() uses fd_ until it sees stop_; its poll wakes at least
  // every 20 ms.
  thread_.join();
  ::close(fd_);
}

void UdpEchoDouble::serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char buffer[2048];
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) continue;
    ++received_;
    if (manner_ == Manner::Silent) continue;
    // Kept unless the manner is Echo: a wrong address, though the port sent stays the real one.
    char ip[INET_ADDRSTRLEN] = "203.0.113.9";
    if (manner_ == Manner::Echo) ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    std::string reply = std::string(buffer, static_cast<size_t>(n)) + ip + ":" + std::to_string(ntohs(from.sin_port));
    ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
}

TcpListenerDouble::TcpListenerDouble() {
  fd_ = BoundLoopback(SOCK_STREAM, port_);
  ::listen(fd_, 16);
}

TcpListenerDouble::~TcpListenerDouble() { ::close(fd_); }

}  // namespace testsupport
