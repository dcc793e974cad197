/*
 * Turns a form's font description into a QFont. ToQFont asks SubstituteFamilies for the faces to
 * try and PointsToPixels for the height, so text takes the same number of pixels whatever the
 * screen's resolution.
 */
#include "ui/core/Fonts.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

namespace ui {

namespace {

// One face name and up to three replacements in order of preference; unused places are null and
// are skipped when the list is built.
struct Substitute {
  const char* face;
  const char* families[3];
};

// Metric-compatible faces first where they exist, then what Debian installs by default.
constexpr Substitute kSubstitutes[] = {
    {"Arial", {"Liberation Sans", "Arimo", "DejaVu Sans"}},
    {"Helvetica", {"Liberation Sans", "Arimo", "DejaVu Sans"}},
    {"MS Sans Serif", {"Liberation Sans", "DejaVu Sans", nullptr}},
    {"Microsoft Sans Serif", {"Liberation Sans", "DejaVu Sans", nullptr}},
    {"Tahoma", {"DejaVu Sans Condensed", "DejaVu Sans", nullptr}},
    {"Verdana", {"DejaVu Sans", nullptr, nullptr}},
    {"Segoe UI", {"DejaVu Sans", nullptr, nullptr}},
    {"Times New Roman", {"Liberation Serif", "Tinos", "DejaVu Serif"}},
    {"Courier New", {"Liberation Mono", "Cousine", "DejaVu Sans Mono"}},
    {"Courier", {"Liberation Mono", "DejaVu Sans Mono", nullptr}},
};

}  // namespace

int PointsToPixels(int points) {
  if (points < 0) return -points;
  // 8 points give 10.67, rounded to 11 pixels; a size of -11 has already returned 11 above.
  return static_cast<int>(std::lround(points * 96.0 / 72.0));
}

QStringList SubstituteFamilies(const std::string& name) {
  for (const auto& s : kSubstitutes) {
    // Face names match whatever their case, so "tahoma" finds the Tahoma entry.
    if (strcasecmp(s.face, name.c_str()) != 0) continue;
    QStringList list;
    for (const char* f : s.families)
      if (f) list << QString::fromLatin1(f);
    return list;
  }
  return {QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))};
}

QFont ToQFont(const FontSpec& spec) {
  QFont font;
  font.setFamilies(SubstituteFamilies(spec.Name));
  // Size 0 counts as 8 points, thus 11 pixels. The floor of 1 is there because Qt refuses pixel
  // sizes of zero or less.
  font.setPixelSize(std::max(1, PointsToPixels(spec.Size == 0 ? 8 : spec.Size)));
  font.setBold(spec.Style & fsBold);
  font.setItalic(spec.Style & fsItalic);
  font.setUnderline(spec.Style & fsUnderline);
  font.setStrikeOut(spec.Style & fsStrikeOut);
  font.setStyleStrategy(QFont::PreferDefault);
  return font;
}

}  // namespace ui
