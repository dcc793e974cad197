#pragma once
// Another local account for tests of what a local user may do: a child process that drops to "nobody" and runs a
// body of plain system calls (no test framework, no locks: the process was forked from a threaded one). Only root
// can drop to another account; elsewhere the test skips and says why.
//
// The child and the test speak through a pipe each way, one byte per step, so that neither waits on a clock.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace testsupport {

class OtherUser {
 public:
  // Why no other account can be used here; empty when one can.
  static std::string Unavailable() {
    if (geteuid() != 0) return "needs root to act as another local user (run the test as root, as CI does)";
    if (!getpwnam("nobody")) return "there is no account \"nobody\" on this machine";
    return {};
  }

  // Forks; the child takes the uid and gid of "nobody", then runs body(*this) and exits with its result.
  explicit OtherUser(const std::function<int(OtherUser&)>& body) {
    const passwd* nobody = getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 65534;
    const gid_t gid = nobody ? nobody->pw_gid : 65534;
    if (pipe2(toChild_, O_CLOEXEC) != 0 || pipe2(toParent_, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      ::close(toChild_[1]);
      ::close(toParent_[0]);
      in_ = toChild_[0];
      out_ = toParent_[1];
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0 || geteuid() != uid) _exit(125);
      _exit(body(*this));
    }
    ::close(toChild_[0]);
    ::close(toParent_[1]);
    in_ = toParent_[0];
    out_ = toChild_[1];
  }
  ~OtherUser() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
  }
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;

  bool started() const { return pid_ > 0; }
  // One step to the other side, and waiting for the other side's next step (false when it has gone).
  void signal() { (void)!::write(out_, "s", 1); }
  bool awaitSignal() {
    char c;
    return ::read(in_, &c, 1) == 1;
  }
  // The child's exit code (128 + signal when killed); the child is killed first when it has not ended within the
  // deadline.
  int exitCode(std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    for (;;) {
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) break;
      if (r < 0) return -1;
      if (std::chrono::steady_clock::now() >= end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      // The child runs a handful of system calls; polling its end costs nothing worth a wake-up channel.
      usleep(2000);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int toChild_[2] = {-1, -1};
  int toParent_[2] = {-1, -1};
  int in_ = -1;
  int out_ = -1;
};

}  // namespace testsupport
