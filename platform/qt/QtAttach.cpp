#include "platform/qt/QtAttach.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <memory>

#include "platform/Messages.h"

namespace platform::qt {

namespace {

// Lives on the attached thread. Two notifiers follow the queue's level-triggered descriptors (sent and posted
// input); a single-shot precise timer fires when the next WM_TIMER is due.
class Attachment : public QObject {
 public:
  Attachment()
      : sent_(SentMessagesFd(), QSocketNotifier::Read, this),
        posted_(PostedMessagesFd(), QSocketNotifier::Read, this),
        timer_(this) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&sent_, &QSocketNotifier::activated, this, [this] { Pass(); });
    QObject::connect(&posted_, &QSocketNotifier::activated, this, [this] { Pass(); });
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Pass(); });
    SetTimerObserver([this] { ArmTimer(); });
    ArmTimer();
  }
  ~Attachment() override { SetTimerObserver(nullptr); }

 private:
  void Pass() {
    int exitCode = 0;
    if (!ProcessPending(&exitCode)) QCoreApplication::exit(exitCode);
    ArmTimer();
  }

  void ArmTimer() {
    const int64_t ms = MillisecondsToNextTimer();
    if (ms < 0) {
      timer_.stop();
    } else {
      timer_.start(static_cast<int>(std::min<int64_t>(ms, 24 * 3600 * 1000)));
    }
  }

  QSocketNotifier sent_;
  QSocketNotifier posted_;
  QTimer timer_;
};

thread_local std::unique_ptr<Attachment> attachment;

}  // namespace

bool AttachCurrentThread() {
  if (attachment) return true;
  if (!QAbstractEventDispatcher::instance(QThread::currentThread())) return false;
  attachment = std::make_unique<Attachment>();
  // On the application's thread, let go before the application object takes Qt's event dispatcher away with it.
  if (QCoreApplication::instance() && QCoreApplication::instance()->thread() == QThread::currentThread())
    qAddPostRoutine(&DetachCurrentThread);
  return true;
}

void DetachCurrentThread() { attachment.reset(); }

}  // namespace platform::qt
