// The account secret's bytes are overwritten where they were: when it takes another value and when it is cleared.
#include <gtest/gtest.h>

#include <string>

#include "app/login/AccountSecret.h"

namespace app {
namespace {

// Whether the Count characters at Text are all zero.
bool Zeroed(const char* Text, size_t Count) {
  for (size_t i = 0; i < Count; ++i)
    if (Text[i] != 0) return false;
  return true;
}

TEST(AccountSecretTest, OldBytesAreOverwrittenOnChangeAndClear) {
  // Longer than any short-string buffer: the value lives in a buffer of its own, which a shorter value reuses.
  const std::string first = "first-secret-longer-than-a-short-string-buffer";
  TAccountSecret secret;
  secret.Set(first);
  EXPECT_EQ(secret.Value(), first);
  const char* buffer = secret.Value().data();

  secret.Set("second");
  EXPECT_EQ(secret.Value(), "second");
  ASSERT_EQ(secret.Value().data(), buffer);  // the same buffer: what follows the new value is the old one's place
  EXPECT_TRUE(Zeroed(buffer + 7, first.size() - 7)) << "the first value's tail is left";

  secret.Clear();
  EXPECT_TRUE(secret.Empty());
  EXPECT_TRUE(Zeroed(buffer, first.size()));

  // The three of an account go together.
  TAccountSecrets secrets;
  secrets.Login.Set("a");
  secrets.Sip.Set("b");
  secrets.Im.Set("c");
  secrets.Clear();
  EXPECT_TRUE(secrets.Login.Empty() && secrets.Sip.Empty() && secrets.Im.Empty());
}

}  // namespace
}  // namespace app
