// Suspend and resume from a stand-in for logind on a private bus (a dbus-daemon of the test's own): the form logs
// off before the system sleeps, holding a delay inhibitor until then, and logs in again when it wakes up. Also the
// "About" menu item and the URL-check timer.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>

#include <atomic>

#include "app/forms/tests/CallsFixture.h"
#include "app/system/SleepWatch.h"
#include "testsupport/ChildProcess.h"
#include "ui/core/Application.h"

namespace calls_test {
namespace {

// logind as far as the watch asks it: Inhibit answers the write end of a pipe whose read end the stand-in keeps.
class LogindStandIn : public QDBusVirtualObject {
 public:
  // The suspend test reads this as the number of inhibitors handed out: 1 after the watch starts,
  // 2 once it has taken a new one after the resume.
  std::atomic<int> Inhibits{0};
  // Stays -1 until the first inhibitor is given; after that it is the read end of the latest pipe,
  // owned and closed here.
  int readEnd = -1;
  ~LogindStandIn() override {
    if (readEnd >= 0) close(readEnd);
  }
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    // Returning false makes Qt answer the caller with an error, so a call other than Inhibit on
    // the manager gets no pipe.
    if (message.interface() != "org.freedesktop.login1.Manager" || message.member() != "Inhibit") return false;
    // The fourth argument of logind's Inhibit is the mode. With fewer arguments value(3) is an
    // invalid variant that reads as an empty string, so such a call is refused too.
    if (message.arguments().value(3).toString() != "delay") return false;
    int fds[2];
    if (pipe(fds) != 0) return false;
    // A second Inhibit drops the earlier read end, so Released() speaks of the newest inhibitor
    // alone.
    if (readEnd >= 0) close(readEnd);
    readEnd = fds[0];
    connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]))));
    close(fds[1]);  // the reply holds its own copy
    ++Inhibits;
    return true;
  }
  // True when every holder of the inhibitor let it go.
  bool Released() const {
    // The zero timeout makes this a glance, not a wait. Nothing is written to the pipe; the
    // hang-up is reported once the last write end is closed. Before the first Inhibit readEnd is
    // -1 and the answer is false.
    pollfd p{readEnd, POLLIN, 0};
    return readEnd >= 0 && poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
  }
};

// Plays one full cycle: the watch takes an inhibitor, the announced suspend logs off and lets it
// go, and the announced wake-up asks for a login and takes a second inhibitor. The waits pump Qt's
// event loop because signals and replies arrive through it.
TEST_F(CallsFixture, SuspendLogsOffAndResumeLogsInAgainFromLogindsSignal) {
  const std::string busFolder = env.makeDir("bus");
  const std::string socket = busFolder + "/bus";
  const std::string address = "unix:path=" + socket;
  testsupport::ChildProcess daemon({"dbus-daemon", "--session", "--nofork", "--address=" + address}, busFolder,
                                   "dbus-daemon.log");
  ASSERT_TRUE(daemon.started());
  struct stat info {};
  // The daemon starts in its own time; connecting before its socket file exists would fail.
  ASSERT_TRUE(PumpQtUntil([&] { return stat(socket.c_str(), &info) == 0; }, std::chrono::seconds(10)));
  {
    // The inner block makes both connection objects go away before their names are disconnected
    // below: a QDBusConnection still alive would keep its connection open.
    QDBusConnection services = QDBusConnection::connectToBus(QString::fromStdString(address), "logind-standin");
    ASSERT_TRUE(services.isConnected());
    LogindStandIn logind;
    // The name and the object have to be on the bus before the watch starts, or its Inhibit call
    // would find nobody to answer.
    ASSERT_TRUE(services.registerService("org.freedesktop.login1"));
    ASSERT_TRUE(services.registerVirtualObject("/org/freedesktop/login1", &logind));
    QDBusConnection client = QDBusConnection::connectToBus(QString::fromStdString(address), "sleep-watch");
    ASSERT_TRUE(client.isConnected());

    int dialogs = 0;
    std::string passwordAtRelogin;
    // Returning no form keeps a real dialog from opening; the counter and the password seen at
    // that moment are all the test needs.
    form->Launch().CreateLoginDialog = [&](ui::Component*) -> std::unique_ptr<ui::Form> {
      ++dialogs;
      passwordAtRelogin = form->Login().Secrets.Login.Value();
      return nullptr;
    };
    // Only the copy holds the password from here on, so finding it in the login field at the
    // relogin shows that it was put back before the dialog was asked for.
    form->Login().LoginPasswordCopy.Set("saved-secret");
    form->Login().Secrets.Login.Clear();
    form->Duties().WatchSystemSleep(client);
    // The descriptor comes with an asynchronous reply, so holding it has to be waited for.
    ASSERT_TRUE(PumpQtUntil([&] { return form->Duties().SleepWatch->HoldsInhibitor(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(logind.Released());

    // PrepareForSleep carries true just before the system sleeps and false after it has woken up.
    auto announce = [&](bool suspending) {
      QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                                       "PrepareForSleep");
      signal << suspending;
      ASSERT_TRUE(services.send(signal));
    };
    announce(true);
    // Waits for the release as well as the log line, as the system could not go to sleep while the
    // delay inhibitor is held.
    ASSERT_TRUE(PumpQtUntil([&] { return Logged("System suspending") && logind.Released(); },
                            std::chrono::seconds(10)));
    EXPECT_TRUE(Logged("OnLogout IN"));
    // The suspend alone must not ask for a login; that belongs to the wake-up.
    EXPECT_EQ(dialogs, 0);

    announce(false);
    // The count of 2 shows that the watch is armed again for the next suspend, not just that the
    // login was asked for.
    ASSERT_TRUE(PumpQtUntil([&] { return dialogs == 1 && logind.Inhibits.load() == 2; }, std::chrono::seconds(10)));
    EXPECT_TRUE(Logged("Resumed from system suspend"));
    EXPECT_EQ(passwordAtRelogin, "saved-secret");

    form->Duties().SleepWatch.reset();
    services.unregisterObject("/org/freedesktop/login1");
  }
  QDBusConnection::disconnectFromBus("sleep-watch");
  QDBusConnection::disconnectFromBus("logind-standin");
}

// Code 4 is sent last, so that the check before it can show that 6, 7 and 10 caused no log-off.
// Two dialogs after three codes means that 10 asked for none.
TEST_F(CallsFixture, PowerCodesSixAndSevenLogInAgainFourLogsOffOthersNothing) {
  int dialogs = 0;
  form->Launch().CreateLoginDialog = [&](ui::Component*) -> std::unique_ptr<ui::Form> {
    ++dialogs;
    return nullptr;
  };
  form->WMPowerBroadcast(6);
  form->WMPowerBroadcast(7);
  form->WMPowerBroadcast(10);
  EXPECT_EQ(dialogs, 2);
  EXPECT_FALSE(Logged("OnLogout IN"));
  form->WMPowerBroadcast(4);
  EXPECT_TRUE(Logged("OnLogout IN"));
}

TEST_F(CallsFixture, WithoutABusSuspendIsNotFollowedAndThatIsLoggedOnce) {
  // A QDBusConnection built from a name that was never connected is a disconnected one. The watch
  // object exists even so, as the last check reaches through it.
  form->Duties().WatchSystemSleep(QDBusConnection(QString("not connected")));
  EXPECT_TRUE(Logged("suspend and resume are not followed"));
  EXPECT_FALSE(form->Duties().SleepWatch->HoldsInhibitor());
}


// Stands in for the about dialog: closes itself from inside its modal loop and tells when it is freed.
class TAboutStandIn : public ui::Form {
 public:
  // Both flags belong to the test and are held by reference, so they must outlive the dialog. The
  // zero timer fires only when an event loop runs again, which here is the modal loop after OnShow
  // has returned; setting the result from there ends that loop.
  TAboutStandIn(ui::Component* owner, bool& closedInLoop, bool& freed) : ui::Form(owner), freed_(freed) {
    OnShow = [this, &closedInLoop](ui::Component&) {
      QTimer::singleShot(0, this, [this, &closedInLoop] {
        closedInLoop = true;
        SetModalResult(ui::mrOk);
      });
    };
  }
  ~TAboutStandIn() override { freed_ = true; }

 private:
  bool& freed_;
};

// Covers the menu click with a dialog factory and then without one, where the click only leaves a
// log line.
TEST_F(CallsFixture, AboutShowsTheAboutDialogModallyUnderTheMainFormAndFreesIt) {
  bool closedInLoop = false, freed = false;
  ui::Component* owner = nullptr;
  form->Duties().CreateAboutDialog = [&](ui::Component* Owner) -> std::unique_ptr<ui::Form> {
    owner = Owner;
    return std::make_unique<TAboutStandIn>(Owner, closedInLoop, freed);
  };
  form->About1Click();
  EXPECT_EQ(owner, ui::Application::MainForm());
  // Needed beside the comparison above, which would also hold if both pointers were null.
  EXPECT_NE(owner, nullptr);
  EXPECT_TRUE(closedInLoop) << "shown modally: the click returns once the dialog closed";
  EXPECT_TRUE(freed);

  form->Duties().CreateAboutDialog = nullptr;
  form->About1Click();
  EXPECT_TRUE(Logged("About1Click\tno about dialog"));
}

// Follows the timer through its states: off at creation, on after the first tick while the form is
// hidden, off once the form is active.
TEST_F(CallsFixture, UrlCheckRunsFromTheFirstStartupTickUntilTheFormIsShowingAndActive) {
  EXPECT_FALSE(form->Duties().UrlCheckOn()) << "off at creation";
  form->EnableUrlCheckTimer();
  ASSERT_TRUE(form->Duties().UrlCheckOn());
  form->Timer_URLCheckTimer();
  EXPECT_TRUE(form->Duties().UrlCheckOn()) << "hidden: it waits on";

  form->Show();
  form->activateWindow();
  // The window system grants activation in its own time, so it is waited for before the timer is
  // checked.
  ASSERT_TRUE(PumpQtUntil([&] { return form->isActiveWindow(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(PumpQtUntil([&] { return !form->Duties().UrlCheckOn(); }, std::chrono::seconds(10)))
      << "the activation itself ends it";
  form->EnableUrlCheckTimer();
  EXPECT_FALSE(form->Duties().UrlCheckOn()) << "switched on while showing and active: off at once";
}

}  // namespace
}  // namespace calls_test
