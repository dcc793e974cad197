/*
 * Finds the IPv4 addresses of this machine and the one the kernel would use toward a given peer.
 * The list comes from the interfaces, or from an environment override, and the primary address is
 * its first entry. The route lookup asks the kernel through a socket instead, so the override does
 * not touch it.
 */
#include "platform/Network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/Process.h"

namespace platform {

std::vector<std::string> LocalIPv4Addresses() {
  std::vector<std::string> out;
  if (const std::string over = EnvironmentValue("QUILLET_LOCAL_IPV4").value_or(""); !over.empty()) {
    std::string list = over;
    size_t start = 0;
    while (start <= list.size()) {
      size_t comma = list.find(',', start);
      std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!item.empty()) out.push_back(item);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return out;
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test must come before the
    // family is read.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    if (!(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
    auto* sin = reinterpret_cast<sockaddr_in*>(it->ifa_addr);
    if ((ntohl(sin->sin_addr.s_addr) >> 24) == 127) continue;  // 127.0.1.1 and friends
    char buf[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) out.emplace_back(buf);
  }
  freeifaddrs(list);
  return out;
}

std::string PrimaryLocalIPv4() {
  std::vector<std::string> all = LocalIPv4Addresses();
  return all.empty() ? std::string("127.0.0.1") : all.front();
}

std::string LocalIPv4Toward(const std::string& ipv4, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port == 0 ? 5060 : port);
  if (inet_pton(AF_INET, ipv4.c_str(), &to.sin_addr) != 1) return "";
  // A connected datagram socket has its source address chosen by the route at connect; no packet leaves.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  std::string out;
  sockaddr_in from{};
  socklen_t length = sizeof from;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&from), &length) == 0 && from.sin_addr.s_addr != INADDR_ANY) {
    char buf[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &from.sin_addr, buf, sizeof buf)) out = buf;
  }
  ::close(fd);
  return out;
}

bool IsLoopbackIPv4(const std::string& ipv4) {
  in_addr a{};
  return inet_pton(AF_INET, ipv4.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

}  // namespace platform
