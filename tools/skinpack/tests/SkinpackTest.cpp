// The skin packer: its recipe reader, its pictures, the reference check and the package it writes.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/TempFolder.h"
#include "testsupport/UiHarness.h"
#include "tools/skinpack/Packer.h"
#include "tools/skinpack/Pictures.h"
#include "tools/skinpack/Recipe.h"
#include "ui/skin/SkinPackage.h"

namespace {

using namespace skinpack;

// Gives the message of the RecipeError, or an empty string when the recipe is accepted. An
// exception of another type is not caught here and so fails the calling test.
std::string ErrorOf(const std::string& recipe) {
  try {
    ParseRecipe(recipe);
  } catch (const RecipeError& e) {
    return e.what();
  }
  return "";
}

// The stream is a temporary, destroyed at the end of the statement, which flushes and closes the
// file before the next call reads it. Binary mode keeps line ends as given, so contents can be
// compared byte for byte.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SkinpackRecipe, RejectsLinesItCannotDraw) {
  const struct {
    const char* recipe;
    const char* error;
  } cases[] = {
      {"a.bmp strip", "pictures.txt:1: expected <entry>"},
      {"a.png strip 16x16 dot", "must be a plain .bmp name"},
      {"../a.bmp strip 16x16 dot", "must be a plain .bmp name"},
      {"sub/a.bmp strip 16x16 dot", "must be a plain .bmp name"},
      {"a.bmp blob 16x16 dot", "unknown kind \"blob\""},
      {"a.bmp strip 16by16 dot", "is not <width>x<height>"},
      {"a.bmp strip 16x-1 dot", "out of range"},
      {"a.bmp strip 99999x16 dot", "out of range"},
      {"a.bmp strip 1zx16 dot", "not a number"},
      {"a.bmp background 10x10 #000000", "background needs"},
      {"a.bmp background 10x10 red #000000", "\"red\" is not a #rrggbb colour"},
      {"a.bmp background 10x10 #000000 #00000g", "\"#00000g\" is not a #rrggbb colour"},
      {"a.bmp background 10x10 #000000 #000000 11", "band 11 out of range"},
      {"a.bmp background 10x10 #000000 #000000 5px", "not a number"},
      {"a.bmp avatar 10x10 extra", "avatar takes no items"},
      {"a.bmp strip 16x16", "no cells"},
      {"a.bmp strip 16x16 dot*2", "strip cells span one cell each"},
      {"a.bmp sprites 32x32 key*0", "spans too many cells"},
      {"a.bmp sprites 32x32 call call", "sprite \"call\" twice"},
      {"# pictures\n\na.bmp avatar 8x8\nA.BMP avatar 8x8", "pictures.txt:4: entry \"A.BMP\" twice"},
  };
  for (const auto& c : cases) {
    const std::string error = ErrorOf(c.recipe);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.recipe << " -> " << error;
  }
}

TEST(SkinpackRecipe, SpriteSheetsAndStripsTakeTheirSizeFromTheirCells) {
  const std::vector<PictureRecipe> recipe = ParseRecipe(
      "# comment\n"
      "sheet.bmp  sprites 32x32 key*2 call close\n"
      "dots.bmp   strip   16x16 online away offline\n"
      "back.bmp   background 40x30 #102030 #405060 8\n"
      "face.bmp   avatar  24x24\n");
  ASSERT_EQ(recipe.size(), 4u);
  // "key*2" takes cells 0 and 1, which puts "call" at 2 and "close" at 3.
  EXPECT_EQ(recipe[0].CellOf("key"), 0);
  EXPECT_EQ(recipe[0].CellOf("call"), 2);
  EXPECT_EQ(recipe[0].CellOf("close"), 3);
  EXPECT_EQ(recipe[0].CellOf("none"), -1);
  // In the order of the recipe lines. The sheet has 2 + 1 + 1 cells of 32 pixels across and four
  // state rows of 32 down, hence 128x128; the strip has three cells of 16 in a single row, hence
  // 48x16. The other two are exactly as large as written.
  const int sizes[][2] = {{128, 128}, {48, 16}, {40, 30}, {24, 24}};
  for (size_t i = 0; i < recipe.size(); ++i) {
    SCOPED_TRACE(recipe[i].entry);
    EXPECT_EQ(recipe[i].PictureWidth(), sizes[i][0]);
    EXPECT_EQ(recipe[i].PictureHeight(), sizes[i][1]);
    const ui::Bitmap picture = DrawPicture(recipe[i]);
    EXPECT_EQ(picture.Width(), sizes[i][0]);
    EXPECT_EQ(picture.Height(), sizes[i][1]);
    // Only sprite sheets keep alpha; the rest are plain pictures.
    EXPECT_EQ(picture.PixelFormat() == ui::TPixelFormat::pf32bit, i == 0);
  }
  // A sprite sheet's disabled row is grey and fainter than its normal row.
  const QImage sheet = DrawPicture(recipe[0]).Image();
  // Both pixels lie in the cell of "call", which starts at x = 2 * 32 = 64, so x is 72. The normal
  // row is the first, with y = 16; the disabled row is the fourth and starts at y = 96, so y is
  // 112 there. A change to the cells before "call" or to the order of the rows moves these points.
  const QRgb normal = sheet.pixel(2 * 32 + 8, 16), disabled = sheet.pixel(2 * 32 + 8, 3 * 32 + 16);
  EXPECT_GT(qAlpha(normal), qAlpha(disabled));
  EXPECT_EQ(qRed(disabled), qGreen(disabled));
  EXPECT_EQ(qGreen(disabled), qBlue(disabled));
}

// Takes the names from the painter's own lists, so a glyph added to a list is tested without a
// change here. Each one is drawn alone in a picture of its own.
TEST(SkinpackRecipe, EveryGlyphIsDrawnAndUnknownOnesAreRefused) {
  for (const std::string& glyph : SpriteGlyphs()) {
    // The sheet is 32x128, and the loops below look only at its top 32 rows, the normal state. One
    // pixel that is not fully transparent is enough, and the search stops there.
    const ui::Bitmap b = DrawPicture(ParseRecipe("s.bmp sprites 32x32 " + glyph)[0]);
    bool drawn = false;
    for (int y = 0; y < 32 && !drawn; ++y)
      for (int x = 0; x < 32 && !drawn; ++x) drawn = qAlpha(b.Image().pixel(x, y)) != 0;
    EXPECT_TRUE(drawn) << glyph;
  }
  for (const std::string& glyph : StripGlyphs()) {
    const ui::Bitmap b = DrawPicture(ParseRecipe("s.bmp strip 16x16 " + glyph)[0]);
    // Row 15 is the last of a 16 pixel cell, so this is the bottom-left pixel. A glyph that
    // painted over it would break the rule that each cell keeps the key colour there.
    EXPECT_EQ(b.Image().pixel(0, 15), kStripKey) << glyph;
  }
  // ParseRecipe accepts both names, so the error comes from DrawPicture. The second line shows
  // that the two lists are separate: "call" is drawn in sprite sheets but is refused in a strip.
  EXPECT_THROW(DrawPicture(ParseRecipe("s.bmp sprites 32x32 logo")[0]), RecipeError);
  EXPECT_THROW(DrawPicture(ParseRecipe("s.bmp strip 16x16 call")[0]), RecipeError);
}

// Runs CheckReferences on small documents against two pictures known only by name and size: a
// 96x128 sheet, three cells of 32 across and four down, and a 48x16 strip. First a document with
// nothing to report, then cases with exactly one problem each.
TEST(SkinpackReferences, FindsEveryReferenceThatDoesNotHold) {
  const std::map<std::string, PictureSize> pictures = {{"sheet.bmp", {96, 128}}, {"strip.bmp", {48, 16}}};
  // Puts the forms under the root element and parses them. A typing error in a test document fails
  // the EXPECT here instead of passing for a finding of the check.
  auto problems = [&](const std::string& forms) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(("<Brisko_Skin>" + forms + "</Brisko_Skin>").c_str()));
    return CheckReferences(doc, pictures);
  };
  const std::string sheet = R"(<Image name="IMG_Sprites" visible="0"><Bitmap src="sheet.bmp"/></Image>)";
  // A raw string ends at the first )" so the quote before that pair still belongs to the XML: the
  // first piece ends in name=" and the next one begins with the closing quote.
  auto form = [](const std::string& name, const std::string& body) {
    return R"(<Form name=")" + name + R"("><Skin name="Normal_View">)" + body + "</Skin></Form>";
  };
  auto cut = [](int x, int y, int w, int h, const char* object = "IMG_Sprites") {
    return R"(<Button name="B"><Bitmap name="normal" srcObjName=")" + std::string(object) + R"(" srcX=")" +
           std::to_string(x) + R"(" srcY=")" + std::to_string(y) + R"(" srcW=")" + std::to_string(w) +
           R"(" srcH=")" + std::to_string(h) + R"("/></Button>)";
  };

  // The cut ends exactly on the edges of the sheet, 64 + 32 = 96 and 96 + 32 = 128, and must still
  // count as inside. The strip holds three whole 16x16 cells.
  EXPECT_EQ(problems(form("F", sheet + cut(64, 96, 32, 32) +
                               R"(<ImageList name="L" width="16" height="16" src="strip.bmp"/>)")),
            std::vector<std::string>{});

  // Picture names are matched with their case, so "Sheet.bmp" is not found. An Image serves only
  // its own form, so the cut in G fails although F has that name. Of the cuts, 80 + 32 = 112
  // passes the width of 96 and 100 + 32 = 132 the height of 128; a negative origin or an empty
  // width is refused as well. The 24x24 list fails because the strip is only 16 high.
  const struct {
    std::string forms;
    const char* problem;
  } cases[] = {
      {form("F", R"(<Image name="I"><Bitmap src="missing.bmp"/></Image>)"), "src \"missing.bmp\" is not a picture"},
      {form("F", R"(<Image name="I"><Bitmap src="Sheet.bmp"/></Image>)"), "src \"Sheet.bmp\" is not a picture"},
      {form("F", sheet + cut(0, 0, 32, 32, "IMG_Other")), "names no Image of this form"},
      {form("F", sheet) + form("G", cut(0, 0, 32, 32)), "Form[G]/Skin[Normal_View]/Button[B]/Bitmap[normal]"},
      {form("F", R"(<Image name="IMG_Sprites"/>)" + cut(0, 0, 32, 32)), "has no picture to cut from"},
      {form("F", sheet + cut(80, 0, 32, 32)), "is not inside \"IMG_Sprites\" (96x128)"},
      {form("F", sheet + cut(0, 100, 32, 32)), "is not inside"},
      {form("F", sheet + cut(-1, 0, 32, 32)), "is not inside"},
      {form("F", sheet + cut(0, 0, 0, 32)), "is not inside"},
      {form("F", sheet + R"(<Button name="B"><Bitmap name="normal" srcObjName="IMG_Sprites" srcX="zz"/></Button>)"),
       "not a valid integer"},
      {form("F", R"(<ImageList name="L" width="24" height="24" src="strip.bmp"/>)"), "does not hold one 24x24 cell"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> found = problems(c.forms);
    // Exactly one problem shows that a fault brings no further reports in its wake, and stopping
    // here keeps found[0] below from reading an empty vector.
    ASSERT_EQ(found.size(), 1u) << c.forms;
    EXPECT_NE(found[0].find(c.problem), std::string::npos) << found[0];
  }
}

// An empty result means the text is accepted; tab, line feed and carriage return are allowed.
// Lines count from 1, and the two bytes of the accented letter give one message.
TEST(SkinpackDocument, TextMustBePlainAscii) {
  EXPECT_EQ(CheckDocumentText("<a>\n\t<b/>\r\n</a>"), "");
  EXPECT_EQ(CheckDocumentText("<a>\n<b caption=\"\xC3\xA9\"/></a>"), "line 2: a byte outside ASCII");
  EXPECT_EQ(CheckDocumentText("<a>\n\n<b command=\"\b\"/></a>"), "line 3: control character 8");
}

TEST(SkinpackPackage, WritesThePackageAndKeepsTheOldOneWhenAnythingFails) {
  const std::string xml = testsupport::TestTempPath("skin.xml");
  const std::string recipe = testsupport::TestTempPath("pictures.txt");
  const std::string out = testsupport::TestTempPath("out.skn");
  WriteFile(recipe, "sheet.bmp sprites 32x32 call\n");
  WriteFile(xml, R"(<?xml version="1.0" encoding="windows-1250"?>
<Brisko_Skin><Form name="F"><Skin name="Normal_View">
  <Image name="IMG_Sprites" visible="0"><Bitmap src="sheet.bmp"/></Image>
</Skin></Form></Brisko_Skin>
)");
  MakePackage(xml, recipe, out);
  {
    // The braces end the life of this reader before the file is read again and MakePackage runs on
    // the same path.
    const ui::SkinPackage package(out);
    EXPECT_EQ(package.EntryNames().size(), 2u);
    // The document has to be stored byte for byte, with its XML declaration and line ends, not
    // written anew from the parsed tree. The two entries are this document and the one picture.
    EXPECT_EQ(package.ReadEntry(ui::SkinPackage::kDocumentEntry), ReadFile(xml));
    EXPECT_GE(package.FindEntry("sheet.bmp"), 0);
  }
  const std::string good = ReadFile(out);

  // A broken reference, a broken recipe and a document outside ASCII each leave the package as it was.
  WriteFile(xml, R"(<Brisko_Skin><Form name="F"><Skin name="Normal_View">
  <Image name="I"><Bitmap src="gone.bmp"/></Image></Skin></Form></Brisko_Skin>)");
  EXPECT_THROW(MakePackage(xml, recipe, out), std::runtime_error);
  // Each failure is set up alone: the document is made valid again before the recipe is broken,
  // and the recipe is restored before the next document. The unknown glyph passes the recipe
  // reader and fails only when drawn, so this covers an error later than parsing.
  WriteFile(xml, "<Brisko_Skin/>");
  WriteFile(recipe, "sheet.bmp sprites 32x32 nothing-like-this\n");
  EXPECT_THROW(MakePackage(xml, recipe, out), RecipeError);
  WriteFile(recipe, "sheet.bmp sprites 32x32 call\n");
  WriteFile(xml, "<Brisko_Skin caption=\"\xE9\"/>");
  EXPECT_THROW(MakePackage(xml, recipe, out), std::runtime_error);
  // Compared once, after all three failures, with the bytes saved from the good run, so a partial
  // write by one of them would show here.
  EXPECT_EQ(ReadFile(out), good);
}

}  // namespace
