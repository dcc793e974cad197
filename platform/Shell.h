#pragma once
// Opening links and files with the desktop's default program.
#include <string>

#include "platform/Export.h"

namespace platform {

// Starts `xdg-open target` as its own process, through an argument vector and never through a shell,
// and does not wait for it. False when it could not be started.
PLATFORM_API bool OpenDocument(const std::string& target);

}  // namespace platform
