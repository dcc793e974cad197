// Protected data: round trips, refuses anything changed, and keeps its key private to the user.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "platform/DamagedFiles.h"
#include "platform/DataProtection.h"
#include "testsupport/TestEnvironment.h"

namespace {

using platform::DataProtectionError;
using platform::ProtectData;
using platform::UnprotectData;

TEST(DataProtection, RoundTripsAnyBytes) {
  testsupport::TestEnvironment env;
  const std::vector<std::string> cases = {"", "p", "secret password", std::string("a\0b\xFF", 4),
                                          std::string(100000, 'x')};
  for (const auto& plain : cases) {
    SCOPED_TRACE(plain.size());
    const std::string sealed = ProtectData(plain);
    EXPECT_EQ(sealed.size(), plain.size() + 29);
    if (plain.size() >= 8) {
      EXPECT_EQ(sealed.find(plain), std::string::npos);
    }
    EXPECT_EQ(UnprotectData(sealed), plain);
    EXPECT_NE(ProtectData(plain), sealed);  // a fresh nonce every time
  }
}

TEST(DataProtection, RefusesChangedOrShortenedData) {
  testsupport::TestEnvironment env;
  const std::string sealed = ProtectData("the user's SIP password");
  for (size_t i = 0; i < sealed.size(); ++i) {
    for (unsigned char flip : {0x01, 0x80}) {
      std::string bad = sealed;
      bad[i] = static_cast<char>(bad[i] ^ flip);
      EXPECT_THROW(UnprotectData(bad), DataProtectionError) << "byte " << i;
    }
  }
  for (size_t len : {size_t{0}, size_t{1}, size_t{28}, sealed.size() - 1})
    EXPECT_THROW(UnprotectData(sealed.substr(0, len)), DataProtectionError) << len;
  EXPECT_THROW(UnprotectData(sealed + "x"), DataProtectionError);
}

TEST(DataProtection, KeyIsPrivatePerUserAndNeverReplaced) {
  testsupport::TestEnvironment env;
  const std::string sealed = ProtectData("secret");
  const std::string keyPath = platform::DataProtectionKeyPath();
  struct stat st{};
  ASSERT_EQ(stat(keyPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  const std::string key = testsupport::ReadFile(keyPath);
  EXPECT_EQ(UnprotectData(ProtectData("again")), "again");
  EXPECT_EQ(testsupport::ReadFile(keyPath), key);

  // Another user's key (another registry folder) cannot read it.
  {
    testsupport::TestEnvironment other;
    EXPECT_THROW(UnprotectData(sealed), DataProtectionError);
  }

  // A key file that others may read is closed to them, and still used.
  ASSERT_EQ(chmod(keyPath.c_str(), 0644), 0);
  EXPECT_EQ(UnprotectData(sealed), "secret");
  ASSERT_EQ(stat(keyPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A damaged key file, whatever it became, is kept aside under a name that says so, and a fresh key takes its place:
// what the old one protected is refused (the caller asks for it again), and reading never blocks.
TEST(DataProtection, ADamagedKeyFileIsSetAsideAndAFreshOneMade) {
  namespace fs = std::filesystem;
  const struct {
    const char* what;
    std::function<void(const std::string&)> damage;
    fs::file_type kept;
  } cases[] = {
      {"garbage", [](const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::trunc) << "short"; },
       fs::file_type::regular},
      {"empty", [](const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::trunc); },
       fs::file_type::regular},
      {"a pipe", [](const std::string& p) { fs::remove(p), mkfifo(p.c_str(), 0600); }, fs::file_type::fifo},
      {"a link", [](const std::string& p) { fs::remove(p), fs::create_symlink("/dev/null", p); },
       fs::file_type::symlink},
      {"a folder", [](const std::string& p) { fs::remove(p), fs::create_directory(p); }, fs::file_type::directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TestEnvironment env;
    const std::string sealed = ProtectData("secret");
    const std::string keyPath = platform::DataProtectionKeyPath();
    platform::TakeDamagedFileNotes();
    c.damage(keyPath);
    EXPECT_THROW(UnprotectData(sealed), DataProtectionError);
    EXPECT_EQ(UnprotectData(ProtectData("new")), "new");

    struct stat st{};
    ASSERT_EQ(lstat(keyPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 32);
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(fs::path(keyPath).parent_path()))
      if (entry.path().filename().string().rfind("user.key.damaged-", 0) == 0) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(fs::symlink_status(kept[0]).type(), c.kept);
    const auto notes = platform::TakeDamagedFileNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find(kept[0].filename().string()), std::string::npos) << notes[0];
  }
}

TEST(DataProtection, ThreadsStartingTogetherShareOneKey) {
  testsupport::TestEnvironment env;
  std::vector<std::string> sealed(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < sealed.size(); ++i)
    threads.emplace_back([&, i] { sealed[i] = ProtectData("value " + std::to_string(i)); });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < sealed.size(); ++i) EXPECT_EQ(UnprotectData(sealed[i]), "value " + std::to_string(i));
  auto entries = std::distance(std::filesystem::directory_iterator(std::filesystem::path(platform::DataProtectionKeyPath()).parent_path()),
                               std::filesystem::directory_iterator());
  EXPECT_EQ(entries, 1);  // no temporary files left behind
}

// A process that keeps its memory private leaves no core file and lets no other process of the user attach to it:
// the kernel's dumpable flag is off. In a child, so that this test program stays as it was.
TEST(DataProtection, AProcessKeepsItsMemoryPrivate) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool before = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1;
    const bool kept = platform::KeepProcessMemoryPrivate();
    _exit(before && kept && prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
