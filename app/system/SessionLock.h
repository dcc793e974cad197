#pragma once
// Whether the user's session is locked, as the screen saver (org.freedesktop.ScreenSaver, GetActive, on the
// session bus) and logind (the LockedHint of this process's session, on the system bus) say. Either saying so
// counts. The services are asked without blocking: Refresh sends the questions and the answers arrive through the
// event loop of the thread that made the watch, so Locked() answers from the last answers. A service that is not
// there counts as unlocked; when logind has no session for this process it is not asked again.
//
// While it lives, the watch answers base::IsWorkstationLocked.
#include <QDBusConnection>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>

namespace app {

class TSessionLockWatch {
 public:
  // Session: the bus of the screen saver; System: the bus of logind (tests give one private bus for both).
  TSessionLockWatch(const QDBusConnection& Session, const QDBusConnection& System);
  // The user's session and system buses.
  TSessionLockWatch();
  ~TSessionLockWatch();
  TSessionLockWatch(const TSessionLockWatch&) = delete;
  TSessionLockWatch& operator=(const TSessionLockWatch&) = delete;

  // Asks both services again, unless a question is still open.
  void Refresh();
  bool Locked() const;

 private:
  struct TState {
    std::atomic<bool> ScreenSaver{false};
    std::atomic<bool> Logind{false};
  };
  void AskScreenSaver();
  void AskLogind();

  QDBusConnection session_, system_;
  std::shared_ptr<TState> state_ = std::make_shared<TState>();
  QObject context_;  // the receiver of the answers; going first with the watch drops answers still on their way
  bool screenSaverOpen_ = false, logindOpen_ = false, logindAbsent_ = false;
  QString sessionPath_;  // logind's object of this process's session, once known
  uint64_t registration_ = 0;
};

}  // namespace app
