#pragma once
// Local IPv4 addresses.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Export.h"

namespace platform {

// The machine's IPv4 addresses of interfaces that are up, loopback addresses left out.
// QUILLET_LOCAL_IPV4 (a comma-separated list) replaces the answer, for tests.
PLATFORM_API std::vector<std::string> LocalIPv4Addresses();
// The address offered to peers: the first of LocalIPv4Addresses(), else "127.0.0.1".
// Never a loopback alias such as 127.0.1.1.
PLATFORM_API std::string PrimaryLocalIPv4();
// The address of this machine that the kernel sends from toward `ipv4`:`port` (the source address of the route;
// for an address of this machine, that address itself). Nothing is sent and nothing is looked up: empty when
// `ipv4` is not a dotted IPv4 address or no route leads there. Not replaced by QUILLET_LOCAL_IPV4.
PLATFORM_API std::string LocalIPv4Toward(const std::string& ipv4, uint16_t port);
// Whether `ipv4` is a dotted IPv4 address in 127.0.0.0/8.
PLATFORM_API bool IsLoopbackIPv4(const std::string& ipv4);

}  // namespace platform
