#pragma once
// What the away detection reads of the desktop: where the cursor is, whether the Enter key is down and whether the
// user's session is locked.
//
// Under X11 the cursor is the pointer's global position and the Enter key the keyboard's state, both read from the
// X server, so activity in any program counts. Wayland gives a program neither: there (and offscreen) the source
// counts the input events of this program's own windows, so activity elsewhere on the desktop goes unseen. The
// locked state comes from the session bus in both cases (see SessionLock.h).
#include <memory>

namespace app {

class IIdleSource {
 public:
  virtual ~IIdleSource() = default;
  // The cursor's position in screen pixels.
  virtual void CursorPos(int& X, int& Y) = 0;
  virtual bool EnterDown() = 0;
  virtual bool Locked() = 0;
};

// The source for this desktop (X11, else the program's own windows), with the lock state from the session bus.
// Needs the GUI application object.
std::unique_ptr<IIdleSource> MakeDesktopIdleSource();

}  // namespace app
