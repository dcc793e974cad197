#pragma once
// Ports on 127.0.0.1 for peers that a test starts: the kernel picks one that is free at the time of the call.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace testsupport
