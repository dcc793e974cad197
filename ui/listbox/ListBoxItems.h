#pragma once
// The item list of a list box: a string list that tells its list box about every change (add, insert, delete,
// clear, assign, a changed text, sorting).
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

  // Called after every change.
  std::function<void()> OnChange;

 private:
  void Changed();
  base::TStringList list_;
};

}  // namespace ui
