/*
 * Swaps a static function in as the log hook; it finds the live capture through a static pointer,
 * and one static mutex guards both that pointer and the collected lines.
 */
#pragma once
// Collects the log lines written while it lives (the log hook is process-wide: one capture at a time).
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "base/log/LogHook.h"

namespace framework {

class LogCapture {
 public:
  // The hook is installed before lines_ is constructed; instance() is still null then, so an early
  // line is dropped.
  LogCapture() : previous_(base::LogHook.exchange(&Hook)) {
    std::lock_guard g(lock());
    instance() = this;
  }
  ~LogCapture() {
    base::LogHook.store(previous_);
    // A Hook call on another thread either finishes its push before this or finds null after it.
    std::lock_guard g(lock());
    instance() = nullptr;
  }
  std::vector<std::string> lines() const {
    std::lock_guard g(lock());
    return lines_;
  }
  // Lines that contain `text`.
  int count(const std::string& text) const {
    std::lock_guard g(lock());
    return static_cast<int>(
        std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }

 private:
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static LogCapture*& instance() {
    static LogCapture* current = nullptr;
    return current;
  }
  static int32_t Hook(int32_t, const char* module, const char* text, uint32_t) {
    std::lock_guard g(lock());
    if (LogCapture* c = instance()) {
      // Joined by a tab, so a count() pattern can span module and text.
      c->lines_.push_back(std::string(module) + "\t" + text);
    }
    return 0;
  }
  base::LogHookFn previous_;
  std::vector<std::string> lines_;
};

}  // namespace framework
