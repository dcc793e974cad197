#pragma once
// The network test's four settings, read from the user's store under "Software\Lumox\" + the program's name.
#include <string>

#include "app/nettest/NetTestThread.h"

namespace app {

// The store's values of "Test URL", "UDP Echo Server", "UDP Test Ports" and "TCP Tests"; each missing one (or
// all, when the store cannot be read) keeps its default.
TNetTestSettings ReadNetTestSettings(const TNetTestSettings& defaults, const std::string& programName);

}  // namespace app
