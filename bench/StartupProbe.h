#pragma once
// Start-up of a program with a window, as the start-up benchmarks time it: from exec until the program reports its
// window shown on the pipe named by an environment variable (QUILLET_SHOWN_FD and the like), offscreen, with a
// fresh home of its own; the run is ended once it has reported.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

inline std::string ProgramFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }

// Seconds from exec until the program reported its window shown (on the pipe named by `probe`); a negative value
// when it did not within 60 s.
inline double TimeToShown(const std::string& program, const std::string& scratch, const char* probe = "QUILLET_SHOWN_FD") {
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch + "/runtime");
  std::filesystem::permissions(scratch + "/runtime", std::filesystem::perms::owner_all);
  int fds[2];
  if (pipe(fds) != 0) return -1;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  vars["HOME"] = scratch;
  vars["XDG_CONFIG_HOME"] = scratch + "/.config";
  vars["XDG_DATA_HOME"] = scratch + "/.local/share";
  vars["XDG_CACHE_HOME"] = scratch + "/.cache";
  vars["XDG_RUNTIME_DIR"] = scratch + "/runtime";
  vars["QUILLET_REGISTRY_DIR"] = scratch + "/registry";
  vars["QT_QPA_PLATFORM"] = "offscreen";
  vars[probe] = std::to_string(fds[1]);
  std::vector<std::string> envText;
  for (const auto& [name, value] : vars) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execve(path.c_str(), argv, envp.data());
    _exit(127);
  }
  close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  char buffer[16];
  const bool shown = poll(&p, 1, 60000) == 1 && read(fds[0], buffer, sizeof buffer) > 0;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(fds[0]);
  if (pid > 0) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return shown ? seconds : -1;
}

}  // namespace bench
