#pragma once
// Ports for peers and programs that a test starts. A peer that takes any port gets one the kernel picks, free at
// the time of the call; the call-control libraries take their first SIP port from the machine profile, which keeps
// ports of 1000 to 9999 only (a port outside that range becomes 5060, the well-known port another SIP program on
// the machine may hold), so a test gives them one of that range that it found free.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace testsupport {

// A port that was free for both UDP and TCP a moment ago; 0 when none was found.
inline int FreeUdpTcpPort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int u = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(u, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    socklen_t sl = sizeof(sa);
    getsockname(u, reinterpret_cast<sockaddr*>(&sa), &sl);
    int t = ::socket(AF_INET, SOCK_STREAM, 0);
    int ok = ::bind(t, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    int port = ntohs(sa.sin_port);
    ::close(u);
    ::close(t);
    if (ok == 0) return port;
  }
  return 0;
}

// A socket of `type` (SOCK_DGRAM or SOCK_STREAM), close-on-exec, bound to 127.0.0.1 on a port the kernel picks,
// which `port` gets; -1 (and nothing left open) when that fails.
inline int LoopbackSocket(int type, int& port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof sa;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(sa.sin_port);
  return fd;
}

// Whether `port` could be bound for UDP and for TCP on every interface (as a channel listens) a moment ago.
inline bool PortFreeEverywhere(int port) {
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    if (!ok) return false;
  }
  return true;
}

// A first SIP port for a call-control library's machine profile ("VKRD-SIP-LOCAL-PORT"): an even port of 6000 to
// 9798 that was free a moment ago with its next two (the library moves on by 2 when its port is taken), away from
// the well-known ports other SIP programs hold; 0 when none was found.
inline int FreeChannelPort() {
  std::mt19937 random{std::random_device{}()};
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = 6000 + 2 * static_cast<int>(random() % 1900);
    if (PortFreeEverywhere(port) && PortFreeEverywhere(port + 2) && PortFreeEverywhere(port + 4)) return port;
  }
  return 0;
}

}  // namespace testsupport
