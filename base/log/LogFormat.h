#pragma once
// The texts of the log: line columns, file and folder names, syslog datagrams and the command-line switches.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "base/DateTime.h"
#include "base/Fields.h"

namespace base {

struct TLogColumns {
  bool Time = true;
  bool ThreadId = true;
  bool Level = true;
  bool ProcessId = false;
};

// One line without its CR LF: the switched-on columns (time, "$" + thread id as eight upper-case hex digits,
// level, process id) and the text, separated by TAB. An empty text gives an empty line without columns. The text's
// control characters other than TAB, and bytes that are no part of UTF-8, are written as "\xNN" (EscapeLogText).
std::string FormatLogLine(const TLogColumns& Columns, TDateTime Time, uint32_t ThreadId, int32_t Level,
                          const std::string& ProcessId, const std::string& Text);

// Text as a log line may hold it: control characters (C0, DEL and the C1 range), the characters that reorder or
// break a line (bidirectional controls, line and paragraph separators: base/OutsideText.h) and bytes that are no
// part of a well-formed UTF-8 character as "\xNN" with upper-case hex digits, each byte on its own. With KeepTabs, TAB stays
// as it is (it separates the text's own columns).
std::string EscapeLogText(std::string_view Text, bool KeepTabs);
// The fields of a log text joined by TAB, each escaped (its own TABs too), so that text from outside in one field
// never shifts the columns after it.
std::string JoinLogFields(std::span<const FieldValue> Values);
inline std::string JoinLogFields(std::initializer_list<FieldValue> Values) {
  return JoinLogFields(std::span<const FieldValue>(Values.begin(), Values.size()));
}

// "<folder of Path>/Log-yyyymmdd/<file name of Path>".
std::string DayFilePath(const std::string& Path, TDateTime Day);
// Index 0 is Path itself; index k inserts "[k+1]" before the extension.
std::string SplitFileName(const std::string& Path, int Index);
// The folder of Path: everything before its last '/', or "." when it has none.
std::string FolderOf(const std::string& Path);
// Path with its extension replaced.
std::string ChangeFileExt(const std::string& Path, const std::string& Ext);
// The date of a day folder name "Log-yyyymmdd", or 0 when the name is not one.
TDateTime DayFolderDate(const std::string& Name);

// "Jan  5 08:03:07": month, day right-aligned in two characters, time.
std::string FormatSyslogTime(TDateTime Time);
// "<pri>" timestamp " " host " " tag ":" line, with pri = 24 + min(level + 1, 7) (never below 24); cut to 1022
// characters and ".." when longer than 1024.
std::string FormatSyslogDatagram(int32_t Level, TDateTime Time, const std::string& Host, const std::string& Tag,
                                 const std::string& Line);

// The log file chosen by a "-log=<path>" or "-log:<path>" value: a path with '/' that is not absolute is taken
// relative to DataFolder; one ending in '/' receives DefaultName; a path without '/' is a file name in
// DefaultFolder; ".log" is added when there is no extension.
std::string LogSwitchPath(const std::string& Value, const std::string& DataFolder, const std::string& DefaultFolder,
                          const std::string& DefaultName);

}  // namespace base
