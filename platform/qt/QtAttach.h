#pragma once
// Serves the calling thread's message queue from Qt's event loop, so that message windows owned by the GUI thread
// get their sent and posted messages and their timers while Qt runs, also in the nested loops of modal dialogs.
// A WM_QUIT that reaches the attached queue ends the application's event loops (QCoreApplication::exit with its
// code).
#include "platform/Export.h"

namespace platform::qt {

// Call once, on a thread that runs a Qt event loop (normally the GUI thread, after the application object exists).
// A second call on the same thread changes nothing. False when the thread has no Qt event dispatcher.
PLATFORM_API bool AttachCurrentThread();
// Stops serving the queue from Qt. On the application's thread this happens by itself when the application object
// is destroyed; another thread calls it before its event loop goes.
PLATFORM_API void DetachCurrentThread();

}  // namespace platform::qt
