#pragma once
// Suspend and resume as logind announces them (PrepareForSleep on the system bus). While it watches, the watch
// holds a delay inhibitor so that what runs on "suspending" can finish before the machine sleeps; the inhibitor is
// let go once that handler returned and taken again on resume. Without logind nothing is announced and
// OnUnavailable is called once.
#include <QAction>
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>

#include <functional>
#include <string>

namespace app {

class TSleepWatch {
 public:
  // Suspending(true) before the machine sleeps, Suspending(false) after it woke up; on the GUI thread.
  TSleepWatch(const QDBusConnection& System, std::function<void(bool Suspending)> OnPrepareForSleep,
              std::function<void(const std::string& Why)> OnUnavailable);
  ~TSleepWatch();
  TSleepWatch(const TSleepWatch&) = delete;
  TSleepWatch& operator=(const TSleepWatch&) = delete;

  bool HoldsInhibitor() const { return inhibitor_.isValid(); }

 private:
  void TakeInhibitor();
  void Unavailable(const std::string& Why);

  QDBusConnection system_;
  std::function<void(bool)> onPrepareForSleep_;
  std::function<void(const std::string&)> onUnavailable_;
  // The signal's relay: the bus sets its checked state, its toggled signal reaches the handler.
  QAction relay_;
  QObject context_;
  QDBusUnixFileDescriptor inhibitor_;
  bool unavailableReported_ = false;
};

}  // namespace app
