// The layout pass of a parent control: aligned children first, in the order top, bottom, left, right, client,
// each group in its current order along the edge it hugs; then anchored children, by how much the parent has
// grown since their anchors were taken.
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ui/core/Control.h"

namespace ui {

class AlignPass {
 public:
  // `trigger`, when given, is the child whose change asked for the pass: it goes first among children that sit at
  // the same place along their edge, so a control just given an alignment lands where it stands.
  static void Run(Control& parent, Control* trigger) {
    if (parent.aligning_) return;
    parent.aligning_ = true;
    std::vector<Control*> children;
    for (QObject* o : parent.children())
      if (auto* c = dynamic_cast<Control*>(o)) children.push_back(c);

    QRect space = parent.rect();
    static constexpr TAlign kOrder[] = {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight,
                                        TAlign::alClient};
    for (TAlign align : kOrder) {
      std::vector<Control*> group;
      for (Control* c : children)
        if (c->align_ == align && c->visible_) group.push_back(c);
      // Sort key: the distance from the edge the group hugs.
      auto key = [align](Control* c) {
        const QRect r = c->geometry();
        switch (align) {
          case TAlign::alTop: return r.top();
          case TAlign::alBottom: return -(r.top() + r.height());
          case TAlign::alLeft: return r.left();
          case TAlign::alRight: return -(r.left() + r.width());
          default: return 0;
        }
      };
      std::stable_sort(group.begin(), group.end(), [&](Control* a, Control* b) {
        const int ka = key(a), kb = key(b);
        if (ka != kb) return ka < kb;
        return a == trigger && b != trigger;
      });
      for (Control* c : group) Place(*c, align, space);
    }

    for (Control* c : children)
      if (c->align_ == TAlign::alNone) Anchor(*c, parent.size());
    parent.aligning_ = false;
  }

 private:
  // `space` is what is left of the parent's client area; the control takes its strip of it.
  static void Place(Control& c, TAlign align, QRect& space) {
    const int w = c.width(), h = c.height();
    const int left = space.left(), top = space.top();
    const int right = left + space.width(), bottom = top + space.height();
    QRect r;
    switch (align) {
      case TAlign::alTop:
        r = QRect(left, top, space.width(), h);
        space.setTop(top + h);
        break;
      case TAlign::alBottom:
        r = QRect(left, bottom - h, space.width(), h);
        space.setHeight(std::max(0, space.height() - h));
        break;
      case TAlign::alLeft:
        r = QRect(left, top, w, space.height());
        space.setLeft(left + w);
        break;
      case TAlign::alRight:
        r = QRect(right - w, top, w, space.height());
        space.setWidth(std::max(0, space.width() - w));
        break;
      default:
        r = space;
        break;
    }
    if (space.width() < 0) space.setWidth(0);
    if (space.height() < 0) space.setHeight(0);
    r.setWidth(std::max(0, r.width()));
    r.setHeight(std::max(0, r.height()));
    c.setGeometry(r);
  }

  // One axis of the anchor rule: pos and size of the control when its anchors were taken, the parent's extent then
  // and now.
  static void Axis(bool nearSide, bool farSide, int pos0, int size0, int parent0, int parent1, int& pos, int& size) {
    pos = pos0;
    size = size0;
    const int grow = parent1 - parent0;
    if (nearSide && farSide) {
      size = std::max(0, size0 + grow);
    } else if (farSide) {
      pos = pos0 + grow;
    } else if (!nearSide && parent0 > 0) {
      // Neither side: the centre keeps its place in proportion.
      const long centre = (2L * pos0 + size0) * parent1 / parent0;
      pos = static_cast<int>((centre - size0) / 2);
    }
  }

  static void Anchor(Control& c, QSize parentSize) {
    if (!c.anchorParentSize_.isValid()) {
      c.UpdateAnchorRules();
      return;
    }
    const QRect b = c.anchorBounds_;
    int x, w, y, h;
    Axis(c.anchors_ & akLeft, c.anchors_ & akRight, b.x(), b.width(), c.anchorParentSize_.width(),
         parentSize.width(), x, w);
    Axis(c.anchors_ & akTop, c.anchors_ & akBottom, b.y(), b.height(), c.anchorParentSize_.height(),
         parentSize.height(), y, h);
    c.setGeometry(x, y, w, h);
  }
};

void Control::Realign(Control* trigger) { AlignPass::Run(*this, trigger); }

namespace {

bool IsGraphicWidget(QWidget* w) {
  auto* c = dynamic_cast<Control*>(w);
  return c && c->IsGraphic();
}

// The graphic controls that joined each parent during the open batches of this thread, in the order they joined.
struct StackingBatchState {
  int depth = 0;
  std::vector<std::pair<QPointer<QWidget>, std::vector<QPointer<Control>>>> joined;
};
thread_local StackingBatchState tStackingBatch;

// What stacking each of `joined` as it joined would have done: each went right above the topmost graphic sibling
// it found, which for all but the first was the one before it. So they stay where they are (above every older
// sibling) and the windowed siblings above the topmost older graphic one rise above them, keeping their order.
void StackJoinedGraphicControls(QWidget& parent, const std::vector<QPointer<Control>>& joined) {
  std::unordered_set<const QObject*> added;
  for (const QPointer<Control>& c : joined)
    if (c && c->parentWidget() == &parent) added.insert(c.data());
  if (added.empty()) return;
  const QObjectList& siblings = parent.children();
  qsizetype topmostOlder = -1;
  for (qsizetype i = siblings.size() - 1; i >= 0 && topmostOlder < 0; --i) {
    auto* w = qobject_cast<QWidget*>(siblings[i]);
    if (w && !added.count(w) && IsGraphicWidget(w)) topmostOlder = i;
  }
  std::vector<QWidget*> rising;
  for (qsizetype i = topmostOlder + 1; i < siblings.size(); ++i) {
    auto* w = qobject_cast<QWidget*>(siblings[i]);
    if (w && !w->isWindow() && !IsGraphicWidget(w)) rising.push_back(w);
  }
  for (QWidget* w : rising) w->raise();
}

}  // namespace

GraphicStackingBatch::GraphicStackingBatch() { ++tStackingBatch.depth; }

GraphicStackingBatch::~GraphicStackingBatch() {
  if (--tStackingBatch.depth > 0) return;
  auto joined = std::move(tStackingBatch.joined);
  tStackingBatch.joined.clear();
  for (auto& [parent, controls] : joined)
    if (parent) StackJoinedGraphicControls(*parent, controls);
}

// A graphic control that has just joined its parent sits on top of its siblings. The graphic controls already stay
// below every windowed one, so it only has to pass under the windowed siblings that are above the topmost graphic
// one: the walk stops there, and a form of many labels is built in time linear in its controls.
void StackNewGraphicControl(Control& control) {
  QWidget* parent = control.parentWidget();
  if (!parent) return;
  if (tStackingBatch.depth > 0) {
    auto& joined = tStackingBatch.joined;
    auto it = !joined.empty() && joined.back().first == parent
                  ? joined.end() - 1
                  : std::find_if(joined.begin(), joined.end(), [&](const auto& entry) { return entry.first == parent; });
    if (it == joined.end()) it = joined.emplace(joined.end(), parent, std::vector<QPointer<Control>>{});
    it->second.emplace_back(&control);
    return;
  }
  const QObjectList& siblings = parent->children();
  QWidget* lowestWindowed = nullptr;
  for (auto it = siblings.crbegin(); it != siblings.crend(); ++it) {
    auto* w = qobject_cast<QWidget*>(*it);
    if (!w || w == &control || w->isWindow()) continue;
    if (auto* c = dynamic_cast<Control*>(w); c && c->IsGraphic()) break;
    lowestWindowed = w;
  }
  if (lowestWindowed) control.stackUnder(lowestWindowed);
}

void RestackGraphicControls(QWidget* parent, bool deep) {
  if (!parent) return;
  std::vector<Control*> graphic;
  std::vector<QWidget*> all;
  for (QObject* o : parent->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w || w->isWindow()) continue;
    all.push_back(w);
    if (auto* c = dynamic_cast<Control*>(w); c && c->IsGraphic()) graphic.push_back(c);
  }
  // Lowering the last first leaves the first at the bottom: their order among themselves stays.
  for (auto it = graphic.rbegin(); it != graphic.rend(); ++it) (*it)->lower();
  if (deep)
    for (QWidget* w : all) RestackGraphicControls(w, true);
}

}  // namespace ui
