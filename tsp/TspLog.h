#pragma once
// The provider's log output: each entry becomes one line, sent as a UDP datagram to a log viewer on the local
// machine by one sender thread per process.
//
// Line: 0x05 source 0x05 level 0x05 object 0x05 values CR LF. The values are joined by TAB, then every byte
// below 0x20 becomes 0x02 and two upper-case hex digits. A line goes out padded with zeros to 256 bytes; a
// longer line goes out whole with one zero after it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include "platform/ThreadSafety.h"

namespace tsp {

constexpr uint16_t kLogViewerPort = 17271;
constexpr size_t kLogDatagramSize = 256;
// Lines kept at most once the sender thread has ended.
constexpr size_t kLogQueueCapWhenStopped = 10000;
constexpr const char* kLogSource = "JTQ_TSP";

std::string EscapeLogValues(std::string_view joined);
std::string BuildLogLine(std::string_view source, int32_t level, std::string_view object,
                         std::span<const std::string_view> values);
inline std::string BuildLogLine(std::string_view source, int32_t level, std::string_view object,
                                std::initializer_list<std::string_view> values) {
  return BuildLogLine(source, level, object, std::span<const std::string_view>(values.begin(), values.size()));
}
// "XXXXXXXX: Kind": the low 32 bits of Value as eight upper-case hex digits.
std::string Described(uint64_t value, std::string_view kind);
std::string Described(const void* object, std::string_view kind);
// The bytes sent for one line.
std::string LogDatagram(std::string_view line);

class TZNB_UDP_SendThread {
 public:
  // An empty host sends to the broadcast address.
  TZNB_UDP_SendThread(std::string host = "127.0.0.1", uint16_t port = kLogViewerPort);
  ~TZNB_UDP_SendThread();
  TZNB_UDP_SendThread(const TZNB_UDP_SendThread&) = delete;
  TZNB_UDP_SendThread& operator=(const TZNB_UDP_SendThread&) = delete;

  // True when the line was queued.
  bool POST_STRING(std::string line);
  // Whether the thread has ended by itself (no socket, no destination).
  bool Stopped() const;
  // Lines not sent because another account held the loopback port they were for.
  size_t Withheld() const;

 private:
  void run();

  const std::string host_;
  const uint16_t port_;
  mutable platform::Mutex lock_;
  std::condition_variable data_;
  std::deque<std::string> queue_ TS_GUARDED_BY(lock_);
  bool stop_ TS_GUARDED_BY(lock_) = false;
  bool ended_ TS_GUARDED_BY(lock_) = false;
  size_t withheld_ TS_GUARDED_BY(lock_) = 0;
  std::thread thread_;
};

// The process's sender; none until one is installed (the provider installs it when loaded).
void InstallLogSender(std::shared_ptr<TZNB_UDP_SendThread> sender);
std::shared_ptr<TZNB_UDP_SendThread> LogSender();

// Writes an entry through the process's sender; nothing when there is none. Never throws.
void WriteLog(int32_t level, std::string_view object, std::span<const std::string_view> values);
inline void WriteLog(int32_t level, std::string_view object, std::initializer_list<std::string_view> values) {
  WriteLog(level, object, std::span<const std::string_view>(values.begin(), values.size()));
}

// The level of the line listener's own entries, which are written when it is above 4; 5 by default.
int32_t ListenerLogLevel();
void SetListenerLogLevel(int32_t level);

}  // namespace tsp
