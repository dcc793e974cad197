/*
 * Turns a text of polygons into the mask of the parent widget. SetRegion stores the text and runs
 * ApplyRegion, which resolves each point against the parent's size at that moment, fills points_
 * and counts_ in step and hands both to PolygonsToRegion. The event handler runs ApplyRegion again
 * on showing or reparenting, so a text stored before there was a parent can still take effect.
 */
#include "ui/scroll/WindowRegion.h"

#include <QEvent>
#include <QPolygon>
#include <algorithm>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"

namespace ui {

namespace {

constexpr char kCR = '\r';

// A coordinate, counted from `extent` when written with a leading "-".
int Coordinate(const std::string& text, int extent) {
  // With an extent of 200, "-10" gives 190 and "-0" gives 200. The sign is tested as text because
  // "-0" parsed as a number would lose it.
  if (!text.empty() && text[0] == '-') return extent - base::StrToInt(std::string_view(text).substr(1));
  return base::StrToInt(text);
}

}  // namespace

TQelWindowRegion::TQelWindowRegion(Component* owner) : Control(owner, /*graphic=*/true) {
  SetBounds(0, 0, 0, 0);
  SetVisible(false);
}

void TQelWindowRegion::SetRegion(const std::string& text) {
  if (text == region_) return;
  // Stored before parsing, so a malformed text stays in region_ and setting it again returns early
  // without raising.
  region_ = text;
  ApplyRegion();
}

void TQelWindowRegion::ApplyRegion() {
  QWidget* parent = parentWidget();
  if (!parent) return;
  std::string text = region_;
  std::erase(text, '\n');
  // Leaves before the clearing below, so an empty text keeps the earlier points and mask.
  if (text.empty()) return;
  points_.clear();
  counts_.clear();
  const QSize client = parent->size();
  const int lines = base::CountChar(kCR, text) + 1;
  for (int i = 0; i < lines; ++i) {
    const std::string line = base::GetField(kCR, text, i);
    // The carriage return that ends the last line yields one empty field more, skipped here.
    if (line.empty()) continue;
    const int n = base::CountChar(';', line) + 1;
    for (int j = 0; j < n; ++j) {
      const std::string point = base::Trim(base::GetField(';', line, j));
      const size_t comma = point.find(',');
      // The comma must have a number on each side.
      if (comma == std::string::npos || comma < 1 || comma + 1 >= point.size())
        throw base::Exception(point + " is not a proper POINT encoding, should be: x,y");
      const int x = Coordinate(point.substr(0, comma), client.width());
      const int y = Coordinate(point.substr(comma + 1), client.height());
      points_.emplace_back(x, y);
    }
    // Counted only once the whole line has parsed.
    counts_.push_back(n);
  }
  if (counts_.empty()) return;
  parent->setMask(PolygonsToRegion(points_, counts_));
  parent->update();
}

bool TQelWindowRegion::event(QEvent* e) {
  const bool handled = Control::event(e);
  // Shown, or given a parent while shown: the outline is applied. Errors go to the event guard.
  if (e->type() == QEvent::ShowToParent || (e->type() == QEvent::ParentChange && Visible()))
    GuardedCall([this] { ApplyRegion(); });
  return handled;
}

QRegion PolygonsToRegion(const std::vector<QPoint>& points, const std::vector<int>& counts) {
  QRegion region;
  size_t at = 0;
  for (int n : counts) {
    // A negative count takes no points and one too large takes what remains, so the index stays
    // within points.
    const size_t take = std::min(static_cast<size_t>(std::max(n, 0)), points.size() - at);
    QPolygon polygon;
    for (size_t k = 0; k < take; ++k) polygon << points[at + k];
    at += take;
    // Parity over all polygons: each one flips what it covers.
    region = region.xored(QRegion(polygon, Qt::OddEvenFill));
  }
  return region;
}

std::vector<SkinProperty> TQelWindowRegion::SkinProperties() {
  SkinProperty region = skinprop::Value<TQelWindowRegion, std::string>("region", &TQelWindowRegion::Region,
                                                                      &TQelWindowRegion::SetRegion, std::string());
  region.sample = [](Component& c) { skinprop::As<TQelWindowRegion>(c).SetRegion("0,0;-0,0;-0,-0;0,-0\r"); };
  return {region};
}

}  // namespace ui
