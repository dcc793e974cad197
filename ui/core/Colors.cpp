/*
 * Converts between the packed integer colours of the forms and Qt's QColor. Going to Qt, the two
 * markers are sorted out first, then system colours, whose low byte picks a palette group and
 * role; the rest are unpacked byte by byte. The way back only packs bytes, so a system colour or
 * marker sent through both functions does not return as itself.
 */
#include "ui/core/Colors.h"

#include <QApplication>

namespace ui {

namespace {

// System colour index -> the palette role that plays its part on this desktop.
bool SystemRole(int index, QPalette::ColorGroup& group, QPalette::ColorRole& role) {
  // Cases that need the inactive or disabled look replace this group; the others set only the
  // role.
  group = QPalette::Active;
  switch (index) {
    case 0: role = QPalette::Mid; return true;                 // scroll bar
    case 1: role = QPalette::Window; return true;              // desktop
    case 2: role = QPalette::Highlight; return true;           // active caption
    case 3: group = QPalette::Inactive; role = QPalette::Highlight; return true;
    case 4: role = QPalette::Window; return true;              // menu
    case 5: role = QPalette::Base; return true;                // window
    case 6: role = QPalette::Shadow; return true;              // window frame
    case 7: role = QPalette::WindowText; return true;          // menu text
    case 8: role = QPalette::Text; return true;                // window text
    case 9: role = QPalette::HighlightedText; return true;     // caption text
    case 10: case 11: role = QPalette::Button; return true;    // borders
    case 12: role = QPalette::Dark; return true;               // MDI work space
    case 13: role = QPalette::Highlight; return true;
    case 14: role = QPalette::HighlightedText; return true;
    case 15: role = QPalette::Button; return true;             // button face
    case 16: role = QPalette::Dark; return true;               // button shadow
    case 17: group = QPalette::Disabled; role = QPalette::Text; return true;
    case 18: role = QPalette::ButtonText; return true;
    case 19: group = QPalette::Inactive; role = QPalette::HighlightedText; return true;
    case 20: role = QPalette::Light; return true;              // button highlight
    case 21: role = QPalette::Shadow; return true;             // 3D dark shadow
    case 22: role = QPalette::Midlight; return true;           // 3D light
    case 23: role = QPalette::ToolTipText; return true;
    case 24: role = QPalette::ToolTipBase; return true;
    case 26: role = QPalette::Link; return true;               // hot light
    case 29: role = QPalette::Highlight; return true;          // menu highlight
    case 30: role = QPalette::Window; return true;             // menu bar
    // An index without a case, such as 25 or 27, leaves role unset, so it may be read only after a
    // true result.
    default: return false;
  }
}

}  // namespace

QColor ToQColor(TColor color, const QPalette* palette) {
  // Neither marker has 0xFF as its top byte, so without this test clNone would unpack to white and
  // clDefault to black.
  if (color == clNone || color == clDefault) return QColor();
  const auto v = static_cast<uint32_t>(color);
  if (IsSystemColor(color)) {
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
    if (!SystemRole(static_cast<int>(v & 0xFF), group, role)) return QColor(Qt::black);
    const QPalette p = palette ? *palette : QApplication::palette();
    return p.color(group, role);
  }
  // Red is the lowest byte: clTeal, 0x808000, gives red 0, green 128, blue 128.
  return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF));
}

TColor FromQColor(const QColor& color) {
  // Converted once, so a colour held in another model such as HSV is read as RGB below.
  const QColor rgb = color.toRgb();
  return static_cast<TColor>(static_cast<uint32_t>(rgb.red()) | (static_cast<uint32_t>(rgb.green()) << 8) |
                             (static_cast<uint32_t>(rgb.blue()) << 16));
}

}  // namespace ui
