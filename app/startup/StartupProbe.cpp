#include "app/startup/StartupProbe.h"

#include <unistd.h>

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
  do {
    written = write(fd, Line, size);
  } while (written < 0 && errno == EINTR);
  close(fd);
  platform::SetEnvironmentValue(Variable, std::nullopt);
}

}  // namespace

void ReportMainWindowShown() { ReportTo("QUILLET_SHOWN_FD", "shown\n"); }

void ReportLoginFormShown() { ReportTo("QUILLET_LOGIN_SHOWN_FD", "login\n"); }

}  // namespace app
