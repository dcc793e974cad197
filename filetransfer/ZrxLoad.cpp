// What the library does when its host unloads it.
//
// Nothing is started while the library is being loaded: a thread started inside the loader's constructor call
// waits for the loader's lock to set up its thread-local data, and the start would never return. The entry
// points call ZrxStartup() on their first call instead; it does nothing after the first time.
#include "filetransfer/ZrxBase.h"

namespace {

__attribute__((destructor)) void ZrxUnloaded() {
  try {
    filetransfer::ZrxShutdown();
  } catch (...) {
    // the library is being unloaded and its log may be gone: nothing is left to tell
  }
}

}  // namespace
