/*
 * Reads the Enter key's state by asking the X server directly; a build without Xlib answers null
 * and false.
 */
#include "app/system/X11Keys.h"

#if QUILLET_XLIB
#include <X11/Xlib.h>
#include <X11/keysym.h>
#endif

namespace app {

void* X11EnterKeyDisplay(void* Display) {
#if QUILLET_XLIB
  return Display;
#else
  (void)Display;
  return nullptr;
#endif
}

bool X11EnterDown(void* Display) {
#if QUILLET_XLIB
  if (Display == nullptr) return false;
  auto* display = static_cast<::Display*>(Display);
  // XK_Return is the main Enter key; the keypad's Enter has a keysym of its own and is not looked
  // at.
  const KeyCode code = XKeysymToKeycode(display, XK_Return);
  if (code == 0) return false;
  char keys[32] = {};
  XQueryKeymap(display, keys);
  // The keymap holds one bit for each of 256 keycodes: code 36 is bit 4 of byte 4.
  return (keys[code / 8] & (1 << (code % 8))) != 0;
#else
  (void)Display;
  return false;
#endif
}

}  // namespace app
