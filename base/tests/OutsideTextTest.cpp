// Text from outside as it is shown: what reorders or breaks the text around it is made visible, the rest stays.
#include <gtest/gtest.h>

#include <string>

#include "base/OutsideText.h"

namespace {

TEST(OutsideText, ControlsLayoutCharactersAndMalformedBytesAreReplaced) {
  const struct {
    std::string text;
    const char* shown;  // with "?" as the replacement
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x98\x80 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x98\x80 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
      // The override that shows "\u202Efdp.exe" as "exe.pdf", the other bidirectional controls, the separators.
      {"\xE2\x80\xAE" "fdp.exe", "?fdp.exe"},
      {"a\xE2\x80\x8E" "b\xE2\x80\x8F" "c\xD8\x9C" "d\xE2\x80\xAA" "e\xE2\x81\xA6" "f\xE2\x81\xA9", "a?b?c?d?e?f?"},
      {"line\xE2\x80\xA8" "para\xE2\x80\xA9" "end", "line?para?end"},
      // Controls of either range, one replacement each; malformed bytes one each.
      {std::string("a\0b\r\nc\x7F" "d\xC2\x85" "e", 11), "a?b??c?d?e"},
      {"\xFF\xFE x \xC3", "?? x ?"},
      {"\xED\xA0\x80", "???"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(base::ShowableText(c.text, "?"), c.shown);
  }
  EXPECT_EQ(base::ShowableText("\xE2\x80\xAE" "x"), "\xEF\xBF\xBD" "x");
  EXPECT_EQ(base::LayoutControlLength("x\xE2\x80\xAE", 1), 3u);
  EXPECT_EQ(base::LayoutControlLength("x\xE2\x80\xAE", 0), 0u);
  EXPECT_EQ(base::LayoutControlLength("\xE2\x80", 0), 0u);  // cut short
}

}  // namespace
