#include "ui/pages/ButtonTimer.h"

#include <QTimer>
#include <algorithm>

namespace ui {

namespace {

class EventLoopTimer final : public ButtonTimer {
 public:
  EventLoopTimer() : timer_(new QTimer) {
    QObject::connect(timer_, &QTimer::timeout, [this] {
      // A copy, since the handler may free this timer.
      const std::function<void()> handler = OnTimer;
      if (handler) handler();
    });
  }
  ~EventLoopTimer() override {
    // Later, not now: this may run inside the QTimer's own timeout.
    timer_->stop();
    QObject::disconnect(timer_, nullptr, nullptr, nullptr);
    timer_->deleteLater();
  }
  void Start(int intervalMs) override { timer_->start(std::max(intervalMs, kMinimumInterval)); }
  void SetInterval(int intervalMs) override { timer_->start(std::max(intervalMs, kMinimumInterval)); }

 private:
  QTimer* timer_;
};

}  // namespace

std::unique_ptr<ButtonTimer> MakeEventLoopTimer() { return std::make_unique<EventLoopTimer>(); }

}  // namespace ui
