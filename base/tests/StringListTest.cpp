/*
 * Checks the string list as a sorted set, as name=value pairs, and as text that can be written and
 * read back. Sorting, the duplicates rule and case sensitivity are settings of each list, and
 * together they decide where an added string goes or whether it is refused. Contents are mostly
 * compared through one joined string, so a single check covers both the entries and their order.
 */
#include "base/StringList.h"

#include <gtest/gtest.h>

#include "base/Exceptions.h"
#include "base/Streams.h"

namespace base {
namespace {

// An empty list and a list holding one empty string both give "", so callers that must tell them
// apart need a further check, such as Count or CommaText.
std::string Joined(const TStringList& list) {
  std::string out;
  for (int i = 0; i < list.Count(); ++i) out += (i ? "|" : "") + list.Strings(i);
  return out;
}

TEST(StringListTest, SortedListsFollowTheDuplicatesRuleAndCase) {
  int one = 1, two = 2;
  TStringList list;
  list.SetSorted(true);
  list.AddObject("beta", &one);
  list.Add("Alpha");
  list.Add("gamma");
  EXPECT_EQ(list.Add("ALPHA"), 0);  // ignored, index of the entry there
  EXPECT_EQ(Joined(list), "Alpha|beta|gamma");
  EXPECT_EQ(list.Objects(list.IndexOf("BETA")), &one);

  int index = -1;
  // A failed search still sets the index, to the place where the text would be inserted: "b"
  // belongs between "Alpha" and "beta", at 1.
  EXPECT_FALSE(list.Find("b", index));
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(list.Find("GAMMA", index));
  EXPECT_EQ(index, 2);

  list.SetDuplicates(TDuplicates::dupAccept);
  list.AddObject("BETA", &two);
  EXPECT_EQ(Joined(list), "Alpha|beta|BETA|gamma");
  list.SetDuplicates(TDuplicates::dupError);
  EXPECT_THROW(list.Add("alpha"), EStringListError);
  // "x" is no duplicate; Insert throws because a position chosen by the caller could break the
  // sort order.
  EXPECT_THROW(list.Insert(0, "x"), EStringListError);

  TStringList exact;
  exact.SetCaseSensitive(true);
  exact.SetSorted(true);
  exact.Add("b");
  exact.Add("B");
  exact.Add("a");
  // Case-sensitive order puts the capital first, since 'B' is 0x42 and 'a' is 0x61.
  EXPECT_EQ(Joined(exact), "B|a|b");
  EXPECT_EQ(exact.IndexOf("A"), -1);

  // Case of letters beyond ASCII folds too.
  TStringList users;
  users.SetSorted(true);
  users.Add("\xC4\x8D" "ek");
  EXPECT_EQ(users.IndexOf("\xC4\x8C" "EK"), 0);
}

TEST(StringListTest, IndexErrorsNameTheirClass) {
  TStringList list;
  list.Add("a");
  try {
    list.Strings(1);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(ExceptionClassName(e), "EStringListError");
    EXPECT_EQ(e.Message(), "List index out of bounds (1)");
  }
  // A negative index is refused here; it does not count from the end as it does for delimited
  // fields.
  EXPECT_THROW(list.Delete(-1), EStringListError);
  EXPECT_THROW(list.Objects(5), EStringListError);
}

TEST(StringListTest, NameValueAccess) {
  TStringList list;
  list.Add("SIGNAL=5");
  list.Add("plain");
  list.Add("Duration=250=x");
  EXPECT_EQ(list.Values("signal"), "5");
  // Only the first "=" splits an entry, so the value may contain more of them.
  EXPECT_EQ(list.Values("DURATION"), "250=x");
  EXPECT_EQ(list.Values("plain"), "");
  EXPECT_EQ(list.IndexOfName("duration"), 2);
  EXPECT_EQ(list.Names(1), "");
  EXPECT_EQ(list.ValueFromIndex(0), "5");
  list.SetValue("signal", "7");
  list.SetValue("new", "n");
  // An empty value deletes the entry of that name. "plain" has no "=" and therefore no name, so
  // nothing matches and the line stays, while "Duration" goes.
  list.SetValue("plain", "");
  list.SetValue("Duration", "");
  EXPECT_EQ(Joined(list), "signal=7|plain|new=n");  // the name as given replaces the entry
}

TEST(StringListTest, TextAndCommaForms) {
  TStringList list;
  // CR LF, LF and CR each end a line, so the two CRs in a row enclose an empty one. The final
  // break adds no entry.
  list.SetText("one\r\ntwo\nthree\r\rfive\r\n");
  EXPECT_EQ(Joined(list), "one|two|three||five");
  EXPECT_EQ(list.Text(), "one\r\ntwo\r\nthree\r\n\r\nfive\r\n");
  list.SetText("");
  EXPECT_EQ(list.Count(), 0);

  struct Case {
    const char* comma;
    const char* items;
    const char* back;
  };
  // Outside quotes a space separates like a comma, a trailing comma adds an empty item, and an
  // unclosed quote runs to the end. A single empty item is written back as a quoted empty text,
  // which keeps it distinct from an empty list.
  const Case cases[] = {
      {"a,b c,\"d,e\",\"q\"\"x\"", "a|b|c|d,e|q\"x", "a,b,c,\"d,e\",\"q\"\"x\""},
      {" a , ,b,", "a||b|", "a,,b,"},
      {"\"\"", "", "\"\""},
      {"\"open", "open", "open"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    list.SetCommaText(c.comma);
    EXPECT_EQ(Joined(list), c.items) << c.comma;
    EXPECT_EQ(list.CommaText(), c.back) << c.comma;
  }
}

TEST(StringListTest, StreamsAndEditing) {
  TStringList list;
  list.Add("x");
  list.Add("y");
  list.Insert(1, "m");
  // From "x|m|y" the exchange gives "y|m|x", and the move then gives "m|y|x".
  list.Exchange(0, 2);
  list.Move(0, 1);
  EXPECT_EQ(Joined(list), "m|y|x");
  TMemoryStream stream;
  list.SaveToStream(stream);
  TStringList copy;
  stream.SetPosition(0);
  copy.LoadFromStream(stream);
  EXPECT_EQ(Joined(copy), "m|y|x");
  copy.SetSorted(true);
  EXPECT_EQ(Joined(copy), "m|x|y");
  // The list is its own source here, so adding must cope with reading the list it writes to.
  copy.AddStrings(copy);
  EXPECT_EQ(copy.Count(), 3);  // duplicates ignored
}

}  // namespace
}  // namespace base
