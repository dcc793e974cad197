#pragma once
// An X server of the test's own (Xvfb) for tests that run the program as a desktop user has it: its windows are
// real windows on a display, and the test types into them through the X server's keyboard (xdotool, over the XTEST
// extension) as a user does. The display number is the one the server picked itself (-displayfd), so tests run
// side by side; the server listens on no TCP port.
#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/WaitUntil.h"

namespace testsupport {

class XDisplay {
 public:
  // Starts the server; its log, its screen's image (Xvfb_screen0, XWD) and xdotool's output go to `folder`.
  explicit XDisplay(const std::string& folder) : folder_(folder) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp", "-fbdir", folder_},
        folder_, "xvfb.log");
    ::close(fds[1]);
    // The server writes its display number once it accepts clients.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[16];
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<size_t>(n));
      if (number.find('\n') != std::string::npos) break;
    }
    ::close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (!number.empty()) name_ = ":" + number;
  }
  ~XDisplay() {
    if (server_) server_->stop();
  }
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  bool ready() const { return !name_.empty(); }
  // The value for DISPLAY.
  const std::string& name() const { return name_; }
  std::string log() const { return server_ ? server_->logText() : std::string(); }

  // The shown windows of process `pid` whose title matches `title` (an extended regular expression), as ids.
  // (xdotool's search takes a window that meets any one condition unless told "--all".)
  std::vector<std::string> windows(pid_t pid, const std::string& title) {
    std::vector<std::string> ids;
    if (xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", title}) != 0) return ids;
    std::istringstream lines(lastOutput_);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) ids.push_back(line);
    return ids;
  }
  // Gives `window` the keyboard's focus and types `text` on the keyboard.
  bool type(const std::string& window, const std::string& text) {
    return xdotool({"windowfocus", "--sync", window, "type", "--delay", "20", text}) == 0;
  }
  // Gives `window` the keyboard's focus and presses `key` (an X key name: "Return", "Escape").
  bool key(const std::string& window, const std::string& key) {
    return xdotool({"windowfocus", "--sync", window, "key", key}) == 0;
  }
  // Types into the window of process `pid` titled `title` as a user does until it has closed: `keys` gets the
  // window's id and types. A window just shown may not take keys yet (its field gets the focus once the window has
  // settled), so a window still there after a while is typed into again; `keys` must therefore do the same thing
  // when repeated. False when the window never showed or never closed.
  bool typeUntilClosed(pid_t pid, const std::string& title, const std::function<bool(const std::string&)>& keys) {
    using namespace std::chrono_literals;
    std::vector<std::string> shown;
    if (!waitUntil([&] { return !(shown = windows(pid, title)).empty(); }, 60s, 100ms)) return false;
    for (int attempt = 0; attempt < 6; ++attempt) {
      // The keys may also fail because the window has just closed: the wait below tells.
      keys(shown.front());
      if (waitUntil([&] { return (shown = windows(pid, title)).empty(); }, 10s, 100ms)) return true;
    }
    return false;
  }
  // What xdotool printed last.
  const std::string& lastOutput() const { return lastOutput_; }

 private:
  int xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess run(argv, folder_, "xdotool.log");
    const int code = run.waitExit(std::chrono::seconds(30));
    lastOutput_ = run.logText();
    return code;
  }

  std::string folder_;
  std::string name_;
  std::unique_ptr<ChildProcess> server_;
  std::string lastOutput_;
};

}  // namespace testsupport
