#pragma once
// The standard list box and combo box: lists of text items with a selected index (-1 for none). The list box
// clicks when the user selects an item (mouse or keys) and when ItemIndex is set from code; the combo box
// reports a change when the user picks an item or types, never for changes made from code.
#include <QComboBox>
#include <QListWidget>
#include <string>
#include <vector>

#include "ui/standard/HostedControl.h"
#include "ui/core/SkinProperty.h"

namespace ui {

class TListBox : public HostedControl {
 public:
  explicit TListBox(Component* owner);
  static std::vector<SkinProperty> SkinProperties();

  int Count() const { return list_->count(); }
  std::string Item(int index) const;  // empty for a bad index
  void SetItem(int index, const std::string& text);  // a bad index: nothing
  void AddItem(const std::string& text);
  void SetItems(const std::vector<std::string>& items);
  void Clear();
  int ItemIndex() const { return list_->currentRow(); }
  void SetItemIndex(int index);  // out of range: no selection
  QListWidget* ListWidget() const { return list_; }

 private:
  QListWidget* list_;
  bool setting_ = false;
};

enum class TComboBoxStyle { csDropDown, csSimple, csDropDownList };

class TComboBox : public HostedControl {
 public:
  explicit TComboBox(Component* owner);
  static std::vector<SkinProperty> SkinProperties();

  TComboBoxStyle Style() const { return style_; }
  void SetStyle(TComboBoxStyle style);
  int Count() const { return combo_->count(); }
  std::string Item(int index) const;
  void SetItem(int index, const std::string& text);  // a bad index: nothing
  void AddItem(const std::string& text);
  void SetItems(const std::vector<std::string>& items);
  void Clear();
  int ItemIndex() const { return combo_->currentIndex(); }
  void SetItemIndex(int index);
  std::string Text() const { return combo_->currentText().toStdString(); }
  // In a drop-down list, the item of that text is selected (none when no item has it).
  void SetText(const std::string& text);
  QComboBox* ComboWidget() const { return combo_; }

  TNotifyEvent OnChange;

 private:
  void ConnectEdit();

  QComboBox* combo_;
  TComboBoxStyle style_ = TComboBoxStyle::csDropDown;
};

}  // namespace ui
