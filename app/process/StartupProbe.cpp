/*
 * Reports start-up progress and event-loop stalls through descriptors whose numbers arrive in
 * environment variables. The two one-shot reports share a helper that writes, closes the
 * descriptor and clears the variable, so that the report is made once. The stall probe keeps its
 * descriptor open for a timer that compares successive ticks.
 */
#include "app/process/StartupProbe.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>

#include <cerrno>
#include <cstring>

#include "base/SysUtils.h"
#include "platform/Process.h"

namespace app {

namespace {

void ReportTo(const char* Variable, const char* Line) {
  const auto value = platform::EnvironmentValue(Variable);
  if (!value) return;
  int32_t fd = -1;
  // Only a descriptor above the standard three: the probe never writes into the program's own output.
  if (!base::TryStrToInt(*value, fd) || fd <= 2) return;
  const size_t size = std::strlen(Line);
  ssize_t written;
  // A signal can interrupt the write before any byte goes out; only that case is retried, other
  // errors are dropped.
  do {
    written = write(fd, Line, size);
  } while (written < 0 && errno == EINTR);
  close(fd);
  platform::SetEnvironmentValue(Variable, std::nullopt);
}

}  // namespace

void ReportMainWindowShown() { ReportTo("QUILLET_SHOWN_FD", "shown\n"); }

void StartStallProbe() {
  const auto value = platform::EnvironmentValue("QUILLET_STALL_FD");
  if (!value) return;
  int32_t fd = -1;
  if (!base::TryStrToInt(*value, fd) || fd <= 2) return;
  platform::SetEnvironmentValue("QUILLET_STALL_FD", std::nullopt);
  // A reader that falls behind loses lines rather than holding the loop.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setTimerType(Qt::PreciseTimer);
  // The closure owns last, which carries over from tick to tick; -1 marks the first tick, which
  // has no predecessor to measure against.
  QObject::connect(timer, &QTimer::timeout, timer, [fd, last = int64_t{-1}]() mutable {
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    // Ticks at 1000 and 1065 give the line "1065 65"; a gap of 49 is not reported.
    if (last >= 0 && now - last >= 50) {
      const std::string line = std::to_string(now) + " " + std::to_string(now - last) + "\n";
      [[maybe_unused]] const ssize_t written = write(fd, line.data(), line.size());
    }
    last = now;
  });
  timer->start(20);
}

void ReportLoginFormShown() { ReportTo("QUILLET_LOGIN_SHOWN_FD", "login\n"); }

}  // namespace app
