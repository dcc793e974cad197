#pragma once
// The caption of a presence code as the skin's presence menu shows it.
#include <string>

namespace app {

// The caption of the first item of the main window's "PopupMenuPresence" whose hint has Code (ignoring case) as
// its third ";"-separated field; Code itself when there is no such item, menu or main window.
std::string PresenceCaption(const std::string& Code);

}  // namespace app
