/*
 * Turns logind's PrepareForSleep signal into calls of a handler and holds a delay inhibitor
 * between sleeps. The signal sets the checked state of a QAction, whose toggled signal runs the
 * handler, so a repeated value is not passed on. On true the handler runs first and the inhibitor
 * is dropped after it; on false the handler runs and a new inhibitor is asked for asynchronously.
 */
#include "app/system/SleepWatch.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace app {

namespace {

const char* const kLogind = "org.freedesktop.login1";
const char* const kLogin1Path = "/org/freedesktop/login1";
const char* const kManager = "org.freedesktop.login1.Manager";

}  // namespace

TSleepWatch::TSleepWatch(const QDBusConnection& System, std::function<void(bool)> OnPrepareForSleep,
                         std::function<void(const std::string&)> OnUnavailable)
    : system_(System), onPrepareForSleep_(std::move(OnPrepareForSleep)), onUnavailable_(std::move(OnUnavailable)) {
  relay_.setCheckable(true);
  if (!system_.isConnected()) {
    // OnUnavailable can run inside the constructor, so it must not rely on a finished watch.
    Unavailable("no system bus");
    return;
  }
  QObject::connect(&relay_, &QAction::toggled, &context_, [this](bool suspending) {
    if (suspending) {
      // The handler has to finish its work before it returns, because the next line releases the
      // delay; work it merely queues is not covered.
      if (onPrepareForSleep_) onPrepareForSleep_(true);
      inhibitor_ = QDBusUnixFileDescriptor();  // the log-off is done: the machine may sleep
    } else {
      if (onPrepareForSleep_) onPrepareForSleep_(false);
      TakeInhibitor();
    }
  });
  if (!system_.connect(kLogind, kLogin1Path, kManager, "PrepareForSleep", &relay_, SLOT(setChecked(bool)))) {
    Unavailable("PrepareForSleep cannot be watched");
    return;
  }
  TakeInhibitor();
}

TSleepWatch::~TSleepWatch() {
  if (system_.isConnected())
    system_.disconnect(kLogind, kLogin1Path, kManager, "PrepareForSleep", &relay_, SLOT(setChecked(bool)));
}

void TSleepWatch::TakeInhibitor() {
  QDBusMessage call = QDBusMessage::createMethodCall(kLogind, kLogin1Path, kManager, "Inhibit");
  call << QString("sleep") << QString("Quillet") << QString("Logging off before the system sleeps")
       << QString("delay");
  auto* watcher = new QDBusPendingCallWatcher(system_.asyncCall(call), &context_);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_, [this](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
    w->deleteLater();
    if (reply.isError()) {
      Unavailable(reply.error().message().toStdString());
      return;
    }
    // Until this answer arrives HoldsInhibitor stays false, both after construction and after a
    // resume.
    inhibitor_ = reply.value();
  });
}

void TSleepWatch::Unavailable(const std::string& Why) {
  if (unavailableReported_) return;
  unavailableReported_ = true;
  if (onUnavailable_) onUnavailable_(Why);
}

}  // namespace app
