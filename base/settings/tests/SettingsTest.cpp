// Settings on the registry: paths and store names, per-user overrides, defaults written back, protected values
// and the manager's refresh.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <vector>
#include <sys/stat.h>

#include "base/core/SysClock.h"
#include "base/log/LogHook.h"
#include "base/settings/IniVariables.h"
#include "platform/registry/Registry.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/WaitUntil.h"

using namespace base;
using platform::RegIniFile;
using platform::RegRoot;

namespace {

constexpr auto kDeadline = std::chrono::seconds(20);

std::string Raw(RegRoot root, const std::string& key, const std::string& name) {
  platform::Registry reg(root);
  if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists(name)) return "<missing>";
  return reg.ReadString(name);
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { tIniFileManager::Instance()->SetStepMs(5); }
  testsupport::TestEnvironment env;
};

}  // namespace

TEST(IniPath, SectionAndNameTable) {
  struct Case {
    const char* path;
    const char* section;
    const char* name;
  } cases[] = {
      {"Verbose Logging", "Options", "Verbose Logging"},
      {"Call\\Default ringtone", "Call", "Default ringtone"},
      {"Audio\\Devices\\Input", "Audio\\Devices", "Input"},
      {"", "Options", ""},
  };
  for (const auto& c : cases) {
    std::string section, name;
    SplitIniPath(c.path, section, name);
    EXPECT_EQ(section, c.section) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
  }
  for (const char* store : {"hklm\\Software\\Q", "HKLM\\Software\\Q", "hkcu\\x", "HkCu\\x"})
    EXPECT_FALSE(IsIniStoreName(store)) << store;
  for (const char* store : {"Quillet.ini", "hkcr\\x", "", "hklmx\\y"}) EXPECT_TRUE(IsIniStoreName(store)) << store;
}

TEST_F(SettingsTest, NestedSectionNamesKeyTwoLevelsDown) {
  tIniString var("Audio\\Devices\\Input", "mic", "hkcu\\Software\\QTest");
  EXPECT_EQ(Raw(RegRoot::CurrentUser, "\\Software\\QTest\\Audio\\Devices", "Input"), "mic");
}

TEST_F(SettingsTest, UserValueShadowsMachineValue) {
  RegIniFile machine(RegRoot::LocalMachine, "Software\\QTest");
  RegIniFile user(RegRoot::CurrentUser, "Software\\QTest");
  machine.WriteString("S", "Text", "machine");
  machine.WriteString("S", "Num", "7");
  machine.WriteString("S", "Flag", "1");
  tQelRegIniFile lm(RegRoot::LocalMachine, "Software\\QTest");
  EXPECT_EQ(lm.ReadString("S", "Text", "d"), "machine");
  EXPECT_EQ(lm.ReadInteger("S", "Num", 0), 7);

  // A string override wins even when empty; numbers and booleans only when not empty.
  user.WriteString("S", "Text", "");
  user.WriteString("S", "Num", "");
  user.WriteString("S", "Flag", "");
  EXPECT_EQ(lm.ReadString("S", "Text", "d"), "");
  EXPECT_EQ(lm.ReadInteger("S", "Num", 0), 7);
  EXPECT_TRUE(lm.ReadBool("S", "Flag", false));

  user.WriteString("S", "Text", "mine");
  user.WriteString("S", "Num", "12");
  user.WriteString("S", "Flag", "0");
  EXPECT_EQ(lm.ReadString("S", "Text", "d"), "mine");
  EXPECT_EQ(lm.ReadInteger("S", "Num", 0), 12);
  EXPECT_FALSE(lm.ReadBool("S", "Flag", true));

  // A user text that is not a number gives the default; a user boolean other than "0" is true.
  user.WriteString("S", "Num", "twelve");
  user.WriteString("S", "Flag", "yes");
  EXPECT_EQ(lm.ReadInteger("S", "Num", -3), -3);
  EXPECT_TRUE(lm.ReadBool("S", "Flag", false));

  // A per-user object has no shadow; defaults are written only when asked for.
  tQelRegIniFile cu(RegRoot::CurrentUser, "Software\\QTest");
  EXPECT_EQ(cu.UserShadow(), nullptr);
  EXPECT_EQ(cu.ReadString("S", "Missing", "d"), "d");
  EXPECT_EQ(Raw(RegRoot::CurrentUser, "\\Software\\QTest\\S", "Missing"), "<missing>");
  cu.WriteDefaults = true;
  EXPECT_EQ(cu.ReadInteger("S", "Missing", 9), 9);
  EXPECT_EQ(Raw(RegRoot::CurrentUser, "\\Software\\QTest\\S", "Missing"), "9");
}

TEST_F(SettingsTest, MissingValuesGetTheirDefaultsAtOnce) {
  const std::string store = "HKCU\\Software\\QTest";
  tIniString s("Call\\Ringtone", "ring.wav", store);
  tIniInteger i("Port", 5060, store);
  tIniBoolean b("Call\\AutoAnswer", true, store);
  int32_t owned = 0;
  tIniPInteger p(&owned, "Call\\Volume", 80, store);
  EXPECT_EQ(owned, 80);
  EXPECT_EQ(Raw(RegRoot::CurrentUser, "\\Software\\QTest\\Call", "Ringtone"), "ring.wav");
  EXPECT_EQ(Raw(RegRoot::CurrentUser, "\\Software\\QTest\\Options", "Port"), "5060");
  EXPECT_EQ(Raw(RegRoot::CurrentUser, "\\Software\\QTest\\Call", "AutoAnswer"), "1");
  EXPECT_EQ(Raw(RegRoot::CurrentUser, "\\Software\\QTest\\Call", "Volume"), "80");

  // A read-only variable writes its default too, but never a later change.
  tIniInteger ro("Fixed", 3, store, "", {}, INIVAR_READ_ONLY);
  EXPECT_EQ(Raw(RegRoot::CurrentUser, "\\Software\\QTest\\Options", "Fixed"), "3");
  ro.SetValue(4);
  EXPECT_EQ(ro.Value(), 4);
  EXPECT_TRUE(ro.Modified);
  EXPECT_EQ(Raw(RegRoot::CurrentUser, "\\Software\\QTest\\Options", "Fixed"), "3");

  // Set values are saved at once and reported.
  int changes = 0;
  i.OnChange = [&](tIniVariable& v) {
    EXPECT_EQ(&v, &i);
    ++changes;
  };
  i.SetValue(5061);
  i.SetValue(5061);
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(i.Modified);
  EXPECT_EQ(Raw(RegRoot::CurrentUser, "\\Software\\QTest\\Options", "Port"), "5061");
  b.SetAsString("true");  // only "1" is true
  EXPECT_FALSE(b.Value());
  EXPECT_EQ(Raw(RegRoot::CurrentUser, "\\Software\\QTest\\Call", "AutoAnswer"), "0");
  EXPECT_THROW(i.SetAsString("abc"), EConvertError);
}

TEST_F(SettingsTest, StoredTextThatIsNotANumber) {
  RegIniFile cu(RegRoot::CurrentUser, "Software\\QTest");
  cu.WriteString("Options", "Count", "many");
  cu.WriteString("Options", "On", "yes");
  cu.WriteString("Options", "Name", "");
  tIniInteger count("Count", 4, "hkcu\\Software\\QTest");
  tIniBoolean on("On", true, "hkcu\\Software\\QTest");
  tIniString name("Name", "fallback", "hkcu\\Software\\QTest", "", {}, INIVAR_EMPTY_IS_MISSING);
  tIniString plain("Name", "fallback", "hkcu\\Software\\QTest");
  EXPECT_EQ(count.Value(), 4);
  EXPECT_FALSE(on.Value());
  EXPECT_EQ(name.Value(), "fallback");
  EXPECT_EQ(plain.Value(), "");
}

TEST_F(SettingsTest, IniStoresAreRefused) {
  tIniFileDefinition def("Quillet.ini");
  EXPECT_TRUE(def.IsIniFile);
  try {
    def.RegIni();
    FAIL() << "no error";
  } catch (const EIniFileError& e) {
    EXPECT_STREQ(e.what(), "INI files disabled at compile time");
  }
}

TEST_F(SettingsTest, WrappedValuesRoundTripAndAreNotStoredInClear) {
  const std::string secret = "s3cret-Passw0rd";
  tQelRegIniFile cu(RegRoot::CurrentUser, "Software\\QTest");
  cu.WriteWrappedString("Account", "Password", secret);
  std::string stored = Raw(RegRoot::CurrentUser, "\\Software\\QTest\\Account", "Password");
  ASSERT_TRUE(IsWrappedValue(stored)) << stored;
  EXPECT_EQ(stored.substr(2, stored.size() - 4).find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(cu.ReadString("Account", "Password", ""), secret);
  std::string db = testsupport::ReadFile(platform::RegistryFilePath(RegRoot::CurrentUser));
  std::string wal = testsupport::ReadFile(platform::RegistryFilePath(RegRoot::CurrentUser) + "-wal");
  EXPECT_EQ(db.find(secret), std::string::npos);
  EXPECT_EQ(wal.find(secret), std::string::npos);

  // Key must match; the empty text stays empty.
  EXPECT_EQ(UnscrambleString(ScrambleString("x", "k1"), "k1"), "x");
  EXPECT_THROW(UnscrambleString(ScrambleString("x", "k1"), "k2"), std::exception);
  EXPECT_EQ(WrapStoredValue(""), "");

  struct Case {
    std::string text;
    bool wrapped;
  } cases[] = {
      {"E|" + ScrambleString("abc") + "1|", true},
      {"e|123456781|", true},   // 12 characters: the wrapper's form (not readable: read as nothing)
      {"e|12345671|", true},    // 11
      {"e|1234561|", false},    // 10
      {"e|1234567890", false},  // no "1|" at the end
      {"x|12345678901|", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWrappedValue(c.text), c.wrapped) << c.text;
  EXPECT_EQ(UnwrapStoredValue(cases[0].text), "abc");
  // A wrapped value that cannot be read back is never handed out as if it were the value itself.
  for (size_t i = 1; i < std::size(cases); ++i) {
    std::string value = "left";
    EXPECT_EQ(TryUnwrapStoredValue(cases[i].text, value), !cases[i].wrapped) << cases[i].text;
    EXPECT_EQ(value, cases[i].wrapped ? "" : cases[i].text);
    EXPECT_EQ(UnwrapStoredValue(cases[i].text), value);
  }
}

TEST_F(SettingsTest, ScrambledStringVariables) {
  const std::string store = "hkcu\\Software\\QTest";
  tIniString always("Pw", "", store, "", {}, INIVAR_SCRAMBLED);
  tIniString marked("Url", "", store);
  marked.ScrambleMarkers = "password=\tsecret";
  always.SetValue("hunter2");
  marked.SetValue("sip:a@b");
  EXPECT_EQ(Raw(RegRoot::CurrentUser, "\\Software\\QTest\\Options", "Url"), "sip:a@b");
  marked.SetValue("sip:a@b;PASSWORD=x");
  EXPECT_TRUE(IsWrappedValue(Raw(RegRoot::CurrentUser, "\\Software\\QTest\\Options", "Pw")));
  EXPECT_TRUE(IsWrappedValue(Raw(RegRoot::CurrentUser, "\\Software\\QTest\\Options", "Url")));
  tIniString reread("Pw", "", store);
  EXPECT_EQ(reread.Value(), "hunter2");
}

TEST_F(SettingsTest, ManagerSavesOwnersChangesAndSeesOutsideChanges) {
  const std::string store = "hkcu\\Software\\QTest";
  int32_t owned = 0;
  tIniPInteger level(&owned, "Logging\\Level", 5, store);
  std::atomic<int> changes{0};
  tIniString name("User\\Name", "anna", store, "", [&](tIniVariable&) { ++changes; });
  level.RefreshInterval = 10;
  name.RefreshInterval = 10;

  std::atomic_ref<int32_t>(owned).store(2);
  ASSERT_TRUE(testsupport::waitUntil(
      [&] { return Raw(RegRoot::CurrentUser, "\\Software\\QTest\\Logging", "Level") == "2"; }, kDeadline));

  // Another process changes the value in the shared store; the manager's refresh finds it.
  testsupport::ChildProcess writer({SETTINGS_WRITER, "Software\\QTest", "User", "Name", "bert"}, env.root(),
                                   "writer.log");
  // A child under ThreadSanitizer on a busy machine can take long to start.
  ASSERT_EQ(writer.waitExit(3 * kDeadline), 0) << writer.logText();
  // The new value shows before its change handler has run: wait for both.
  ASSERT_TRUE(testsupport::waitUntil([&] { return name.Value() == "bert" && changes.load() >= 1; }, kDeadline))
      << name.Value() << " " << changes.load();

  // With the default interval nothing is reloaded soon.
  name.RefreshInterval = 10000000;
  RegIniFile(RegRoot::CurrentUser, "Software\\QTest").WriteString("User", "Name", "carl");
  tIniFileManager::Instance()->RefreshPass();
  EXPECT_EQ(name.Value(), "bert");
}

namespace {

std::mutex gLogLock;
std::vector<std::string> gLogLines;

int32_t CaptureLog(int32_t Level, const char* Module, const char* Text, uint32_t) {
  std::lock_guard<std::mutex> guard(gLogLock);
  gLogLines.push_back(std::to_string(Level) + " " + Module + " " + Text);
  return -1;
}

}  // namespace

TEST_F(SettingsTest, ShutdownSavesWhatIsModifiedAndLaterChangesAreNotLost) {
  const std::string store = "hkcu\\Software\\QTest";
  int32_t owned = 0;
  tIniPInteger level(&owned, "Level", 5, store);
  tIniInteger port("Port", 5060, store);
  std::atomic_ref<int32_t>(owned).store(7);  // a change only the manager finds
  IniFileManagerShutdown();
  EXPECT_EQ(Raw(RegRoot::CurrentUser, "\\Software\\QTest\\Options", "Level"), "7");
  EXPECT_EQ(port.Manager(), nullptr);

  // Saved at once by the thread that changes it.
  port.SetValue(5070);
  EXPECT_FALSE(port.Modified);
  EXPECT_EQ(Raw(RegRoot::CurrentUser, "\\Software\\QTest\\Options", "Port"), "5070");
  level.SetAsString("9");
  EXPECT_EQ(owned, 9);
  EXPECT_EQ(Raw(RegRoot::CurrentUser, "\\Software\\QTest\\Options", "Level"), "9");

  // A save that fails when no manager is left to retry it is logged, not dropped silently.
  LogHook.store(&CaptureLog);
  env.setEnv("QUILLET_REGISTRY_DIR", env.writeFile("not-a-folder", "x"));
  port.SetValue(5080);
  LogHook.store(&DebugLogHook);
  EXPECT_TRUE(port.Modified);
  std::lock_guard<std::mutex> guard(gLogLock);
  ASSERT_EQ(gLogLines.size(), 1u);
  EXPECT_EQ(gLogLines[0].rfind("1 tIniVariable ERROR\tSAVE\t" + store + "\\Port\t", 0), 0u) << gLogLines[0];
}

// The stores hold protected passwords and the user's accounts: nobody else may read them.
TEST_F(SettingsTest, SettingsDatabasesArePrivateToTheUser) {
  ::umask(022);
  tIniString user("Account\\User", "anna", "hkcu\\Software\\QTest");
  tIniString machine("Network\\Proxy", "none", "hklm\\Software\\QTest");
  user.SetValue("bert");
  machine.SetValue("proxy.example");
  for (RegRoot root : {RegRoot::CurrentUser, RegRoot::LocalMachine}) {
    const std::string path = platform::RegistryFilePath(root);
    for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
      struct stat st{};
      ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
  }
}

// The manager sleeps until the first variable is due: a variable just read is due after its interval, one past
// it at once.
TEST_F(SettingsTest, NextRefreshIsDueWhenTheFirstIntervalHasPassed) {
  const std::string store = "hkcu\\Software\\QTest";
  auto manager = tIniFileManager::Instance();
  tIniInteger soon("Soon", 1, store);
  tQelLockGuard noPass(manager->VarListLock());  // a pass meanwhile would load the variable, which then rests
  soon.RefreshInterval = 400;
  soon.LastAccess = SysTickCount();  // just read
  const uint32_t due = manager->NextRefreshDueMs();
  EXPECT_LE(due, 401u);
  soon.RefreshInterval = 0;
  soon.LastAccess = soon.LastAccess - 10;
  EXPECT_EQ(manager->NextRefreshDueMs(), 0u);
}

// A variable that a pass loaded rests while the stores are unchanged: the manager plans no pass for it, however
// short its interval. A change of the stores by another process ends the rest and is read at once; a variable
// its owner changes unseen is looked at every interval all the same.
TEST_F(SettingsTest, LoadedVariablesRestUntilAStoreChanges) {
  const std::string store = "hkcu\\Software\\QTest";
  auto manager = tIniFileManager::Instance();
  tIniString name("User\\Name", "anna", store);
  name.RefreshInterval = 10;
  ASSERT_TRUE(testsupport::waitUntil([&] { return manager->NextRefreshDueMs() == UINT32_MAX; }, kDeadline))
      << "the first pass loads it, then it rests";
  {
    platform::Registry reg(RegRoot::CurrentUser);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\QTest\\User"));
    EXPECT_EQ(reg.ReadString("Name"), "anna");
  }
  EXPECT_EQ(manager->NextRefreshDueMs(), UINT32_MAX) << "a read changes nothing";

  testsupport::ChildProcess writer({SETTINGS_WRITER, "Software\\QTest", "User", "Name", "bert"}, env.root(),
                                   "writer.log");
  ASSERT_EQ(writer.waitExit(3 * kDeadline), 0) << writer.logText();
  ASSERT_TRUE(testsupport::waitUntil([&] { return name.Value() == "bert"; }, kDeadline));

  int32_t owned = 0;
  tIniPInteger level(&owned, "Logging\\Level", 5, store);
  level.RefreshInterval = 400;
  ASSERT_TRUE(testsupport::waitUntil([&] { return manager->NextRefreshDueMs() <= 401; }, kDeadline));
  std::atomic_ref<int32_t>(owned).store(2);
  ASSERT_TRUE(testsupport::waitUntil(
      [&] { return Raw(RegRoot::CurrentUser, "\\Software\\QTest\\Logging", "Level") == "2"; }, kDeadline))
      << "found by looking";
}

// A variable its owner changes unseen is looked at every interval; while the stores are watched and unchanged
// those passes go by the stores' stamp the manager read last, without reading it again. A write right after a pass,
// by this process or another, is still loaded, and an owner's change is still saved within its interval.
TEST_F(SettingsTest, PassesReadTheStoresStampOnlyAfterTheWatchSawAChange) {
  const std::string store = "hkcu\\Software\\QTest";
  auto manager = tIniFileManager::Instance();
  int32_t owned = 0;
  tIniPInteger level(&owned, "Logging\\Level", 5, store);
  level.RefreshInterval = 10;
  // Every pass marks the variable's last access.
  const auto passesGoBy = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const uint32_t before = level.LastAccess;
      if (!testsupport::waitUntil([&] { return level.LastAccess != before; }, kDeadline, std::chrono::milliseconds(1)))
        return false;
    }
    return true;
  };
  const auto reads = [] { return platform::RegistryChangeStampReadsForTests(); };

  // The variable's own first write is a change of the store; once that is read, passes read nothing more.
  ASSERT_TRUE(testsupport::waitUntil(
      [&] {
        const uint64_t before = reads();
        return passesGoBy(3) && reads() == before;
      },
      kDeadline))
      << "passes with the stores unchanged read the stamp again";
  const uint64_t settled = reads();
  ASSERT_TRUE(passesGoBy(5));
  EXPECT_EQ(reads(), settled);

  // Writes that land right after a pass, on another connection and in another process.
  ASSERT_TRUE(passesGoBy(1));
  RegIniFile(RegRoot::CurrentUser, "Software\\QTest").WriteString("Logging", "Level", "7");
  ASSERT_TRUE(testsupport::waitUntil([&] { return std::atomic_ref<int32_t>(owned).load() == 7; }, kDeadline))
      << "a write of this process";
  ASSERT_TRUE(passesGoBy(1));
  testsupport::ChildProcess writer({SETTINGS_WRITER, "Software\\QTest", "Logging", "Level", "8"}, env.root(),
                                   "writer.log");
  ASSERT_EQ(writer.waitExit(3 * kDeadline), 0) << writer.logText();
  ASSERT_TRUE(testsupport::waitUntil([&] { return std::atomic_ref<int32_t>(owned).load() == 8; }, kDeadline))
      << "a write of another process";

  // The owner's change is saved by the first pass after its interval: within a pass period (50 ms here), with
  // room for a slow machine.
  level.RefreshInterval = 400;
  ASSERT_TRUE(passesGoBy(1));
  const auto changed = std::chrono::steady_clock::now();
  std::atomic_ref<int32_t>(owned).store(2);
  ASSERT_TRUE(testsupport::waitUntil(
      [&] { return Raw(RegRoot::CurrentUser, "\\Software\\QTest\\Logging", "Level") == "2"; }, kDeadline));
  EXPECT_LT(std::chrono::steady_clock::now() - changed, std::chrono::milliseconds(400 + 50 + 1000));
}

TEST_F(SettingsTest, ValueOfTheWrongTypeDoesNotStopTheRefresh) {
  const std::string store = "hkcu\\Software\\QTest";
  tIniInteger bad("Bad", 1, store);
  tIniInteger good("Good", 1, store);
  platform::Registry reg(RegRoot::CurrentUser);
  ASSERT_TRUE(reg.OpenKey("\\Software\\QTest\\Options", true));
  reg.WriteBinaryData("Bad", {1, 2, 3});
  bad.RefreshInterval = 10;
  good.RefreshInterval = 10;

  for (int round = 2; round <= 3; ++round) {
    reg.WriteString("Good", std::to_string(round));
    ASSERT_TRUE(testsupport::waitUntil([&] { return good.Value() == round; }, kDeadline)) << round;
  }
  EXPECT_EQ(bad.Value(), 1);
}

TEST_F(SettingsTest, BasePathAndSharedObjects) {
  std::string old = RegistryBasePath();
  SetRegistryBasePath("\\Software\\QTestBase");
  auto user = AppRegIniFile();
  EXPECT_EQ(user, AppRegIniFile());
  EXPECT_EQ(user->RootKey(), RegRoot::CurrentUser);
  EXPECT_EQ(AppRegIniFileLM()->RootKey(), RegRoot::LocalMachine);
  user->WriteString("S", "V", "x");
  EXPECT_EQ(Raw(RegRoot::CurrentUser, "\\Software\\QTestBase\\S", "V"), "x");
  SetRegistryBasePath("\\Software\\Other");
  EXPECT_EQ(AppRegIniFile()->FileName(), "Software\\Other");
  SetRegistryBasePath(old);
}
