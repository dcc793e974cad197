/*
 * Pins down how a plain string serves as a list of fields numbered from 0. The tests move from
 * reading by range or index, through editing, searching and merging, to joining typed values and
 * packing them into messages with a hexadecimal code. In the message tests the delimiter returned
 * by parsing goes on to the field reader, because it decides how the fields text is indexed. One
 * test switches the program code page, which outlives the test, and so has to set it back.
 */
#include "base/Fields.h"

#include <gtest/gtest.h>

#include "base/CodePage.h"

namespace base {
namespace {

struct RangeCase {
  const char* text;
  int from;
  int to;
  const char* expected;
};

TEST(FieldsTest, GetFieldsAndGetField) {
  // The range is half-open and a negative bound counts from the end: on three fields, -2 to -1
  // becomes 1 to 2 and gives "b". Bounds outside the list are clamped, so -5 to 2 starts at field
  // 0.
  const RangeCase ranges[] = {
      {"a;b;c", 1, 3, "b;c"},  {"a;b;c", 1, 9, "b;c"}, {"a;b;c", -5, 2, "a;b"}, {"a;b", 1, 1, ""},
      {"a;b;c", 0, MaxInt, "a;b;c"}, {"a;b;c", 3, 9, ""}, {"a;b;c", -2, -1, "b"}, {"", 0, 1, ""},
      {";;", 1, 3, ";"},
  };
  for (const auto& c : ranges)
    EXPECT_EQ(GetFields(';', c.text, c.from, c.to), c.expected) << c.text << " " << c.from << ".." << c.to;

  // A single index is not clamped: -3 is the first of three fields, while -4 gives an empty text.
  // A trailing delimiter opens one more empty field, which is what -1 finds in "a;b;". The "to"
  // column is unused here.
  const RangeCase fields[] = {
      {"", 0, 0, ""},     {"a;b;c", -1, 0, "c"}, {"a;b;c", 3, 0, ""}, {"a;b;c", -4, 0, ""},
      {"a;b;c", 0, 0, "a"}, {"a;b;c", -3, 0, "a"}, {"a;b;", -1, 0, ""}, {"a;b;c", MaxInt, 0, ""},
  };
  for (const auto& c : fields) EXPECT_EQ(GetField(';', c.text, c.from), c.expected) << c.text << " " << c.from;

  EXPECT_EQ(GetTabField("x\ty\tz", 1), "y");
  EXPECT_EQ(GetTabFields("x\ty\tz", 1, MaxInt), "y\tz");
  EXPECT_EQ(CountChar(';', "a;b;;"), 3);
}

struct EditCase {
  const char* list;
  int index;
  const char* value;
  const char* expected;
};

TEST(FieldsTest, SetFieldAndDeleteField) {
  // Setting past the end pads with empty fields, so index 3 on "a" gives "a;;;X". A negative index
  // before the start lands on field 0.
  const EditCase sets[] = {
      {"a", 3, "X", "a;;;X"},     {"a;b;", 1, "X", "a;X"},   {"a;b;c", 0, "X", "X;b;c"},
      {"a;b;c", 1, "X", "a;X;c"}, {"a;b;c", -1, "X", "a;b;X"}, {"", 0, "X", "X"},
      {"", 2, "X", ";;X"},        {"a;b;c", -9, "X", "X;b;c"}, {"a;b;c", 2, "", "a;b;"},
  };
  for (const auto& c : sets) EXPECT_EQ(SetField(';', c.list, c.index, c.value), c.expected) << c.list << " " << c.index;

  // Deleting, unlike setting, ignores an index outside the list: 5 and -3 both leave "a;b" as it
  // is.
  const EditCase deletes[] = {
      {"a;b;c", -1, "", "a;b"}, {"a", 0, "", ""},       {"a;b", 5, "", "a;b"}, {"a;b;c", 1, "", "a;c"},
      {"a;b;c", 0, "", "b;c"},  {"", 0, "", ""},        {"a;b", -3, "", "a;b"},
  };
  for (const auto& c : deletes) EXPECT_EQ(DeleteField(';', c.list, c.index), c.expected) << c.list << " " << c.index;

  EXPECT_EQ(AddField(';', "", "x"), "x");
  EXPECT_EQ(AddField(';', "a", ""), "a;");
}

TEST(FieldsTest, FindFieldIgnoresCaseOfUserTexts) {
  EXPECT_EQ(FindField(';', "B", "a;b;c"), 1);
  EXPECT_EQ(FindField(';', "", "a;;b"), 1);
  EXPECT_EQ(FindField(';', "x", ""), -1);
  EXPECT_EQ(FindField(';', "a", "ab;a"), 1);
  EXPECT_EQ(FindFieldExact(';', "B", "a;b;c"), -1);
  EXPECT_EQ(FindFieldExact(';', "b", "b;b"), 0);
  // Letters beyond ASCII, in the program's UTF-8 and in a single-byte page.
  EXPECT_EQ(FindField(';', "\xC4\x8C" "ek", "a;\xC4\x8D" "ek"), 1);
  // The letters below are single CP1250 bytes, which fold case only under this page. No fixture
  // restores the page here, so the last line of the test must.
  ASSERT_TRUE(SetProgramCodePage(1250));
  EXPECT_EQ(FindField(';', "\xC8" "ek", "a;\xE8" "ek"), 1);
  EXPECT_EQ(FindField(';', "\xE8" "EK", "\xC8" "ek;b"), 0);
  ASSERT_TRUE(SetProgramCodePage(CP_UTF8));
}

TEST(FieldsTest, AddUniqueAndRemoveFields) {
  // Empty fields of the addition are skipped, and a field already there in another case keeps its
  // first spelling.
  EXPECT_EQ(AddUniqueFields(';', "a;b", "B;c;;a;d"), "a;b;c;d");
  EXPECT_EQ(AddUniqueFields(';', "a;b", "C"), "a;b;C");
  EXPECT_EQ(AddUniqueFields(';', "a;b", "A"), "a;b");
  EXPECT_EQ(AddUniqueFields(';', "", "x;y"), "x;y");
  EXPECT_EQ(AddUniqueFields(';', "a", ""), "a");
  // Each listed field takes away one match, so the second "a" stays; an empty list counts as one
  // empty field and removes that.
  EXPECT_EQ(RemoveFields(';', "a;b;a;c", "A;c;zz"), "b;a");
  EXPECT_EQ(RemoveFields(';', "a;;b", ""), "a;b");
}

TEST(FieldsTest, JoinFieldsRendersEachTypeAndDropsOneTrailingDelimiter) {
  int* pointer = nullptr;
  char buffer[] = "buf";
  EXPECT_EQ(JoinFields(';', {"a", ""}), "a");
  EXPECT_EQ(JoinFields(';', {"a", "b;"}), "a;b");
  EXPECT_EQ(JoinFields(';', {"a", "b;;"}), "a;b;");
  EXPECT_EQ(JoinFields(';', {}), "");
  // Booleans become 1 and 0, and wide text becomes UTF-8. The floating-point value, the int
  // pointer and the null text each give an empty field, hence the four commas after "s".
  EXPECT_EQ(JoinFields(',', {7, true, false, 'c', int64_t{-5000000000}, 4000000000u, std::string("s"), 2.5, pointer,
                             static_cast<const char*>(nullptr), buffer, u"w\u00E9", "end"}),
            "7,1,0,c,-5000000000,4000000000,s,,,,buf,w\xC3\xA9,end");
  EXPECT_EQ(JoinTabFields({1, 2}), "1\t2");
}

TEST(FieldsTest, BuildAndParseDelimitedMessages) {
  // The code has at least four hex digits, and the delimiter after it is written even when no
  // fields follow.
  EXPECT_EQ(BuildDelimitedMessage(';', 0x12345, {7}), ";12345;7");
  EXPECT_EQ(BuildDelimitedMessage('!', 0xA01), "!0A01!");
  EXPECT_EQ(BuildDelimitedMessage(';', 0xE001, {"g", "s", 3}), ";E001;g;s;3");

  struct Case {
    std::string text;
    char delimiter;
    uint16_t code;
    std::string fields;
  };
  // Without a leading delimiter ';' is assumed. A code longer than four digits keeps its low 16
  // bits, so 12345 reads as 2345; one that is not hex, or has nine digits, gives 0. With byte 1 as
  // delimiter the fields text is the whole message, unstripped.
  const Case cases[] = {
      {";12345;7", ';', 0x2345, "7"},
      {"0A01;x;y", ';', 0x0A01, "x;y"},
      {"!0A01!x", '!', 0x0A01, "x"},
      {";zz;x", ';', 0, "x"},
      {"a1;x", ';', 0xA1, "x"},
      {";;x", ';', 0, "x"},
      {"!0A01!", '!', 0x0A01, ""},
      {"!0A01", '!', 0x0A01, ""},
      {";123456789;x", ';', 0, "x"},
      {"", '\0', 0, ""},
      {std::string("\x01" "0010\x01" "p\x01q"), '\x01', 0x10, std::string("\x01" "0010\x01" "p\x01q")},
  };
  for (const auto& c : cases) {
    // Starting from junk shows that both outputs are overwritten, even for an empty message.
    uint16_t code = 0xFFFF;
    std::string fields = "junk";
    EXPECT_EQ(ParseDelimitedMessage(c.text, code, fields), c.delimiter) << c.text;
    EXPECT_EQ(code, c.code) << c.text;
    EXPECT_EQ(fields, c.fields) << c.text;
  }
}

TEST(FieldsTest, GetDelimitedMessageFieldReadsByteOneMessagesInPlace) {
  uint16_t code = 0;
  std::string fields;
  char d = ParseDelimitedMessage(BuildDelimitedMessage('\x01', 0x42, {"p", "q"}), code, fields);
  EXPECT_EQ(code, 0x42);
  // The text still begins with an empty field and the code, so index 0 has to skip two fields to
  // reach "p". Index -1 counts from the end and needs no shift.
  EXPECT_EQ(GetDelimitedMessageField(fields, 0, d), "p");
  EXPECT_EQ(GetDelimitedMessageField(fields, 1, d), "q");
  EXPECT_EQ(GetDelimitedMessageField(fields, 2, d), "");
  EXPECT_EQ(GetDelimitedMessageField(fields, -1, d), "q");

  d = ParseDelimitedMessage(";0001;p;q", code, fields);
  EXPECT_EQ(GetDelimitedMessageField(fields, 1, d), "q");
  EXPECT_EQ(GetDelimitedMessageField("", 0, d), "");
}

}  // namespace
}  // namespace base
