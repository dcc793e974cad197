// What the call-control library does when it is loaded and unloaded. Only the deliverables link this file.
#include "callcontrol/channel/LibraryExports.h"
#include "callcontrol/exports/ExportFrame.h"

namespace {

void LibraryStart() {
  try {
    callcontrol::VKR_OnLibraryLoad();
  } catch (...) {
  }
}

// The loader's lock is held here: nothing that starts a thread and waits for it may run yet (see SetLibraryStart).
__attribute__((constructor)) void LibraryLoaded() { callcontrol::exports::SetLibraryStart(&LibraryStart); }

// Runs before the library's static objects go (the performance monitor among them).
__attribute__((destructor)) void LibraryUnloaded() {
  try {
    callcontrol::exports::UnloadLibraryChannel();
  } catch (...) {
  }
}

}  // namespace
