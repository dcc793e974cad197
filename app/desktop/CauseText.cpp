// SIP cause texts from the table of response texts.
#include <string>

#include "app/desktop/DesktopTexts.h"

namespace app {

std::string CauseText(int Cause) {
  if (Cause < 100 || Cause > 999) return {};
  const std::string number = std::to_string(Cause);
  for (const std::string& line : SIPErrorCodes()) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    if (number.compare(0, eq, line, 0, eq) == 0 && eq <= number.size()) return line.substr(eq + 1);
  }
  return {};
}

}  // namespace app
