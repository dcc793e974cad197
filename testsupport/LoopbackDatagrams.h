#pragma once
// Datagrams as a local program would send them to our loopback ports, for tests of what the ports accept.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <initializer_list>
#include <string>

namespace testsupport {

// Sends each datagram from a fresh loopback socket of the calling account and keeps the socket open (replies, if
// any, come back to it); returns it, or -1.
inline int SendFromLoopback(uint16_t port, std::initializer_list<std::string> datagrams) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  a.sin_port = htons(port);
  for (const std::string& d : datagrams) ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

// A seal that looks right but was not made with this user's key.
inline std::string ForgedSeal(const std::string& text) { return "QLS1 " + std::string(64, '0') + " " + text; }

}  // namespace testsupport
