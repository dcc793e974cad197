// Protected data: round trips, refuses anything changed, and keeps its key private to the user.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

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

  // A damaged key file is an error, and stays as it is for the user to look at.
  { std::ofstream(keyPath, std::ios::binary | std::ios::trunc) << "short"; }
  EXPECT_THROW(UnprotectData(sealed), DataProtectionError);
  EXPECT_THROW(ProtectData("x"), DataProtectionError);
  EXPECT_EQ(testsupport::ReadFile(keyPath), "short");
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

}  // namespace
