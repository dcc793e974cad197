#pragma once
// What every call-control test process shares: a temporary environment (HOME, XDG folders, registry) for the whole
// process, as the log levels bind to settings once per process, and a capture of the log lines.
#include <mutex>
#include <string>
#include <vector>

namespace callcontrol::testing {

// Collects every log line ("<level>\t<module>\t<text>") while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines();
  // Lines holding `part`.
  std::vector<std::string> linesWith(const std::string& part);
  std::string all();
};

// The folder of the test programs (the program folder), where the built libraries lie.
std::string ProgramFolder();

}  // namespace callcontrol::testing
