/*
 * Draws the pictures of a skin in code, from a recipe that gives sizes, colours and glyph names.
 * DrawPicture chooses by kind: sprite sheets and strips look up each glyph in a map from name to
 * drawing function and call it with the glyph's rectangle, while backgrounds and avatars are drawn
 * directly. The small shape functions are shared by both maps, and they leave their pen and brush
 * behind, so the sheet loops save and restore the painter around each glyph. The maps are built
 * once, on first use, and the public name lists are read from them, so a glyph added to a map is
 * listed too. An unknown glyph name raises RecipeError.
 */
#include "tools/skinpack/Pictures.h"

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <functional>
#include <map>

namespace skinpack {

namespace {

using Paint = std::function<void(QPainter&, const QRectF&)>;

// A round button face of the given colour with a soft highlight.
void Disc(QPainter& p, const QRectF& cell, QColor color) {
  // The inset leaves room for the outline and its soft edge. In a 32 x 32 cell the disc covers 2
  // to 30, and the gradient starts at (10.4, 9), above and to the left of the centre (16, 16),
  // which gives the highlight its place.
  const QRectF r = cell.adjusted(2, 2, -2, -2);
  QRadialGradient g(r.center().x() - r.width() * 0.2, r.center().y() - r.height() * 0.25, r.width() * 0.75);
  g.setColorAt(0, color.lighter(150));
  g.setColorAt(1, color.darker(115));
  p.setPen(QPen(color.darker(160), 1));
  p.setBrush(g);
  p.drawEllipse(r);
}

// A telephone handset: a thick arc with an ear and a mouth piece, turned by `angle` degrees.
void Handset(QPainter& p, const QRectF& cell, qreal angle) {
  // Saved because the moved, turned and scaled coordinates would otherwise apply to what the
  // caller draws next, such as the arrow of "answer".
  p.save();
  p.translate(cell.center());
  p.rotate(angle);
  // The shape is laid out around (0, 0) for a cell 32 wide and scaled to the real one: a 22-wide
  // cell gives 0.6875. The pen width of 3.2 is scaled along with it.
  const qreal s = cell.width() / 32.0;
  p.scale(s, s);
  QPainterPath path;
  path.moveTo(-8, -5);
  path.cubicTo(-9, 4, -4, 9, 5, 8);
  p.setPen(QPen(Qt::white, 3.2, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(-11, -9, 6, 6), 2, 2);
  p.drawRoundedRect(QRectF(3, 5, 6, 6), 2, 2);
  p.restore();
}

// Two upright bars placed evenly about the centre: the left one starts 1.6 widths before it and
// the right one 0.6 after it. In a 40-wide cell a bar is 5 wide, so they cover -8 to -3 and 3 to
// 8.
void Bars(QPainter& p, const QRectF& c) {
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  const qreal w = c.width() / 8, h = c.height() * 0.4;
  p.drawRect(QRectF(c.center().x() - w * 1.6, c.center().y() - h / 2, w, h));
  p.drawRect(QRectF(c.center().x() + w * 0.6, c.center().y() - h / 2, w, h));
}

// Points down when `down` is set and to the right otherwise. The sizes hang on the cell's width
// alone, so the triangle keeps its shape in a cell that is not square.
void Triangle(QPainter& p, const QRectF& c, bool down, QColor color) {
  const qreal s = c.width() / 5;
  QPolygonF t;
  if (down) {
    t << QPointF(c.center().x() - s, c.center().y() - s / 2) << QPointF(c.center().x() + s, c.center().y() - s / 2)
      << QPointF(c.center().x(), c.center().y() + s * 0.7);
  } else {
    t << QPointF(c.center().x() - s * 0.6, c.center().y() - s) << QPointF(c.center().x() - s * 0.6, c.center().y() + s)
      << QPointF(c.center().x() + s, c.center().y());
  }
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawPolygon(t);
}

// An arrow from `from` to `to` in cell fractions.
void Arrow(QPainter& p, const QRectF& c, QPointF from, QPointF to, QColor color, qreal width) {
  auto at = [&](QPointF f) { return QPointF(c.left() + f.x() * c.width(), c.top() + f.y() * c.height()); };
  const QPointF a = at(from), b = at(to);
  p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(a, b);
  // The line runs from the tip back to the start because setLength and setAngle keep a line's
  // first point and move its second. Both barbs therefore stay fixed to the tip, each 35 degrees
  // off the shaft.
  const QLineF line(b, a);
  // The barbs have a length of their own, 0.28 of the cell's width (about 4.5 in a 16-wide cell),
  // however long the shaft is.
  const qreal head = c.width() * 0.28;
  QLineF l1 = line, l2 = line;
  l1.setLength(head);
  l2.setLength(head);
  l1.setAngle(line.angle() + 35);
  l2.setAngle(line.angle() - 35);
  p.drawLine(l1);
  p.drawLine(l2);
}

void Cross(QPainter& p, const QRectF& c, QColor color, qreal width) {
  // Taking 30 percent off each side leaves the middle 40 percent, whose diagonals form the cross.
  const QRectF r = c.adjusted(c.width() * 0.3, c.height() * 0.3, -c.width() * 0.3, -c.height() * 0.3);
  p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(r.topLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomLeft());
}

void People(QPainter& p, const QRectF& c) {
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  const qreal r = c.width() * 0.09;
  // Three heads with shoulders, from left to right. The shoulders are 3.2 radii wide, or 0.288 of
  // the cell, and the figures stand 0.22 apart, so the shoulders overlap and run together into one
  // white group.
  for (qreal dx : {-0.22, 0.0, 0.22}) {
    const QPointF head(c.center().x() + dx * c.width(), c.center().y() - c.height() * 0.1);
    p.drawEllipse(head, r, r);
    // Qt counts these angles in sixteenths of a degree, counter-clockwise from three o'clock; 0 to
    // 180 is the upper half, closed by a flat lower edge.
    p.drawChord(QRectF(head.x() - r * 1.6, head.y() + r * 1.2, r * 3.2, r * 3.4), 0, 180 * 16);
  }
}

void Microphone(QPainter& p, const QRectF& c) {
  const qreal w = c.width() * 0.2, h = c.height() * 0.36;
  const QRectF body(c.center().x() - w / 2, c.center().y() - h * 0.75, w, h);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(body, w / 2, w / 2);
  p.setPen(QPen(Qt::white, 1.6));
  p.setBrush(Qt::NoBrush);
  // Starts at nine o'clock and runs 180 degrees counter-clockwise, which is the lower half: the
  // cradle under the microphone. Its lowest point lies 0.3 h below the body.
  p.drawArc(QRectF(body.left() - w * 0.5, body.top() + h * 0.3, w * 2, h), 180 * 16, 180 * 16);
  // The stand begins 0.2 h below the body, a little above the cradle's lowest point, so the two
  // join without a gap.
  p.drawLine(QPointF(c.center().x(), body.bottom() + h * 0.2), QPointF(c.center().x(), body.bottom() + h * 0.45));
}

void Envelope(QPainter& p, const QRectF& c, QColor color) {
  const QRectF r = c.adjusted(c.width() * 0.18, c.height() * 0.28, -c.width() * 0.18, -c.height() * 0.28);
  p.setPen(QPen(color.darker(170), 1.2));
  p.setBrush(color);
  p.drawRect(r);
  // Two lines from the upper corners to the centre make the flap.
  p.drawLine(r.topLeft(), r.center());
  p.drawLine(r.topRight(), r.center());
}

// A wide rounded key of the given fill, for buttons that carry a caption.
void Key(QPainter& p, const QRectF& cell, QColor top, QColor bottom) {
  // Drawn one pixel inside the given rectangle so that the outline is not cut by the glyph's clip:
  // a 50 x 22 key has its outline on a 48 x 20 rectangle.
  const QRectF r = cell.adjusted(1, 1, -1, -1);
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  p.setPen(QPen(bottom.darker(150), 1));
  p.setBrush(g);
  p.drawRoundedRect(r, 5, 5);
}

// A scroll-bar button: a 14 x 14 key with a triangle pointing at `angle` degrees (0 right, 90 up).
void ScrollArrow(QPainter& p, const QRectF& c, qreal angle) {
  const QRectF r(c.left(), c.top(), 14, 14);
  Key(p, r, QColor("#4d6a8c"), QColor("#2d4460"));
  p.save();
  p.translate(r.center());
  // The sign is turned because the painter counts angles clockwise, while `angle` grows
  // counter-clockwise: 90 becomes -90 and the tip at (3, 0) points up.
  p.rotate(-angle);
  QPolygonF t;
  t << QPointF(3, 0) << QPointF(-2, -3.5) << QPointF(-2, 3.5);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor("#e8eef5"));
  p.drawPolygon(t);
  p.restore();
}

// Glyph names as the recipe writes them, with their drawings. The rectangle passed in spans all
// the cells the recipe gives the glyph. The drawings with a fixed size start at its top left and
// ignore the rest, and they are clipped when the cells are smaller than that size.
const std::map<std::string, Paint>& SpritePainters() {
  static const std::map<std::string, Paint> painters = {
      {"key", [](QPainter& p, const QRectF& c) { Key(p, c, QColor("#f4f6f9"), QColor("#c9d0da")); }},
      // Menu and slot buttons: 50 x 22 at the top left of their cells.
      {"tab",
       [](QPainter& p, const QRectF& c) {
         Key(p, QRectF(c.left(), c.top(), 50, 22), QColor("#4d6a8c"), QColor("#2d4460"));
       }},
      {"call", [](QPainter& p, const QRectF& c) { Disc(p, c, QColor("#2e9d4a")); Handset(p, c, 0); }},
      {"hangup", [](QPainter& p, const QRectF& c) { Disc(p, c, QColor("#c8352e")); Handset(p, c, 135); }},
      {"answer",
       [](QPainter& p, const QRectF& c) {
         Disc(p, c, QColor("#2e9d4a"));
         Handset(p, c, 0);
         // The arrow comes in from the upper right and ends above the handset, which sets this
         // glyph apart from "call".
         Arrow(p, c, {0.75, 0.22}, {0.55, 0.42}, Qt::white, 1.6);
       }},
      {"hold", [](QPainter& p, const QRectF& c) { Disc(p, c, QColor("#d99a1e")); Bars(p, c); }},
      {"resume", [](QPainter& p, const QRectF& c) { Disc(p, c, QColor("#2e9d4a")); Triangle(p, c, false, Qt::white); }},
      {"transfer",
       [](QPainter& p, const QRectF& c) {
         Disc(p, c, QColor("#2f6db5"));
         Arrow(p, c, {0.28, 0.5}, {0.74, 0.5}, Qt::white, 2.4);
       }},
      {"conference", [](QPainter& p, const QRectF& c) { Disc(p, c, QColor("#2f6db5")); People(p, c); }},
      {"ignore", [](QPainter& p, const QRectF& c) { Disc(p, c, QColor("#7b8694")); Cross(p, c, Qt::white, 2.6); }},
      {"mute", [](QPainter& p, const QRectF& c) { Disc(p, c, QColor("#596575")); Microphone(p, c); }},
      {"dropdown", [](QPainter& p, const QRectF& c) { Triangle(p, c, true, QColor("#e8eef5")); }},
      {"mail", [](QPainter& p, const QRectF& c) { Envelope(p, c, QColor("#f2c94c")); }},
      {"forward",
       [](QPainter& p, const QRectF& c) {
         Arrow(p, c, {0.2, 0.7}, {0.8, 0.4}, QColor("#f2994a"), 2.8);
       }},
      {"close", [](QPainter& p, const QRectF& c) { Cross(p, c, QColor("#e8eef5"), 2.4); }},
      // The main menu's buttons: 46 x 22, and 62 x 22 for a longer caption, at the top left of their two cells.
      {"menutab",
       [](QPainter& p, const QRectF& c) {
         Key(p, QRectF(c.left(), c.top(), 46, 22), QColor("#4d6a8c"), QColor("#2d4460"));
       }},
      {"menutabwide",
       [](QPainter& p, const QRectF& c) {
         Key(p, QRectF(c.left(), c.top(), 62, 22), QColor("#4d6a8c"), QColor("#2d4460"));
       }},
      // Buttons with a caption on dialogs: 60 x 28 at the top left of two cells, 124 x 28 of four.
      {"dialogkey",
       [](QPainter& p, const QRectF& c) {
         Key(p, QRectF(c.left(), c.top(), 60, 28), QColor("#4d6a8c"), QColor("#2d4460"));
       }},
      {"dialogkeywide",
       [](QPainter& p, const QRectF& c) {
         Key(p, QRectF(c.left(), c.top(), 124, 28), QColor("#4d6a8c"), QColor("#2d4460"));
       }},
      // Page tabs: 100 x 22 at the top left of their four cells.
      {"pagetab",
       [](QPainter& p, const QRectF& c) {
         Key(p, QRectF(c.left(), c.top(), 100, 22), QColor("#5d7fa6"), QColor("#34506f"));
       }},
      // Scroll-bar parts, 14 x 14 at the top left of their cells.
      {"knob",
       [](QPainter& p, const QRectF& c) {
         const QRectF r(c.left(), c.top(), 14, 14);
         Key(p, r, QColor("#c9d6e6"), QColor("#8ea3bd"));
         p.setPen(QPen(QColor("#5d7089"), 1));
         for (int i = -1; i <= 1; ++i) p.drawLine(QPointF(r.left() + 4, r.center().y() + 2.5 * i),
                                                  QPointF(r.right() - 4, r.center().y() + 2.5 * i));
       }},
      {"arrowup", [](QPainter& p, const QRectF& c) { ScrollArrow(p, c, 90); }},
      {"arrowdown", [](QPainter& p, const QRectF& c) { ScrollArrow(p, c, 270); }},
      {"arrowleft", [](QPainter& p, const QRectF& c) { ScrollArrow(p, c, 180); }},
      {"arrowright", [](QPainter& p, const QRectF& c) { ScrollArrow(p, c, 0); }},
      // The hang-up key of conference rows: 22 x 22 at the top left of its cell.
      {"hangsmall",
       [](QPainter& p, const QRectF& c) {
         const QRectF r(c.left(), c.top(), 22, 22);
         // Disc takes 2 off each side, too much for so small a key. Growing the rectangle by 1
         // first leaves an inset of 1, a disc 20 across in the 22 x 22 key. The handset gets the
         // rectangle as it is.
         Disc(p, r.adjusted(-1, -1, 1, 1), QColor("#c8352e"));
         Handset(p, r, 135);
       }},
  };
  return painters;
}

// The chat's smileys (one 16 x 16 face per code of the chat window's list), added to the strip glyphs.
std::map<std::string, Paint> WithSmileys(std::map<std::string, Paint> painters) {
  // The parts a smiley is put together from. The defaults make the plain yellow smile, so each
  // entry below names only what differs. Designated initialisers must follow the order of the
  // fields here: fill, eyes, mouth, extra.
  struct Face {
    QColor fill = QColor("#f7c948");
    enum Eyes { Dots, Wink, Closed, Glasses, Odd, Brows } eyes = Dots;
    enum Mouth { Smile, Grin, Flat, Frown, Open, Teeth, Squiggle, Zip } mouth = Smile;
    std::function<void(QPainter&, const QRectF&)> extra;
  };
  auto face = [](Face f) {
    // The face is captured by value because the painter is kept in the map long after the argument
    // is gone.
    return [f](QPainter& p, const QRectF& c) {
      // In a 16 x 16 cell the outline runs from 1 to 14, so the centre is at 7.5 and the last row
      // and column stay free. The extras measured from the right edge use an offset one larger
      // than those from the left to stay symmetric about it.
      const QRectF r = c.adjusted(1, 1, -2, -2);
      const QColor ink("#5a3d00");
      p.setPen(QPen(f.fill.darker(160), 1));
      p.setBrush(f.fill);
      p.drawEllipse(r);
      // For a 16 x 16 cell this puts the eyes at about x 5.2 and 9.8, on the line y 5.9; the cases
      // below move only a few pixels from there.
      const double lx = r.left() + r.width() * 0.32, rx = r.left() + r.width() * 0.68, ey = r.top() + r.height() * 0.38;
      p.setPen(QPen(ink, 1));
      p.setBrush(ink);
      switch (f.eyes) {
        case Face::Dots: p.drawRect(QRectF(lx - 1, ey - 1, 1, 2)); p.drawRect(QRectF(rx - 1, ey - 1, 1, 2)); break;
        // The left eye stays open as a dot and the right one becomes a short line.
        case Face::Wink: p.drawRect(QRectF(lx - 1, ey - 1, 1, 2)); p.drawLine(QPointF(rx - 2, ey), QPointF(rx + 1, ey)); break;
        case Face::Closed:
          p.drawLine(QPointF(lx - 2, ey), QPointF(lx + 1, ey));
          p.drawLine(QPointF(rx - 2, ey), QPointF(rx + 1, ey));
          break;
        case Face::Glasses:
          p.setBrush(QColor("#202020"));
          // Two lenses of 4 x 3; the line after them joins their inner edges as the bridge.
          p.drawRect(QRectF(lx - 3, ey - 2, 4, 3));
          p.drawRect(QRectF(rx - 2, ey - 2, 4, 3));
          p.drawLine(QPointF(lx + 1, ey - 1), QPointF(rx - 2, ey - 1));
          break;
        // One large and one small eye, which gives the uneven look.
        case Face::Odd: p.drawRect(QRectF(lx - 1, ey - 2, 2, 3)); p.drawRect(QRectF(rx - 1, ey, 1, 1)); break;
        case Face::Brows:
          p.drawRect(QRectF(lx - 1, ey, 1, 1));
          p.drawRect(QRectF(rx - 1, ey, 1, 1));
          // The brows drop towards the nose, two pixels lower at their inner ends, and so look
          // cross.
          p.drawLine(QPointF(lx - 2, ey - 3), QPointF(lx + 1, ey - 1));
          p.drawLine(QPointF(rx + 1, ey - 3), QPointF(rx - 2, ey - 1));
          break;
      }
      p.setBrush(Qt::NoBrush);
      // The box for the mouth, about 5.7 x 2.9 in a 16 x 16 cell. The curved mouths use an ellipse
      // twice as high, of which only the half inside this box shows.
      const QRectF m(r.left() + r.width() * 0.28, r.top() + r.height() * 0.55, r.width() * 0.44, r.height() * 0.22);
      switch (f.mouth) {
        // The ellipse is stretched upwards and drawn from 200 to 340 degrees, which is its lower
        // side, so the ends of the mouth turn up. The frown does the reverse: stretched downwards
        // and drawn from 20 to 160 degrees, the upper side.
        case Face::Smile: p.drawArc(m.adjusted(0, -m.height(), 0, 0), 200 * 16, 140 * 16); break;
        case Face::Grin:
          p.setBrush(Qt::white);
          // A closed half ellipse whose straight edge lies on the top of the mouth box, filled
          // white for the teeth.
          p.drawChord(m.adjusted(0, -m.height(), 0, 0), 180 * 16, 180 * 16);
          break;
        case Face::Flat: p.drawLine(QPointF(m.left(), m.center().y()), QPointF(m.right(), m.center().y())); break;
        case Face::Frown: p.drawArc(m.adjusted(0, 0, 0, m.height()), 20 * 16, 140 * 16); break;
        case Face::Open: p.setBrush(ink); p.drawEllipse(QRectF(m.center().x() - 2, m.top(), 3, 3)); break;
        case Face::Teeth:
          p.setBrush(Qt::white);
          p.drawRect(m);
          p.drawLine(QPointF(m.center().x(), m.top()), QPointF(m.center().x(), m.bottom()));
          break;
        case Face::Squiggle: {
          QPolygonF w;
          // Five points across the box, one pixel below and one above the middle in turn,
          // beginning and ending below.
          for (int i = 0; i <= 4; ++i) w << QPointF(m.left() + m.width() * i / 4, m.center().y() + (i % 2 ? -1 : 1));
          p.drawPolyline(w);
          break;
        }
        case Face::Zip:
          p.drawLine(QPointF(m.left(), m.center().y()), QPointF(m.right(), m.center().y()));
          // Short upright stitches at a quarter, a half and three quarters of the line.
          for (int i = 1; i < 4; ++i) {
            const double x = m.left() + m.width() * i / 4;
            p.drawLine(QPointF(x, m.center().y() - 1), QPointF(x, m.center().y() + 1));
          }
          break;
      }
      // Drawn last, so it lies over the face, and given the whole cell, so that a halo or horns
      // can reach above the face's outline.
      if (f.extra) f.extra(p, c);
    };
  };
  const QColor red("#d63b30");
  // emplace keeps an entry that is already there, so a strip glyph under one of these names would
  // hide the smiley without any error.
  painters.emplace("smile", face({}));
  painters.emplace("grin", face({.mouth = Face::Grin}));
  painters.emplace("glasses", face({.eyes = Face::Glasses}));
  painters.emplace("wink", face({.eyes = Face::Wink}));
  painters.emplace("angry", face({.fill = QColor("#f08a4b"), .eyes = Face::Brows, .mouth = Face::Frown}));
  painters.emplace("weird", face({.eyes = Face::Odd, .mouth = Face::Squiggle}));
  painters.emplace("blush", face({.extra = [](QPainter& p, const QRectF& c) {
                                    p.setPen(Qt::NoPen);
                                    p.setBrush(QColor("#f28c8c"));
                                    // Cheeks at 3 to 5 and 10 to 12 in a 16-wide cell, mirrored
                                    // about the face's centre at 7.5.
                                    p.drawRect(QRectF(c.left() + 3, c.top() + 8, 2, 2));
                                    p.drawRect(QRectF(c.right() - 6, c.top() + 8, 2, 2));
                                  }}));
  painters.emplace("confused", face({.mouth = Face::Squiggle}));
  painters.emplace("crying", face({.mouth = Face::Frown, .extra = [](QPainter& p, const QRectF& c) {
                                     p.setPen(Qt::NoPen);
                                     p.setBrush(QColor("#4aa3df"));
                                     p.drawRect(QRectF(c.left() + 4, c.top() + 7, 2, 3));
                                   }}));
  painters.emplace("angel", face({.extra = [](QPainter& p, const QRectF& c) {
                                    p.setPen(QPen(QColor("#f2e27a"), 1));
                                    p.setBrush(Qt::NoBrush);
                                    // A flat ellipse along the cell's top edge, above the face,
                                    // makes the halo.
                                    p.drawEllipse(QRectF(c.left() + 4, c.top(), c.width() - 9, 2));
                                  }}));
  painters.emplace("brokenheart", [red](QPainter& p, const QRectF& c) {
    p.setPen(QPen(red.darker(150), 1));
    p.setBrush(red);
    QPolygonF heart;
    // The outline starts at the lower tip and goes round by the left side, the notch at the top
    // and the right side.
    heart << QPointF(c.center().x(), c.bottom() - 2) << QPointF(c.left() + 1, c.top() + 6)
          << QPointF(c.left() + 4, c.top() + 2) << QPointF(c.center().x(), c.top() + 5)
          << QPointF(c.right() - 5, c.top() + 2) << QPointF(c.right() - 2, c.top() + 6);
    p.drawPolygon(heart);
    p.setPen(QPen(Qt::white, 1));
    // The crack zigzags from the notch down to one pixel above the tip.
    p.drawPolyline(QPolygonF{QPointF(c.center().x(), c.top() + 5), QPointF(c.center().x() - 2, c.top() + 9),
                             QPointF(c.center().x() + 1, c.top() + 11), QPointF(c.center().x(), c.bottom() - 3)});
  });
  painters.emplace("donttell", face({.mouth = Face::Zip}));
  painters.emplace("sleepy", face({.eyes = Face::Closed, .mouth = Face::Flat}));
  painters.emplace("teeth", face({.mouth = Face::Teeth}));
  painters.emplace("vampire", face({.fill = QColor("#d9d4e8"), .extra = [](QPainter& p, const QRectF& c) {
                                      p.setPen(QPen(Qt::white, 1));
                                      // Two fangs at x 6 and 9 in a 16-wide cell, hanging over the
                                      // default smile.
                                      p.drawLine(QPointF(c.left() + 6, c.top() + 10), QPointF(c.left() + 6, c.top() + 12));
                                      p.drawLine(QPointF(c.right() - 7, c.top() + 10), QPointF(c.right() - 7, c.top() + 12));
                                    }}));
  painters.emplace("amazed", face({.mouth = Face::Open}));
  painters.emplace("baby", face({.fill = QColor("#fbd9b5"), .extra = [](QPainter& p, const QRectF& c) {
                                   p.setPen(QPen(QColor("#8a5a2b"), 1));
                                   // Three quarters of a small circle at the top of the head, left
                                   // open as a curl of hair.
                                   p.drawArc(QRectF(c.center().x() - 2, c.top(), 4, 4), 0, 270 * 16);
                                 }}));
  painters.emplace("envy", face({.fill = QColor("#8fd16a"), .eyes = Face::Brows, .mouth = Face::Flat}));
  painters.emplace("devil", face({.fill = red, .mouth = Face::Grin, .extra = [red](QPainter& p, const QRectF& c) {
                                    p.setPen(QPen(red.darker(160), 1));
                                    p.setBrush(red);
                                    // Each horn is a triangle that stands on the cell's upper edge
                                    // at the side and narrows towards the middle; this is the left
                                    // one and the next its mirror image.
                                    p.drawPolygon(QPolygonF{QPointF(c.left() + 2, c.top() + 4), QPointF(c.left() + 2, c.top()),
                                                            QPointF(c.left() + 5, c.top() + 2)});
                                    p.drawPolygon(QPolygonF{QPointF(c.right() - 3, c.top() + 4), QPointF(c.right() - 3, c.top()),
                                                            QPointF(c.right() - 6, c.top() + 2)});
                                  }}));
  return painters;
}

// Strip cells are drawn without antialiasing, so no pixel blends into the colour key.
const std::map<std::string, Paint>& StripPainters() {
  // Makes the painter of a presence dot, set a little above the cell's middle: y 2.4 to 12 in a 16
  // x 16 cell. Glyphs that draw a mark over the dot capture this function by value, because the
  // static map outlives the local variable.
  auto dot = [](QColor color) {
    return [color](QPainter& p, const QRectF& c) {
      p.setPen(QPen(color.darker(150), 1));
      p.setBrush(color);
      p.drawEllipse(c.adjusted(c.width() * 0.2, c.height() * 0.15, -c.width() * 0.2, -c.height() * 0.25));
    };
  };
  auto lamp = [](QColor color, bool rays) {
    return [color, rays](QPainter& p, const QRectF& c) {
      // The lamp covers x 4 to 12 and y 3.2 to 11.2 of a 16 x 16 cell, which leaves room for short
      // rays to the left, to the right and above. There is no ray below.
      const QRectF r = c.adjusted(c.width() * 0.25, c.height() * 0.2, -c.width() * 0.25, -c.height() * 0.3);
      p.setPen(QPen(color.darker(170), 1));
      p.setBrush(color);
      p.drawEllipse(r);
      if (rays) {
        p.setPen(QPen(color.darker(130), 1));
        p.drawLine(QPointF(c.left() + 2, r.center().y()), QPointF(r.left() - 1, r.center().y()));
        p.drawLine(QPointF(r.right() + 1, r.center().y()), QPointF(c.right() - 2, r.center().y()));
        p.drawLine(QPointF(r.center().x(), c.top() + 1), QPointF(r.center().x(), r.top() - 1));
      }
    };
  };
  // Built on the first call only: the glyphs listed here go into a map, which WithSmileys extends
  // and gives back.
  static const std::map<std::string, Paint> painters = WithSmileys({
      {"online", dot(QColor("#27ae60"))},
      {"callme",
       [dot](QPainter& p, const QRectF& c) {
         dot(QColor("#27ae60"))(p, c);
         p.setPen(QPen(Qt::white, 1));
         // An exclamation mark: a stroke and, after a gap, a single point.
         p.drawLine(QPointF(c.center().x(), c.top() + 4), QPointF(c.center().x(), c.center().y() + 1));
         p.drawPoint(QPointF(c.center().x(), c.center().y() + 3));
       }},
      {"away",
       [dot](QPainter& p, const QRectF& c) {
         dot(QColor("#f2c94c"))(p, c);
         p.setPen(QPen(QColor("#6b5200"), 1));
         // Two clock hands from the centre, one up and one to the right, showing three o'clock.
         p.drawLine(QPointF(c.center().x(), c.top() + 4), QPointF(c.center().x(), c.center().y()));
         p.drawLine(QPointF(c.center().x(), c.center().y()), QPointF(c.center().x() + 3, c.center().y()));
       }},
      {"busy", dot(QColor("#d63b30"))},
      {"dnd",
       [dot](QPainter& p, const QRectF& c) {
         dot(QColor("#d63b30"))(p, c);
         p.setPen(QPen(Qt::white, 2));
         // One pixel above the cell's middle, because the dot itself sits that much higher.
         p.drawLine(QPointF(c.left() + 5, c.center().y() - 1), QPointF(c.right() - 5, c.center().y() - 1));
       }},
      {"offline",
       [](QPainter& p, const QRectF& c) {
         p.setPen(QPen(QColor("#8a929c"), 2));
         p.setBrush(QColor("#d9dde2"));
         // Smaller than the coloured dots, with a thick grey outline round a pale fill, so it
         // differs from them in shape as well as in colour.
         p.drawEllipse(c.adjusted(c.width() * 0.25, c.height() * 0.2, -c.width() * 0.25, -c.height() * 0.3));
       }},
      {"dialled", [](QPainter& p, const QRectF& c) { Arrow(p, c, {0.25, 0.7}, {0.7, 0.25}, QColor("#8a929c"), 2); }},
      {"missed", [](QPainter& p, const QRectF& c) { Arrow(p, c, {0.75, 0.25}, {0.3, 0.7}, QColor("#d63b30"), 2); }},
      {"received", [](QPainter& p, const QRectF& c) { Arrow(p, c, {0.75, 0.25}, {0.3, 0.7}, QColor("#27ae60"), 2); }},
      {"answered", [](QPainter& p, const QRectF& c) { Arrow(p, c, {0.25, 0.7}, {0.7, 0.25}, QColor("#2f6db5"), 2); }},
      {"other", [](QPainter& p, const QRectF& c) { Arrow(p, c, {0.2, 0.5}, {0.8, 0.5}, QColor("#f2994a"), 2); }},
      {"message", [](QPainter& p, const QRectF& c) { Envelope(p, c, QColor("#f2c94c")); }},
      {"house",
       [](QPainter& p, const QRectF& c) {
         p.setPen(QPen(QColor("#1d5d9b"), 1));
         p.setBrush(QColor("#5b9bd5"));
         QPolygonF roof;
         roof << QPointF(c.left() + 2, c.top() + 8) << QPointF(c.center().x(), c.top() + 2)
              << QPointF(c.right() - 2, c.top() + 8);
         p.drawPolygon(roof);
         // The walls begin at the height where the roof ends, two pixels in from its eaves on each
         // side.
         p.drawRect(QRectF(c.left() + 4, c.top() + 8, c.width() - 8, c.height() - 11));
       }},
      {"briefcase",
       [](QPainter& p, const QRectF& c) {
         p.setPen(QPen(QColor("#6b4a1e"), 1));
         p.setBrush(QColor("#b07a36"));
         p.drawRect(QRectF(c.left() + 2, c.top() + 5, c.width() - 4, c.height() - 8));
         p.setBrush(Qt::NoBrush);
         // The handle ends at y 5, exactly on the upper edge of the case.
         p.drawRect(QRectF(c.center().x() - 3, c.top() + 2, 6, 3));
       }},
      {"mobile",
       [](QPainter& p, const QRectF& c) {
         p.setPen(QPen(QColor("#2b2f36"), 1));
         p.setBrush(QColor("#4a5260"));
         p.drawRect(QRectF(c.center().x() - 4, c.top() + 1, 8, c.height() - 4));
         p.setBrush(QColor("#9fd3ff"));
         p.drawRect(QRectF(c.center().x() - 3, c.top() + 3, 6, 6));
       }},
      {"phone",
       [](QPainter& p, const QRectF& c) {
         p.setPen(Qt::NoPen);
         p.setBrush(QColor("#27ae60"));
         p.drawEllipse(c.adjusted(1, 1, -2, -3));
         p.setPen(QPen(Qt::white, 2));
         p.drawLine(QPointF(c.left() + 5, c.top() + 5), QPointF(c.right() - 6, c.bottom() - 7));
       }},
      {"bubble",
       [](QPainter& p, const QRectF& c) {
         p.setPen(QPen(QColor("#1d5d9b"), 1));
         p.setBrush(QColor("#dbe9f7"));
         p.drawRoundedRect(QRectF(c.left() + 1, c.top() + 2, c.width() - 3, c.height() - 8), 3, 3);
         QPolygonF tail;
         // The tail starts on the bubble's lower edge: in a 16 x 16 cell the bubble ends at y 10,
         // which is also bottom - 6, and the tail reaches down to 13.
         tail << QPointF(c.left() + 4, c.bottom() - 6) << QPointF(c.left() + 4, c.bottom() - 3)
              << QPointF(c.left() + 8, c.bottom() - 6);
         p.drawPolygon(tail);
       }},
      {"page",
       [](QPainter& p, const QRectF& c) {
         p.setPen(QPen(QColor("#5f6b7a"), 1));
         p.setBrush(Qt::white);
         p.drawRect(QRectF(c.left() + 3, c.top() + 1, c.width() - 7, c.height() - 4));
         p.drawLine(QPointF(c.left() + 5, c.top() + 5), QPointF(c.right() - 6, c.top() + 5));
         p.drawLine(QPointF(c.left() + 5, c.top() + 8), QPointF(c.right() - 6, c.top() + 8));
       }},
      {"play",
       [](QPainter& p, const QRectF& c) {
         p.setPen(Qt::NoPen);
         p.setBrush(QColor("#2f6db5"));
         QPolygonF t;
         // The right-hand tip is one pixel above the cell's middle because the upright side runs
         // from 2 to 12 in a 16-high cell, whose middle is 7.
         t << QPointF(c.left() + 4, c.top() + 2) << QPointF(c.left() + 4, c.bottom() - 4)
           << QPointF(c.right() - 3, c.center().y() - 1);
         p.drawPolygon(t);
       }},
      {"info",
       [](QPainter& p, const QRectF& c) {
         p.setPen(QPen(QColor("#1d5d9b"), 1));
         p.setBrush(QColor("#5b9bd5"));
         p.drawEllipse(c.adjusted(1, 1, -2, -2));
         p.setPen(QPen(Qt::white, 2));
         // Half a pixel left of the cell's middle is the centre of the circle, which covers 1 to
         // 14 of 16.
         p.drawLine(QPointF(c.center().x() - 0.5, c.top() + 7), QPointF(c.center().x() - 0.5, c.bottom() - 4));
         p.drawPoint(QPointF(c.center().x() - 0.5, c.top() + 4));
       }},
      {"idle", lamp(QColor("#9aa3ad"), false)},
      {"ringing", lamp(QColor("#f2c94c"), true)},
      {"inuse", lamp(QColor("#d63b30"), false)},
  });
  return painters;
}

template <class Map>
std::vector<std::string> Names(const Map& map) {
  // A std::map is walked in key order, so the names come out sorted and not in the order they are
  // written above.
  std::vector<std::string> names;
  for (const auto& [name, paint] : map) names.push_back(name);
  return names;
}

// Finds the drawing for a glyph, or raises an error that names the recipe's line. The reference
// stays valid after the call because it points into one of the static maps, which do not change
// once built.
const Paint& Painter(const std::map<std::string, Paint>& painters, const std::string& glyph, const PictureRecipe& r) {
  const auto it = painters.find(glyph);
  if (it == painters.end())
    throw RecipeError("pictures.txt:" + std::to_string(r.line) + ": no drawing for \"" + glyph + "\"");
  return it->second;
}

// A premultiplied pixel as a straight one, rounded to the nearest level. Qt's own conversion takes the processor's
// approximate reciprocal where it has SSE4.1, whose last bits differ between processor makers, so the sheet's
// semi-transparent edges would differ from machine to machine; this one is plain integer arithmetic.
QRgb Straight(QRgb premultiplied) {
  const unsigned a = qAlpha(premultiplied);
  // Without this the division below would be by zero; it also gives every fully transparent pixel
  // the same value, 0.
  if (a == 0) return 0;
  if (a == 255) return premultiplied;
  // Adding half the divisor rounds to the nearest level: a stored 64 at alpha 128 gives (16320 +
  // 64) / 128 = 128. A premultiplied channel is at most its alpha, which yields 255 at most, so
  // the limit matters only for a pixel that breaks that rule.
  auto level = [a](unsigned c) { return std::min(255u, (c * 255 + a / 2) / a); };
  return qRgba(static_cast<int>(level(qRed(premultiplied))), static_cast<int>(level(qGreen(premultiplied))),
               static_cast<int>(level(qBlue(premultiplied))), static_cast<int>(a));
}

// One state's look of a straight pixel of the normal row.
QRgb StateOf(QRgb pixel, int state) {
  // State 0 passes through unchanged. Lighter and darker keep the alpha, so the glyph's edges have
  // the same shape in those rows. White cannot get lighter, so a white symbol looks the same under
  // hover while the colour around it brightens.
  QColor c = QColor::fromRgba(pixel);
  if (state == 1) c = c.lighter(118);  // hover
  if (state == 2) c = c.darker(125);   // pressed
  if (state == 3) {                    // disabled
    // The green #2e9d4a becomes the grey level 105, and a solid pixel's alpha drops from 255 to
    // 127, so the background shows through a disabled button.
    const int grey = qGray(c.rgb());
    c = QColor(grey, grey, grey, c.alpha() / 2);
  }
  return c.rgba();
}

// The glyphs are painted on a premultiplied image, where Qt blends in integers alike on every processor; the
// sheet's straight pixels, one row of cells per state, are then worked out here pixel by pixel.
ui::Bitmap DrawSprites(const PictureRecipe& r) {
  QImage normal(r.PictureWidth(), r.height, QImage::Format_ARGB32_Premultiplied);
  normal.fill(Qt::transparent);
  {
    // The painter lives in its own block so that it has finished with the image before the pixels
    // are read below.
    QPainter p(&normal);
    p.setRenderHint(QPainter::Antialiasing);
    int cell = 0;
    for (const Glyph& g : r.glyphs) {
      // A glyph may span several cells: in cells 32 wide, one that starts at cell 2 and takes 2
      // cells is given x 64 to 128.
      const QRectF rect(cell * r.width, 0, g.cells * r.width, r.height);
      const Paint& paint = Painter(SpritePainters(), g.name, r);
      // The clip keeps a drawing out of its neighbours' cells, and restore drops the clip together
      // with the pen and brush the glyph left.
      p.save();
      p.setClipRect(rect);
      paint(p, rect);
      p.restore();
      cell += g.cells;
    }
  }
  QImage sheet(r.PictureWidth(), r.PictureHeight(), QImage::Format_ARGB32);
  for (int state = 0; state < kStateRows; ++state) {
    for (int y = 0; y < r.height; ++y) {
      const auto* from = reinterpret_cast<const QRgb*>(normal.constScanLine(y));
      auto* to = reinterpret_cast<QRgb*>(sheet.scanLine(state * r.height + y));
      for (int x = 0; x < sheet.width(); ++x) to[x] = StateOf(Straight(from[x]), state);
    }
  }
  return ui::Bitmap(sheet, ui::TPixelFormat::pf32bit);
}

ui::Bitmap DrawStrip(const PictureRecipe& r) {
  // No alpha here: the strip is filled with the key colour, and what a glyph leaves unpainted
  // keeps it.
  QImage strip(r.PictureWidth(), r.height, QImage::Format_RGB32);
  strip.fill(QColor::fromRgba(kStripKey));
  {
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (size_t i = 0; i < r.glyphs.size(); ++i) {
      // On a strip each glyph takes one cell, found from its index alone; the recipe's cell count,
      // which the sprite sheet uses, plays no part.
      const QRectF rect(static_cast<qreal>(i) * r.width, 0, r.width, r.height);
      const Paint& paint = Painter(StripPainters(), r.glyphs[i].name, r);
      p.save();
      p.setClipRect(rect);
      paint(p, rect);
      p.restore();
    }
  }
  // The key stays in each cell's bottom-left pixel whatever a glyph drew there.
  for (int i = 0; i < static_cast<int>(r.glyphs.size()); ++i) strip.setPixel(i * r.width, r.height - 1, kStripKey);
  return ui::Bitmap(strip, ui::TPixelFormat::pf24bit);
}

ui::Bitmap DrawBackground(const PictureRecipe& r) {
  // Left unfilled because the gradient below covers every pixel.
  QImage image(r.width, r.height, QImage::Format_RGB32);
  const QColor top(QString::fromStdString(r.topColor)), bottom(QString::fromStdString(r.bottomColor));
  QPainter p(&image);
  QLinearGradient g(0, 0, 0, r.height);
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  p.fillRect(image.rect(), g);
  // A faint diagonal grain keeps large areas from looking flat.
  p.setPen(QPen(QColor(255, 255, 255, 8), 1));
  // Each line climbs to the right by the picture's full height. Starting at minus the height lets
  // the grain reach the upper left corner: with a height of 100 the first line goes from (-100,
  // 100) to (0, 0).
  for (int x = -r.height; x < r.width; x += 6) p.drawLine(x, r.height, x + r.height, 0);
  // A band of 0 or less draws nothing. It is painted after the grain and so covers it, with a dark
  // line along its lower edge.
  if (r.band > 0) {
    QLinearGradient b(0, 0, 0, r.band);
    b.setColorAt(0, top.lighter(160));
    b.setColorAt(1, top.lighter(120));
    p.fillRect(QRect(0, 0, r.width, r.band), b);
    p.setPen(QPen(top.darker(160), 1));
    p.drawLine(0, r.band, r.width, r.band);
  }
  p.setPen(QPen(bottom.darker(150), 1));
  p.setBrush(Qt::NoBrush);
  // An outline of one pixel reaches one pixel past the given width and height, so 1 is taken off
  // to keep the frame inside: a 200-wide picture gets it in columns 0 and 199.
  p.drawRect(0, 0, r.width - 1, r.height - 1);
  // Ended by hand because the painter would otherwise still be at work on the image when it is
  // handed over.
  p.end();
  return ui::Bitmap(image, ui::TPixelFormat::pf24bit);
}

ui::Bitmap DrawAvatar(const PictureRecipe& r) {
  QImage image(r.width, r.height, QImage::Format_RGB32);
  image.fill(QColor("#cfd9e6"));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor("#7d8ea3"));
  const qreal w = r.width, h = r.height;
  p.drawEllipse(QRectF(w * 0.32, h * 0.14, w * 0.36, h * 0.38));
  // The shoulders reach from 0.58 to 1.28 of the height, so the picture's lower edge cuts the
  // ellipse and leaves only its upper part. In a picture 100 high the head ends at 52, which
  // leaves a gap of 6 above them.
  p.drawEllipse(QRectF(w * 0.12, h * 0.58, w * 0.76, h * 0.7));
  p.end();
  return ui::Bitmap(image, ui::TPixelFormat::pf24bit);
}

}  // namespace

// Taken from the same map that DrawSprites looks in, so each name listed here can be drawn on a
// sprite sheet.
const std::vector<std::string>& SpriteGlyphs() {
  static const std::vector<std::string> names = Names(SpritePainters());
  return names;
}

// The names a strip can use, smileys included. A sprite name is not valid on a strip unless it is
// in both maps, as "hangup" is not.
const std::vector<std::string>& StripGlyphs() {
  static const std::vector<std::string> names = Names(StripPainters());
  return names;
}

ui::Bitmap DrawPicture(const PictureRecipe& recipe) {
  switch (recipe.kind) {
    case PictureKind::Sprites: return DrawSprites(recipe);
    case PictureKind::Strip: return DrawStrip(recipe);
    case PictureKind::Avatar: return DrawAvatar(recipe);
    // Leaves the switch for the return below it, so every path gives a picture, even for a kind
    // value outside the enumeration.
    case PictureKind::Background: break;
  }
  return DrawBackground(recipe);
}

}  // namespace skinpack
