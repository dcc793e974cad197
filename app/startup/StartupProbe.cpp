#include "app/startup/StartupProbe.h"

#include <unistd.h>

#include <cerrno>

#include "base/SysUtils.h"
#include "platform/Process.h"

namespace app {

void ReportMainWindowShown() {
  const auto value = platform::EnvironmentValue("QUILLET_SHOWN_FD");
  if (!value) return;
  int32_t fd = -1;
  // Only a descriptor above the standard three: the probe never writes into the program's own output.
  if (!base::TryStrToInt(*value, fd) || fd <= 2) return;
  static const char kLine[] = "shown\n";
  ssize_t written;
  do {
    written = write(fd, kLine, sizeof kLine - 1);
  } while (written < 0 && errno == EINTR);
  close(fd);
  platform::SetEnvironmentValue("QUILLET_SHOWN_FD", std::nullopt);
}

}  // namespace app
