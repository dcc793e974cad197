#pragma once
// Drawing the skin's pictures from their recipe. Everything is drawn with QPainter on QImage; no text is drawn, so
// the pictures do not depend on the fonts of the machine that builds them.
#include <string>
#include <vector>

#include "tools/skinpack/Recipe.h"
#include "ui/graphics/Bitmap.h"

namespace skinpack {

// The colour key of image-list strips: every cell keeps it in its bottom-left pixel.
constexpr unsigned kStripKey = 0xFFFF00FF;

// The picture of one recipe line: 32-bit with alpha for sprite sheets, 24-bit otherwise. Raises RecipeError for a
// glyph the painter does not know.
ui::Bitmap DrawPicture(const PictureRecipe& recipe);

// The glyph names the painter knows for sprite sheets and for strips.
const std::vector<std::string>& SpriteGlyphs();
const std::vector<std::string>& StripGlyphs();

}  // namespace skinpack
