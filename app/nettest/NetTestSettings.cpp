#include "app/nettest/NetTestSettings.h"

#include <algorithm>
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
    settings.SipServer = store.ReadString("", "SIP Server", defaults.SipServer);
  } catch (const std::exception&) {
    return defaults;  // an unreadable store: the test runs with the dialog's defaults
  }
  return settings;
}

TNetTestSettings AccountNetTestSettings(const std::string& server, const std::string& fileServer,
                                        const std::string& sipServer) {
  // A server written with a port ("host:5060") gives its host; an IPv6 address stays as it is.
  std::string host = server;
  if (std::count(host.begin(), host.end(), ':') == 1) host.erase(host.find(':'));
  const bool filePort = std::count(fileServer.begin(), fileServer.end(), ':') == 1;
  // The registrar: the account's SIP server, else its server (with the port it was given); ":5060" names none.
  std::string registrar = sipServer.empty() ? server : sipServer;
  if (registrar.empty()) registrar = ":5060";
  return {"https://" + host + "/", "", "5060 SIP 1, 5066 SIP 2, 5030 RTP 1, 15030 RTP 2, 40170 RTP 3, 62980 RTP 4",
          fileServer + (filePort ? "" : ":21323") + " ZRX, " + host + ":80 WEB", registrar};
}

}  // namespace app
