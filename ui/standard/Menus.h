#pragma once
// Popup menus and their items. Items are components of the form (the form frees them); a menu or a parent item
// only lists them, and an item freed first leaves its list. A separator is an item captioned "-". An item's
// command is its hint. With OwnerDraw set, the menu asks each item's OnMeasureItem for its size and its
// OnAdvancedDrawItem to paint it; AutoHotKeys (automatic) gives every caption without a hot key the first free
// letter or digit of its level.
#include <QMenu>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "ui/core/Canvas.h"
#include "ui/core/Control.h"
#include "ui/graphics/ImageList.h"
#include "ui/core/SkinProperty.h"

namespace ui {

class TPopupMenu;

enum class TMenuAutoFlag { maAutomatic, maManual, maParent };
enum TOwnerDrawStateFlag : uint16_t {
  odSelected = 1, odGrayed = 2, odDisabled = 4, odChecked = 8, odFocused = 16, odDefault = 32
};
using TOwnerDrawState = uint16_t;
using TAdvancedMenuDrawItemEvent =
    std::function<void(Component& sender, Canvas& canvas, TRect rect, TOwnerDrawState state)>;
using TMenuMeasureItemEvent = std::function<void(Component& sender, Canvas& canvas, int& width, int& height)>;

class TMenuItem : public Component {
 public:
  explicit TMenuItem(Component* owner);
  ~TMenuItem() override;
  static std::vector<SkinProperty> SkinProperties();

  std::string Caption;
  std::string Hint;  // the item's command
  bool Checked = false;
  bool Default = false;
  bool Enabled = true;
  bool Visible = true;
  int ImageIndex = -1;
  bool IsLine() const { return Caption == "-"; }

  int Count() const { return static_cast<int>(items_.size()); }
  TMenuItem* Items(int index) const;  // null for a bad index
  // Adds at the end; an item in another list leaves it first. Adding an item to itself or below itself raises
  // EComponentError.
  void Add(TMenuItem* item);
  void Remove(TMenuItem* item);
  // Empties the list; the items stay (their owner frees them).
  void Clear();
  TMenuItem* Parent() const { return parent_; }
  // The menu at the top of the item's tree, null for an item in no menu.
  TPopupMenu* GetParentMenu() const;

  TNotifyEvent OnClick;
  TAdvancedMenuDrawItemEvent OnAdvancedDrawItem;
  TMenuMeasureItemEvent OnMeasureItem;

  virtual void Click();

 private:
  friend class TPopupMenu;
  TMenuItem* parent_ = nullptr;
  TPopupMenu* menu_ = nullptr;  // set on a menu's root item only
  std::vector<TMenuItem*> items_;
};

// The item class the forms create.
class tCMenuItem : public TMenuItem {
 public:
  using TMenuItem::TMenuItem;
};

class TPopupMenu : public PopupMenuBase {
 public:
  explicit TPopupMenu(Component* owner);
  ~TPopupMenu() override;
  static std::vector<SkinProperty> SkinProperties();

  // The root item whose sub-items are the menu's items.
  TMenuItem& Items() { return *items_; }
  bool OwnerDraw = false;
  // maParent counts as automatic: a popup menu has no parent to take the mode from.
  TMenuAutoFlag AutoHotKeys = TMenuAutoFlag::maAutomatic;
  TImageList* Images() const { return images_.Get(); }
  void SetImages(TImageList* images) { images_.Reset(images); }

  TNotifyEvent OnPopup;

  // OnPopup, then the menu opens at the screen position (without waiting for it to close).
  void Popup(QPoint globalPos) override;
  // The Qt menu last opened; null before the first popup.
  QMenu* ShownMenu() const { return shown_.data(); }
  // The caption as the menu shows it, with the hot key added in automatic mode.
  std::string DisplayCaption(const TMenuItem& item) const;

 private:
  void Build(QMenu* qmenu, TMenuItem& parent);

  std::unique_ptr<TMenuItem> items_;
  ComponentRef<TImageList> images_;
  QPointer<QMenu> shown_;
};

}  // namespace ui
