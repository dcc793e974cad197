// The skin document's value syntax and element matching.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/Exceptions.h"
#include "ui/skindoc/SkinValues.h"

namespace {

using namespace ui;

// The table pins which spellings SkinStrToInt takes. Leading blanks pass but a trailing one fails;
// a sign goes before the prefix, so -$10 is -16; and $, 0x and x all mark hex in either case. Hex
// may fill 32 bits and wraps, so 0xFFFFFFFF is -1, while decimal stops at the int range, so
// 2147483648 is refused.
TEST(SkinValuesTest, IntegerSyntax) {
  struct Case {
    const char* text;
    std::optional<int> value;  // none: the conversion error
  };
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {" -5", -5},
      {"\t+7", 7},
      {"$FF0000", 0xFF0000},
      {"0x0000FF", 0xFF},
      {"0XaB", 0xAB},
      {"xff", 255},
      {"X10", 16},
      {"-$10", -16},
      {"0xFF00000F", static_cast<int>(0xFF00000Fu)},
      {"0xFFFFFFFF", -1},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"0x100000000", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"red", std::nullopt},
      {"12 ", std::nullopt},
      {"1.5", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"  ", std::nullopt},
      {"--1", std::nullopt},
      {"$G", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.value) {
      EXPECT_EQ(SkinStrToInt(c.text), *c.value);
    } else {
      // The catch, rather than EXPECT_THROW, lets the test compare the message, which quotes the
      // text unchanged, blanks included. ADD_FAILURE does not stop the loop, so the remaining rows
      // still run.
      try {
        SkinStrToInt(c.text);
        ADD_FAILURE() << "accepted";
      } catch (const base::EConvertError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("'") + c.text + "' is not a valid integer value");
      }
    }
  }
}

TEST(SkinValuesTest, AttributesTakeDefaultsWhenMissingOrEmpty) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(R"(<e n="" b="2" f="0" c="$FF0000" Color="0x0000FF" en="3" bad="7"/>)"));
  const pugi::xml_node e = doc.first_child();
  // An empty attribute counts as missing, so n="" yields the default 9 instead of a conversion
  // error.
  EXPECT_EQ(SkinInt(e, "n", 9), 9);
  EXPECT_EQ(SkinInt(e, "missing", -1), -1);
  EXPECT_TRUE(SkinBool(e, "b", false));
  EXPECT_FALSE(SkinBool(e, "f", true));
  EXPECT_TRUE(SkinBool(e, "missing", true));
  // Red sits in the low byte of a colour, so $FF0000 reads as blue.
  EXPECT_EQ(SkinColor(e, "c", clBlack), clBlue);
  // Attribute names are exact: "Color" is not "color".
  EXPECT_EQ(SkinColor(e, "color", clBtnFace), clBtnFace);
  EXPECT_EQ(SkinEnum(e, "en", 0, 4), 3);
  // The last argument is an upper bound that is itself refused: 3 passes under 4 but throws under
  // 3, and 7 throws under 7.
  EXPECT_THROW(SkinEnum(e, "bad", 0, 7), base::EConvertError);
  EXPECT_THROW(SkinEnum(e, "en", 0, 3), base::EConvertError);
}

TEST(SkinValuesTest, ColoursAreWrittenAsReadBack) {
  EXPECT_EQ(FormatSkinColor(clRed), "0x0000FF");
  EXPECT_EQ(FormatSkinColor(clBlue), "0xFF0000");
  EXPECT_EQ(FormatSkinColor(clBtnFace), "0xFF00000F");
  // clBtnFace has its high byte set, so its round trip works only because hex input wraps into the
  // negative ints.
  for (TColor c : {clRed, clBlue, clWhite, clBlack, clBtnFace, clNone, TColor{0x123456}}) {
    EXPECT_EQ(SkinStrToInt(FormatSkinColor(c)), c);
  }
}

TEST(SkinValuesTest, NamedElementsMatchIgnoringCase) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(R"(<brisko_skin>
      <FORM name="other"><Skin name="Normal_View" caption="wrong"/></FORM>
      <FORM name="MAINFORM"><skin name="other_view"/><SKIN name="normal_view" caption="right"/></FORM>
      <Form><Skin name="Normal_View" caption="nameless"/></Form>
      <Form name="Größe"><Skin name="Normal_View" caption="unicode"/></Form>
    </brisko_skin>)"));
  EXPECT_TRUE(SkinRoot(doc));
  // The match has to pass over the form named other and then the skin named other_view, both of
  // which come earlier in the document.
  EXPECT_EQ(SkinText(FindFormSkin(doc, "MainForm"), "caption"), "right");
  EXPECT_EQ(SkinText(FindFormSkin(doc, ""), "caption"), "nameless");
  EXPECT_EQ(SkinText(FindFormSkin(doc, "GRÖSSE"), "caption"), "");  // case folding is not expansion
  // Ö matches ö, so the folding reaches beyond ASCII, while ß has to be given as it stands.
  EXPECT_EQ(SkinText(FindFormSkin(doc, "GRÖßE"), "caption"), "unicode");
  EXPECT_FALSE(FindFormSkin(doc, "Missing"));

  pugi::xml_document other;
  // The form and skin names here would match; only the root element differs, and that alone makes
  // both lookups fail.
  ASSERT_TRUE(other.load_string(R"(<Skin><Form name="MainForm"><Skin name="Normal_View"/></Form></Skin>)"));
  EXPECT_FALSE(SkinRoot(other));
  EXPECT_FALSE(FindFormSkin(other, "MainForm"));

  EXPECT_EQ(SkinFormName("MainForm", "TMainForm"), "MainForm");
  // Without a name, the form goes by its class name less the leading T.
  EXPECT_EQ(SkinFormName("", "TLineForm"), "LineForm");
  EXPECT_EQ(SkinFormName("", ""), "");
}

}  // namespace
