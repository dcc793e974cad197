#pragma once
// The item list of a list box: a string list that tells its list box about every change (add, insert, delete,
// clear, assign, a changed text, sorting), or once for a run of changes between BeginUpdate and EndUpdate.
#include <functional>
#include <string>

#include "base/StringList.h"

namespace ui {

class TListBoxItems {
 public:
  TListBoxItems() = default;
  TListBoxItems(const TListBoxItems&) = delete;
  TListBoxItems& operator=(const TListBoxItems&) = delete;

  int Count() const { return list_.Count(); }
  // Index errors raise base::EStringListError.
  const std::string& Strings(int index) const { return list_.Strings(index); }
  void SetStrings(int index, std::string text);
  int Add(std::string text);
  void Insert(int index, std::string text);
  void Delete(int index);
  void Clear();
  void Assign(const base::TStringList& other);
  bool Sorted() const { return list_.Sorted(); }
  void SetSorted(bool sorted);
  const base::TStringList& List() const { return list_; }

  // Called after every change; inside BeginUpdate .. EndUpdate (nested) once, at the last EndUpdate, when anything
  // changed.
  std::function<void()> OnChange;
  void BeginUpdate() { ++updating_; }
  void EndUpdate();

  // BeginUpdate for the scope's life.
  class UpdateScope {
   public:
    explicit UpdateScope(TListBoxItems* items) : items_(items) {
      if (items_ != nullptr) items_->BeginUpdate();
    }
    ~UpdateScope() {
      if (items_ != nullptr) items_->EndUpdate();
    }
    UpdateScope(const UpdateScope&) = delete;
    UpdateScope& operator=(const UpdateScope&) = delete;

   private:
    TListBoxItems* items_;
  };

 private:
  void Changed();
  base::TStringList list_;
  int updating_ = 0;
  bool changedWhileUpdating_ = false;
};

}  // namespace ui
