#pragma once
// The Enter key's state read from the X server. Kept apart from everything else: Xlib's headers define macros
// (KeyPress, None, Status, ...) that clash with Qt's names.
namespace app {

// The display when the key can be read through it (the build has Xlib and the display is set), else null.
void* X11EnterKeyDisplay(void* Display);
// Whether the Enter key is down now; false without a display.
bool X11EnterDown(void* Display);

}  // namespace app
