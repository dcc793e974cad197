#pragma once
// TQelWindowRegion: an invisible control that gives its parent window the outline the skin describes. `Region` holds
// one polygon per line (lines end in a carriage return; line feeds are ignored), points "x,y" separated by ";". A
// coordinate with a leading "-" counts from the right or bottom edge of the parent's client area, so
// "0,0;-0,0;-0,-0;0,-0" is the whole client area. Several polygons combine with the alternate (even-odd) rule:
// a pixel covered by an even number of them is cut out.
//
// The outline becomes the parent's mask. On X11 that shapes the window itself; under Wayland a client can only
// shape its input area, so the parts cut out keep being painted by the compositor with the window's background.
#include <QPoint>
#include <QRegion>
#include <QSize>
#include <string>
#include <vector>

#include "ui/core/Control.h"
#include "ui/core/SkinProperty.h"

namespace ui {

class TQelWindowRegion : public Control {
 public:
  // Width and height 0, not visible.
  explicit TQelWindowRegion(Component* owner);
  static std::vector<SkinProperty> SkinProperties();

  const std::string& Region() const { return region_; }
  // A new text is applied at once; a malformed point raises as ApplyRegion does.
  void SetRegion(const std::string& text);

  // Parses the text against the parent's client size and sets the outline on the parent. Nothing without a
  // parent or with an empty text; a text without any polygon leaves the parent's outline as it was. A point that
  // is not "x,y" raises base::Exception "<point> is not a proper POINT encoding, should be: x,y"; a coordinate
  // that is not a number raises base::EConvertError. The polygons read before the error stay in Points().
  void ApplyRegion();

  // The polygons of the last application, one after the other, and the number of points of each.
  const std::vector<QPoint>& Points() const { return points_; }
  const std::vector<int>& PolygonCounts() const { return counts_; }

 protected:
  bool event(QEvent* event) override;

 private:
  std::string region_;
  std::vector<QPoint> points_;
  std::vector<int> counts_;
};

// The polygons as one region under the alternate rule.
QRegion PolygonsToRegion(const std::vector<QPoint>& points, const std::vector<int>& counts);

}  // namespace ui
