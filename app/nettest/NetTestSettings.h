#pragma once
// The network test's four settings, read from the user's store under "Software\Lumox\" + the program's name.
#include <string>

#include "app/nettest/NetTestThread.h"

namespace app {

// The store's values of "Test URL", "UDP Echo Server", "UDP Test Ports", "TCP Tests" and "SIP Server"; each missing
// one (or all, when the store cannot be read) keeps its default.
TNetTestSettings ReadNetTestSettings(const TNetTestSettings& defaults, const std::string& programName);

// The tests of an account whose server (the login server, a host), file-transfer server (a host, or a host and
// its port) and SIP server (host and port; the server when empty) are known: the SIP server's OPTIONS, the
// server's web site over HTTPS ("Login server") and its web port ("WEB"), the file server on the file-transfer
// port ("ZRX"), the echo server on the SIP and RTP ports. The echo server is the service's own and no account
// names it. A host not known stays empty, and its tests report that they could not run.
TNetTestSettings AccountNetTestSettings(const std::string& server, const std::string& fileServer,
                                        const std::string& sipServer = {});

}  // namespace app
