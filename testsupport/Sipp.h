#pragma once
// SIPp (sip-tester) running one scenario on 127.0.0.1 for integration tests, with its message trace kept in its
// folder for a failure report. The scenarios shared by the tests live in testsupport/sipp/.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"

namespace testsupport {

class Sipp {
 public:
  // Runs `scenario` (a path) for one call on `port`; `target` ("127.0.0.1:port") for a client, empty for a
  // server. `extra` are more arguments (e.g. "-key", "name", "value").
  Sipp(const std::string& folder, const std::string& scenario, int port, const std::string& target,
       const std::vector<std::string>& extra = {})
      : folder_(folder) {
    std::filesystem::create_directories(folder_);
    std::vector<std::string> argv = {"sipp", "-sf", scenario, "-i", "127.0.0.1", "-mi", "127.0.0.1",
                                     "-p", std::to_string(port), "-m", "1", "-timeout", "60", "-nostdin",
                                     "-s", "bob", "-trace_err", "-trace_msg"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!target.empty()) argv.push_back(target);
    process_ = std::make_unique<ChildProcess>(argv, folder_, "sipp.log");
  }

  bool started() const { return process_->started(); }
  // Its exit code (0: the call passed), or -1 when it still runs at the deadline.
  int waitExit(std::chrono::milliseconds deadline) { return process_->waitExit(deadline); }
  void stop() { process_->stop(); }

  // Waits until SIPp has bound its UDP port (a bind of our own fails then); false when it ends or the deadline
  // passes first.
  bool waitBound(int port, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      sa.sin_port = htons(static_cast<uint16_t>(port));
      bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0;
      ::close(fd);
      if (taken) return true;
      if (process_->waitExit(std::chrono::milliseconds(10)) != -1) return false;
    }
    return false;
  }

  // Its output and every trace file it wrote.
  std::string traces() const {
    std::stringstream out;
    out << process_->logText();
    for (const auto& f : std::filesystem::directory_iterator(folder_)) {
      if (f.path().filename() == "sipp.log") continue;
      std::ifstream in(f.path());
      out << "== " << f.path().filename().string() << "\n" << in.rdbuf() << "\n";
    }
    return out.str();
  }

 private:
  std::string folder_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace testsupport
