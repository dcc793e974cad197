/*
 * Checks, without a server, the security level descriptions, the filling of a user record, the
 * redaction of passwords and the untranslated administrator names. Property lists are the usual
 * input: a test builds one, hands over the list or its text and compares what results. The
 * registry from SecurityValueDescriptions() and the default names are shared by the whole process.
 * The tests here only read them; registering values in that registry or loading a translation
 * beforehand would break the expected results.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/props/PropertyList.h"
#include "framework/security/ZnbSecurity.h"
#include "framework/security/ZnbUser.h"

namespace framework {
namespace {

TEST(SecurityLevels, OneUnnamedDescriptionWithTheFiveLevelsInOrder) {
  auto& registry = SecurityValueDescriptions();
  auto* list = registry.LockList(0);
  ASSERT_EQ(list->size(), 1u);
  TZNB_SecurityValueDescription* d = list->front();
  registry.UnlockList();
  EXPECT_EQ(d->Name(), "");
  const std::vector<std::pair<std::string, std::string>> expected{
      {"0", "None"}, {"256", "Browse"}, {"512", "Read"}, {"1024", "Write"}, {"2048", "Delete"}};
  ASSERT_EQ(d->Values().Count(), 5);
  for (int i = 0; i < 5; ++i) {
    // GetNameAt checks the order, GetValue that a level's text is found under its number, "512"
    // giving "Read".
    EXPECT_EQ(d->Values().GetNameAt(i), expected[static_cast<size_t>(i)].first);
    EXPECT_EQ(d->Values().GetValue(expected[static_cast<size_t>(i)].first), expected[static_cast<size_t>(i)].second);
  }
}

TEST(SecurityLevels, RegisteringReplacesTheDescriptionOfTheSameNameOnly) {
  TZNB_SecurityValueDescriptionList list;
  base::TZNB_PropertyList a, b, c;
  a.SetValue("1", "One");
  b.SetValue("2", "Two");
  c.SetValue("3", "Three");
  EXPECT_FALSE(list.RegisterValues("x", a));
  EXPECT_FALSE(list.RegisterValues("X", b));  // names compare exactly
  EXPECT_TRUE(list.RegisterValues("x", c));
  // The description holds a copy: changing the given list later changes nothing.
  c.SetValue("4", "Four");
  auto* items = list.LockList(0);
  ASSERT_EQ(items->size(), 2u);
  // Registering "x" again took out the first entry and put the new one at the end, so the order is
  // now "X", "x".
  EXPECT_EQ((*items)[0]->Name(), "X");
  EXPECT_EQ((*items)[1]->Name(), "x");
  EXPECT_EQ((*items)[1]->Values().GetText(), std::string("3\x05Three"));
  list.UnlockList();
}

TEST(UserRecord, PropertiesApplyOnlyWhereTheirKeysArePresent) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> properties;
    int32_t id, handle, priority, type;
    std::string name, domain, children;
  };
  // Each case applies to a record that starts as: ID 7, handle 9, priority 4, type 1, "old", "dom", "a,b".
  const std::vector<Case> cases{
      {"nothing known", {{"OTHER", "x"}}, 7, 9, 4, 1, "old", "dom", "a,b"},
      {"every number", {{"USER_ID", "11"}, {"USER_HANDLE", "12"}, {"USER_PRIORITY", "3"}, {"USER_TYPE", "2"}},
       11, 12, 3, 2, "old", "dom", "a,b"},
      {"not numbers", {{"USER_ID", "1x"}, {"USER_PRIORITY", "high"}, {"USER_TYPE", "ten"}},
       0, 9, 2, 0, "old", "dom", "a,b"},
      {"texts, keys in any case", {{"user_name", "new"}, {"USER_DOMAIN", "Sales"}, {"USER_CHILD_LIST", "c"}},
       7, 9, 4, 1, "new", "Sales", "c"},
      {"control bytes travel escaped", {{"USER_NAME", "a\tb"}}, 7, 9, 4, 1, "a\tb", "dom", "a,b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TZNB_UserFields u;
    u.ID = 7, u.Handle = 9, u.Priority = 4, u.UserType = 1, u.Name = "old", u.Domain = "dom", u.ChildList = "a,b";
    base::TZNB_PropertyList p;
    for (const auto& [k, v] : c.properties) p.SetValue(k, v);
    // The record is filled from the list's text read back, not from p itself, so the case with the
    // tab also covers the escaping on the way.
    base::TZNB_PropertyList read(p.GetText());
    u.ApplyProperties(read);
    EXPECT_EQ(u.ID, c.id);
    EXPECT_EQ(u.Handle, c.handle);
    EXPECT_EQ(u.Priority, c.priority);
    EXPECT_EQ(u.UserType, c.type);
    EXPECT_EQ(u.Name, c.name);
    EXPECT_EQ(u.Domain, c.domain);
    EXPECT_EQ(u.ChildList, c.children);
  }
}

TEST(UserRecord, AllFieldsFilledFromTheirKeys) {
  base::TZNB_PropertyList p;
  const std::vector<std::pair<std::string, std::string>> values{
      {"USER_LONG_NAME", "Long"}, {"USER_PASSWORD", "pw"}, {"USER_DESCRIPTION", "desc"}, {"USER_MAIL", "m@x"},
      {"USER_PHONE", "123"},      {"USER_FAX", "456"},     {"USER_GUID", "{G}"}};
  for (const auto& [k, v] : values) p.SetValue(k, v);
  TZNB_UserFields u;
  u.ApplyProperties(p);
  EXPECT_EQ(u.LongName, "Long");
  EXPECT_EQ(u.Password, "pw");
  EXPECT_EQ(u.Description, "desc");
  EXPECT_EQ(u.Mail, "m@x");
  EXPECT_EQ(u.Phone, "123");
  EXPECT_EQ(u.Fax, "456");
  EXPECT_EQ(u.GUID, "{G}");
  EXPECT_EQ(u.Priority, 0);  // no key: a new record keeps its zero
}

// A password's value runs up to byte 6 or the end of the text. Its name counts at the start of the
// text and after ";", byte 1 or byte 6. An empty value becomes "***" too.
TEST(UserRecord, PasswordsAreRedactedForLogLines) {
  // Some literals are split after an escape because \x takes every hex digit that follows: "\x05"
  // "a" is byte 5 and an "a", whereas "\x05a" would be the single byte 0x5A. The "s" of "s3cret"
  // is no hex digit and needs no split.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", ""},
      {"USER_NAME\x05" "a", "USER_NAME\x05" "a"},
      {"USER_NAME\x05" "a\x06USER_PASSWORD\x05s3cret\x06USER_MAIL\x05m",
       "USER_NAME\x05" "a\x06USER_PASSWORD\x05***\x06USER_MAIL\x05m"},
      {"user_password\x05s3cret", "user_password\x05***"},
      {"EA15;USER_PASSWORD\x05s3cret\x06USER_PASSWORD\x05two", "EA15;USER_PASSWORD\x05***\x06USER_PASSWORD\x05***"},
      {"\x01" "EA11\x01" "1\x01USER_PASSWORD\x05s3cret", "\x01" "EA11\x01" "1\x01USER_PASSWORD\x05***"},
      {"USER_PASSWORD\x05", "USER_PASSWORD\x05***"},
      {"MY_USER_PASSWORD\x05x", "MY_USER_PASSWORD\x05x"},  // another property's name
      {"USER_PASSWORD", "USER_PASSWORD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(RedactPasswords(in), out) << in;
}

TEST(UserRecord, DefaultAdministratorNamesWithoutTranslation) {
  EXPECT_EQ(DefaultAdministratorsGroupName(), "Administrators");
  EXPECT_EQ(DefaultAdministratorUserName(), "Administrator");
}

}  // namespace
}  // namespace framework
