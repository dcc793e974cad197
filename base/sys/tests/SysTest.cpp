// System services: folders, stamps, the cached clock, Base64, file searches, version blocks and sound events.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include "base/Exceptions.h"
#include "base/sys/AppSound.h"
#include "base/sys/Base64.h"
#include "base/sys/FileSearch.h"
#include "base/sys/SysClock.h"
#include "base/sys/SysPaths.h"
#include "base/sys/VersionInfo.h"
#include "platform/registry/Registry.h"
#include "testsupport/TestEnvironment.h"

using namespace base;

namespace {

// The fake clock sources are plain functions without state of their own, so the values they report
// live in globals.
std::atomic<uint32_t> gTick{1000};
std::atomic<double> gNowValue{0};
uint32_t TestTick() { return gTick.load(); }
TDateTime TestNow() { return gNowValue.load(); }

// Installs the fake sources for its own lifetime; the destructor takes them out again even when a
// failed ASSERT leaves the test early.
class TestClock {
 public:
  TestClock() { SetClockSources(&TestTick, &TestNow); }
  ~TestClock() { SetClockSources(nullptr, nullptr); }
  void set(uint32_t tick, TDateTime now) {
    gTick = tick;
    gNowValue = now;
  }
};

}  // namespace

TEST(SysFolders, FollowTheUsersFolders) {
  testsupport::TestEnvironment env;
  // Folders may have been cached earlier in this process under another home, so the cache is
  // emptied once the test environment stands.
  ResetFolderCache();
  const std::string home = env.root() + "/home";
  const std::string base = ProgramBaseName();
  EXPECT_EQ(base, "base_sys_tests");
  EXPECT_EQ(GetAppDataFolder(), home + "/.config/" + base + "/");
  EXPECT_EQ(GetCommonAppDataFolder(), home + "/.local/share/" + base + "/");
  EXPECT_EQ(GetProgramDataFolder(), home + "/.local/share/LUMOX/");
  EXPECT_EQ(GetSystemFolder(), home + "/.local/share/quillet/system/");
  for (const auto& folder : {GetAppDataFolder(), GetProgramDataFolder(), GetSystemFolder()}) {
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
    // The mask 077 picks the group and other bits; a folder with mode 0700 passes, one with 0755
    // fails.
    EXPECT_EQ(st.st_mode & 077, 0u) << folder;  // private to the user
  }
  EXPECT_EQ(GetPersonalFolder(), home + "/Documents/");

  // The desktop comes from the user's folder list when no variable names it.
  env.writeFile("home/.config/user-dirs.dirs", "# list\nXDG_DESKTOP_DIR=\"$HOME/Arbeitsfläche\"\n");
  // This is the first desktop lookup since the reset, so the list written just above is read. It
  // checks that the quotes are removed, "$HOME" is replaced and a non-ASCII name survives.
  EXPECT_EQ(GetDesktopFolder(), home + "/Arbeitsfläche/");
  // Without this reset the next lookup would return the LUMOX folder cached above and miss the new
  // XDG_DATA_HOME.
  ResetFolderCache();
  env.setEnv("XDG_DATA_HOME", env.root() + "/elsewhere");
  EXPECT_EQ(GetProgramDataFolder(), env.root() + "/elsewhere/LUMOX/");
  // Leaves no folder of this test's environment in the cache for later tests.
  ResetFolderCache();

  EXPECT_EQ(ProgramFolderWithSlash().back(), '/');
  // Holds because the library is linked into the test program itself; in a shared library the
  // module path would differ from the program's.
  EXPECT_EQ(OwnModulePath(), ProgramPath());
  EXPECT_EQ(HostProgramPath(), ProgramPath());
  EXPECT_EQ(IncludeTrailingSlash(""), "/");
  EXPECT_EQ(IncludeTrailingSlash("/a"), "/a/");
  EXPECT_EQ(IncludeTrailingSlash("/a/"), "/a/");
  const auto* access = GetEveryoneSecurityAttributes();
  EXPECT_EQ(access->FileMode & 077, 0u);
  EXPECT_EQ(access->FolderMode & 077, 0u);
}

TEST(SysStamps, FormatAndParse) {
  const TDateTime t = EncodeDateTime(2007, 5, 31, 14, 3, 7, 250);
  EXPECT_EQ(FormatDateTimeStamp(true, t), "2007-05-31 14:03:07.250");
  EXPECT_EQ(FormatDateTimeStamp(false, t), "20070531140307250");
  EXPECT_EQ(FormatDateStamp(true, t), "2007-05-31");
  EXPECT_EQ(FormatDateStamp(false, t), "20070531");
  EXPECT_EQ(FormatDateTimeStamp(true, 0), "");
  EXPECT_EQ(FormatDateStamp(false, 0), "");

  // The last three cases show the leniency: unreadable minutes count as 0, a missing day counts as
  // 1, and an unreadable day also becomes 1 while the time after it is still read.
  struct Case {
    const char* text;
    TDateTime expected;
  } cases[] = {
      {"", 0},
      {"2007-05-31", EncodeDate(2007, 5, 31)},
      {"20070531", EncodeDate(2007, 5, 31)},
      {"2007-05-31 14:03:07.250", t},
      {"20070531140307250", t},
      {"2007-05-31 14:xx:07.250", EncodeDateTime(2007, 5, 31, 14, 0, 7, 250)},
      {"200705", EncodeDate(2007, 5, 1)},
      {"200705xx1403", EncodeDateTime(2007, 5, 1, 14, 3, 0, 0)},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ParseDateTimeStamp(c.text), c.expected) << c.text;
  // Unlike unreadable minutes, these are refused: a month or hour out of range, a day the month
  // does not have, letters in the year, and a year without a month.
  for (const char* bad : {"2007-13-01", "2007-02-30", "20071301", "2007-05-31 25:00:00.000", "abcd0531", "2007"}) {
    EXPECT_THROW(ParseDateTimeStamp(bad), EConvertError) << bad;
    EXPECT_EQ(ParseDateTimeStampDef(bad, 42.0), 42.0) << bad;
  }
  // Empty text is no error for ParseDateTimeStamp, which gives 0, but the variant with a default
  // answers with the default.
  EXPECT_EQ(ParseDateTimeStampDef("", 7.0), 7.0);
  EXPECT_DOUBLE_EQ(ParseDateTimeStampDef("20070531", 7.0), EncodeDate(2007, 5, 31));
}

TEST(SysClock, CachedNowAndUptime) {
  TestClock clock;
  const TDateTime start = EncodeDateTime(2026, 1, 5, 8, 0, 0, 0);
  clock.set(1000, start);
  EXPECT_EQ(CachedNow(), start);
  clock.set(1031, start + 0.5);  // within 31 ms of tick: the cached value
  EXPECT_EQ(CachedNow(), start);
  // 32 ms after the value was cached at tick 1000 the clock is read again, one tick past the limit
  // checked above.
  clock.set(1032, start + 0.5);
  EXPECT_EQ(CachedNow(), start + 0.5);
  clock.set(0xFFFFFFF0u, start + 1);  // far away, across the wrap
  EXPECT_EQ(CachedNow(), start + 1);
  // Unsigned subtraction carries the age across the wrap: 5 - 0xFFFFFFF0 is 21 modulo 2^32, so the
  // value is still fresh and start + 2 must not show.
  clock.set(0x00000005u, start + 2);  // 21 ms later across the wrap
  EXPECT_EQ(CachedNow(), start + 1);
  EXPECT_EQ(SysTickCount(), 5u);

  // The program start lies one second (1/86400 of a day) before start, which explains the :01 in
  // both texts below.
  SetStartTime(start - 1.0 / 86400);
  // The tick jumps far beyond 31 ms as well, so no cached time can stand in for the new one.
  clock.set(100000, start + 1.0 / 24);
  EXPECT_EQ(GetUptimeText(), "01:00:01");
  // 26 hours and one second make one day, two hours and one second.
  clock.set(200000, start + 26.0 / 24);
  EXPECT_EQ(GetUptimeText(), "1 days 02:00:01");
}

TEST(SysBase64, Rfc4648VectorsAndLeniency) {
  // The lengths 0 to 6 cover each remainder of a division by three, with and without a full group
  // before it.
  struct Case {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.plain), c.encoded);
    EXPECT_EQ(Base64Decode(c.encoded), c.plain);
  }
  // A byte with its top bit set: 0xFF splits into 63 ('/') and 48 ('w'), which fails if the byte
  // is sign-extended.
  EXPECT_EQ(Base64Encode("\xFF"), "/w==");
  EXPECT_EQ(Base64Decode("/w=="), "\xFF");
  std::string all;
  // 256 bytes are 85 full groups and one byte, so the round trip covers every byte value and a
  // padded end.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
  try {
    Base64Decode("abc");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Base64: Incorrect string format");
  }
  EXPECT_EQ(Base64Decode("*w=="), Base64Decode("/w=="));  // a stray character counts as 63
  // A '=' in third place is padding only when the fourth character is '=' too; here 'v' follows,
  // so it counts as 63 and all three bytes come out.
  EXPECT_EQ(Base64Decode("Zm=v").size(), 3u);              // "=" counts only at the end of the last group
}

TEST(SysFiles, FindFilesToListAndHelpers) {
  testsupport::TestEnvironment env;
  const std::string root = env.makeDir("tree") + "/";
  env.writeFile("tree/a.LOG", "12345");
  env.writeFile("tree/b.txt", "x");
  env.writeFile("tree/.hidden.log", "");
  env.writeFile("tree/sub/c.log", "abc");
  env.writeFile("tree/.skip/d.log", "");
  // Takes the write permission away, so the attribute column must show archive plus read-only, 32
  // + 1 = 33.
  chmod((root + "sub/c.log").c_str(), 0400);

  TStringList list;
  // Case is ignored and '*' matches the leading dot; sub/c.log is left out because ffRecurse is
  // not set.
  EXPECT_EQ(FindFilesToList(list, root + "*.log", 0, 0), 2);
  EXPECT_EQ(list.Text(), root + ".hidden.log\r\n" + root + "a.LOG\r\n");

  list.Clear();
  // The third match is sub/c.log, listed after the entries of its parent folder; .skip/d.log is
  // missing because folders starting with '.' are not entered.
  EXPECT_EQ(FindFilesToList(list, root + "*.Log", 0, ffRecurse | ffSize | ffAttributes), 3);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Strings(1), root + "a.LOG\t5\t32");
  EXPECT_EQ(list.Strings(2), root + "sub/c.log\t3\t33");

  list.Clear();
  // The mask is in lower case, but the line carries the name as it is on disk.
  EXPECT_EQ(FindFilesToList(list, root + "a.log", 0, ffDate), 1);
  // The file's time is not known beforehand, so the expected column is computed from the file
  // itself.
  const uint32_t dos = DosDateTime(GetFileDateTime(root + "a.LOG"));
  EXPECT_EQ(list.Strings(0), root + "a.LOG\t" + std::to_string(dos));

  list.Clear();
  // The folder .skip is listed here: the leading dot only keeps a search from going into it.
  EXPECT_EQ(FindFilesToList(list, root + "*", faDirectory, 0), 2);
  EXPECT_EQ(list.Text(), root + ".skip\r\n" + root + "sub\r\n");

  // Seconds are stored halved, so 7 becomes 3 and the odd second is lost.
  EXPECT_EQ(DosDateTime(EncodeDateTime(2007, 5, 31, 14, 3, 7, 0)),
            (27u << 25) | (5u << 21) | (31u << 16) | (14u << 11) | (3u << 5) | 3u);
  EXPECT_EQ(GetFileSizeByName(root + "a.LOG"), 5);
  EXPECT_EQ(GetFileSizeByName(root + "none"), -1);
  EXPECT_EQ(GetFileDateTime(root + "none"), 0);
  EXPECT_GT(GetFileDateTime(root + "a.LOG"), EncodeDate(2020, 1, 1));

  env.setEnv("QTEST_SOUND", "/snd");
  EXPECT_EQ(ExpandEnvStrings("%QTEST_SOUND%/ring.wav"), "/snd/ring.wav");
  // The first two '%' enclose just a blank, which names no variable; the second must still be
  // tried as the start of "%QTEST_NONE%", and the text comes back unchanged.
  EXPECT_EQ(ExpandEnvStrings("100% %QTEST_NONE% x"), "100% %QTEST_NONE% x");
  EXPECT_EQ(ExpandEnvStrings("plain"), "plain");
}

TEST(SysVersion, VersionBlockOfTheProgram) {
  TQelVersionInfo own(ProgramPath());
  // An ASSERT, because FixedInfo() is dereferenced further down.
  ASSERT_TRUE(own.FixedInfo().has_value());
  EXPECT_EQ(own.Strings.Count(), 10);
  EXPECT_EQ(own.Value("FileDescription"), "system services tests");
  EXPECT_EQ(own.Value("InternalName"), "base_sys_tests");
  EXPECT_EQ(own.Value("Comments"), "");
  // The text rebuilt from the packed numbers must equal the string in the block, which works only
  // if that string has no leading zeros.
  EXPECT_EQ(own.GetVersionText(), own.Value("FileVersion"));
  EXPECT_EQ(GetAppVersion(), own.GetVersionText());
  EXPECT_EQ(GetAppBuild(), static_cast<int32_t>(own.FixedInfo()->FileVersionLS & 0xFFFF));

  testsupport::TestEnvironment env;
  // The text is shorter than an ELF header, so the very first read fails.
  EXPECT_EQ(GetVersionText(env.writeFile("plain.txt", "not a program")), "unknown");
  EXPECT_EQ(GetVersionText(env.root() + "/missing"), "unknown");
  // A damaged program file is read without harm.
  std::string head = testsupport::ReadFile(ProgramPath()).substr(0, 64);
  // 64 bytes are exactly the ELF header: it passes the checks, and the read of the section table
  // behind it then fails.
  EXPECT_EQ(GetVersionText(env.writeFile("cut", head)), "unknown");
}

TEST(SysSound, EventsRegisteredOnce) {
  testsupport::TestEnvironment env;
  // Reads the unnamed default value of a key; "<missing>" keeps an absent key or value apart from
  // an empty string.
  auto defaultValue = [](const std::string& key) {
    platform::Registry reg(platform::RegRoot::CurrentUser);
    if (!reg.OpenKeyReadOnly("\\AppEvents\\" + key) || !reg.ValueExists("")) return std::string("<missing>");
    return reg.ReadString("");
  };
  { TAppSound sound("Quillet", "Ring", "Incoming call", "%QTEST_DIR%/ring.wav"); }
  EXPECT_EQ(defaultValue("EventLabels\\Ring"), "Incoming call");
  EXPECT_EQ(defaultValue("Schemes\\Apps\\Quillet\\Ring\\.current"), "%QTEST_DIR%/ring.wav");
  EXPECT_EQ(defaultValue("Schemes\\Apps\\Quillet\\Ring\\.default"), "%QTEST_DIR%/ring.wav");

  // Registering the same event again must keep the label and the .current sound, which may have
  // been changed since, and replace only .default.
  TAppSound again("Quillet", "Ring", "Other label", "/new.wav");
  EXPECT_EQ(defaultValue("EventLabels\\Ring"), "Incoming call");
  EXPECT_EQ(defaultValue("Schemes\\Apps\\Quillet\\Ring\\.current"), "%QTEST_DIR%/ring.wav");
  EXPECT_EQ(defaultValue("Schemes\\Apps\\Quillet\\Ring\\.default"), "/new.wav");
  platform::Registry reg(platform::RegRoot::CurrentUser);
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\AppEvents\\Schemes\\Apps\\Quillet\\Ring\\.current"));
  // The expandable type marks that the stored text holds a variable reference and not a finished
  // path.
  EXPECT_EQ(reg.GetDataType(""), platform::RegValueType::ExpandString);

  // The variable is set only after registration, so the path below proves that expansion happens
  // when the sound is asked for.
  env.setEnv("QTEST_DIR", "/sounds");
  EXPECT_EQ(again.CurrentSoundFile(), "/sounds/ring.wav");
  again.Play();  // no player installed: returns at once
  // Static, so that the lambda can write to it without a capture.
  static std::string played;
  SetAppSoundPlayer([](const std::string& file) { played = file; });
  again.Play();
  // Takes the player out again, so that later tests do not call it.
  SetAppSoundPlayer(nullptr);
  EXPECT_EQ(played, "/sounds/ring.wav");
  // An empty application name is replaced by the program's base name.
  EXPECT_EQ(TAppSound("", "E", "L", "").App, ProgramBaseName());
}
