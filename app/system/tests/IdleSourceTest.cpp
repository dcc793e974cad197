// What the away detection reads of the desktop: the session's lock from a screen saver and logind on a private
// session bus (stand-ins that the test locks and unlocks), and, offscreen, the input of the program's own windows.
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <atomic>
#include <functional>

#include "app/system/IdleSource.h"
#include "app/system/SessionLock.h"
#include "base/sys/SysPaths.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/UiHarness.h"

namespace {

// The screen saver and logind as far as the watch asks them.
class LockServicesStandIn : public QDBusVirtualObject {
 public:
  std::atomic<bool> ScreenSaverActive{false};
  std::atomic<bool> LockedHint{false};
  std::atomic<int> Questions{0};

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    // Counted before the message is matched, so a call that gets no answer below counts too.
    ++Questions;
    if (message.interface() == "org.freedesktop.ScreenSaver" && message.member() == "GetActive") {
      connection.send(message.createReply(QVariant(ScreenSaverActive.load())));
      return true;
    }
    if (message.interface() == "org.freedesktop.login1.Manager" && message.member() == "GetSessionByPID") {
      connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath("/org/freedesktop/login1/session/c7"))));
      return true;
    }
    // Get carries the interface and then the property's name, so the name is argument 1; value()
    // gives an invalid QVariant when the list is shorter, which does not match. The bool goes back
    // inside a QDBusVariant because the watch reads the reply as a variant and would take a bare
    // bool for an invalid reply.
    if (message.path() == "/org/freedesktop/login1/session/c7" && message.member() == "Get" &&
        message.arguments().value(1).toString() == "LockedHint") {
      connection.send(message.createReply(QVariant::fromValue(QDBusVariant(LockedHint.load()))));
      return true;
    }
    return false;
  }
};

// Serves this thread's events until the condition holds. The condition is tested before the
// deadline, and once more when the deadline has passed, so a late success still counts. The step
// runs before each round of events.
bool PumpUntil(const std::function<bool()>& condition, int deadlineMs, const std::function<void()>& step = {}) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!condition()) {
    if (elapsed.elapsed() > deadlineMs) return condition();
    if (step) step();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

TEST(SessionLockWatchTest, ScreenSaverAndLogindLockAndUnlockOnAPrivateBus) {
  testsupport::TestEnvironment env;
  const std::string folder = env.makeDir("bus");
  const std::string socket = folder + "/bus";
  const std::string address = "unix:path=" + socket;
  testsupport::ChildProcess daemon({"dbus-daemon", "--session", "--nofork", "--address=" + address}, folder,
                                   "dbus-daemon.log");
  ASSERT_TRUE(daemon.started());
  struct stat info {};
  // The daemon has started but may not listen yet; its socket file shows when a connection can be
  // tried.
  ASSERT_TRUE(PumpUntil([&] { return stat(socket.c_str(), &info) == 0; }, 10000)) << "no bus at " << socket;

  QDBusConnection services = QDBusConnection::connectToBus(QString::fromStdString(address), "lock-services");
  ASSERT_TRUE(services.isConnected()) << services.lastError().message().toStdString();
  LockServicesStandIn standIn;
  ASSERT_TRUE(services.registerService("org.freedesktop.ScreenSaver"));
  ASSERT_TRUE(services.registerService("org.freedesktop.login1"));
  // SubPath hands the one object every path below /org/freedesktop: the screen saver's, logind's
  // and that of session c7.
  ASSERT_TRUE(services.registerVirtualObject("/org/freedesktop", &standIn, QDBusConnection::SubPath));

  QDBusConnection client = QDBusConnection::connectToBus(QString::fromStdString(address), "lock-watch");
  ASSERT_TRUE(client.isConnected());
  {
    app::TSessionLockWatch watch(client, client);
    auto lockedAfterAsking = [&](bool expected) {
      return PumpUntil([&] { return watch.Locked() == expected; }, 10000, [&] { watch.Refresh(); });
    };
    // The constructor alone causes three questions, without a Refresh: GetActive, GetSessionByPID
    // and, once the path has come back, Get for LockedHint.
    ASSERT_TRUE(PumpUntil([&] { return standIn.Questions.load() >= 3; }, 10000));  // both answered once
    EXPECT_FALSE(watch.Locked());
    EXPECT_FALSE(base::IsWorkstationLocked());

    standIn.ScreenSaverActive = true;
    ASSERT_TRUE(lockedAfterAsking(true));
    EXPECT_TRUE(base::IsWorkstationLocked());
    standIn.ScreenSaverActive = false;
    ASSERT_TRUE(lockedAfterAsking(false));
    EXPECT_FALSE(base::IsWorkstationLocked());

    standIn.LockedHint = true;
    ASSERT_TRUE(lockedAfterAsking(true));
    EXPECT_TRUE(base::IsWorkstationLocked());
    standIn.LockedHint = false;
    ASSERT_TRUE(lockedAfterAsking(false));
    // The watch is left locked when it goes, so the false expected after the block shows that the
    // query was unregistered and not that the session was unlocked.
    standIn.LockedHint = true;
    ASSERT_TRUE(lockedAfterAsking(true));
  }
  // The watch is gone: base no longer asks it.
  EXPECT_FALSE(base::IsWorkstationLocked());
  services.unregisterObject("/org/freedesktop", QDBusConnection::UnregisterTree);
  QDBusConnection::disconnectFromBus("lock-watch");
  QDBusConnection::disconnectFromBus("lock-services");
}

TEST(SessionLockWatchTest, WithoutTheServicesTheSessionCountsAsUnlocked) {
  // A QDBusConnection made from a name nobody connected reports itself as not connected, so both
  // questions end at their first check and the flags keep their initial false.
  app::TSessionLockWatch watch(QDBusConnection(QString("not connected")), QDBusConnection(QString("not connected")));
  watch.Refresh();
  EXPECT_FALSE(watch.Locked());
  EXPECT_FALSE(base::IsWorkstationLocked());
}

TEST(DesktopIdleSourceTest, OffscreenTheProgramsOwnWindowsGiveTheCursorAndTheEnterKey) {
  std::unique_ptr<app::IIdleSource> source = app::MakeDesktopIdleSource();
  QWidget window;
  window.setGeometry(100, 50, 200, 100);
  window.show();
  // Starting from -1 shows that CursorPos writes both values even before a mouse event was seen.
  int x = -1, y = -1;
  source->CursorPos(x, y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);

  // The window's corner is at (100, 50), so the local point (10, 20) is (110, 70) on the screen;
  // the source must give the screen position. sendEvent delivers at once, so no event loop is
  // needed.
  QMouseEvent move(QEvent::MouseMove, QPointF(10, 20), QPointF(110, 70), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &move);
  source->CursorPos(x, y);
  EXPECT_EQ(x, 110);
  EXPECT_EQ(y, 70);

  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &press);
  EXPECT_TRUE(source->EnterDown());
  // The release of another key must not clear the Enter state.
  QKeyEvent other(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &other);
  EXPECT_TRUE(source->EnterDown());
  // Return was pressed but the keypad's Enter is released: the source treats both as one key.
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Enter, Qt::KeypadModifier);
  QCoreApplication::sendEvent(&window, &release);
  EXPECT_FALSE(source->EnterDown());
  EXPECT_FALSE(source->Locked());
}

}  // namespace
