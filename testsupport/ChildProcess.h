#pragma once
// A peer program run by a test (SIPp, kamailio, ...): started with an argument vector, never a shell, its output in
// a log file, and killed when the test ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class ChildProcess {
 public:
  // Runs argv[0] (looked up in PATH) in `folder`, with stdout and stderr in `folder`/`logName` and its input read
  // from `input` (nothing by default).
  ChildProcess(const std::vector<std::string>& argv, const std::string& folder, const std::string& logName = "peer.log",
               const std::string& input = "/dev/null")
      : log_(folder + "/" + logName) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);  // its own process group, so that stop() ends the helpers it forks too
      if (chdir(folder.c_str()) != 0) _exit(126);
      int in = open(input.c_str(), O_RDONLY);
      int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in >= 0) dup2(in, 0);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);
  }
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The exit code once the process has ended, or -1 when it is still running at the deadline.
  int waitExit(std::chrono::milliseconds deadline) {
    if (pid_ <= 0) return exitCode_;
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exitCode_;
      }
      if (std::chrono::steady_clock::now() >= end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Asks its process group to end (SIGTERM), and kills the group when it has not ended within the grace period.
  // With `termAgainAfter`, a second SIGTERM follows when the first has not ended it by then (some programs take
  // the first one as a request for a slow, graceful end and the second as "now").
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000),
            std::chrono::milliseconds termAgainAfter = std::chrono::milliseconds(0)) {
    if (pid_ <= 0) return;
    pid_t group = pid_;
    kill(-group, SIGTERM);
    if (termAgainAfter.count() > 0) {
      if (waitExit(termAgainAfter) != -1) {
        kill(-group, SIGKILL);
        return;
      }
      kill(-group, SIGTERM);
    }
    if (waitExit(grace) != -1) {
      kill(-group, SIGKILL);  // helpers that outlived their parent
      return;
    }
    kill(-group, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string logText() const {
    std::ifstream f(log_);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

 private:
  pid_t pid_ = -1;
  int exitCode_ = -1;
  std::string log_;
};

}  // namespace testsupport
