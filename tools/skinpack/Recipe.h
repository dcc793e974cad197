#pragma once
// The picture recipe of a skin: one picture per line, drawn by code when the skin package is made.
//
//   <entry> <kind> <width>x<height> <item> ...
//
// `kind` is one of
//   background  a picture of exactly the given size; items: top colour, bottom colour (#rrggbb) and optionally the
//               height of a lighter band at the top
//   sprites     a sheet of button pictures: each item names a glyph and takes one cell of the given size, or N cells
//               when written "glyph*N"; the sheet has four rows, one per button state (normal, hover, pressed,
//               disabled), and keeps real alpha
//   strip       image-list cells, one per item, on the colour key magenta
//   avatar      the default portrait; no items
// Blank lines and lines starting with "#" are ignored.
#include <stdexcept>
#include <string>
#include <vector>

namespace skinpack {

struct RecipeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class PictureKind { Background, Sprites, Strip, Avatar };

struct Glyph {
  std::string name;
  int cells = 1;  // how many cells of the row it spans
};

struct PictureRecipe {
  std::string entry;
  PictureKind kind = PictureKind::Background;
  int width = 0;   // the picture's width (background, avatar) or the cell's width (sprites, strip)
  int height = 0;  // likewise
  std::string topColor, bottomColor;  // backgrounds: "#rrggbb"
  int band = 0;                       // backgrounds: height of the band at the top, 0 for none
  std::vector<Glyph> glyphs;      // sprites and strip cells, left to right
  int line = 0;

  // The size of the finished picture.
  int PictureWidth() const;
  int PictureHeight() const;
  // The first cell of a glyph in a sprite sheet or strip; -1 when it has none of that name.
  int CellOf(const std::string& glyph) const;
};

// Raises RecipeError "pictures.txt:<line>: <reason>" for a line it cannot read, an unknown kind, a size outside
// 1..4096, a duplicate or unsafe entry name, a kind without the items it needs, or a colour that is not "#rrggbb".
std::vector<PictureRecipe> ParseRecipe(const std::string& text, const std::string& fileName = "pictures.txt");

// The sprite-sheet row of each button state.
constexpr int kStateRows = 4;

}  // namespace skinpack
