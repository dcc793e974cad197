#pragma once
// TDateTime: a date and time of day as days (and their fraction) since 1899-12-30 00:00, in local time unless
// a function says otherwise. 0 is the "no time" value in the system's records.
#include <cstdint>

namespace base {

using TDateTime = double;

constexpr double HoursPerDay = 24.0;
constexpr double SecsPerDay = 86400.0;
constexpr double MSecsPerDay = 86400000.0;
// Days from 1899-12-30 to 1970-01-01.
constexpr double UnixDateDelta = 25569.0;

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Year 1..9999, month 1..12, day 1..days of the month; hours 0..23, minutes and seconds 0..59, ms 0..999.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result);
// Raise EConvertError for values out of range.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond);

// The parts of a date-time, rounded to the millisecond.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                    int& millisecond);

// The current local date and time, its date alone, and its time of day alone.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// Seconds (and nanoseconds) since the Unix epoch as a local date-time, e.g. a file's modification time.
TDateTime UnixTimeToLocalDateTime(int64_t seconds, int64_t nanoseconds = 0);

}  // namespace base
