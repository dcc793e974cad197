#pragma once
// What the contact records reach outside themselves: the directory plug-in (for Save) and the instant-messaging
// call-control library with its channel (for watcher states). The log-in fills it when it loads or frees them;
// nullptr means not loaded. GUI thread.
#include "app/binding/PluginLibraries.h"
#include "app/binding/VkrLibrary.h"

namespace app {

struct TQVO_ContactServices {
  TWBQ_Library* Directory = nullptr;
  TVKR_Library* ImLibrary = nullptr;
  TVKR_ChannelHandle ImChannel{};
};

TQVO_ContactServices& ContactServices();

}  // namespace app
