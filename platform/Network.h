#pragma once
// Local IPv4 addresses.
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

}  // namespace platform
