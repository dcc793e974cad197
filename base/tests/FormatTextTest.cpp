// Formatting with patterns from resources, language files and the service: the patterns the program's texts use,
// and patterns that are wrong or hostile, which must give a defined text.
#include <gtest/gtest.h>

#include <string>

#include "base/FormatText.h"

namespace {

using base::Format;

TEST(FormatTextTest, PatternsOfTheProgramsTexts) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {Format("Remove group \"%s\"", {"Family"}), "Remove group \"Family\""},
      {Format("WARNING: Insufficient CPU resources (%d%%)", {87}), "WARNING: Insufficient CPU resources (87%)"},
      {Format("%d:%.2d", {1, 5}), "1:05"},
      {Format("%d:%.2d:%.2d", {1, 2, 5}), "1:02:05"},
      {Format(" (%d)", {1000}), " (1000)"},
      {Format("%0:s has a new phone number %2:s. Fine.", {"Ann", "old", "555"}),
       "Ann has a new phone number 555. Fine."},
      {Format("%1:s %0:s %s", {"a", "b", "c"}), "b a b"},
      {Format("Result=%.8x, Message=%s", {0xA2, "ok"}), "Result=000000A2, Message=ok"},
      {Format("ZNB_SetConnectionState=%s (%x)", {"CONNECTED", 6}), "ZNB_SetConnectionState=CONNECTED (6)"},
      {Format("CPU:%d%% SIP:%ds/%ds %s", {12, 30, 115, "Test"}), "CPU:12% SIP:30s/115s Test"},
      {Format("%s.strings[%.*d]", {"Form", 2, 7}), "Form.strings[07]"},
      {Format("%-6s|%6s|", {"ab", "cd"}), "ab    |    cd|"},
      {Format("%.3s", {"abcdef"}), "abc"},
      {Format("%d", {-42}), "-42"},
      {Format("%x", {-1}), "FFFFFFFF"},
      {Format("%u", {4000000000u}), "4000000000"},
      {Format("%.2f", {3.14159}), "3.14"},
      {Format("%n", {1234567.891}), "1,234,567.89"},
      {Format("Version: %s", {std::string("1.2.3.4")}), "Version: 1.2.3.4"},
      {Format("100%% sure", {}), "100% sure"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTextTest, WrongOrHostilePatternsGiveADefinedText) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      // too few arguments: what has none stays as written
      {Format("%s%s%s", {"one"}), "one%s%s"},
      {Format("File not found: %s", {}), "File not found: %s"},
      {Format("%d and %d", {1}), "1 and %d"},
      // too many: the rest is ignored
      {Format("%s", {"a", "b", 3}), "a"},
      {Format("plain", {"a"}), "plain"},
      // printf's writing specifier is a number format here; with a text it stays as written
      {Format("%n", {"text"}), "%n"},
      {Format("%n%n%n", {}), "%n%n%n"},
      // an argument of another kind
      {Format("%d", {"12"}), "%d"},
      {Format("%s", {12}), "%s"},
      {Format("%x", {1.5}), "%x"},
      // unknown or incomplete specifiers
      {Format("%q %", {1}), "%q %"},
      {Format("50%", {}), "50%"},
      {Format("%5", {1}), "%5"},
      {Format("%9:s", {"a"}), "%9:s"},
      {Format("%*d", {"w", 1}), "%*d"},
      // widths and precisions are capped, so a hostile one cannot blow the text up
      {std::to_string(Format("%999999999d", {1}).size()), "1024"},
      {std::to_string(Format("%.999999999d", {1}).size()), "1024"},
      // a text cut by its precision keeps whole characters
      {Format("%.2s", {"\xC5\xA1\xC5\xA1"}), "\xC5\xA1"},
      {Format("%.1s", {"\xC5\xA1"}), ""},
      // a null text counts as empty
      {Format("[%s]", {static_cast<const char*>(nullptr)}), "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
