#pragma once
// The SIP ports of the call-control libraries a test starts, given through the setting a user changes for them:
// each library's machine profile ("\SOFTWARE\LUMOX\VKR30\<library>", "VKRD-SIP-LOCAL-PORT"), which the library
// reads as it starts, in the settings the process's environment points at (the test's, or the home the started
// program inherits). Left at its default, a library listens on 5060 (then 5062, ... 5074): the well-known ports
// that another SIP program on the machine, a registrar or a phone of another account, may hold. Header-only.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "testsupport/FreePort.h"

namespace testsupport {

// Gives each of `libraries` ("VKR_SIP30_OSIP", "VKR_SIP30_OSIP_IM") a first SIP port of its own that was free
// with the next two, none within reach of a port this process gave before (a program started later takes its
// ports only then); returns them in order, 0 for a library that got none (no free port found, or its profile
// could not be written).
inline std::vector<int> UseFreeChannelPorts(const std::vector<std::string>& libraries) {
  static std::vector<int> given;
  std::vector<int> ports;
  for (const std::string& library : libraries) {
    int port = 0;
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
      port = FreeChannelPort();
      const bool near = std::any_of(given.begin(), given.end(), [port](int other) { return std::abs(port - other) < 6; });
      if (near) port = 0;
    }
    if (port != 0) given.push_back(port);
    platform::Registry reg(platform::RegRoot::LocalMachine);
    if (port != 0 && reg.OpenKey("\\SOFTWARE\\LUMOX\\VKR30\\" + library, true))
      reg.WriteInteger("VKRD-SIP-LOCAL-PORT", port);
    else
      port = 0;
    ports.push_back(port);
  }
  return ports;
}

// Whether every library got a port.
inline bool AllPortsGiven(const std::vector<int>& ports) {
  return std::find(ports.begin(), ports.end(), 0) == ports.end();
}

}  // namespace testsupport
