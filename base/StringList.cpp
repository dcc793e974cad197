/*
 * Keeps a list of strings, each with an object pointer, optionally sorted, and converts it to and
 * from line text, comma text and name-value pairs. Additions go through AddObject, which asks Find
 * for the place when the list is sorted, and the parsers add their items the same way, so sorting
 * and the duplicate rule apply to loaded text too. Find relies on the entries being ordered by
 * CompareStrings, so calls that set text or insert at a chosen index are refused on a sorted list,
 * and changing the comparison sorts again.
 */
#include "base/StringList.h"

#include <algorithm>

#include "base/CodePage.h"
#include "base/Exceptions.h"
#include "base/Streams.h"
#include "base/SysUtils.h"
#include "base/TextHelpers.h"

namespace base {

// Comes before the casts to size_t in the accessors, where a negative index would turn into a huge
// one.
void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) throw EStringListError(Format("List index out of bounds (%d)", index));
}

// The reference points into the list and is good only until the entry is changed or the list is
// modified.
const std::string& TStringList::Strings(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].text;
}

void TStringList::SetStrings(int index, std::string text) {
  if (sorted_) throw EStringListError("Operation not allowed on sorted list");
  CheckIndex(index);
  items_[static_cast<size_t>(index)].text = std::move(text);
}

void* TStringList::Objects(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].object;
}

void TStringList::SetObjects(int index, void* object) {
  CheckIndex(index);
  items_[static_cast<size_t>(index)].object = object;
}

int TStringList::Add(std::string text) { return AddObject(std::move(text), nullptr); }

// Unsorted lists append and never look for duplicates. In a sorted list Find sets index even when
// it returns false, and the entry is inserted there. With dupIgnore the existing index is returned
// and the new object is not stored.
int TStringList::AddObject(std::string text, void* object) {
  int index = Count();
  if (sorted_ && Find(text, index)) {
    if (duplicates_ == TDuplicates::dupIgnore) return index;
    if (duplicates_ == TDuplicates::dupError) throw EStringListError("String list does not allow duplicates");
    // Accepted duplicates go after the equal entries already there.
    while (index < Count() && CompareStrings(items_[static_cast<size_t>(index)].text, text) == 0) ++index;
  }
  return InsertAt(index, std::move(text), object);
}

void TStringList::AddStrings(const TStringList& other) {
  // Adding to the list while walking its own vector would invalidate the iteration.
  std::vector<Item> copy = other.items_;  // `other` may be this list
  for (auto& item : copy) AddObject(std::move(item.text), item.object);
}

void TStringList::Assign(const TStringList& other) {
  // Without this, Clear would empty the source as well. The sorting and comparison settings are
  // not taken over.
  if (&other == this) return;
  Clear();
  AddStrings(other);
}

void TStringList::Insert(int index, std::string text) { InsertObject(index, std::move(text), nullptr); }

void TStringList::InsertObject(int index, std::string text, void* object) {
  if (sorted_) throw EStringListError("Operation not allowed on sorted list");
  // An index equal to Count() is allowed and appends.
  if (index < 0 || index > Count()) throw EStringListError(Format("List index out of bounds (%d)", index));
  InsertAt(index, std::move(text), object);
}

// Makes no checks of its own: the callers supply an index from 0 to Count() and, in a sorted list,
// the one that keeps the order.
int TStringList::InsertAt(int index, std::string text, void* object) {
  items_.insert(items_.begin() + index, Item{std::move(text), object});
  return index;
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  items_.erase(items_.begin() + index);
}

// Objects are plain pointers here; removing entries does not free what they point to.
void TStringList::Clear() { items_.clear(); }

void TStringList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(items_[static_cast<size_t>(index1)], items_[static_cast<size_t>(index2)]);
}

// newIndex is the place the entry has afterwards, counted with it already taken out: moving 0 to 2
// in A B C D gives B C A D.
void TStringList::Move(int currentIndex, int newIndex) {
  if (currentIndex == newIndex) return;
  CheckIndex(currentIndex);
  CheckIndex(newIndex);
  Item item = std::move(items_[static_cast<size_t>(currentIndex)]);
  items_.erase(items_.begin() + currentIndex);
  items_.insert(items_.begin() + newIndex, std::move(item));
}

// Both ways return the first of several equal entries, or -1.
int TStringList::IndexOf(std::string_view text) const {
  if (sorted_) {
    int index = 0;
    return Find(text, index) ? index : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(items_[static_cast<size_t>(i)].text, text) == 0) return i;
  return -1;
}

int TStringList::IndexOfObject(const void* object) const {
  for (int i = 0; i < Count(); ++i)
    if (items_[static_cast<size_t>(i)].object == object) return i;
  return -1;
}

// Compares the part before the first separator, so an entry without one never matches. The scan is
// linear even in a sorted list, whose order is that of whole entries, not names.
int TStringList::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& text = items_[static_cast<size_t>(i)].text;
    size_t p = text.find(nameValueSeparator_);
    if (p != std::string::npos && CompareStrings(std::string_view(text).substr(0, p), name) == 0) return i;
  }
  return -1;
}

// Needs sorted entries. An equal entry does not stop the search; it goes on to the left, so index
// ends at the first of them. In a, c, c, e the text c gives index 1 and true, while d gives 3 and
// false, the place to insert it.
bool TStringList::Find(std::string_view text, int& index) const {
  // Binary search for the first entry not below `text`.
  int low = 0, high = Count() - 1;
  bool found = false;
  while (low <= high) {
    int mid = low + (high - low) / 2;
    int c = CompareStrings(items_[static_cast<size_t>(mid)].text, text);
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      if (c == 0) found = true;
    }
  }
  index = low;
  return found;
}

std::string TStringList::Names(int index) const {
  const std::string& text = Strings(index);
  size_t p = text.find(nameValueSeparator_);
  return p == std::string::npos ? std::string() : text.substr(0, p);
}

// Only the first separator splits: with "=" as separator, "a=b=c" has the value "b=c".
std::string TStringList::ValueFromIndex(int index) const {
  const std::string& text = Strings(index);
  size_t p = text.find(nameValueSeparator_);
  return p == std::string::npos ? std::string() : text.substr(p + 1);
}

std::string TStringList::Values(std::string_view name) const {
  int index = IndexOfName(name);
  return index < 0 ? std::string() : ValueFromIndex(index);
}

// An empty value removes the entry, so a name with an empty value cannot be stored this way.
void TStringList::SetValue(std::string_view name, std::string_view value) {
  int index = IndexOfName(name);
  if (value.empty()) {
    if (index >= 0) Delete(index);
    return;
  }
  // Built as a string of its own before anything is deleted, so name and value may point into the
  // entry being replaced.
  std::string entry = std::string(name) + nameValueSeparator_ + std::string(value);
  if (index < 0) {
    Add(std::move(entry));
  } else if (sorted_) {
    // The new text may belong elsewhere in the order, so the entry is taken out and added again
    // with its object.
    void* object = items_[static_cast<size_t>(index)].object;
    Delete(index);
    AddObject(std::move(entry), object);
  } else {
    items_[static_cast<size_t>(index)].text = std::move(entry);
  }
}

// The last entry gets a line break too; SetText does not turn that into an extra empty entry.
std::string TStringList::Text() const {
  std::string out;
  for (const auto& item : items_) {
    out += item.text;
    out += "\r\n";
  }
  return out;
}

// Accepts CR, LF and CR LF as one break each. "a\n\nb" gives a, an empty entry and b.
void TStringList::SetText(std::string_view text) {
  Clear();
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
    Add(std::string(text.substr(start, i - start)));
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
  }
}

std::string TStringList::CommaText() const {
  // A single empty entry would otherwise look the same as an empty list.
  if (Count() == 1 && items_[0].text.empty()) return "\"\"";
  std::string out;
  for (int i = 0; i < Count(); ++i) {
    const std::string& text = items_[static_cast<size_t>(i)].text;
    // These characters would split or alter an unquoted item when read back. Quotes inside are
    // doubled: a "b" becomes "a ""b""". The cast keeps bytes from 0x80 up from counting as
    // negative.
    bool quote = std::any_of(text.begin(), text.end(), [](char c) {
      return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == ',';
    });
    if (i > 0) out += ',';
    if (!quote) {
      out += text;
      continue;
    }
    out += '"';
    for (char c : text) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

// Items are separated by a comma or just by blanks, so "a b,c" gives three. A quoted item may hold
// both, and one without a closing quote runs to the end.
void TStringList::SetCommaText(std::string_view text) {
  Clear();
  const auto blank = [](char c) { return c != 0 && static_cast<unsigned char>(c) <= ' '; };
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && blank(text[i])) ++i;
  while (i < n) {
    std::string item;
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          // A doubled quote stands for one quote in the item; a single one closes it.
          if (i + 1 < n && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      size_t start = i;
      while (i < n && static_cast<unsigned char>(text[i]) > ' ' && text[i] != ',') ++i;
      item.assign(text.substr(start, i - start));
    }
    Add(std::move(item));
    while (i < n && blank(text[i])) ++i;
    if (i < n && text[i] == ',') {
      // A comma as the very last character is followed by one more, empty item: "a," gives a and
      // an empty entry, which is how CommaText writes them.
      if (i + 1 == n) Add(std::string());
      ++i;
      while (i < n && blank(text[i])) ++i;
    } else if (i < n && text[i] == '\0') {
      ++i;  // a zero byte ends no item: step over it so the walk always moves
    }
  }
}

void TStringList::LoadFromFile(const std::string& fileName) { SetText(LoadStringFromFile(fileName)); }

void TStringList::SaveToFile(const std::string& fileName) const { SaveStringToFile(fileName, Text()); }

// Reads from the current position to the end, not from the start. The list is replaced only after
// the read has succeeded.
void TStringList::LoadFromStream(TStream& stream) {
  std::string text;
  int64_t size = stream.Size() - stream.Position();
  if (size > 0) {
    text.resize(static_cast<size_t>(size));
    stream.ReadBuffer(text.data(), size);
  }
  SetText(text);
}

void TStringList::SaveToStream(TStream& stream) const {
  std::string text = Text();
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

// Entries already present must be put in order before Find can be used on them. Duplicates among
// them stay, and switching sorting off keeps the current order.
void TStringList::SetSorted(bool sorted) {
  if (sorted && !sorted_) {
    sorted_ = true;
    Sort();
  }
  sorted_ = sorted;
}

void TStringList::SetCaseSensitive(bool caseSensitive) {
  if (caseSensitive == caseSensitive_) return;
  caseSensitive_ = caseSensitive;
  // The order depends on the comparison, and a binary search over the old order could miss
  // entries.
  if (sorted_) Sort();
}

// Stable, so equal entries keep their relative order. It can also be called on an unsorted list,
// which does not become a sorted one by that.
void TStringList::Sort() {
  std::stable_sort(items_.begin(), items_.end(),
                   [this](const Item& a, const Item& b) { return CompareStrings(a.text, b.text) < 0; });
}

// The single comparison behind sorting, searching and name lookup; they must agree, or Find would
// look in the wrong half.
int TStringList::CompareStrings(std::string_view a, std::string_view b) const {
  return caseSensitive_ ? CompareStr(a, b) : AnsiCompareText(a, b);
}

}  // namespace base
