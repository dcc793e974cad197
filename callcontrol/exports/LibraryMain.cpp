// What the call-control library does when it is loaded and unloaded. Only the deliverables link this file.
//
// Loading starts nothing: the load settings and the performance monitor start with the first channel. Unloading
// frees a channel that is still allocated, waits for the engines of freed channels that are still finishing their
// removals, then stops the threads of the base units linked into the library (settings and log writers), before
// the library's static objects go (the performance monitor among them). At
// process exit those objects are gone before the unload runs: a remaining channel is then left to the process's
// end, and nothing else is done.
#include "base/log/LogManager.h"
#include "base/settings/IniVariables.h"
#include "base/settings/RegSettings.h"
#include "callcontrol/account/EngineRetirement.h"
#include "callcontrol/channel/LibraryExports.h"
#include "callcontrol/common/LogLevel.h"
#include "callcontrol/exports/ExportFrame.h"

namespace {

// Set by an exit handler of this library. Such handlers run when the process exits, before the library's unload;
// when the library is unloaded while the process goes on, they run after it. So the flag tells the unload that
// the static objects of the library (the log and settings managers, the channel table) are gone already.
bool gStaticsGone = false;

// The handler is a static object's destructor, which the C++ runtime registers for this library alone: it runs at
// the library's unload at the latest. A handler given to atexit() may be kept for the process's exit (a runtime
// that intercepts atexit(), as ThreadSanitizer's does, keeps it), and then calls into a library that is gone.
struct StaticsWatch {
  ~StaticsWatch() { gStaticsGone = true; }
};

// The settings stores are made before the log manager: static objects go in the reverse order of their making,
// so at process exit the manager (whose thread reads the stores) goes first.
void FirstUse() {
  base::AppRegIniFile();
  base::AppRegIniFileLM();
  callcontrol::VKR_OnLibraryLoad();
}

__attribute__((constructor)) void LibraryLoaded() {
  static StaticsWatch watch;
  callcontrol::exports::SetFirstUseAction(&FirstUse);
}

__attribute__((destructor)) void LibraryUnloaded() {
  try {
    callcontrol::exports::UnloadLibraryChannel(gStaticsGone);
  } catch (...) {
    // the library is being unloaded and its log may be gone: nothing is left to tell
  }
  if (gStaticsGone) return;
  try {
    // An engine still finishing its removals runs this library's code: it goes before the library does. The
    // application's finalise call has waited for it already; this is for one that unloads without it.
    callcontrol::WaitForRetiredEngines();
    if (callcontrol::exports::FirstUseDone()) {
      base::IniFileManagerShutdown();
      callcontrol::ReleaseLogLevels();
      base::LogManagerShutdown();
    }
    callcontrol::exports::ReleaseLibrary();
  } catch (...) {
    // the library is being unloaded and its log is shut down: nothing is left to tell
  }
}

}  // namespace
