/*
 * Stores a trace path and level, and writes stamped lines to the file once apply() has opened it.
 * The setters only store their value; a new path or level takes effect at the next apply().
 */
#include "engine/sip/SipTrace.h"
#include "platform/ThreadSafety.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

#include "platform/Folders.h"

namespace engine::sip {

namespace {

const char* levelName(int level) {
  static const char* const names[SipTrace::kMaxLevel] = {"FATAL", "BUG", "ERROR", "WARNING",
                                                         "INFO1", "INFO2", "INFO3", "INFO4"};
  return level >= 0 && level < SipTrace::kMaxLevel ? names[level] : "?";
}

}  // namespace

SipTrace::~SipTrace() { reset(); }

void SipTrace::setPath(const std::string& path) {
  platform::Lock g(mu_);
  path_ = path.substr(0, kMaxPath);
}

void SipTrace::setLevel(int level) {
  platform::Lock g(mu_);
  // Only the upper end is capped; zero and negative levels are kept, and apply() takes them as
  // off.
  level_ = level > kMaxLevel ? kMaxLevel : level;
}

std::string SipTrace::path() const {
  platform::Lock g(mu_);
  return path_;
}

int SipTrace::level() const {
  platform::Lock g(mu_);
  return level_;
}

int SipTrace::apply() {
  platform::Lock g(mu_);
  // Switched off first, so that a failure below leaves the trace silent even if an earlier file is
  // still open.
  active_ = 0;
  if (path_.empty() || level_ < 1) return 0;
  // It holds numbers and digests: the user's alone, as the logs are.
  int fd = platform::OpenPrivateFile(path_, O_TRUNC);
  if (fd < 0) return 0;
  FILE* file = fdopen(fd, "w");
  if (file == nullptr) {
    ::close(fd);
    return 0;
  }
  // write() flushes each line, so closing the old stream adds nothing to the newly emptied file,
  // even when both have the same path.
  if (file_ != nullptr) std::fclose(file_);
  file_ = file;
  active_ = level_;
  return level_;
}

void SipTrace::reset() {
  platform::Lock g(mu_);
  active_ = 0;
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  path_.clear();
  level_ = -1;
}

void SipTrace::write(int level, const std::string& text) {
  platform::Lock g(mu_);
  // With active_ at 3, levels 0, 1 and 2 are written.
  if (file_ == nullptr || level < 0 || level >= active_) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
  std::fprintf(file_, "| %s | %s | %s\n", levelName(level), stamp, text.c_str());
  std::fflush(file_);
}

}  // namespace engine::sip
