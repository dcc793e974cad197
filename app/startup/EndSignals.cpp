#include "app/startup/EndSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>

namespace app {
namespace {

int gEndSignalWrite = -1;

// Only async-signal-safe work: one byte into the pipe.
void OnEndSignal(int) {
  const int saved = errno;
  if (gEndSignalWrite >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t written = write(gEndSignalWrite, &byte, 1);
  }
  errno = saved;
}

}  // namespace

void InstallEndSignals() {
  if (gEndSignalWrite >= 0) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  gEndSignalWrite = fds[1];
  auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [fd = fds[0]] {
    char buffer[16];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
    QCoreApplication::exit(0);
  });
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace app
