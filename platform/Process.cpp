/*
 * Reports the running process's executable, ids, host name, command line and environment. The
 * parameter functions do not use argv directly: they join the kernel's argument list into one
 * quoted text and split it again, so the quoting rules decide what counts as a parameter.
 * Environment access shares one lock, which protects only callers that go through these two
 * functions.
 */
#include "platform/Process.h"
#include "platform/ThreadSafety.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <mutex>

namespace platform {

std::string ProgramPath() {
  char buf[PATH_MAX];
  // readlink adds no terminating zero, so the text is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string ProgramFolder() {
  std::string p = ProgramPath();
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // For "/app" the slash is at 0 and substr would give an empty text, so the root is returned as
  // "/".
  return slash == 0 ? "/" : p.substr(0, slash);
}

unsigned ProcessId() { return static_cast<unsigned>(getpid()); }

unsigned CurrentThreadId() { return static_cast<unsigned>(syscall(SYS_gettid)); }

std::string HostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return buf;
}

std::string JoinCommandLine(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    const std::string& a = args[i];
    if (a.empty() || a.find_first_of(" \t") != std::string::npos)
      out += '"' + a + '"';
    else
      out += a;
  }
  return out;
}

std::vector<std::string> SplitCommandLine(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  const size_t n = text.size();
  for (;;) {
    while (i < n && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    if (i >= n) break;
    std::string param;
    bool quoted = false;
    // A quote may open or close anywhere in a word: a"b c"d gives "ab cd", and a bare pair of
    // quotes gives an empty parameter. An unclosed quote runs to the end of the text.
    while (i < n && (quoted || static_cast<unsigned char>(text[i]) > ' ')) {
      if (text[i] == '"')
        quoted = !quoted;
      else
        param += text[i];
      ++i;
    }
    out.push_back(std::move(param));
  }
  return out;
}

std::string CommandLineText() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < raw.size()) {
    // Each argument ends with a zero byte, so two in a row keep an empty argument, while the final
    // one adds nothing.
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  // The caller of exec chooses argv[0] freely, so the real executable path takes its place.
  if (args.empty()) args.push_back(ProgramPath());
  else args[0] = ProgramPath();
  return JoinCommandLine(args);
}

std::string ParamStr(int index) {
  if (index == 0) return ProgramPath();
  if (index < 0) return {};
  std::vector<std::string> params = SplitCommandLine(CommandLineText());
  return static_cast<size_t>(index) < params.size() ? params[static_cast<size_t>(index)] : std::string();
}

int ParamCount() {
  size_t n = SplitCommandLine(CommandLineText()).size();
  return n ? static_cast<int>(n) - 1 : 0;
}

namespace {
platform::Mutex& EnvironmentLock() {
  static auto* lock = new platform::Mutex;  // threads may still read the environment while the process exits
  return *lock;
}
}  // namespace

std::optional<std::string> EnvironmentValue(const std::string& name) {
  platform::Lock guard(EnvironmentLock());
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  // Copied while the lock is held, because a later setenv may invalidate the pointer from getenv.
  return std::string(value);
}

void SetEnvironmentValue(const std::string& name, const std::optional<std::string>& value) {
  platform::Lock guard(EnvironmentLock());
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
}

}  // namespace platform
