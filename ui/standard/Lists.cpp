/*
 * Wraps a Qt list widget and a Qt combo box as controls that take UTF-8 strings and report what
 * the user does. Items, selection and text live in the widget that each constructor creates and
 * hands to Host. The two differ in how they keep changes made from code quiet: the list box mutes
 * one broad signal with setting_, while the combo box connects to signals that Qt sends for user
 * actions only.
 */
#include "ui/standard/Lists.h"

#include <QLineEdit>

namespace ui {

// ---- list box

TListBox::TListBox(Component* owner) : HostedControl(owner), list_(new QListWidget) {
  SetColor(clWindow);
  SetBounds(0, 0, 121, 97);
  Host(list_);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // A row wider than the list ends with ".." and shows whole when the pointer rests on it; the list never scrolls
  // sideways.
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setTextElideMode(Qt::ElideRight);
  // currentRowChanged is sent for changes from code too, so SetItemIndex clicks just as the user
  // does. Row -1 and changes made under setting_ give no click, and choosing the row that is
  // already current sends no signal.
  QObject::connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (!setting_ && row >= 0) GuardedCall([this] { Click(); });
  });
}

std::string TListBox::Item(int index) const {
  const QListWidgetItem* item = list_->item(index);
  return item ? item->text().toStdString() : std::string();
}

void TListBox::SetItem(int index, const std::string& text) {
  if (QListWidgetItem* item = list_->item(index)) {
    item->setText(QString::fromStdString(text));
    // The tooltip repeats the text, so it has to follow each change; a shortened row would
    // otherwise show the old text on hover.
    item->setToolTip(item->text());
  }
}

void TListBox::AddItem(const std::string& text) {
  setting_ = true;
  auto* item = new QListWidgetItem(QString::fromStdString(text));
  item->setToolTip(item->text());
  // The list widget owns the item from here on.
  list_->addItem(item);
  setting_ = false;
}

void TListBox::SetItems(const std::vector<std::string>& items) {
  Clear();
  for (const auto& s : items) AddItem(s);
}

void TListBox::Clear() {
  setting_ = true;
  list_->clear();
  setting_ = false;
}

void TListBox::SetItemIndex(int index) {
  if (index < 0 || index >= list_->count()) {
    setting_ = true;
    list_->setCurrentRow(-1);
    setting_ = false;
    return;
  }
  list_->setCurrentRow(index);
}

// ---- combo box

TComboBox::TComboBox(Component* owner) : HostedControl(owner), combo_(new QComboBox) {
  SetColor(clWindow);
  SetBounds(0, 0, 145, 21);
  Host(combo_);
  combo_->setEditable(true);
  combo_->setInsertPolicy(QComboBox::NoInsert);
  QObject::connect(combo_, &QComboBox::activated, this, [this](int) { Fire(OnChange, *this); });
  ConnectEdit();
}

void TComboBox::ConnectEdit() {
  if (QLineEdit* edit = combo_->lineEdit()) {
    WatchInput(edit);
    // textEdited is sent for typing but not for setEditText, so SetText stays silent.
    QObject::connect(edit, &QLineEdit::textEdited, this, [this](const QString&) { Fire(OnChange, *this); });
  }
}

void TComboBox::SetStyle(TComboBoxStyle style) {
  if (style == style_) return;
  style_ = style;
  combo_->setEditable(style != TComboBoxStyle::csDropDownList);
  if (combo_->isEditable()) {
    combo_->setInsertPolicy(QComboBox::NoInsert);
    ConnectEdit();
  }
}

std::string TComboBox::Item(int index) const {
  if (index < 0 || index >= combo_->count()) return {};
  return combo_->itemText(index).toStdString();
}

void TComboBox::SetItem(int index, const std::string& text) {
  if (index >= 0 && index < combo_->count()) combo_->setItemText(index, QString::fromStdString(text));
}

void TComboBox::AddItem(const std::string& text) {
  const bool wasEmpty = combo_->count() == 0;
  // Selecting the first item overwrites the edit text, so typed text is put back: with "abc" typed
  // and no items, adding "x" shows "x", then nothing at index -1, then "abc" again.
  const QString keep = combo_->currentText();
  combo_->addItem(QString::fromStdString(text));
  // Qt selects the first item added; a fresh list has no selection until one is chosen.
  if (wasEmpty) {
    combo_->setCurrentIndex(-1);
    if (combo_->isEditable()) combo_->setEditText(keep);
  }
}

void TComboBox::SetItems(const std::vector<std::string>& items) {
  Clear();
  for (const auto& s : items) AddItem(s);
}

void TComboBox::Clear() { combo_->clear(); }

void TComboBox::SetItemIndex(int index) {
  combo_->setCurrentIndex(index >= 0 && index < combo_->count() ? index : -1);
}

void TComboBox::SetText(const std::string& text) {
  const QString q = QString::fromStdString(text);
  if (combo_->isEditable()) {
    const int i = combo_->findText(q);
    // The index comes first because setting it replaces the edit text: for "abc" with no such
    // item, index -1 empties the field and setEditText then fills it.
    combo_->setCurrentIndex(i);
    combo_->setEditText(q);
  } else {
    combo_->setCurrentIndex(combo_->findText(q));
  }
}

// The standard lists keep their own font and colour in a copy.
std::vector<SkinProperty> TListBox::SkinProperties() {
  return {skinprop::NotCopied(ParentColorGroup(true)), skinprop::NotCopied(FontGroup())};
}
std::vector<SkinProperty> TComboBox::SkinProperties() {
  return {skinprop::NotCopied(OptionalColorGroup()), skinprop::NotCopied(FontGroup())};
}

}  // namespace ui
