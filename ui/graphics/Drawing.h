#pragma once
// Drawing helpers of the forms: gradient bands, text cut to a pixel width, keeping a window on its screen, and the
// one-line text form of a font.
#include <QRect>
#include <QWidget>
#include <string>

#include "ui/core/Canvas.h"
#include "ui/core/Fonts.h"

namespace ui {

// Fills `r` with 100 vertical bands from left to right; band i has, per channel, B + (A - B) * (100 - i) / 100
// (truncated), so band 0 is A and band 99 one step short of B.
void FillGradient(Canvas& canvas, const TRect& r, TColor a, TColor b);

// Where a text too wide for its room loses characters.
enum class TShortenAt {
  End,     // its end: a name or a sentence
  Middle,  // its middle: a file name keeps its extension, a path its last folder
};

// The text when it has fewer than 4 characters or fits in `maxWidth` pixels in the font; otherwise the longest
// prefix of length-1 down to 2 characters that fits with ".." behind it, or the first character and "..".
// Characters are Unicode characters of the UTF-8 text. Without a font the default control font measures.
//
// Cut in the middle, the text keeps as many characters as fit around the "..", about half of them from its end and
// at least its extension (from a last "." among its last 16 characters) while one character stays in front; when
// not even one character before and one after fit, the first character and "..".
std::string ShortenTextToWidth(const std::string& text, int maxWidth, const FontSpec* font = nullptr,
                               TShortenAt at = TShortenAt::End);

// The window rectangle moved inside `area`: right edge first, then left; bottom edge first, then top.
QRect FitRectToArea(const QRect& window, const QRect& area);
// Moves a top-level window into the available area of the screen nearest to it.
void FitFormToWorkArea(QWidget& form);

// "name;charset;styles;BBGGRR;size": styles are the letters B, I, U, S in that order; the colour is the low 24 bits
// of the colour value as six upper-case hex digits.
std::string FontToStr(const FontSpec& font);
// Reads a font text: charset 0, colour 0 and size 8 where a field is not a number; styles from the letters found.
void StrToFont(const std::string& text, FontSpec& font);

}  // namespace ui
