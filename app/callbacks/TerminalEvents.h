#pragma once
// Handset events of the terminal-control plug-ins. TKZT_EventCallback is the callback the terminal bindings are
// initialised with; it has no context, so it finds the desktop form through the callbacks' target. KZT_EVENT serves
// one event on the GUI thread.
#include <cstdint>

#include "platform/Messages.h"

namespace app {

class TCallbackTargetForm;
class TQVO_KZT_Library;

// The message that runs KZT_EVENT on the desktop form's window: WParam the event, LParam the binding.
constexpr platform::UINT WM_KZT_EVENT = platform::WM_USER + 340;

constexpr int32_t KZT_EVENT_OFF_HOOK = -114;
constexpr int32_t KZT_EVENT_ON_HOOK = -113;
constexpr int32_t KZT_EVENT_KEY_STAR = 106;
constexpr int32_t KZT_EVENT_KEY_HASH = -120;

// Any thread. For every loaded binding with this terminal handle, KZT_EVENT runs on the GUI thread while the caller
// waits; the terminal list's lock is released before that.
void TKZT_EventCallback(int32_t Event, void* Terminal);

// GUI thread.
void KZT_EVENT(TCallbackTargetForm& Form, int32_t Event, TQVO_KZT_Library& Binding);

}  // namespace app
