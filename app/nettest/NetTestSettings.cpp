#include "app/nettest/NetTestSettings.h"

#include <exception>

#include "platform/registry/RegIniFile.h"

namespace app {

TNetTestSettings ReadNetTestSettings(const TNetTestSettings& defaults, const std::string& programName) {
  TNetTestSettings settings = defaults;
  try {
    platform::RegIniFile store(platform::RegRoot::CurrentUser, "Software\\Lumox\\" + programName,
                               platform::RegIniFile::Access::ReadOnly);
    settings.TestUrl = store.ReadString("", "Test URL", defaults.TestUrl);
    settings.UdpEchoServer = store.ReadString("", "UDP Echo Server", defaults.UdpEchoServer);
    settings.UdpTestPorts = store.ReadString("", "UDP Test Ports", defaults.UdpTestPorts);
    settings.TcpTests = store.ReadString("", "TCP Tests", defaults.TcpTests);
  } catch (const std::exception&) {
    return defaults;  // an unreadable store: the test runs with the dialog's defaults
  }
  return settings;
}

}  // namespace app
