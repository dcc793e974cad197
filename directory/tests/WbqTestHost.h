/*
 * Acts as the loading side of a plug-in: the constructor points the record's Context at the host
 * itself and its callback slots at static functions, which cast that context back and append to
 * the event list or the log list. Tests read copies of the lists through events() and logLines(),
 * and clear() empties both between steps. One mutex covers both lists, so a callback may arrive on
 * another thread while a test reads.
 */
#pragma once
// An in-process host for the directory plug-in: fills the record with an account on the web service double and
// records every callback.
#include <mutex>
#include <string>
#include <vector>

#include "base/plugin/PluginHostRecord.h"

namespace directory::testing {

struct HostEvent {
  std::string kind;  // "data", "deleted"
  // `data` stays empty for a "deleted" event.
  std::string name, data;
  bool operator==(const HostEvent&) const = default;
};

class TestHost {
 public:
  TestHost(const std::string& user, const std::string& password, const std::string& server);
  TPluginHostRecord record{};

  std::vector<HostEvent> events() const;
  std::vector<std::string> logLines() const;
  void clear();

 private:
  static void onLog(void* context, void* handle, int32_t level, const char* source, const char* text, int32_t);
  static void onData(void* context, void* handle, const char* name, const char* data);
  static void onDeleted(void* context, void* handle, const char* name);
  mutable std::mutex mutex_;
  std::vector<HostEvent> events_;
  std::vector<std::string> log_;
};

inline TestHost::TestHost(const std::string& user, const std::string& password, const std::string& server) {
  record.Size = sizeof record;
  // A raw pointer to this object, so the host must outlive the last callback. The mutex member
  // makes the class neither copyable nor movable, so the pointer cannot end up naming another
  // copy.
  record.Context = this;
  WriteShortString(record.User, user);
  WriteShortString(record.Password, password);
  WriteShortString(record.Server, server);
  record.LogCallback = &TestHost::onLog;
  // These two slots are untyped, so the compiler does not check the signatures; a changed
  // parameter list here would go unnoticed until the call.
  record.DataCallback = reinterpret_cast<void*>(&TestHost::onData);
  record.SecondCallback = reinterpret_cast<void*>(&TestHost::onDeleted);
}

inline std::vector<HostEvent> TestHost::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

inline std::vector<std::string> TestHost::logLines() const {
  std::lock_guard lock(mutex_);
  return log_;
}

inline void TestHost::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
  log_.clear();
}

inline void TestHost::onLog(void* context, void*, int32_t level, const char* source, const char* text, int32_t) {
  auto* host = static_cast<TestHost*>(context);
  std::lock_guard lock(host->mutex_);
  host->log_.push_back(std::to_string(level) + "|" + source + "|" + text);
}

inline void TestHost::onData(void* context, void*, const char* name, const char* data) {
  auto* host = static_cast<TestHost*>(context);
  std::lock_guard lock(host->mutex_);
  host->events_.push_back({"data", name, data});
}

inline void TestHost::onDeleted(void* context, void*, const char* name) {
  auto* host = static_cast<TestHost*>(context);
  std::lock_guard lock(host->mutex_);
  host->events_.push_back({"deleted", name, ""});
}

}  // namespace directory::testing
