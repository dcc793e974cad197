#pragma once
// Host name resolution for SIP destinations: numeric hosts as they are, SRV for names without a port, then A.
#include <string>

namespace sipua {

// port 0 means "not given". Returns false when nothing was found.
bool resolveHost(const std::string& host, int port, bool tcp, bool useSrv, std::string* ip, int* outPort);

}  // namespace sipua
