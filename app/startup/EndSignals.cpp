#include "app/startup/EndSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>

#include "ui/core/Application.h"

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
    // Whatever dialog is open (a question, or the error box of a start that went wrong) gives way, and the end
    // takes the way every end takes: a log-off first when one is needed, then the loops end. An end asked for
    // before the program's loop runs keeps that loop from starting.
    ui::Application::CloseModalWindows();
    ui::Application::Terminate();
  });
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace app
