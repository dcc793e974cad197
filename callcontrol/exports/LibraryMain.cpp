// What the call-control library does when it is loaded and unloaded. Only the deliverables link this file.
//
// Loading starts nothing: the load settings and the performance monitor start with the first channel. Unloading
// frees a channel that is still allocated, then stops the threads of the base units linked into the library
// (settings and log writers), before the library's static objects go (the performance monitor among them).
#include "base/log/LogManager.h"
#include "base/settings/IniVariables.h"
#include "callcontrol/channel/LibraryExports.h"
#include "callcontrol/common/LogLevel.h"
#include "callcontrol/exports/ExportFrame.h"

namespace {

__attribute__((constructor)) void LibraryLoaded() { callcontrol::exports::SetFirstUseAction(&callcontrol::VKR_OnLibraryLoad); }

__attribute__((destructor)) void LibraryUnloaded() {
  try {
    callcontrol::exports::UnloadLibraryChannel();
  } catch (...) {
  }
  try {
    if (callcontrol::exports::FirstUseDone()) {
      base::IniFileManagerShutdown();
      callcontrol::ReleaseLogLevels();
      base::LogManagerShutdown();
    }
    callcontrol::exports::ReleaseLibrary();
  } catch (...) {
  }
}

}  // namespace
