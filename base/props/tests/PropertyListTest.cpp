/*
 * Checks the property list mostly through its text form: byte 6 parts the entries, byte 5 parts
 * name from value, and control bytes in values travel as byte 2 plus two hex digits. The fixture
 * swaps in its own log hook and empties the captured lines before each test, so a test can demand
 * an exact number of log lines, or none. String literals are broken after many escapes because a
 * C++ hex escape swallows every hex digit that follows it.
 */
#include "base/props/PropertyList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Fields.h"
#include "base/TextHelpers.h"
#include "base/log/LogHook.h"
#include "base/props/ZnbConst.h"
#include "base/props/tests/LogCapture.h"

using namespace std::string_literals;

namespace {

using namespace base;

using proptest::lines;

class PropertyListTest : public proptest::LogCaptureTest {};

TEST_F(PropertyListTest, TextFormHasTheFixedBytes) {
  TZNB_PropertyList empty;
  EXPECT_EQ(empty.GetText(), "");

  TZNB_PropertyList list;
  list.SetValue("A", "x");
  list.SetValue("B", "y");
  list.SetValue("a", "z");  // same property: moves to the end
  // Names compare without case, and the entry takes the spelling of the last write, so "A" is gone
  // and "a" stands behind "B".
  EXPECT_EQ(list.GetText(), "B\x05y\x06" "a\x05z");

  list.SetValue("V", "a\tb\x02" "c\x05" "d\x06" "e");
  // The number does not fit in 32 bits, so a narrowing on the way to text would show here.
  list.SetInt64("N", -9000000000LL);
  list.SetIndexedValue(42, "v");
  // The tab comes out as byte 2 and "09". Byte 2 itself becomes byte 2 and "02", since otherwise a
  // value holding it could be read back as an escape.
  EXPECT_EQ(list.GetText(),
            "B\x05y\x06" "a\x05z\x06" "V\x05" "a\x02" "09b\x02" "02c\x02" "05d\x02" "06e\x06"
            "N\x05-9000000000\x06" "42\x05v");
  EXPECT_EQ(list.GetValue("v"), "a\tb\x02" "c\x05" "d\x06" "e");
  EXPECT_EQ(list.GetValue("n"), "-9000000000");
  EXPECT_EQ(list.GetValue("42"), "v");
  EXPECT_TRUE(lines.empty());
}

TEST_F(PropertyListTest, EveryByteValueSurvivesTheTextForm) {
  std::string all;
  // Includes byte 0, so the value has to travel by its length and not as a zero-terminated string.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  TZNB_PropertyList list;
  list.SetValue("All", all);
  list.SetValue("Only", "\x01\x02");  // blank after trimming: not stored
  list.SetValue("Tail", "x\x02");   // a lone byte 2 at the end
  // Byte 2 followed by "41" looks like an escape for "A". It survives only because the writer
  // escapes byte 2 as well.
  list.SetIndexedValue(7, "\x01\x02" "41");
  std::string text = list.GetText();
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 32) {
      // The only control bytes left in the text are the escape mark and the two separators; a raw
      // one from a value would split an entry.
      EXPECT_TRUE(c == '\x02' || c == '\x05' || c == '\x06') << int(c);
    }
  }

  TZNB_PropertyList copy(text);
  // "All", "Tail" and "7" are stored; "Only" is not.
  EXPECT_EQ(copy.Count(), 3);
  EXPECT_EQ(copy.GetValue("ALL"), all);
  EXPECT_EQ(copy.GetValue("Tail"), "x\x02");
  EXPECT_EQ(copy.GetValue("7"), "\x01\x02" "41");
  EXPECT_EQ(copy.GetText(), text);
}

TEST_F(PropertyListTest, BlankValuesRemoveThePropertyUnlessKept) {
  TZNB_PropertyList list;
  list.SetValue("A", "1");
  list.SetValue("B", "2");
  list.SetValue("A", "  ");
  EXPECT_EQ(list.GetText(), "B\x05" "2");
  // With the third argument true a blank value is stored untrimmed. "A" was removed above, so it
  // comes back behind "B".
  list.SetValue("A", "  ", true);
  list.SetValue("C", "", true);
  EXPECT_EQ(list.GetText(), "B\x05" "2\x06" "A\x05  \x06" "C\x05");
  EXPECT_EQ(list.GetValue("A"), "  ");
}

TEST_F(PropertyListTest, SetTextSplitsAtByte6AndSkipsBlankPartsUnlessKeepEmpty) {
  struct Case {
    std::string text;
    bool keepEmpty;
    std::vector<std::string> entries;
  };
  // A separator at the end also opens a part: with keepEmpty, "a", byte 5, "1", byte 6, space,
  // tab, byte 6 gives three entries, the last one empty. For the same reason an empty text gives
  // one empty entry, and without keepEmpty none.
  const Case cases[] = {
      {"", false, {}},
      {"", true, {""}},
      {"a\x05" "1\x06\x06" "b\x05" "2", false, {"a\x05" "1", "b\x05" "2"}},
      {"a\x05" "1\x06\x06" "b\x05" "2", true, {"a\x05" "1", "", "b\x05" "2"}},
      {"a\x05" "1\x06 \t\x06", false, {"a\x05" "1"}},
      {"a\x05" "1\x06 \t\x06", true, {"a\x05" "1", " \t", ""}},
      {"\x06\x06\x06", false, {}},
      {"flag\x06" "x\x05\x05y", false, {"flag", "x\x05\x05y"}},
  };
  for (const Case& c : cases) {
    // The flag is given at construction and has to hold for the later SetText too.
    TZNB_PropertyList list({}, c.keepEmpty);
    list.SetText(c.text);
    std::vector<std::string> entries;
    for (int i = 0; i < list.Count(); ++i) entries.push_back(list.GetLine(i));
    EXPECT_EQ(entries, c.entries) << testing::PrintToString(c.text) << " keepEmpty=" << c.keepEmpty;
  }
}

TEST_F(PropertyListTest, LookupsFindTheFirstEntryAndReadFromBehindTheName) {
  // Five entries, indexes 0 to 4: two spellings of one name, one entry without byte 5, one with
  // two of them, and one value with blanks around it.
  TZNB_PropertyList list("Name\x05one\x06name\x05two\x06" "flag\x06" "x\x05\x05y\x06" "n\x05 12 ");
  EXPECT_EQ(list.IndexOfName("NAME"), 0);
  EXPECT_EQ(list.GetValue("name"), "one");
  EXPECT_EQ(list.IndexOfName("flag"), 2);  // an entry without byte 5 matches as a whole
  EXPECT_EQ(list.GetValue("flag"), "");
  // Only the first byte 5 separates; the second belongs to the value.
  EXPECT_EQ(list.GetValue("x"), "\x05y");
  EXPECT_EQ(list.IndexOfName(""), -1);
  EXPECT_EQ(list.GetNameAt(2), "flag");
  // By index, an entry without byte 5 gives its whole text as the value, while GetValue by name
  // gives an empty one.
  EXPECT_EQ(list.GetValueAt(2), "flag");
  EXPECT_EQ(list.GetNameAt(3), "x");
  EXPECT_EQ(list.GetValueAt(3), "\x05y");
  // An index outside the list gives an empty line instead of an exception.
  EXPECT_EQ(list.GetLine(9), "");
  EXPECT_EQ(list.GetLine(-1), "");

  EXPECT_FALSE(list.Delete("flag"));  // entries without byte 5 are not considered
  EXPECT_TRUE(list.Delete("NAME"));
  // Delete took only the first match, so the second entry of that name now answers.
  EXPECT_EQ(list.GetValue("name"), "two");
}

TEST_F(PropertyListTest, IntegerAndStringReaders) {
  // A leading blank is accepted in a number, a trailing one is not; "99999999999" is above the
  // 32-bit maximum of 2147483647.
  TZNB_PropertyList list("n\x05 12\x06" "t\x05" "12 \x06" "bad\x05" "12x\x06" "big\x05" "99999999999\x06" "s\x05" "a\x02" "09");
  EXPECT_EQ(list.GetIntValue("n", -1), 12);
  EXPECT_EQ(list.GetIntValue("t", -1), -1);
  EXPECT_EQ(list.GetIntValue("bad", -1), -1);
  EXPECT_EQ(list.GetIntValue("big", -1), -1);
  EXPECT_EQ(list.GetIntValue("none", -1), -1);

  // ReadInteger has three outcomes: a missing property leaves the variable alone, an unreadable
  // one stores the default 7, and a readable one stores its number.
  int32_t value = 5;
  list.ReadInteger("none", value, 7);
  EXPECT_EQ(value, 5);
  list.ReadInteger("bad", value, 7);
  EXPECT_EQ(value, 7);
  list.ReadInteger("n", value, 7);
  EXPECT_EQ(value, 12);

  std::string text = "keep";
  EXPECT_EQ(list.ReadString("none", text), "keep");
  EXPECT_EQ(list.ReadString("s", text), "a\t");
  EXPECT_EQ(text, "a\t");
}

TEST_F(PropertyListTest, BadEscapeGivesTheDecodedPrefixAndOneLogLine) {
  // The value is "a", an escape for "A", "b", then byte 2 with "ZZ". The bad escape starts at
  // offset 5 of 10 bytes, and the "cd" behind it is dropped.
  TZNB_PropertyList list("A\x05" "a\x02" "41b\x02ZZcd");
  EXPECT_EQ(list.GetValue("A"), "aAb");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 0);
  EXPECT_EQ(lines[0].module, "TZNB_Const");
  // Where it failed, never what the value holds: it may be a password.
  EXPECT_EQ(lines[0].text, "DECODE_PROPERTY_VALUE\tEXCEPTION\tvalue of 10 bytes\t"
                           "the escape at byte 5 is not a valid hexadecimal value");

  // Not one byte of a password reaches the log, its bad escape included.
  lines.clear();
  const std::string password = "Pw\x02qX" "Secret42";
  TZNB_PropertyList secret("P\x05" + password);
  EXPECT_EQ(secret.GetValue("P"), "Pw");
  ASSERT_EQ(lines.size(), 1u);
  // "Pw" is checked too: the prefix that was decoded and returned must stay out of the log as
  // well.
  for (const char* part : {"Pw", "qX", "Secret42"})
    EXPECT_EQ(lines[0].text.find(part), std::string::npos) << lines[0].text;
}

TEST_F(PropertyListTest, HostileTextsAreReadWithoutHarm) {
  // Covers byte 2 with too few bytes after it or with bad digits, texts of bare separators, zero
  // bytes and bytes above 127.
  const std::string texts[] = {"\x02", "A\x05\x02", "A\x05\x02" "F", "A\x05\x02\x02\x02", "\x05\x05\x06\x05",
                               "A\x05\x02" "G0\x06" "A\x05" "x", std::string(3, '\0'), "A\x05\xFF\x02" "ff"};
  for (const std::string& text : texts) {
    TZNB_PropertyList list(text);
    for (int i = 0; i < list.Count(); ++i) list.GetValue(list.GetNameAt(i));
    TZNB_PropertyList again(list.GetText());
    // Compared with the list's own output, not with the input, because blank parts are dropped on
    // the first reading.
    EXPECT_EQ(again.GetText(), list.GetText()) << testing::PrintToString(text);
  }
  EXPECT_EQ(TZNB_PropertyList("A\x05\x02" "F").GetValue("A"), "\x02" "F");
  // Lower-case hex digits are decoded too, though the writer produces upper-case ones.
  EXPECT_EQ(TZNB_PropertyList("A\x05\xFF\x02" "ff").GetValue("A"), "\xFF\xFF");
}

TEST_F(PropertyListTest, NamesWithSeparatorsAreRefusedAndLogged) {
  TZNB_PropertyList list;
  // A separator inside a name would cut the entry in two when the text is read back, so nothing is
  // stored.
  list.SetValue("A\x06" "B", "x");
  list.SetInt64("A\x05", 1);
  EXPECT_EQ(list.GetText(), "");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(GetTabField(lines[0].text, 1), "EXCEPTION");
  EXPECT_EQ(GetTabField(lines[0].text, 2), "SET_PROPERTY");
  EXPECT_EQ(lines[0].module, "TZNB_PropertyList");
  EXPECT_EQ(GetTabField(lines[0].text, 0).rfind("TZNB_PropertyList: ", 0), 0u);
}

TEST_F(PropertyListTest, LockMakesSeveralOperationsOneAndUnlockWithoutLockIsRefused) {
  TZNB_PropertyList list;
  list.Lock();
  // SetValue and GetValue run while this thread already holds the lock, so the lock must let its
  // owner in again.
  list.SetValue("A", "1");
  EXPECT_EQ(list.GetValue("A"), "1");
  list.Unlock();
  EXPECT_TRUE(lines.empty());
  list.Unlock();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(GetTabField(lines[0].text, 2), "UNLOCK_LIST");
}

TEST_F(PropertyListTest, ObjectsAreAttachedButNeverFreed) {
  // The marker lives on the stack; a list that freed its objects would corrupt memory here.
  int marker = 0;
  TZNB_PropertyList list("A\x05" "1");
  // There is no entry "B", so the object is attached to nothing and no entry is created.
  list.SetObject("B", &marker);
  list.SetObject("a", &marker);
  EXPECT_EQ(list.GetObject("A"), &marker);
  EXPECT_EQ(list.GetObject("B"), nullptr);
}

TEST_F(PropertyListTest, Descriptions) {
  EXPECT_EQ(ObjectDescription(nullptr), "UNKNOWN_CLASS: 00000000");
  EXPECT_EQ(ObjectDescription(nullptr, "Sock"), "Sock: 00000000");
  TZNB_PropertyList list;
  std::string own = ObjectDescription(&list);
  EXPECT_EQ(own.rfind("TZNB_PropertyList: ", 0), 0u);
  EXPECT_EQ(own.size(), std::string("TZNB_PropertyList: ").size() + 8);
  // Not a readable address, so the description may only format it. The constant needs 64-bit
  // pointers, and only the low 32 bits, ABCDEF01, are printed.
  auto* fake = reinterpret_cast<const void*>(uintptr_t{0x12345678ABCDEF01});
  EXPECT_EQ(NamedObjectDescription(fake, "X"), "X: ABCDEF01");
  EXPECT_EQ(NamedObjectDescription(fake, ""), "UNKNOWN_CLASS: ABCDEF01");
  EXPECT_EQ(CallHandleText(0x1A), "PLCI:0000001A");
}

}  // namespace
