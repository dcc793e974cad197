/*
 * Turns recipe text into PictureRecipe records, one for each line that is neither blank nor a
 * comment, and works out a picture's size and a glyph's place from such a record. ParseRecipe
 * splits a line into words and checks them from left to right: entry name, kind, size, then the
 * items the kind allows. The first fault raises RecipeError with file name and line number, so a
 * caller gets the whole list or nothing. Glyph names are not compared with those the painter
 * knows, so an unknown one gets through here.
 */
#include "tools/skinpack/Recipe.h"

#include <charconv>
#include <set>
#include <sstream>

namespace skinpack {

namespace {

// The whole text must be one decimal number that fits an int. from_chars skips no spaces and takes
// no plus sign, and comparing ptr with the end refuses a tail as in "5px". Empty text and overflow
// end in the same error. A minus sign is accepted, so callers check the range.
int ReadInt(const std::string& text, const std::string& where) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) throw RecipeError(where + "not a number: \"" + text + "\"");
  return value;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

int PictureRecipe::PictureWidth() const {
  if (kind == PictureKind::Background || kind == PictureKind::Avatar) return width;
  int cells = 0;
  for (const Glyph& g : glyphs) cells += g.cells;
  return cells * width;
}

int PictureRecipe::PictureHeight() const { return kind == PictureKind::Sprites ? height * kStateRows : height; }

// Adds up the spans of the glyphs passed on the way, so the result counts cells, not glyphs:
// behind "key*2" at 0 the next glyph starts at 2. A strip may repeat a name; the first one is
// found.
int PictureRecipe::CellOf(const std::string& glyph) const {
  int cell = 0;
  for (const Glyph& g : glyphs) {
    if (g.name == glyph) return cell;
    cell += g.cells;
  }
  return -1;
}

std::vector<PictureRecipe> ParseRecipe(const std::string& text, const std::string& fileName) {
  std::vector<PictureRecipe> pictures;
  std::set<std::string> entries;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string where = fileName + ":" + std::to_string(number) + ": ";
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    // Only the first word decides, so an indented "#" still starts a comment while a later
    // "#102030" stays an item.
    if (w.empty() || w[0][0] == '#') continue;
    if (w.size() < 3) throw RecipeError(where + "expected <entry> <kind> <width>x<height>");

    PictureRecipe p;
    p.line = number;
    p.entry = w[0];
    if (p.entry.find_first_of("/\\:") != std::string::npos || p.entry.starts_with(".") ||
        !Lower(p.entry).ends_with(".bmp")) {
      throw RecipeError(where + "entry \"" + p.entry + "\" must be a plain .bmp name");
    }
    // Names are compared in lower case, so "a.bmp" and "A.BMP" collide, but the record keeps the
    // spelling of the recipe.
    if (!entries.insert(Lower(p.entry)).second) throw RecipeError(where + "entry \"" + p.entry + "\" twice");

    if (w[1] == "background") p.kind = PictureKind::Background;
    else if (w[1] == "sprites") p.kind = PictureKind::Sprites;
    else if (w[1] == "strip") p.kind = PictureKind::Strip;
    else if (w[1] == "avatar") p.kind = PictureKind::Avatar;
    else throw RecipeError(where + "unknown kind \"" + w[1] + "\"");

    // Splits at the first "x"; in "10x10x3" the height text is "10x3", which ReadInt refuses.
    const size_t x = w[2].find('x');
    if (x == std::string::npos) throw RecipeError(where + "size \"" + w[2] + "\" is not <width>x<height>");
    p.width = ReadInt(w[2].substr(0, x), where);
    p.height = ReadInt(w[2].substr(x + 1), where);
    if (p.width < 1 || p.height < 1 || p.width > 4096 || p.height > 4096)
      throw RecipeError(where + "size " + w[2] + " out of range");

    const std::vector<std::string> items(w.begin() + 3, w.end());
    switch (p.kind) {
      case PictureKind::Background:
        if (items.size() < 2 || items.size() > 3)
          throw RecipeError(where + "background needs two colours and optionally a band");
        for (const std::string& colour : {items[0], items[1]}) {
          if (colour.size() != 7 || colour[0] != '#' ||
              colour.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
            throw RecipeError(where + "\"" + colour + "\" is not a #rrggbb colour");
        }
        p.topColor = items[0];
        p.bottomColor = items[1];
        if (items.size() == 3) p.band = ReadInt(items[2], where);
        // Without a third item the band stays 0, which always passes, so items[2] is read only
        // when it exists.
        if (p.band < 0 || p.band > p.height) throw RecipeError(where + "band " + items[2] + " out of range");
        break;
      case PictureKind::Avatar:
        if (!items.empty()) throw RecipeError(where + "avatar takes no items");
        break;
      case PictureKind::Sprites:
      case PictureKind::Strip:
        if (items.empty()) throw RecipeError(where + "no cells");
        for (const std::string& item : items) {
          Glyph g;
          const size_t star = item.find('*');
          g.name = item.substr(0, star);
          if (star != std::string::npos) {
            if (p.kind == PictureKind::Strip) throw RecipeError(where + "strip cells span one cell each");
            g.cells = ReadInt(item.substr(star + 1), where);
            if (g.cells < 1 || g.cells > 16) throw RecipeError(where + "\"" + item + "\" spans too many cells");
          }
          if (g.name.empty()) throw RecipeError(where + "empty cell name");
          // Must run before the push_back below, or each glyph would find itself.
          if (p.kind == PictureKind::Sprites && p.CellOf(g.name) >= 0)
            throw RecipeError(where + "sprite \"" + g.name + "\" twice");
          p.glyphs.push_back(g);
        }
        if (p.PictureWidth() > 16384) throw RecipeError(where + "too many cells");
        break;
    }
    pictures.push_back(std::move(p));
  }
  return pictures;
}

}  // namespace skinpack
