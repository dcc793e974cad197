// Datagrams between this user's own processes: only what this user sealed opens, and the seal shows nothing of
// the key.
#include "framework/net/LocalDatagram.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace framework {
namespace {

// A registry folder (and so a user key) of its own for the test's lifetime.
class KeyFolder {
 public:
  KeyFolder() {
    char pattern[] = "/tmp/quillet-seal-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    ::setenv("QUILLET_REGISTRY_DIR", folder_.c_str(), 1);
  }
  ~KeyFolder() {
    ::unsetenv("QUILLET_REGISTRY_DIR");
    std::filesystem::remove_all(folder_);
  }

 private:
  std::string folder_;
};

TEST(LocalDatagram, OnlyWhatThisUserSealedOpens) {
  KeyFolder key;
  const std::string text = "A009;5551234;me;note";
  const std::string sealed = SealLocalDatagram(text);
  ASSERT_EQ(sealed.size(), 5 + 64 + 1 + text.size());
  EXPECT_EQ(OpenLocalDatagram(sealed), text);
  EXPECT_EQ(OpenLocalDatagram(SealLocalDatagram("")), "");

  std::string changedText = sealed;
  changedText.back() = 'X';
  std::string changedTag = sealed;
  changedTag[10] = changedTag[10] == '0' ? '1' : '0';
  const struct {
    const char* name;
    std::string datagram;
  } refused[] = {
      {"bare text", text},
      {"text changed", changedText},
      {"tag changed", changedTag},
      {"cut inside the tag", sealed.substr(0, 40)},
      {"no blank after the tag", sealed.substr(0, 69) + "x" + sealed.substr(70)},
      {"forged tag", "QLS1 " + std::string(64, '0') + " " + text},
      {"empty", ""},
  };
  for (const auto& c : refused) EXPECT_EQ(OpenLocalDatagram(c.datagram), std::nullopt) << c.name;
}

TEST(LocalDatagram, AnotherKeyDoesNotOpenIt) {
  std::string sealed;
  {
    KeyFolder first;
    sealed = SealLocalDatagram("AC01;g-1");
  }
  KeyFolder second;
  EXPECT_EQ(OpenLocalDatagram(sealed), std::nullopt);
  EXPECT_EQ(OpenLocalDatagram(SealLocalDatagram("AC01;g-1")), "AC01;g-1");
}

}  // namespace
}  // namespace framework
