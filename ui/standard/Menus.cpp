/*
 * Keeps a tree of menu items and turns it into a new Qt menu each time the popup opens. Popup runs
 * the OnPopup handler, schedules the last Qt menu for deletion and calls Build, which walks the
 * visible items and calls itself for sub-menus. A chosen entry leads back to TMenuItem::Click
 * through a ComponentRef that is checked first, since an item may be freed while its Qt menu still
 * exists. In owner-drawn mode the entries are painted through the items' own handlers.
 */
#include "ui/standard/Menus.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QPolygon>
#include <QWidgetAction>
#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "ui/core/Application.h"

namespace ui {

namespace {

// A lone "&" marks the next character as the hot key. In "R&&D" the pair is skipped and the answer
// is false; in "&&&x" the third "&" counts. A trailing "&" has nothing after it and is ignored.
bool HasHotKey(const std::string& caption) {
  for (size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != '&') continue;
    if (caption[i + 1] != '&') return true;
    ++i;  // "&&" is a plain ampersand
  }
  return false;
}

// Gives the hot key in upper case ("Sa&ve" gives 'V'), or 0 for none, which the caller tests as
// false. The cast to unsigned char is needed because toupper is undefined for negative values,
// which UTF-8 bytes can be.
char HotKeyOf(const std::string& caption) {
  for (size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != '&') continue;
    if (caption[i + 1] != '&') return static_cast<char>(std::toupper(static_cast<unsigned char>(caption[i + 1])));
    ++i;
  }
  return 0;
}

// Paints one owner-drawn entry: through the item's draw handler, or plainly. The selected look marks the active
// entry, whether the mouse or the keyboard made it so.
void PaintOwnerDrawnEntry(QPainter& painter, TMenuItem& item, const QRect& area, bool active) {
  Canvas canvas(painter);
  TOwnerDrawState state = 0;
  if (active) state |= odSelected | odFocused;
  if (!item.Enabled) state |= odDisabled | odGrayed;
  if (item.Checked) state |= odChecked;
  if (item.Default) state |= odDefault;
  // QRect's right() and bottom() lie one pixel inside the edge, so the far edges are computed from
  // the size: an area 100 wide at 0 has right() 99 but r.Right 100.
  const TRect r{area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
  if (item.OnAdvancedDrawItem) {
    Guarded([&] { item.OnAdvancedDrawItem(item, canvas, r, state); });
    return;
  }
  canvas.Brush.Color = (state & odSelected) ? clHighlight : clMenu;
  canvas.FillRect(r);
  canvas.Font.Color = (state & odSelected) ? clHighlightText : clMenuText;
  TRect text{r.Left + 16, r.Top, r.Right, r.Bottom};
  canvas.Brush.Style = BrushStyle::Clear;
  const TPopupMenu* menu = item.GetParentMenu();
  canvas.DrawText(menu ? menu->DisplayCaption(item) : item.Caption, text, DT_VCENTER | DT_SINGLELINE);
}

// An owner-drawn entry: its size comes from the item's measure handler, its look from its draw handler.
class OwnerDrawnEntry : public QWidget {
 public:
  OwnerDrawnEntry(TMenuItem* item, QMenu* menu, QAction* action) : item_(item), menu_(menu), action_(action) {
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    // The keyboard moves the active entry without the mouse: every entry looks again.
    QObject::connect(menu, &QMenu::hovered, this, [this] { update(); });
  }

  QSize sizeHint() const override {
    TMenuItem* item = item_.Get();
    // Qt asks for the size outside painting, so a one-pixel image serves as the surface for
    // measuring text. The handler gets the default size to change in place, and negative results
    // become 0.
    QImage scratch(1, 1, QImage::Format_RGB32);
    Canvas canvas(scratch);
    int w = item ? canvas.TextWidth(item->Caption) + 32 : 0;
    int h = item && item->IsLine() ? 5 : 19;
    if (item && item->OnMeasureItem) Guarded([&] { item->OnMeasureItem(*item, canvas, w, h); });
    return QSize(std::max(0, w), std::max(0, h));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    TMenuItem* item = item_.Get();
    if (!item) return;
    QPainter painter(this);
    // The menu's active action decides, so mouse and keyboard agree; the pointer's position counts
    // only once the menu or the action is gone.
    const bool active = menu_ && action_ ? menu_->activeAction() == action_ : underMouse();
    PaintOwnerDrawnEntry(painter, *item, rect(), active);
  }
  // The mouse makes its entry the menu's active one, as the keyboard does: one entry is ever drawn selected.
  void enterEvent(QEnterEvent*) override {
    if (menu_ && action_ && action_->isEnabled()) menu_->setActiveAction(action_);
    update();
  }
  void leaveEvent(QEvent*) override { update(); }
  // The widget takes the mouse release itself, so the action is not triggered and the item is
  // clicked here; the keyboard goes through the connection made in Build.
  void mouseReleaseEvent(QMouseEvent* event) override {
    TMenuItem* item = item_.Get();
    if (event->button() != Qt::LeftButton || !item || !item->Enabled || item->IsLine()) return;
    if (menu_) menu_->close();
    Guarded([&] { item->Click(); });
  }

 private:
  ComponentRef<TMenuItem> item_;
  QPointer<QMenu> menu_;
  QPointer<QAction> action_;
};

// A menu of an owner-drawn popup. Entries that open a sub-menu are Qt's own actions (only they open one); they are
// painted over in the owner-drawn look, with an arrow that shows the sub-menu.
class OwnerDrawnMenu : public QMenu {
 public:
  using QMenu::QMenu;
  void AddSubMenuEntry(QAction* action, TMenuItem* item) { subMenuItems_.emplace_back(action, item); }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QMenu::paintEvent(event);
    QPainter painter(this);
    for (const auto& [action, ref] : subMenuItems_) {
      TMenuItem* item = ref.Get();
      if (!action || !item) continue;
      const QRect area = actionGeometry(action);
      if (!area.isValid() || !event->rect().intersects(area)) continue;
      // A draw handler may change the painter's state through the canvas; the arrow starts from
      // the restored state.
      painter.save();
      PaintOwnerDrawnEntry(painter, *item, area, activeAction() == action);
      painter.restore();
      const int x = area.right() - 8, y = area.center().y();
      const QPolygon arrow({QPoint(x, y - 3), QPoint(x + 3, y), QPoint(x, y + 3)});
      painter.setPen(Qt::NoPen);
      painter.setBrush(item->Enabled ? palette().color(QPalette::Text) : palette().color(QPalette::PlaceholderText));
      painter.drawPolygon(arrow);
    }
  }

 private:
  std::vector<std::pair<QPointer<QAction>, ComponentRef<TMenuItem>>> subMenuItems_;
};

}  // namespace

// ---- items

TMenuItem::TMenuItem(Component* owner) : Component(owner) {}

// Leaves the parent's list and orphans the children without deleting them, so the tree keeps no
// pointer to this item. For a menu's root, this also cuts the items off from the dying menu.
TMenuItem::~TMenuItem() {
  if (parent_) parent_->Remove(this);
  for (TMenuItem* child : items_) child->parent_ = nullptr;
}

TMenuItem* TMenuItem::Items(int index) const {
  return index >= 0 && index < Count() ? items_[static_cast<size_t>(index)] : nullptr;
}

void TMenuItem::Add(TMenuItem* item) {
  if (!item) return;
  // Climbs from this item to the root; a loop in the tree would leave GetParentMenu climbing
  // forever. The check comes before any list changes, so a throw leaves both lists intact. Adding
  // an item already here moves it to the end: A, B, C becomes B, C, A.
  for (const TMenuItem* p = this; p; p = p->parent_)
    if (p == item) throw EComponentError("a menu item cannot be its own sub-item");
  if (item->parent_) item->parent_->Remove(item);
  item->parent_ = this;
  items_.push_back(item);
}

void TMenuItem::Remove(TMenuItem* item) {
  auto it = std::find(items_.begin(), items_.end(), item);
  if (it == items_.end()) return;
  items_.erase(it);
  item->parent_ = nullptr;
}

void TMenuItem::Clear() {
  for (TMenuItem* child : items_) child->parent_ = nullptr;
  items_.clear();
}

TPopupMenu* TMenuItem::GetParentMenu() const {
  const TMenuItem* top = this;
  while (top->parent_) top = top->parent_;
  return top->menu_;
}

// Enabled is not looked at here; the menu entries respect it before they get this far.
void TMenuItem::Click() {
  if (OnClick) Guarded([this] { OnClick(*this); });
}

// ---- menu

TPopupMenu::TPopupMenu(Component* owner) : PopupMenuBase(owner), items_(std::make_unique<TMenuItem>(nullptr)) {
  items_->menu_ = this;
}

TPopupMenu::~TPopupMenu() {
  if (shown_) shown_->deleteLater();
}

// Works out the caption anew at each call and stores nothing. It replays the level up to this
// item, so that calls for different items agree: with "&Open", "Copy" and "Cut", O is taken at the
// start, "Copy" gets C, and "Cut" finds C taken and becomes "C&ut". An item with no free character
// keeps its caption as it is.
std::string TPopupMenu::DisplayCaption(const TMenuItem& item) const {
  if (AutoHotKeys == TMenuAutoFlag::maManual || item.IsLine() || HasHotKey(item.Caption) || !item.Parent())
    return item.Caption;
  // Keys taken on this level: the explicit ones first, then those given to the items before this one.
  std::string used;
  for (const TMenuItem* sibling : item.Parent()->items_)
    if (char k = HotKeyOf(sibling->Caption)) used += k;
  for (const TMenuItem* sibling : item.Parent()->items_) {
    const bool self = sibling == &item;
    // Hidden items are given no key, though an explicit key in a hidden caption still counts as
    // taken.
    if (!sibling->IsLine() && sibling->Visible && !HasHotKey(sibling->Caption)) {
      const std::string& c = sibling->Caption;
      for (size_t i = 0; i < c.size(); ++i) {
        const unsigned char ch = static_cast<unsigned char>(c[i]);
        // Bytes from 0x80 up are parts of multi-byte UTF-8 characters, which an inserted "&" could
        // split.
        if (ch >= 0x80 || !std::isalnum(ch)) continue;
        const char up = static_cast<char>(std::toupper(ch));
        if (used.find(up) != std::string::npos) continue;
        if (self) {
          std::string out = c;
          out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), '&');
          return out;
        }
        used += up;
        break;
      }
    }
    if (self) break;
  }
  return item.Caption;
}

void TPopupMenu::Build(QMenu* qmenu, TMenuItem& parent) {
  for (TMenuItem* item : parent.items_) {
    if (!item->Visible) continue;
    // In owner-drawn mode a separator goes on to become an entry widget, so its handlers can size
    // and paint it.
    if (item->IsLine() && !OwnerDraw) {
      qmenu->addSeparator();
      continue;
    }
    const QString text = QString::fromStdString(DisplayCaption(*item));
    // An item with sub-items only opens its sub-menu: the loop moves on before the triggered
    // connection, so choosing it does not click it.
    if (item->Count() > 0) {
      QMenu* sub = OwnerDraw ? new OwnerDrawnMenu(text, qmenu) : new QMenu(text, qmenu);
      QAction* opener = qmenu->addMenu(sub);
      if (auto* drawn = dynamic_cast<OwnerDrawnMenu*>(qmenu)) drawn->AddSubMenuEntry(opener, item);
      sub->setEnabled(item->Enabled);
      Build(sub, *item);
      continue;
    }
    QAction* action = nullptr;
    if (OwnerDraw) {
      auto* wa = new QWidgetAction(qmenu);
      wa->setDefaultWidget(new OwnerDrawnEntry(item, qmenu, wa));
      // The entry widget paints the caption itself; the action's text is what QMenu searches for
      // the hot key.
      wa->setText(text);
      qmenu->addAction(wa);
      action = wa;
    } else {
      action = qmenu->addAction(text);
      // setChecked has no effect on an action that is not checkable, so this comes first.
      action->setCheckable(item->Checked);
      action->setChecked(item->Checked);
      if (item->Default) {
        QFont f = action->font();
        f.setBold(true);
        action->setFont(f);
      }
    }
    action->setEnabled(item->Enabled);
    ComponentRef<TMenuItem> ref(item);
    QObject::connect(action, &QAction::triggered, action, [ref] {
      if (TMenuItem* i = ref.Get()) i->Click();
    });
    if (Images() && item->ImageIndex >= 0 && item->ImageIndex < Images()->Count()) {
      Bitmap bmp;
      if (Images()->GetBitmap(item->ImageIndex, bmp)) action->setIcon(QIcon(QPixmap::fromImage(bmp.Image())));
    }
  }
}

void TPopupMenu::Popup(QPoint globalPos) {
  // The handler runs before Build, so it can still add, hide or rename items for this popup.
  if (OnPopup) Guarded([this] { OnPopup(*this); });
  if (shown_) shown_->deleteLater();  // never freed under its own signal
  QMenu* qmenu = OwnerDraw ? new OwnerDrawnMenu : new QMenu;
  qmenu->setAttribute(Qt::WA_DeleteOnClose, false);
  shown_ = qmenu;
  Build(qmenu, *items_);
  if (!qmenu->isEmpty()) qmenu->popup(globalPos);
}

std::vector<SkinProperty> TPopupMenu::SkinProperties() {
  using namespace skinprop;
  return {
      Value<TPopupMenu, bool>(
          "drawStyle", [](const TPopupMenu& m) { return m.OwnerDraw; }, [](TPopupMenu& m, bool v) { m.OwnerDraw = v; },
          false, SkinWrite::UnlessDefault),
      Enum<TPopupMenu, TMenuAutoFlag>(
          "autoHotKeys", [](const TPopupMenu& m) { return m.AutoHotKeys; },
          [](TPopupMenu& m, TMenuAutoFlag v) { m.AutoHotKeys = v; }, 3, TMenuAutoFlag::maAutomatic,
          SkinWrite::UnlessDefault),
      Reference<TPopupMenu, TImageList>("imageListName", &TPopupMenu::Images, &TPopupMenu::SetImages),
  };
}

// A separator ("-") is written as "MenuSeparator" and reads none of these.
std::vector<SkinProperty> TMenuItem::SkinProperties() {
  using namespace skinprop;
  // The value type V comes from the default, which is why the caption passes std::string() and not
  // a literal, which would make V a const char*.
  auto field = [](const char* name, auto member, auto def, SkinWrite rule) {
    using V = std::decay_t<decltype(def)>;
    return Value<TMenuItem, V>(
        name, [member](const TMenuItem& i) { return i.*member; }, [member](TMenuItem& i, V v) { i.*member = v; }, def,
        rule);
  };
  std::vector<SkinProperty> props{
      field("caption", &TMenuItem::Caption, std::string(), SkinWrite::Always),
      // The command of an item that opens a sub-menu is written only when it has one.
      Value<TMenuItem, std::string>(
          "command", [](const TMenuItem& i) { return i.Hint; }, [](TMenuItem& i, std::string v) { i.Hint = v; },
          std::string(), SkinWrite::Always,
          [](const TMenuItem& i) { return i.Count() == 0 || !i.Hint.empty(); }),
      field("checked", &TMenuItem::Checked, false, SkinWrite::UnlessDefault),
      field("default", &TMenuItem::Default, false, SkinWrite::UnlessDefault),
      field("imageIndex", &TMenuItem::ImageIndex, -1, SkinWrite::UnlessDefault),
      field("enabled", &TMenuItem::Enabled, true, SkinWrite::UnlessDefault),
      field("visible", &TMenuItem::Visible, true, SkinWrite::UnlessDefault),
  };
  for (SkinProperty& p : props) {
    // The check is made at read time, against the caption the item has then. The old reader is
    // moved into the wrapper that takes its place.
    p.read = [read = std::move(p.read)](Component& c, SkinIn& in) {
      if (!As<TMenuItem>(c).IsLine()) read(c, in);
    };
  }
  return props;
}

}  // namespace ui
