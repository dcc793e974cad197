#pragma once
// The last moments of an engine whose channel has gone: the removals of its registrations still need it until the
// registrar has answered them, so it lives on until then (at most for a pause) and is then stopped on a thread of
// its own. The thread that freed the channel (the application's GUI thread) does not wait for it. The
// library's finalise call, and at the latest its unload, wait until every retired engine has stopped and free it,
// so no engine outlives the library's code.
#include <cstdint>
#include <memory>

namespace callcontrol {

class TVKRD_SIP_Library;

// Keeps Engine until the removals awaited for UserTag (binding/EngineRemovals.h) are answered, at most for
// PauseMs, then stops it; on a thread of its own.
void RetireEngine(std::unique_ptr<TVKRD_SIP_Library> Engine, uint32_t UserTag, uint32_t PauseMs);
// Waits until every retired engine has stopped, and frees them (their modules) on the calling thread.
void WaitForRetiredEngines();

}  // namespace callcontrol
