/*
 * Passes each edit to the string list first and reports it through OnChange afterwards, so an edit
 * that throws is not reported. Between BeginUpdate and EndUpdate a change only sets a flag, and
 * the outermost EndUpdate turns that flag into one report.
 */
#include "ui/listbox/ListBoxItems.h"

namespace ui {

void TListBoxItems::Changed() {
  if (updating_ > 0) {
    changedWhileUpdating_ = true;
    return;
  }
  if (OnChange) OnChange();
}

void TListBoxItems::EndUpdate() {
  // An unmatched call stops at the first test, so the count never goes below zero.
  if (updating_ == 0 || --updating_ > 0 || !changedWhileUpdating_) return;
  changedWhileUpdating_ = false;
  Changed();
}

void TListBoxItems::SetStrings(int index, std::string text) {
  list_.SetStrings(index, std::move(text));
  Changed();
}

int TListBoxItems::Add(std::string text) {
  const int index = list_.Add(std::move(text));
  Changed();
  return index;
}

void TListBoxItems::Insert(int index, std::string text) {
  list_.Insert(index, std::move(text));
  Changed();
}

void TListBoxItems::Delete(int index) {
  list_.Delete(index);
  Changed();
}

void TListBoxItems::Clear() {
  list_.Clear();
  Changed();
}

void TListBoxItems::Assign(const base::TStringList& other) {
  list_.Assign(other);
  Changed();
}

void TListBoxItems::SetSorted(bool sorted) {
  if (sorted == list_.Sorted()) return;
  list_.SetSorted(sorted);
  Changed();
}

}  // namespace ui
