// The texts of the log: line columns, file names, syslog datagrams and the "-log=" switch.
#include <gtest/gtest.h>

#include "base/log/LogFormat.h"

using namespace base;

TEST(LogFormat, LineColumns) {
  const TDateTime t = EncodeDateTime(2024, 1, 31, 13, 5, 7, 42);
  struct Case {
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
  EXPECT_EQ(FormatLogLine({false, true, false, false}, t, 0xFFFFFFFF, -1, "", "x"), "$FFFFFFFF\tx");
}

TEST(LogFormat, FileNames) {
  const TDateTime day = EncodeDate(2024, 1, 31);
  EXPECT_EQ(DayFilePath("/data/log/Quillet.log", day), "/data/log/Log-20240131/Quillet.log");
  EXPECT_EQ(SplitFileName("/d/Log-20240131/Quillet.log", 0), "/d/Log-20240131/Quillet.log");
  EXPECT_EQ(SplitFileName("/d/Log-20240131/Quillet.log", 1), "/d/Log-20240131/Quillet[2].log");
  EXPECT_EQ(SplitFileName("/d/Log-20240131/Quillet.log", 98), "/d/Log-20240131/Quillet[99].log");
  EXPECT_EQ(SplitFileName("/d.x/trace", 1), "/d.x/trace[2]");
  EXPECT_EQ(ChangeFileExt("/d.x/Quillet.log", ".err"), "/d.x/Quillet.err");
  EXPECT_EQ(DayFolderDate("Log-20240131"), day);
  for (const char* bad : {"Log-20241331", "Log-2024013", "Log-2024013x", "Lag-20240131", "Log-20240131x"})
    EXPECT_EQ(DayFolderDate(bad), 0) << bad;
}

TEST(LogFormat, SyslogDatagrams) {
  const TDateTime t = EncodeDateTime(2026, 1, 5, 8, 3, 7, 0);
  EXPECT_EQ(FormatSyslogTime(t), "Jan  5 08:03:07");
  EXPECT_EQ(FormatSyslogTime(EncodeDateTime(2026, 12, 24, 23, 59, 59, 999)), "Dec 24 23:59:59");
  EXPECT_EQ(FormatSyslogDatagram(1, t, "host", "Quillet[12]", "line"), "<26>Jan  5 08:03:07 host Quillet[12]:line");
  EXPECT_EQ(FormatSyslogDatagram(0, t, "h", "t", "x").substr(0, 4), "<25>");
  EXPECT_EQ(FormatSyslogDatagram(9, t, "h", "t", "x").substr(0, 4), "<31>");
  EXPECT_EQ(FormatSyslogDatagram(-5, t, "h", "t", "x").substr(0, 4), "<24>");
  std::string longLine = FormatSyslogDatagram(1, t, "h", "t", std::string(2000, 'a'));
  EXPECT_EQ(longLine.size(), 1024u);
  EXPECT_EQ(longLine.substr(1020), "aa..");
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
  for (const auto& c : cases)
    EXPECT_EQ(LogSwitchPath(c.value, "/data/", "/def/log/", "Quillet.log"), c.expected) << c.value;
}
