/*
 * Formats and parses date-time stamps and supplies the clock: tick count, a briefly cached current
 * time, the start time and the uptime. Times are counted in days, so one second is 1 / 86400.
 * CachedNow and SysTickCount go through replaceable sources, with the system's clock used while
 * none is set. The shared state is held in separate atomics, where a value is stored before the
 * flag that announces it. The start time is taken during static initialisation unless it was set
 * earlier.
 */
#include "base/core/SysClock.h"

#include <atomic>
#include <cmath>

#include "base/Exceptions.h"
#include "base/SysUtils.h"
#include "platform/Clock.h"

namespace base {

namespace {

std::atomic<TickSourceFn> gTick{nullptr};
std::atomic<NowSourceFn> gNow{nullptr};
std::atomic<double> gCached{0};
std::atomic<uint32_t> gCachedTick{0};
std::atomic<bool> gCacheValid{false};
std::atomic<double> gStart{0};
std::atomic<bool> gStartSet{false};

TDateTime SourceNow() {
  NowSourceFn fn = gNow.load(std::memory_order_acquire);
  return fn ? fn() : Now();
}

// Digits at [pos, pos+len) as a number, or -1 when they are not all digits.
int Digits(const std::string& text, size_t pos, size_t len) {
  // A field that runs past the end of the text counts as missing, which lets callers ask for fixed
  // positions without checking the length.
  if (pos + len > text.size()) return -1;
  int value = 0;
  for (size_t i = pos; i < pos + len; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

int DigitsOr(const std::string& text, size_t pos, size_t len, int fallback) {
  int v = Digits(text, pos, len);
  return v < 0 ? fallback : v;
}

}  // namespace

std::string FormatDateStamp(bool Separators, TDateTime Date) {
  // Zero stands for "no date" and becomes the empty text; ParseDateTimeStamp turns the empty text
  // back into 0.
  if (Date == 0) return "";
  int y, m, d;
  DecodeDate(Date, y, m, d);
  return Separators ? Format("%04d-%02d-%02d", y, m, d) : Format("%04d%02d%02d", y, m, d);
}

std::string FormatDateTimeStamp(bool Separators, TDateTime DateTime) {
  if (DateTime == 0) return "";
  int h, n, s, z;
  DecodeTime(DateTime, h, n, s, z);
  return FormatDateStamp(Separators, DateTime) +
         (Separators ? Format(" %02d:%02d:%02d.%03d", h, n, s, z) : Format("%02d%02d%02d%03d", h, n, s, z));
}

TDateTime ParseDateTimeStamp(const std::string& Text) {
  if (Text.empty()) return 0;
  int y, m, d, h = 0, n = 0, s = 0, z = 0;
  // The length test comes first, so positions 4 and 7 exist when they are read.
  if (Text.size() >= 10 && Text[4] == '-' && Text[7] == '-') {
    y = Digits(Text, 0, 4);
    m = Digits(Text, 5, 2);
    d = Digits(Text, 8, 2);
    // Without a blank and a colon in these places only the date is used. Time parts that are
    // missing or not digits count as 0: "2024-05-09 14:30" is 14:30:00.000.
    if (Text.size() >= 14 && Text[10] == ' ' && Text[13] == ':') {
      h = DigitsOr(Text, 11, 2, 0);
      n = DigitsOr(Text, 14, 2, 0);
      s = DigitsOr(Text, 17, 2, 0);
      z = DigitsOr(Text, 20, 3, 0);
    }
  } else {
    y = Digits(Text, 0, 4);
    m = Digits(Text, 4, 2);
    // The compact form may stop after the month: "202405" means 1 May 2024 at midnight.
    d = DigitsOr(Text, 6, 2, 1);
    h = DigitsOr(Text, 8, 2, 0);
    n = DigitsOr(Text, 10, 2, 0);
    s = DigitsOr(Text, 12, 2, 0);
    z = DigitsOr(Text, 14, 3, 0);
  }
  TDateTime date, time;
  // Digits reports an unreadable year, month or day as -1, which is refused here along with values
  // the encoders reject.
  if (y < 1 || m < 1 || d < 0 || !TryEncodeDate(y, m, d, date) || !TryEncodeTime(h, n, s, z, time))
    throw EConvertError("'" + Text + "' is not a valid date and time stamp");
  return date + time;
}

TDateTime ParseDateTimeStampDef(const std::string& Text, TDateTime Default) {
  // Tested separately because ParseDateTimeStamp would return 0, not Default, for an empty text.
  if (Text.empty()) return Default;
  try {
    return ParseDateTimeStamp(Text);
  } catch (const std::exception&) {
    return Default;
  }
}

uint32_t SysTickCount() {
  TickSourceFn fn = gTick.load(std::memory_order_acquire);
  return fn ? fn() : platform::GetTickCount();
}

void SetClockSources(TickSourceFn Tick, NowSourceFn NowFn) {
  gTick.store(Tick, std::memory_order_release);
  gNow.store(NowFn, std::memory_order_release);
  // Cleared after the sources are in place, since the cached time and tick came from the old ones.
  // A start time already taken stays as it is.
  gCacheValid.store(false, std::memory_order_release);
}

TDateTime CachedNow() {
  uint32_t tick = SysTickCount();
  // A cached time is reused up to a tick difference of 31; from 32 on the source is asked again.
  if (gCacheValid.load(std::memory_order_acquire) &&
      platform::TickDiff(tick, gCachedTick.load(std::memory_order_acquire)) <= 31)
    return gCached.load(std::memory_order_acquire);
  TDateTime now = SourceNow();
  gCached.store(now, std::memory_order_release);
  gCachedTick.store(tick, std::memory_order_release);
  // Set last, so that a thread seeing the flag after the first fill also sees a stored time and
  // tick.
  gCacheValid.store(true, std::memory_order_release);
  return now;
}

TDateTime StartTime() {
  if (!gStartSet.load(std::memory_order_acquire)) {
    double expected = 0;
    // Stores only while the start is still 0, so when threads race the first one wins. The start
    // is put one second before the current time.
    gStart.compare_exchange_strong(expected, CachedNow() - 1.0 / 86400.0);
    gStartSet.store(true, std::memory_order_release);
  }
  return gStart.load(std::memory_order_acquire);
}

void SetStartTime(TDateTime Value) {
  gStart.store(Value, std::memory_order_release);
  // The flag makes any value final, even 0; StartTime then returns it without consulting the
  // clock.
  gStartSet.store(true, std::memory_order_release);
}

std::string GetUptimeText() {
  double elapsed = CachedNow() - StartTime();
  // A clock set back, or a start time in the future, shows as zero uptime.
  if (elapsed < 0) elapsed = 0;
  // Rounding to whole milliseconds before the integer divisions keeps a floating-point remainder
  // from costing a second. 1.5 days is 129600000 ms: 1 day and 43200 seconds, shown as "1 days
  // 12:00:00".
  int64_t ms = static_cast<int64_t>(std::llround(elapsed * 86400000.0));
  int64_t days = ms / 86400000;
  int64_t rest = (ms % 86400000) / 1000;
  std::string text = Format("%02d:%02d:%02d", static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                            static_cast<int>(rest % 60));
  return days > 0 ? std::to_string(days) + " days " + text : text;
}

namespace {
// The start time is taken when the library starts, as the program's first moment.
[[maybe_unused]] const TDateTime gStartAtLoad = StartTime();
}  // namespace

}  // namespace base
