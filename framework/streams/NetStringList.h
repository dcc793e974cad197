#pragma once
// TZNB_NET_StringList: the rows of a query. Rows are property-list texts; with a SortKey the list compares the
// values of that property in the user's locale, ignoring case (a row without it compares as the empty value).
#include <string>
#include <string_view>

#include "base/StringList.h"

namespace framework {

// <0, 0, >0: the texts in the collation of the user's locale (LC_COLLATE), case ignored. Texts are in the program
// code page.
int LocaleCompareText(std::string_view a, std::string_view b);

class TZNB_NET_StringList : public base::TStringList {
 public:
  const std::string& SortKey() const { return sortKey_; }
  // Call Sort() (or re-add the rows) after a change on a sorted list.
  void SetSortKey(std::string Key) { sortKey_ = std::move(Key); }

 protected:
  int CompareStrings(std::string_view a, std::string_view b) const override;

 private:
  std::string sortKey_;
};

}  // namespace framework
