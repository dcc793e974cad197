// What the call-control library does when it is loaded and unloaded. Only the deliverables link this file.
#include "callcontrol/channel/LibraryExports.h"
#include "callcontrol/exports/ExportFrame.h"

namespace {

__attribute__((constructor)) void LibraryLoaded() {
  try {
    callcontrol::VKR_OnLibraryLoad();
  } catch (...) {
  }
}

// Runs before the library's static objects go (the performance monitor among them).
__attribute__((destructor)) void LibraryUnloaded() {
  try {
    callcontrol::exports::UnloadLibraryChannel();
  } catch (...) {
  }
}

}  // namespace
