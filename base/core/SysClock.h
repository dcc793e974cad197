#pragma once
// Date and time stamps in text, the cached clock and the program's up time.
#include <cstdint>
#include <string>

#include "base/DateTime.h"

namespace base {

// "2007-05-31" or "20070531"; empty for 0.
std::string FormatDateStamp(bool Separators, TDateTime Date);
// "2007-05-31 14:03:07.250" or "20070531140307250"; empty for 0.
std::string FormatDateTimeStamp(bool Separators, TDateTime DateTime);
// Reads both forms; 0 for the empty text. Raises EConvertError for an invalid date or time.
TDateTime ParseDateTimeStamp(const std::string& Text);
// Default for the empty text or one that cannot be read.
TDateTime ParseDateTimeStampDef(const std::string& Text, TDateTime Default);

// The local date and time, re-read only when more than 31 ms of the tick have passed since the last read.
TDateTime CachedNow();
// The program's start (the first CachedNow minus one second), and the time since then as "hh:nn:ss", preceded
// by "<days> days " from one day on.
TDateTime StartTime();
std::string GetUptimeText();

// The clock behind CachedNow, the tick of the settings and log threads, and the start time. Tests install their
// own; nullptr restores the system's.
using TickSourceFn = uint32_t (*)();
using NowSourceFn = TDateTime (*)();
void SetClockSources(TickSourceFn Tick, NowSourceFn Now);
uint32_t SysTickCount();
void SetStartTime(TDateTime Value);

}  // namespace base
