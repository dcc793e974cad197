#pragma once
// When the program wrote a line of its log, on the test's monotonic clock.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace program_user {

// Milliseconds on the monotonic clock, which the program's probes write too.
inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The monotonic time of a log line: its stamp is local wall time to the millisecond. 0 when the line has none.
inline int64_t LoggedAtMs(const std::string& Line) {
  std::tm stamp{};
  int ms = 0;
  if (std::sscanf(Line.c_str(), "%d-%d-%d %d:%d:%d.%d", &stamp.tm_year, &stamp.tm_mon, &stamp.tm_mday, &stamp.tm_hour,
                  &stamp.tm_min, &stamp.tm_sec, &ms) != 7)
    return 0;
  stamp.tm_year -= 1900;
  stamp.tm_mon -= 1;
  stamp.tm_isdst = -1;
  const int64_t wall = static_cast<int64_t>(std::mktime(&stamp)) * 1000 + ms;
  const int64_t wallNow =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return wall - (wallNow - NowMs());
}

}  // namespace program_user
