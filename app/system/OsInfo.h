#pragma once
// Two small diagnostic texts of the program: the operating system in one line, which the main window writes
// after "OS: " in its start-up text, and the object statistics, which stand in for a memory and object report.
#include <string>

#include "app/process/ProcessUnits.h"

namespace app {

class TOSInfo {
 public:
  // PRETTY_NAME of os-release, " (kernel ", the kernel release and ")", from the record read once at start-up,
  // e.g. "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)".
  static std::string GetDescription();
  // The same over a given record. Without PRETTY_NAME the system's name stands in, without that "OS Unknown";
  // without a kernel release the bracket is left out.
  static std::string Describe(const TOsVersionRecord& record);
};

// "Object statistics: n/a", CR LF, "Memory report: n/a": the same on every call.
std::string ObjectStatistics();

}  // namespace app
