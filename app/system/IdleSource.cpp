/*
 * Answers where the cursor is, whether Enter is down and whether the session is locked. The
 * constructor chooses the input source once: the X server when a display is available, otherwise
 * an event filter over the program's own windows. The lock state comes from the session watch in
 * either case.
 */
#include "app/system/IdleSource.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QObject>

#include "app/system/SessionLock.h"

#include "app/system/X11Keys.h"

namespace app {

namespace {

// The program's own windows: the last pointer position and the Enter key as their input events show them.
class TOwnWindowsInput : public QObject {
 public:
  // A filter on the application object sees events for all objects in its thread, so no window has
  // to register itself.
  TOwnWindowsInput() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->installEventFilter(this);
  }
  // The application object may already be gone when this is destroyed, hence the check.
  ~TOwnWindowsInput() override {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeEventFilter(this);
  }
  // Stays at 0, 0 until the first mouse event arrives.
  int X = 0, Y = 0;
  bool EnterDown = false;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    switch (Event->type()) {
      case QEvent::MouseMove:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease: {
        const QPointF at = static_cast<QMouseEvent*>(Event)->globalPosition();
        X = static_cast<int>(at.x());
        Y = static_cast<int>(at.y());
        break;
      }
      case QEvent::KeyPress:
      case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(Event);
        // A held key can repeat as release and press pairs; skipping repeats keeps EnterDown from
        // flickering until the real release.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !key->isAutoRepeat())
          EnterDown = Event->type() == QEvent::KeyPress;
        break;
      }
      default:
        break;
    }
    // The base filter returns false, so events are only watched and still reach their targets.
    return QObject::eventFilter(Watched, Event);
  }
};

class TDesktopIdleSource : public IIdleSource {
 public:
  TDesktopIdleSource() {
#if QT_CONFIG(xcb)
    if (auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
      display_ = X11EnterKeyDisplay(x11->display());
#endif
    // Exactly one source exists: ownWindows_ is set precisely when display_ is null. CursorPos and
    // EnterDown rely on this and use ownWindows_ unchecked.
    if (!X11()) ownWindows_ = std::make_unique<TOwnWindowsInput>();
  }

  void CursorPos(int& X, int& Y) override {
    if (X11()) {
      const QPoint at = QCursor::pos();
      X = at.x();
      Y = at.y();
      return;
    }
    X = ownWindows_->X;
    Y = ownWindows_->Y;
  }

  bool EnterDown() override {
    if (X11()) return X11EnterDown(display_);
    return ownWindows_->EnterDown;
  }

  bool Locked() override {
    // Refreshed first, so that the answer does not rest on an earlier call's state.
    lock_.Refresh();
    return lock_.Locked();
  }

 private:
  bool X11() const { return display_ != nullptr; }

  void* display_ = nullptr;  // the X server's connection (an Xlib Display) when the program runs under X11
  std::unique_ptr<TOwnWindowsInput> ownWindows_;
  TSessionLockWatch lock_;
};

}  // namespace

std::unique_ptr<IIdleSource> MakeDesktopIdleSource() { return std::make_unique<TDesktopIdleSource>(); }

}  // namespace app
