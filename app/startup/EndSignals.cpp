#include "app/startup/EndSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <string>

#include "app/desktop/DesktopTexts.h"
#include "ui/core/Application.h"
#include "ui/core/Form.h"

namespace app {
namespace {

int gEndSignalWrite = -1;

// Only async-signal-safe work: the signal's number, as one byte, into the pipe.
void OnEndSignal(int signal) {
  const int saved = errno;
  if (gEndSignalWrite >= 0) {
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] ssize_t written = write(gEndSignalWrite, &byte, 1);
  }
  errno = saved;
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signal);
  }
}

void EndAtSignal(int signal) {
  Log(3, "", {"EndSignal", "WARNING", SignalName(signal), "the program ends"});
  // Whatever dialog is open (a question, or the error box of a start that went wrong) gives way.
  ui::Application::CloseModalWindows();
  // The end takes the way a user's quit takes: the main window's close steps (its place is kept), then the end,
  // with a log-off first when one is needed. An end asked for before the program's loop runs keeps that loop from
  // starting.
  if (ui::Form* main = ui::Application::MainForm(); main != nullptr && !ui::Application::Ending()) main->Close();
  if (!ui::Application::Ending()) ui::Application::Terminate();
}

}  // namespace

void InstallEndSignals() {
  if (gEndSignalWrite >= 0) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  gEndSignalWrite = fds[1];
  auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [fd = fds[0]] {
    unsigned char buffer[16];
    int signal = 0;
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) signal = buffer[got - 1];
    if (signal != 0) EndAtSignal(signal);
  });
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace app
