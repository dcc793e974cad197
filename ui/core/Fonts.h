#pragma once
// Fonts as the forms describe them: a face name, a size in points, a style and a colour. Skins are pixel layouts
// made at 96 dots per inch, so a size in points always becomes pt * 96 / 72 pixels, whatever the screen. Face
// names of the original desktop are mapped to metric-compatible or look-alike faces found on Linux; the character
// set is kept as data only (all text is Unicode).
#include <QColor>
#include <QFont>
#include <cstdint>
#include <string>

#include "ui/core/Colors.h"

namespace ui {

enum FontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

struct FontSpec {
  std::string Name = "Tahoma";
  int Size = 8;  // points; a negative value is a height in pixels, as the original format allows
  uint8_t Style = 0;
  TColor Color = clWindowText;
  int Charset = 1;  // kept for the font text; all text is Unicode

  bool operator==(const FontSpec&) const = default;
};

// Pixel height of a size in points at 96 DPI (rounded); a negative size is already in pixels.
int PointsToPixels(int points);
// The family list to ask for in place of a face name (first choice first); unknown names stand for themselves.
QStringList SubstituteFamilies(const std::string& name);
QFont ToQFont(const FontSpec& spec);

}  // namespace ui
