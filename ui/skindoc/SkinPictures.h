#pragma once
// The pictures of a skin document: "Bitmap" sub-elements and the image list's strip, loaded from the skin package.
//
// A picture cut from a source takes the part of the source inside the rectangle. A rectangle of positive width and
// height over a source that is not empty gives a picture of the rectangle's size in the source's pixel format; an
// empty rectangle, or no source, gives an empty picture. A rectangle that reaches outside the source is a damaged
// skin and raises EQelSkinException, as do a strip lower than the image list's cells and a picture named while no
// package is at hand.
#include <string_view>

#include "ui/core/Canvas.h"
#include "ui/graphics/Bitmap.h"
#include "ui/graphics/ImageList.h"

namespace ui {

class SkinPackage;

Bitmap CutPicture(const Bitmap* source, const TRect& rect);

// Loads the package entry `name` into `picture`; raises when there is no package or no such entry.
void LoadSkinPicture(Bitmap& picture, const SkinPackage* package, std::string_view name);

// Cuts the package picture `name` from the left into cells of the list's size, as many as its width holds, and adds
// each as a 24-bit picture masked by its bottom-left colour.
void LoadImageListStrip(TImageList& list, const SkinPackage* package, std::string_view name);

}  // namespace ui
