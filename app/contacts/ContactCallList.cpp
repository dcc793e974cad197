// The desktop's call list: the call-list plug-in's entries as lines of "ListBoxCalls", their order, and the
// limit of the list, which takes the oldest lines out with their plug-in entries and recordings.
#include <cmath>
#include <filesystem>

#include "app/contacts/DesktopContactList.h"
#include "app/binding/PluginLibraries.h"
#include "app/desktop/DesktopTexts.h"
#include "app/records/Recordings.h"
#include "base/DateTime.h"
#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "base/TextHelpers.h"
#include "base/core/SysClock.h"
#include "ui/listbox/FancyListBox.h"

namespace app {
namespace {

// Turns call records into text lines of the "ListBoxCalls" control and keeps that list within its
// limit. YMT_CallAddedHandler parses a record and hands its values to QVO_CallListAdd, which has
// CallListLine build the line, adds it and trims from the end through DeleteCallListLine. The line
// itself is the only store here: deletion reads the plug-in key and the recording's name back out
// of its fields, so the field order in CallListLine and the field constants must change together.
constexpr char kCallLineSeparator = '\x01';
// Inside one field, divides the value from the text that goes with it, as in a kind's number and
// its name.
constexpr char kCallTextSeparator = '\x02';
// Positions count from 0 in the fields array of CallListLine, where the sort key is 0.
constexpr int kCallKeyField = 4;
constexpr int kCallFileField = 6;
// Start times are subtracted from this, so a later call gets a smaller stamp: day 45000 gives
// 455000 and day 45001 gives 454999.
constexpr base::TDateTime kStampBase = 500000;

// A plug-in value in a line: a byte below 32 would shift the fields after it.
std::string CallLineValue(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  return out;
}

std::string Two(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

// A date-time in a format of the form's texts: d dd m mm mmm mmmm yy yyyy h hh n nn s ss, text in quotes copied,
// every other character as it is.
std::string FormatCallTime(const std::string& format, base::TDateTime value) {
  // Month names are fixed English ones, whatever language the format text comes from. With "d. mmm
  // hh:nn", 5 March at 9:07 becomes "5. Mar  09:07".
  static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  base::DecodeDateTime(value, year, month, day, hour, minute, second, ms);
  std::string out;
  for (size_t i = 0; i < format.size();) {
    const char c = format[i];
    if (c == '"' || c == '\'') {
      // A quote that is never closed copies the rest of the format and ends the loop.
      const size_t end = format.find(c, i + 1);
      out += format.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      i = end == std::string::npos ? format.size() : end + 1;
      continue;
    }
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t run = 1;
    while (i + run < format.size() && std::tolower(static_cast<unsigned char>(format[i + run])) == lower) ++run;
    // A run of the same letter, in either case, is one item and its length picks the form. Minutes
    // are n, because m is the month.
    switch (lower) {
      case 'd': out += run >= 2 ? Two(day) : std::to_string(day); break;
      case 'm':
        if (run >= 4)
          out += kMonths[month - 1];
        else if (run == 3)
          out += std::string(kMonths[month - 1]).substr(0, 3);
        else
          out += run == 2 ? Two(month) : std::to_string(month);
        break;
      case 'y': out += run >= 3 ? std::to_string(year) : Two(year % 100); break;
      case 'h': out += run >= 2 ? Two(hour) : std::to_string(hour); break;
      case 'n': out += run >= 2 ? Two(minute) : std::to_string(minute); break;
      case 's': out += run >= 2 ? Two(second) : std::to_string(second); break;
      default: out.append(run, c); break;
    }
    i += run;
  }
  return out;
}

// "hh:nn:ss" for a span from 0 up to one day; empty for others.
std::string DurationText(double days) {
  // Written as a negation so that NaN is refused too. A call that was never established arrives as
  // its end time minus 0, tens of thousands of days, and so shows no duration.
  if (!(days >= 0 && days < 1)) return {};
  // Rounds, because a span held as a fraction of a day can come out just under its whole second:
  // 90 seconds might be 89.9999 and would be cut to 89.
  const int64_t seconds = std::llround(days * base::SecsPerDay);
  return Two(static_cast<int>(seconds / 3600)) + ":" + Two(static_cast<int>(seconds / 60 % 60)) + ":" +
         Two(static_cast<int>(seconds % 60));
}

// The error_code form reports a failed lookup as false instead of throwing.
bool FileExists(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::exists(path, error) && !error;
}

}  // namespace

// Null when the skin has no such control or it is of another type; the callers check for it.
ui::TQelFancyListBox* TDesktopContactList::CallLines() const {
  return dynamic_cast<ui::TQelFancyListBox*>(MainSkinComponent("ListBoxCalls"));
}

// Only sends the request; lines are made when entries reach YMT_CallAddedHandler.
void TDesktopContactList::GetCallList() {
  try {
    TYMT_Library* plugin = host_.CallListLibrary();
    if (plugin == nullptr) return;
    Log(7, "", {"YMT_ReqCallList", "in"});
    plugin->ReqCallList(0, 0);
    Log(7, "", {"YMT_ReqCallList", "out"});
  } catch (const std::exception& e) {
    Log(1, "", {"GetCallList", "EXCEPTION", base::ExceptionMessage(e)});
  }
}

// Builds 14 fields joined by byte 1. The sort key comes first and the stamp is repeated as the
// last field, so the time stays in the line when CallListSortMode puts the name (1) or the number
// (3) in front.
std::string TDesktopContactList::CallListLine(const std::string& Number, int Kind, double Start, double Duration,
                                               const std::string& Key, const std::string& Display,
                                               const std::string& FileName, const std::string& Data) const {
  static const std::pair<int, const char*> kKindTexts[] = {{0, "Unsuccessful outbound call"},
                                                          {1, "Missed inbound call"},
                                                          {2, "Answered inbound call"},
                                                          {3, "Successful outbound call"},
                                                          {5, "Chat"}};
  const std::string stamp = base::FormatDateTimeStamp(false, kStampBase - Start);
  const std::string number = CallLineValue(Number), display = CallLineValue(Display), file = CallLineValue(FileName);
  // Texts 52 to 55 belong to kinds 0 to 3 and text 56 to kind 5. Another kind keeps its number
  // with an empty text.
  std::string kindText;
  for (const auto& [kind, text] : kKindTexts)
    if (kind == Kind) kindText = CallLineValue(host_.CallText(52 + (kind == 5 ? 4 : kind), text));
  std::string sortKey = stamp;
  if (CallListSortMode == 1) sortKey = display;
  if (CallListSortMode == 3) sortKey = number;
  const std::string fields[] = {
      sortKey,
      number,
      std::to_string(Kind) + kCallTextSeparator + kindText,
      Start != 0 ? CallLineValue(FormatCallTime(host_.CallText(25, "d. mmm  hh:nn"), Start)) : std::string(),
      CallLineValue(Key),
      display,
      file.empty() ? std::string() : file + kCallTextSeparator + CallLineValue(host_.CallText(60, "Voice message")),
      base::EscapeControlChars(Data),
      {},
      {},
      {},
      {},
      DurationText(Duration),
      stamp};
  std::string line;
  for (const std::string& field : fields) {
    if (&field != &fields[0]) line += kCallLineSeparator;
    line += field;
  }
  return line;
}

// The unnamed parameters, the end time and the contact's ID, are not used for the line.
void TDesktopContactList::QVO_CallListAdd(const std::string& Number, int Kind, double Start, double, double Duration,
                                           const std::string& Key, const std::string& Display,
                                           const std::string& FileName, const std::string& Data,
                                           const std::string&) {
  ui::TQelFancyListBox* list = CallLines();
  if (list == nullptr) return;
  list->SetSorted(true);
  list->Items().Add(CallListLine(Number, Kind, Start, Duration, Key, Display, FileName, Data));
  // One add takes out at most kCallListTrimPerAdd lines, so a list far over the limit shrinks over
  // several adds. Each pass has its own try, so a failed deletion is logged and the next pass
  // still runs.
  for (int n = 0; n < kCallListTrimPerAdd && list->Items().Count() > kCallListLimit; ++n) {
    try {
      DeleteCallListLine(list->Items().Count() - 1);
    } catch (const std::exception& e) {
      Log(1, "", {"QVO_CallListAdd", "EXCEPTION", "DeleteOld", base::ExceptionClassName(e), base::ExceptionMessage(e)});
    }
  }
}

void TDesktopContactList::DeleteCallListLine(int Index) {
  ui::TQelFancyListBox* list = CallLines();
  if (list == nullptr || Index < 0 || Index >= list->Items().Count()) return;
  // The line is copied before it leaves the list, since the key and file name are read from it
  // afterwards. It is gone from the display even if the plug-in call then throws.
  const std::string line = list->Items().Strings(Index);
  list->Items().Delete(Index);
  if (TYMT_Library* plugin = host_.CallListLibrary(); plugin != nullptr && plugin->Loaded())
    plugin->DeleteCall(base::GetField(kCallLineSeparator, line, kCallKeyField).c_str());
  const std::string field = base::GetField(kCallLineSeparator, line, kCallFileField);
  // Keeps the path in front of byte 2. An empty field has no byte 2 and stays empty, so a call
  // without a recording ends at the next check.
  const std::string file = field.substr(0, field.find(kCallTextSeparator));
  if (file.empty() || !FileExists(file)) return;
  // The name came from the plug-in: only a recording of the program's own folder is deleted.
  if (!DeleteRecordingFile(file))
    Log(3, "", {"QVO_CallListAdd", "WARNING", "recording not in the recordings folder; kept", file});
}

// Empties the display only: the plug-in's entries and the recordings stay, unlike in
// DeleteCallListLine.
void TDesktopContactList::ClearCallList() {
  if (ui::TQelFancyListBox* list = CallLines()) list->Items().Clear();
}

void TDesktopContactList::YMT_CallAddedHandler(const char* KeyText, const char* Data) {
  if (!host_.ContactsLoggedIn()) {
    Log(7, "", {"YMT_CallAddedHandler", "WARNING: Not logged in; message ignored"});
    return;
  }
  const std::string data = Data ? Data : "";
  base::TStringList lines;
  lines.SetText(data);
  // A missing or unreadable stamp becomes 0, which the code below takes as "did not happen".
  const base::TDateTime start = base::ParseDateTimeStampDef(lines.Values("CallStart"), 0);
  const base::TDateTime end = base::ParseDateTimeStampDef(lines.Values("CallEnd"), 0);
  const base::TDateTime established = base::ParseDateTimeStampDef(lines.Values("CallEstab"), 0);
  const std::string type = base::Trim(lines.Values("CallType"));
  // Types other than "1" and "2" stay a chat and show the calling side.
  int kind = 5;
  std::string number = lines.Values("calling"), sub = lines.Values("callingSub");
  if (type == "1") {
    // For an inbound call the other party is the calling side, already set above; an establishment
    // time makes it answered (2) rather than missed (1).
    kind = established == 0 ? 1 : 2;
  } else if (type == "2") {
    kind = established == 0 ? 0 : 3;
    number = lines.Values("called");
    sub = lines.Values("calledSub");
  }
  std::string display = lines.Values("displayName");
  // The name shown falls back from the display name to the sub-address and then to the number.
  if (display.empty()) display = sub;
  if (display.empty()) display = number;
  std::string file = lines.Values("filename");
  // Without its file the entry is listed with no voice message, and removing the line later looks
  // for no recording.
  if (!FileExists(file)) file.clear();
  QVO_CallListAdd(number, kind, start, end, end - established, KeyText ? KeyText : "", display, file, data,
                  lines.Values("contactID"));
}

void TDesktopContactList::YMT_CallDeletedHandler(const char* KeyText) {
  if (!host_.ContactsLoggedIn()) {
    Log(7, "", {"YMT_CallDeletedHandler", "WARNING: Not logged in; message ignored"});
    return;
  }
  ui::TQelFancyListBox* list = CallLines();
  if (list == nullptr) return;
  // Cleaned the same way as when the line was built; a key with a control byte would otherwise
  // never match its own field.
  const std::string key = CallLineValue(KeyText ? KeyText : "");
  ui::TListBoxItems& items = list->Items();
  for (int i = 0; i < items.Count(); ++i) {
    if (base::GetField(kCallLineSeparator, items.Strings(i), kCallKeyField) == key) {
      // Returns at once, as the deletion shifts the later indexes; only the first line with the
      // key goes, and its recording is left alone.
      items.Delete(i);
      return;
    }
  }
}

}  // namespace app
