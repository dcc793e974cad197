/*
 * Builds the texts the log needs from plain values and keeps no state between calls. A line gets
 * its columns from FormatLogLine, and its text passes through EscapeLogText, which JoinLogFields
 * also uses for single fields. The path functions share one view of a path: the name starts after
 * the last '/', and an extension counts only inside the name. The folder and split names made here
 * are recognised again by DayFolderDate and by the deletion of old logs, so both sides have to
 * change together.
 */
#include "base/log/LogFormat.h"

#include <vector>

#include "base/OutsideText.h"
#include "base/SysUtils.h"

namespace base {

namespace {
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

size_t FileNameStart(const std::string& Path) {
  size_t slash = Path.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// Position of the extension's '.', or npos.
size_t ExtensionDot(const std::string& Path) {
  size_t dot = Path.find_last_of('.');
  // A dot in a folder name is no extension: "/var/log.d/app" gives npos.
  return dot == std::string::npos || dot < FileNameStart(Path) ? std::string::npos : dot;
}
}  // namespace

std::string FormatLogLine(const TLogColumns& Columns, TDateTime Time, uint32_t ThreadId, int32_t Level,
                          const std::string& ProcessId, const std::string& Text) {
  if (Text.empty()) return "";
  std::string line;
  // The time column takes 24 characters and the thread id column 10, so 48 leaves room for a short
  // level and process id without a second allocation.
  line.reserve(Text.size() + 48);
  if (Columns.Time) {
    int y, m, d, h, n, s, z;
    DecodeDateTime(Time, y, m, d, h, n, s, z);
    char buffer[32];
    snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d\t", y, m, d, h, n, s, z);
    line += buffer;
  }
  if (Columns.ThreadId) {
    char buffer[16];
    snprintf(buffer, sizeof buffer, "$%08X\t", ThreadId);
    line += buffer;
  }
  if (Columns.Level) {
    line += std::to_string(Level);
    line += '\t';
  }
  if (Columns.ProcessId) {
    line += ProcessId;
    line += '\t';
  }
  line += EscapeLogText(Text, true);
  return line;
}

std::string EscapeLogText(std::string_view Text, bool KeepTabs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size();) {
    // Controls, malformed bytes and the characters that reorder or break a line are written as escapes: a log
    // line reads as it was written, whatever a peer put into it.
    if (const size_t length = ShowableUtf8Length(Text, i); length > 0) {
      out.append(Text, i, length);
      i += length;
      continue;
    }
    // Takes one byte, so the loop moves on even inside a malformed sequence. Byte 1B hex becomes
    // "\x1B": the high half gives '1', the low half 11 gives 'B'.
    const auto b = static_cast<unsigned char>(Text[i++]);
    if (b == '\t' && KeepTabs) {
      out += '\t';
      continue;
    }
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string JoinLogFields(std::span<const FieldValue> Values) {
  std::vector<FieldValue> escaped;
  escaped.reserve(Values.size());
  for (const FieldValue& value : Values) escaped.emplace_back(EscapeLogText(value.Render(), false));
  return JoinTabFields(escaped);
}

// "/d/log/app.log" on 5 March 2024 becomes "/d/log/Log-20240305/app.log".
std::string DayFilePath(const std::string& Path, TDateTime Day) {
  size_t start = FileNameStart(Path);
  int y, m, d;
  DecodeDate(Day, y, m, d);
  return Path.substr(0, start) + Format("Log-%04d%02d%02d/", y, m, d) + Path.substr(start);
}

std::string SplitFileName(const std::string& Path, int Index) {
  if (Index <= 0) return Path;
  size_t dot = ExtensionDot(Path);
  std::string mark = std::to_string(Index + 1);
  mark.insert(mark.begin(), '[');
  mark.push_back(']');
  return dot == std::string::npos ? Path + mark : Path.substr(0, dot) + mark + Path.substr(dot);
}

std::string FolderOf(const std::string& Path) {
  size_t slash = Path.find_last_of('/');
  return slash == std::string::npos ? "." : Path.substr(0, slash);
}

std::string ChangeFileExt(const std::string& Path, const std::string& Ext) {
  size_t dot = ExtensionDot(Path);
  return (dot == std::string::npos ? Path : Path.substr(0, dot)) + Ext;
}

TDateTime DayFolderDate(const std::string& Name) {
  if (Name.size() != 12 || Name.compare(0, 4, "Log-") != 0) return 0;
  // The digits are checked first, so std::stoi below cannot throw. In "Log-20240305" the year
  // starts at 4, the month at 8 and the day at 10; TryEncodeDate decides whether they form a date.
  for (size_t i = 4; i < 12; ++i)
    if (Name[i] < '0' || Name[i] > '9') return 0;
  TDateTime date = 0;
  if (!TryEncodeDate(std::stoi(Name.substr(4, 4)), std::stoi(Name.substr(8, 2)), std::stoi(Name.substr(10, 2)), date))
    return 0;
  return date;
}

std::string FormatSyslogTime(TDateTime Time) {
  int y, m, d, h, n, s, z;
  DecodeDateTime(Time, y, m, d, h, n, s, z);
  return Format("%s %2d %02d:%02d:%02d", kMonths[(m - 1) % 12], d, h, n, s);
}

std::string FormatSyslogDatagram(int32_t Level, TDateTime Time, const std::string& Host, const std::string& Tag,
                                 const std::string& Line) {
  // Level 1 gives severity 2 and "<26>", level 5 gives 6 and "<30>", and levels from 6 up all give
  // "<31>".
  int severity = Level + 1;
  if (severity > 7) severity = 7;
  if (severity < 0) severity = 0;
  std::string text(1, '<');
  text.append(std::to_string(24 + severity)).append(1, '>').append(FormatSyslogTime(Time));
  text.append(1, ' ').append(Host).append(1, ' ').append(Tag).append(1, ':').append(Line);
  // 1022 characters and the two dots make exactly 1024.
  if (text.size() > 1024) text = text.substr(0, 1022) + "..";
  return text;
}

// DataFolder and DefaultFolder must end in '/', since they are joined without a separator. With
// "/d/" and "/d/log/", the value "logs/" and the name "app.log" give "/d/logs/app.log", and the
// value "x" gives "/d/log/x.log". Backslashes are turned first, so they follow the same rules. An
// empty value gives an empty path, which ParseLogSwitches ignores.
std::string LogSwitchPath(const std::string& Value, const std::string& DataFolder, const std::string& DefaultFolder,
                          const std::string& DefaultName) {
  std::string value = Value;
  for (char& c : value)
    if (c == '\\') c = '/';
  if (value.empty()) return "";
  std::string path;
  if (value.find('/') != std::string::npos) {
    path = value[0] == '/' ? value : DataFolder + value;
    if (path.back() == '/') path += DefaultName;
  } else {
    path = DefaultFolder + value;
  }
  if (ExtensionDot(path) == std::string::npos) path += ".log";
  return path;
}

}  // namespace base
