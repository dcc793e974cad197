// The texts of the log: line columns, file names, syslog datagrams and the "-log=" switch.
#include <gtest/gtest.h>

#include "base/log/LogFormat.h"

using namespace base;

TEST(LogFormat, LineColumns) {
  const TDateTime t = EncodeDateTime(2024, 1, 31, 13, 5, 7, 42);
  struct Case {
    // The flags stand in the order of the columns they switch: time, thread id as "$" and eight
    // hex digits, level, and the string "4711". A column that is off takes its TAB with it. Module
    // and text arrive already joined as one string.
    TLogColumns columns;
    const char* expected;
  } cases[] = {
      {{true, true, true, false}, "2024-01-31 13:05:07.042\t$00ABC123\t3\tMod\tText"},
      {{true, false, true, false}, "2024-01-31 13:05:07.042\t3\tMod\tText"},
      {{false, false, false, false}, "Mod\tText"},
      {{true, true, true, true}, "2024-01-31 13:05:07.042\t$00ABC123\t3\t4711\tMod\tText"},
      {{false, true, false, true}, "$00ABC123\t4711\tMod\tText"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatLogLine(c.columns, t, 0xABC123, 3, "4711", "Mod\tText"), c.expected);
  EXPECT_EQ(FormatLogLine({}, t, 1, 3, "1", ""), "");
  // The largest 32-bit id fills all eight digits. Level -1 and the empty string stay out because
  // their columns are off.
  EXPECT_EQ(FormatLogLine({false, true, false, false}, t, 0xFFFFFFFF, -1, "", "x"), "$FFFFFFFF\tx");
}

// Bytes from outside (a peer's header, a later start's command line) can neither end a line nor shift the columns
// of the line or of the writer's own fields: control characters and bytes outside UTF-8 are written as "\xNN".
TEST(LogFormat, ControlBytesAndNonUtf8AreEscaped) {
  const struct {
    // A std::string, since one case holds a NUL; its length of 17 is given because a plain literal
    // would end at that byte.
    std::string text;
    // One escape per byte, so a rejected three-byte sequence turns into three escapes. TABs in the
    // text stay as they are, and so do valid characters such as \xC3\xBC. \xC2\x9B is valid UTF-8
    // too but encodes a control character, so it is escaped.
    const char* line;
  } cases[] = {
      {"Mod\tbell\x07 start\x01", "Mod\tbell\\x07 start\\x01"},
      {"line\r\nforged\t0\tline", "line\\x0D\\x0Aforged\t0\tline"},
      {std::string("nul\x00.del\x7F.esc\x1B[2J", 17), "nul\\x00.del\\x7F.esc\\x1B[2J"},
      {"\xFF\xFE lone \x80 cut \xC3", "\\xFF\\xFE lone \\x80 cut \\xC3"},
      {"overlong \xC0\xAF surrogate \xED\xA0\x80", "overlong \\xC0\\xAF surrogate \\xED\\xA0\\x80"},
      {"C1 \xC2\x9B csi", "C1 \\xC2\\x9B csi"},
      // Characters that turn the text around them or break its line without being seen.
      {"file \xE2\x80\xAE" "fdp.exe", "file \\xE2\\x80\\xAE" "fdp.exe"},
      {"a\xE2\x80\xA8" "b \xE2\x81\xA6" "c \xE2\x80\x8F", "a\\xE2\\x80\\xA8" "b \\xE2\\x81\\xA6" "c \\xE2\\x80\\x8F"},
      {"M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x98\x80", "M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatLogLine({false, false, false, false}, 0, 1, 3, "", c.text), c.line);
  // The TABs between the columns survive; just the control byte in the text is escaped.
  EXPECT_EQ(FormatLogLine({true, true, true, false}, EncodeDateTime(2024, 1, 31, 13, 5, 7, 42), 1, 3, "", "a\x01"),
            "2024-01-31 13:05:07.042\t$00000001\t3\ta\\x01");

  // Fields joined for a line: a TAB inside one is escaped too, so the next field keeps its column.
  EXPECT_EQ(JoinLogFields({"WATCHER", "\"a\tb\" <sip:x@y>", 7, "\x01"}), "WATCHER\t\"a\\x09b\" <sip:x@y>\t7\t\\x01");
  // With nothing to escape, the result equals the plain join, including the TAB before an empty
  // last field.
  EXPECT_EQ(JoinLogFields({"A", "B", ""}), JoinTabFields({"A", "B", ""}));
}

TEST(LogFormat, FileNames) {
  const TDateTime day = EncodeDate(2024, 1, 31);
  EXPECT_EQ(DayFilePath("/data/log/Quillet.log", day), "/data/log/Log-20240131/Quillet.log");
  EXPECT_EQ(SplitFileName("/d/Log-20240131/Quillet.log", 0), "/d/Log-20240131/Quillet.log");
  // The index counts from 0 and the number in the name from 1: index 0 keeps the name, 1 gives
  // "[2]" and 98 gives "[99]".
  EXPECT_EQ(SplitFileName("/d/Log-20240131/Quillet.log", 1), "/d/Log-20240131/Quillet[2].log");
  EXPECT_EQ(SplitFileName("/d/Log-20240131/Quillet.log", 98), "/d/Log-20240131/Quillet[99].log");
  // The dot in "/d.x" belongs to the folder, so the file has no extension and the number goes at
  // the end.
  EXPECT_EQ(SplitFileName("/d.x/trace", 1), "/d.x/trace[2]");
  EXPECT_EQ(ChangeFileExt("/d.x/Quillet.log", ".err"), "/d.x/Quillet.err");
  EXPECT_EQ(DayFolderDate("Log-20240131"), day);
  // Month 13, seven digits, a letter as the eighth digit, another prefix and a trailing character:
  // each gives 0 instead of a date.
  for (const char* bad : {"Log-20241331", "Log-2024013", "Log-2024013x", "Lag-20240131", "Log-20240131x"})
    EXPECT_EQ(DayFolderDate(bad), 0) << bad;
}

TEST(LogFormat, SyslogDatagrams) {
  const TDateTime t = EncodeDateTime(2026, 1, 5, 8, 3, 7, 0);
  EXPECT_EQ(FormatSyslogTime(t), "Jan  5 08:03:07");
  EXPECT_EQ(FormatSyslogTime(EncodeDateTime(2026, 12, 24, 23, 59, 59, 999)), "Dec 24 23:59:59");
  // The syslog priority is facility * 8 + severity. Here it is 24 plus level + 1, held within 0 to
  // 7: level 1 gives 26, 9 is capped at 31 and -5 is raised to 24.
  EXPECT_EQ(FormatSyslogDatagram(1, t, "host", "Quillet[12]", "line"), "<26>Jan  5 08:03:07 host Quillet[12]:line");
  EXPECT_EQ(FormatSyslogDatagram(0, t, "h", "t", "x").substr(0, 4), "<25>");
  EXPECT_EQ(FormatSyslogDatagram(9, t, "h", "t", "x").substr(0, 4), "<31>");
  EXPECT_EQ(FormatSyslogDatagram(-5, t, "h", "t", "x").substr(0, 4), "<24>");
  // The header takes 24 bytes, which leaves 1000 for the text. A longer text is cut to 998
  // characters and "..", so the datagram is 1024 bytes in all.
  std::string longLine = FormatSyslogDatagram(1, t, "h", "t", std::string(2000, 'a'));
  EXPECT_EQ(longLine.size(), 1024u);
  EXPECT_EQ(longLine.substr(1020), "aa..");
  // Exactly 1000 characters: the text just fits and must keep its last 'b' instead of ending in
  // "..".
  std::string exact(1024 - std::string("<26>Jan  5 08:03:07 h t:").size(), 'b');
  EXPECT_EQ(FormatSyslogDatagram(1, t, "h", "t", exact).size(), 1024u);
  EXPECT_EQ(FormatSyslogDatagram(1, t, "h", "t", exact).back(), 'b');
}

TEST(LogFormat, LogSwitchPaths) {
  struct Case {
    const char* value;
    const char* expected;
  } cases[] = {
      {"trace", "/def/log/trace.log"},
      {"trace.txt", "/def/log/trace.txt"},
      {"/x/", "/x/Quillet.log"},
      {"/x/run", "/x/run.log"},
      {"sub/run", "/data/sub/run.log"},
      {"sub\\", "/data/sub/Quillet.log"},
  };
  // A bare name goes to the default log folder, a relative path with a folder under "/data/", and
  // an absolute one stays. A trailing slash or backslash means a folder and takes the default file
  // name; ".log" is added where there is no extension.
  for (const auto& c : cases)
    EXPECT_EQ(LogSwitchPath(c.value, "/data/", "/def/log/", "Quillet.log"), c.expected) << c.value;
}
