#include "platform/Shell.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace platform {

bool OpenDocument(const std::string& target) {
  if (target.empty()) return false;
  std::string prog = "xdg-open";
  // "--" would be taken as a file by xdg-open; a leading '-' is made harmless by a path prefix instead.
  std::string arg = target[0] == '-' ? "./" + target : target;
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  // Reap the child in the background so it does not stay a zombie.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

}  // namespace platform
