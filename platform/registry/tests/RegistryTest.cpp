// The registry store: typed values, keys matched without case, enumeration, the machine overlay and bad files.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/DamagedFiles.h"
#include "platform/registry/Registry.h"
#include "testsupport/TestEnvironment.h"

namespace {

using platform::Registry;
using platform::RegistryError;
using platform::RegRoot;
using platform::RegValueType;

std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

mode_t ModeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(Registry, ValuesOfEachTypeRoundTrip) {
  testsupport::TestEnvironment env;
  struct Case {
    std::string name;
    RegValueType type;
    std::string data;  // text or bytes
    int32_t integer;
  };
  const std::vector<Case> cases = {
      {"Plain", RegValueType::String, "hello", 0},
      {"Empty", RegValueType::String, "", 0},
      {"Utf8", RegValueType::String, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", 0},
      {"", RegValueType::String, "the default value", 0},
      {"Path", RegValueType::ExpandString, "%HOME%/sounds", 0},
      {"Min", RegValueType::Integer, "", INT32_MIN},
      {"Max", RegValueType::Integer, "", INT32_MAX},
      {"Minus one", RegValueType::Integer, "", -1},
      {"Blob", RegValueType::Binary, Bytes({0x21, 0x00, 0xFF, 0x00, 0x7F}), 0},
      {"EmptyBlob", RegValueType::Binary, "", 0},
  };
  for (RegRoot root : {RegRoot::CurrentUser, RegRoot::LocalMachine}) {
    {
      Registry reg(root);
      ASSERT_TRUE(reg.OpenKey("\\Software\\Quillet\\Types", true));
      for (const auto& c : cases) {
        switch (c.type) {
          case RegValueType::String: reg.WriteString(c.name, c.data); break;
          case RegValueType::ExpandString: reg.WriteExpandString(c.name, c.data); break;
          case RegValueType::Integer: reg.WriteInteger(c.name, c.integer); break;
          default: reg.WriteBinaryData(c.name, c.data.data(), c.data.size()); break;
        }
      }
    }
    Registry reg(root);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Quillet\\Types"));
    for (const auto& c : cases) {
      SCOPED_TRACE("value '" + c.name + "'");
      EXPECT_EQ(reg.GetDataType(c.name), c.type);
      switch (c.type) {
        case RegValueType::Integer:
          EXPECT_EQ(reg.ReadInteger(c.name), c.integer);
          EXPECT_EQ(reg.GetDataSize(c.name), 4);
          break;
        case RegValueType::Binary: {
          auto got = reg.ReadBinaryData(c.name);
          EXPECT_EQ(std::string(got.begin(), got.end()), c.data);
          EXPECT_EQ(reg.GetDataSize(c.name), static_cast<int>(c.data.size()));
          break;
        }
        default:
          EXPECT_EQ(reg.ReadString(c.name), c.data);
          EXPECT_EQ(reg.GetDataSize(c.name), static_cast<int>(c.data.size() + 1));
      }
    }
    EXPECT_EQ(reg.GetDataType("missing"), RegValueType::None);
    EXPECT_EQ(reg.GetDataSize("missing"), -1);
  }
}

TEST(Registry, RewritingAValueReplacesItsTypeAndData) {
  testsupport::TestEnvironment env;
  Registry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Quillet", true));
  reg.WriteString("Level", "high");
  reg.WriteInteger("LEVEL", 7);
  EXPECT_EQ(reg.GetDataType("level"), RegValueType::Integer);
  EXPECT_EQ(reg.ReadInteger("Level"), 7);
  EXPECT_EQ(reg.GetValueNames(), std::vector<std::string>{"Level"});  // the first spelling stays
}

TEST(Registry, KeyPathsMatchWithoutRegardToCaseAndKeepTheirCase) {
  testsupport::TestEnvironment env;
  Registry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\Quillet\\Call", true));
  reg.WriteString("Default Ringtone", "bell.wav");

  struct Case {
    std::string path;
    std::string stored;  // empty: no such key
  };
  const std::vector<Case> cases = {
      {"\\SOFTWARE\\QUILLET\\CALL", "Software\\Quillet\\Call"},
      {"software\\quillet\\call", "Software\\Quillet\\Call"},
      {"\\Software\\Quillet\\Call\\", "Software\\Quillet\\Call"},
      {"\\\\Software\\\\Quillet\\Call", "Software\\Quillet\\Call"},
      {"\\Software\\quillet", "Software\\Quillet"},
      {"\\Software\\Quillet\\Cal", ""},
      {"\\Software\\Quillet\\Call\\More", ""},
      {"\\Software\\Quill", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Registry other;
    EXPECT_EQ(other.KeyExists(c.path), !c.stored.empty());
    EXPECT_EQ(other.OpenKey(c.path, false), !c.stored.empty());
    EXPECT_EQ(other.CurrentPath(), c.stored);
  }
  Registry call;
  ASSERT_TRUE(call.OpenKeyReadOnly("\\software\\QUILLET\\call"));
  EXPECT_EQ(call.ReadString("DEFAULT RINGTONE"), "bell.wav");
  EXPECT_EQ(call.GetValueNames(), std::vector<std::string>{"Default Ringtone"});

  // Creating with another spelling reuses the keys and keeps the first spelling.
  Registry again;
  ASSERT_TRUE(again.OpenKey("\\software\\QUILLET\\call\\New", true));
  EXPECT_EQ(again.CurrentPath(), "Software\\Quillet\\Call\\New");

  // Relative paths go below the open key; a missing key leaves the open key as it was.
  Registry rel;
  ASSERT_TRUE(rel.OpenKey("Software", false));
  ASSERT_TRUE(rel.OpenKey("quillet", false));
  EXPECT_EQ(rel.CurrentPath(), "Software\\Quillet");
  EXPECT_FALSE(rel.OpenKey("Nowhere", false));
  EXPECT_EQ(rel.CurrentPath(), "Software\\Quillet");
  EXPECT_TRUE(rel.KeyExists("Call\\New"));
  EXPECT_TRUE(rel.OpenKey("\\Software", false));
  EXPECT_EQ(rel.CurrentPath(), "Software");
}

TEST(Registry, EnumeratesAndDeletesKeysAndValues) {
  testsupport::TestEnvironment env;
  Registry reg;
  for (const char* key : {"\\App\\zeta", "\\App\\Call\\Inner\\Deep", "\\App\\Alpha", "\\App\\Call2", "\\App\\Calm"})
    ASSERT_TRUE(reg.CreateKey(key));
  ASSERT_TRUE(reg.OpenKey("\\App", false));
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"Alpha", "Call", "Call2", "Calm", "zeta"}));
  EXPECT_TRUE(reg.HasSubKeys());

  for (const char* name : {"b", "a", "c"}) reg.WriteString(name, name);
  reg.WriteString("a", "again");  // keeps its place
  EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_TRUE(reg.DeleteValue("A"));
  EXPECT_FALSE(reg.DeleteValue("a"));
  EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"b", "c"}));

  ASSERT_TRUE(reg.OpenKey("Call\\Inner", false));
  reg.WriteInteger("x", 1);
  ASSERT_TRUE(reg.OpenKey("\\App", false));
  EXPECT_TRUE(reg.DeleteKey("CALL"));
  EXPECT_FALSE(reg.DeleteKey("Call"));
  EXPECT_FALSE(reg.KeyExists("Call\\Inner\\Deep"));
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"Alpha", "Call2", "Calm", "zeta"}));
  EXPECT_FALSE(reg.DeleteKey("\\"));  // never the root

  // A key made again after deletion starts empty.
  ASSERT_TRUE(reg.OpenKey("Call\\Inner", true));
  EXPECT_TRUE(reg.GetValueNames().empty());
  EXPECT_FALSE(reg.HasSubKeys());
}

// Many keys written afresh at once (the contact cache's refresh): each key replaced whole with its values in the
// order given, keys beside it (also those whose names start alike) untouched, the values read back in one go.
TEST(Registry, RewrittenKeysAreReplacedWholeAndLeaveTheirNeighbours) {
  testsupport::TestEnvironment env;
  Registry reg;
  ASSERT_TRUE(reg.OpenKey("\\App\\Call\\Inner", true));
  reg.WriteString("deep", "gone");
  for (const char* key : {"\\App\\Call", "\\App\\Call2", "\\App\\Call]", "\\App\\Calm"}) {
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteString("old", key);
  }
  reg.RewriteKeys({{"\\App\\CALL", {{"b", "1"}, {"a", "2"}, {"B", "3"}}},
                   {"\\App\\New\\Leaf", {{"v", "w"}}},
                   {"\\App\\Calm", {}}});

  ASSERT_TRUE(reg.OpenKey("\\App\\Call", false));
  EXPECT_EQ(reg.ReadStrings(), (platform::StringValues{{"b", "3"}, {"a", "2"}}));  // a name again keeps its place
  EXPECT_FALSE(reg.HasSubKeys());
  ASSERT_TRUE(reg.OpenKey("\\App\\New\\Leaf", false));
  EXPECT_EQ(reg.ReadStrings(), (platform::StringValues{{"v", "w"}}));
  ASSERT_TRUE(reg.OpenKey("\\App\\Calm", false));
  EXPECT_TRUE(reg.ReadStrings().empty());
  for (const char* key : {"\\App\\Call2", "\\App\\Call]"}) {
    ASSERT_TRUE(reg.OpenKey(key, false)) << key;
    EXPECT_EQ(reg.ReadStrings(), (platform::StringValues{{"old", key}})) << key;
  }

  // Integers read as their text; a binary value is no string; the root key is never rewritten.
  reg.WriteInteger("n", -7);
  EXPECT_EQ(reg.ReadStrings(), (platform::StringValues{{"old", "\\App\\Call]"}, {"n", "-7"}}));
  reg.WriteBinaryData("raw", std::vector<uint8_t>{1, 2});
  EXPECT_THROW(reg.ReadStrings(), RegistryError);
  EXPECT_THROW(reg.RewriteKeys({{"\\App\\Calm", {{"x", "y"}}}, {"\\", {}}}), RegistryError);
  ASSERT_TRUE(reg.OpenKey("\\App\\Calm", false));
  EXPECT_TRUE(reg.ReadStrings().empty());
  EXPECT_TRUE(reg.KeyExists("\\App\\Call2"));
}

TEST(Registry, UnexpectedTypesAndClosedKeysFailCleanly) {
  testsupport::TestEnvironment env;
  Registry reg;
  ASSERT_TRUE(reg.OpenKey("\\App", true));
  reg.WriteInteger("Port", 5060);
  reg.WriteString("Name", "x");
  reg.WriteBinaryData("Blob", std::vector<uint8_t>{1, 2});

  EXPECT_EQ(reg.ReadString("Port"), "5060");
  EXPECT_EQ(reg.ReadString("missing"), "");
  EXPECT_THROW(reg.ReadString("Blob"), RegistryError);
  EXPECT_THROW(reg.ReadInteger("Name"), RegistryError);
  EXPECT_THROW(reg.ReadInteger("missing"), RegistryError);
  EXPECT_THROW(reg.ReadBinaryData("Port"), RegistryError);

  Registry ro;
  ASSERT_TRUE(ro.OpenKeyReadOnly("\\App"));
  EXPECT_THROW(ro.WriteString("Name", "y"), RegistryError);
  EXPECT_THROW(ro.DeleteValue("Name"), RegistryError);
  EXPECT_EQ(ro.ReadString("Name"), "x");

  // Another object deletes the open key: writes to it are refused rather than lost silently.
  Registry other;
  ASSERT_TRUE(other.DeleteKey("\\App"));
  EXPECT_THROW(reg.WriteString("Name", "z"), RegistryError);
  EXPECT_FALSE(reg.KeyExists("\\App"));
}

// Opens the machine store in a fresh object and reads one value ("" when missing).
std::string MachineValue(const std::string& key, const std::string& name) {
  Registry reg(RegRoot::LocalMachine);
  return reg.OpenKeyReadOnly(key) ? reg.ReadString(name) : "";
}

TEST(Registry, UnwritableMachineStoreWritesToTheUsersOverlay) {
  testsupport::TestEnvironment env;
  const std::string machine = platform::RegistryFilePath(RegRoot::LocalMachine);
  {
    Registry reg(RegRoot::LocalMachine);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Vendor\\Profile", true));
    reg.WriteString("Codecs", "PCMA");
    reg.WriteString("Port", "5060");
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Vendor\\Sealed", true));
  }
  ASSERT_TRUE(std::filesystem::exists(machine));
  ASSERT_EQ(chmod(machine.c_str(), 0400), 0);

  {
    Registry reg(RegRoot::LocalMachine);
    ASSERT_TRUE(reg.OpenKey("\\software\\vendor\\profile", false));
    EXPECT_EQ(reg.ReadString("Codecs"), "PCMA");
    reg.WriteString("Codecs", "GSM");          // shadows the machine value
    reg.WriteString("Level", "9");             // new in the overlay
    ASSERT_TRUE(reg.OpenKey("Sub", true));     // a key only the overlay has
    reg.WriteInteger("n", 3);
  }
  EXPECT_EQ(MachineValue("\\SOFTWARE\\Vendor\\Profile", "Codecs"), "GSM");
  EXPECT_EQ(MachineValue("\\SOFTWARE\\Vendor\\Profile", "Port"), "5060");
  EXPECT_EQ(MachineValue("\\SOFTWARE\\Vendor\\Profile", "Level"), "9");
  {
    Registry reg(RegRoot::LocalMachine);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Vendor", false));
    EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"Profile", "Sealed"}));
    ASSERT_TRUE(reg.OpenKey("Profile", false));
    EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"Sub"});
    EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"Codecs", "Port", "Level"}));
    EXPECT_FALSE(reg.DeleteKey("\\SOFTWARE\\Vendor\\Sealed"));  // the machine's own keys stay
    EXPECT_TRUE(reg.DeleteKey("Sub"));
    EXPECT_TRUE(reg.DeleteValue("Codecs"));  // the machine value shows again
    EXPECT_EQ(reg.ReadString("Codecs"), "PCMA");
  }
  // The user's own keys do not see the overlay.
  Registry user;
  EXPECT_FALSE(user.KeyExists("\\SOFTWARE\\Vendor"));

  // Writable again, the machine store shows that it was never changed.
  ASSERT_EQ(chmod(machine.c_str(), 0600), 0);
  EXPECT_EQ(MachineValue("\\SOFTWARE\\Vendor\\Profile", "Codecs"), "PCMA");
  EXPECT_EQ(MachineValue("\\SOFTWARE\\Vendor\\Profile", "Level"), "");
}

// The files below the store's folder whose names start with `prefix`, without the journal files beside them.
std::vector<std::filesystem::path> FilesStartingWith(const std::string& folder, const std::string& prefix) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.find("-wal") == std::string::npos && name.find("-shm") == std::string::npos)
      found.push_back(entry.path());
  }
  return found;
}

// A store made by a newer version of the program (its schema's number higher than ours) or by another program:
// going back to an older version must not lock the user out, and neither file is ever written to. It is kept aside
// byte for byte, its log of changes not yet in the file included, under a name that says what it is; the settings
// start from their defaults, and a note says where the file went. A read-only machine store of either kind is not
// moved: it is read as empty and noted.
TEST(Registry, ANewerVersionsOrAnotherProgramsStoreIsSetAsideUnchanged) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    const char* label;
    const char* sql;  // run on a store of this version (in its WAL mode), left in its log
  } cases[] = {
      {"a newer version's store", "newer", "PRAGMA user_version=2; CREATE TABLE later(x); INSERT INTO later VALUES(7);"},
      {"another program's database", "foreign",
       "PRAGMA application_id=0; DROP TABLE vals; CREATE TABLE notes(x); INSERT INTO notes VALUES(1);"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TestEnvironment env;
    const std::string path = platform::RegistryFilePath(RegRoot::CurrentUser);
    {
      Registry reg;
      ASSERT_TRUE(reg.OpenKey("\\Software\\Q", true));
      reg.WriteString("old", "1");
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);  // the change stays in the log
    ASSERT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    // As a new start finds it: another file than the one this process had open.
    for (const char* suffix : {"", "-wal"}) {
      fs::copy_file(path + suffix, path + suffix + ".copy");
      fs::rename(path + suffix + ".copy", path + suffix);
    }
    fs::remove(path + "-shm");
    const std::string before = testsupport::ReadFile(path), beforeLog = testsupport::ReadFile(path + "-wal");
    ASSERT_FALSE(beforeLog.empty());
    platform::TakeDamagedFileNotes();

    {
      Registry reg;
      ASSERT_TRUE(reg.OpenKey("\\Software\\Q", true));
      EXPECT_FALSE(reg.ValueExists("old"));
      reg.WriteString("fresh", "1");
    }
    const std::string folder = fs::path(path).parent_path().string();
    const auto kept = FilesStartingWith(folder, std::string("registry-user.db.") + c.label + "-");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(testsupport::ReadFile(kept[0].string()), before);
    EXPECT_EQ(testsupport::ReadFile(kept[0].string() + "-wal"), beforeLog);
    const auto notes = platform::TakeDamagedFileNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find(kept[0].filename().string()), std::string::npos) << notes[0];
    EXPECT_NE(notes[0].find("start from their defaults"), std::string::npos) << notes[0];
    Registry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Q"));
    EXPECT_EQ(reg.ReadString("fresh"), "1");

    // The machine's store of that kind, where the user may not write it: read as empty, noted once, unchanged.
    const std::string machine = platform::RegistryFilePath(RegRoot::LocalMachine);
    fs::copy_file(kept[0], machine);
    fs::copy_file(kept[0].string() + "-wal", machine + "-wal");
    ASSERT_EQ(chmod(machine.c_str(), 0400), 0);
    for (int look = 0; look < 3; ++look) {
      Registry reader(RegRoot::LocalMachine);
      EXPECT_FALSE(reader.KeyExists("\\Software\\Q"));
    }
    EXPECT_EQ(testsupport::ReadFile(machine), before);
    EXPECT_EQ(FilesStartingWith(folder, std::string("registry-machine.db.")).size(), 0u);
    const auto machineNotes = platform::TakeDamagedFileNotes();
    ASSERT_EQ(machineNotes.size(), 1u);
    EXPECT_NE(machineNotes[0].find("registry-machine.db"), std::string::npos) << machineNotes[0];
    EXPECT_NE(machineNotes[0].find("left unchanged"), std::string::npos) << machineNotes[0];
  }
}

// A store of the user's own that is no database any more is kept aside under a name that says so, whatever it
// became, and the settings start afresh; the note says where the old file went.
TEST(Registry, ADamagedStoreIsSetAsideAndMadeAfresh) {
  namespace fs = std::filesystem;
  // A real store, whole in its file, to cut short.
  std::string store;
  {
    testsupport::TestEnvironment env;
    const std::string path = platform::RegistryFilePath(RegRoot::CurrentUser);
    Registry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Q", true));
    for (int i = 0; i < 400; ++i) reg.WriteString("value" + std::to_string(i), std::string(200, 'v'));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    store = testsupport::ReadFile(path);
    ASSERT_GT(store.size(), 65536u);
  }
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    fs::file_type kept;
  };
  const std::vector<Case> cases = {
      {"garbage", [](const std::string& path) { WriteBytes(path, std::string(4096, '\x5A')); },
       fs::file_type::regular},
      {"truncated header",
       [](const std::string& path) { WriteBytes(path, std::string("SQLite format 3\0", 16) + std::string(90, '\0')); },
       fs::file_type::regular},
      {"cut short", [&](const std::string& path) { WriteBytes(path, store.substr(0, store.size() / 2)); },
       fs::file_type::regular},
      {"a pipe", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, fs::file_type::fifo},
      {"a link to /dev/null", [](const std::string& path) { fs::create_symlink("/dev/null", path); },
       fs::file_type::symlink},
      {"a folder", [](const std::string& path) { fs::create_directory(path); }, fs::file_type::directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TestEnvironment env;
    const std::string path = platform::RegistryFilePath(RegRoot::CurrentUser);
    fs::create_directories(fs::path(path).parent_path());
    c.make(path);
    const bool file = c.kept == fs::file_type::regular;
    const std::string before = file ? testsupport::ReadFile(path) : "";
    platform::TakeDamagedFileNotes();
    {
      Registry reg;
      ASSERT_TRUE(reg.OpenKey("\\Software\\Q", true));
      reg.WriteString("fresh", "1");
    }
    Registry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Q"));
    EXPECT_EQ(reg.ReadString("fresh"), "1");
    EXPECT_FALSE(reg.ValueExists("value1"));

    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path()))
      if (entry.path().filename().string().rfind("registry-user.db.damaged-", 0) == 0 &&
          entry.path().string().find("-wal") == std::string::npos &&
          entry.path().string().find("-shm") == std::string::npos)
        kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(fs::symlink_status(kept[0]).type(), c.kept);
    if (file) EXPECT_EQ(testsupport::ReadFile(kept[0].string()), before);
    const auto notes = platform::TakeDamagedFileNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find(kept[0].filename().string()), std::string::npos) << notes[0];
  }
}

// Connections stay open between calls, yet a store whose file was removed or replaced is opened afresh: no write
// goes into a file that is no longer the store.
TEST(Registry, RemovedOrReplacedStoreIsOpenedAfresh) {
  testsupport::TestEnvironment env;
  const std::string path = platform::RegistryFilePath(RegRoot::CurrentUser);
  {
    Registry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Q", true));
    reg.WriteString("old", "1");
  }
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  {
    Registry reg;
    EXPECT_FALSE(reg.KeyExists("\\Software\\Q"));
    ASSERT_TRUE(reg.OpenKey("\\Software\\Q", true));
    reg.WriteString("new", "2");
  }
  EXPECT_TRUE(std::filesystem::exists(path));
  {
    Registry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Q"));
    EXPECT_EQ(reg.ReadString("new"), "2");
    EXPECT_FALSE(reg.ValueExists("old"));
  }

  // Another program's file moved into its place is not written: it goes aside, and the store starts afresh.
  const std::string foreign = env.root() + "/foreign.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const std::string theirs = testsupport::ReadFile(foreign);
  for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(path + suffix);
  std::filesystem::rename(foreign, path);
  Registry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\Q", true));
  EXPECT_FALSE(reg.ValueExists("new"));
  const auto kept = FilesStartingWith(std::filesystem::path(path).parent_path().string(), "registry-user.db.foreign-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(testsupport::ReadFile(kept[0].string()), theirs);
  platform::TakeDamagedFileNotes();
}

TEST(Registry, FilesArePrivateToTheUser) {
  testsupport::TestEnvironment env;
  const std::string folder = env.root() + "/fresh/registry";
  env.setEnv("QUILLET_REGISTRY_DIR", folder);
  {
    Registry user;
    ASSERT_TRUE(user.OpenKey("\\Software", true));
    user.WriteString("x", "y");
    Registry machine(RegRoot::LocalMachine);
    ASSERT_TRUE(machine.OpenKey("\\Software", true));
    machine.WriteString("x", "y");
    for (const char* name : {"registry-user.db", "registry-user.db-wal", "registry-user.db-shm",
                             "registry-machine.db", "registry-machine.db-wal"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(ModeOf(folder + "/" + name), 0600u);
    }
  }
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(platform::RegistryFolder(), folder);
}

}  // namespace
