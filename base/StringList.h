#pragma once
// TStringList: a list of texts, each with an attached object pointer (owned by whoever put it there).
// Sorted or not; for sorted lists a duplicate rule; compared with or without regard to case (user texts fold
// case per character, see AnsiCompareText); "Name=Value" access; a text form of lines ended by CR LF and a
// comma form.
#include <string>
#include <string_view>
#include <vector>

namespace base {

class TStream;

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList {
 public:
  TStringList() = default;
  virtual ~TStringList() = default;
  TStringList(const TStringList&) = default;
  TStringList& operator=(const TStringList&) = default;

  int Count() const { return static_cast<int>(items_.size()); }
  // Index errors raise EStringListError "List index out of bounds (<index>)".
  const std::string& Strings(int index) const;
  void SetStrings(int index, std::string text);  // raises on a sorted list
  void* Objects(int index) const;
  void SetObjects(int index, void* object);

  // Add and AddObject insert at the sorted place of a sorted list. A duplicate in a sorted list is ignored
  // (returning the index of the entry there), accepted, or raises, as Duplicates says.
  int Add(std::string text);
  int AddObject(std::string text, void* object);
  void AddStrings(const TStringList& other);
  void Assign(const TStringList& other);  // texts and objects; keeps this list's settings
  void Insert(int index, std::string text);  // raises on a sorted list
  void InsertObject(int index, std::string text, void* object);
  void Delete(int index);
  void Clear();
  void Exchange(int index1, int index2);
  void Move(int currentIndex, int newIndex);

  // -1 when absent.
  int IndexOf(std::string_view text) const;
  int IndexOfObject(const void* object) const;
  // The first entry whose name (the text before the first NameValueSeparator) matches; -1 when none.
  int IndexOfName(std::string_view name) const;
  // For a sorted list: whether `text` is there and the index where it is or would be inserted. On an unsorted
  // list the answer has no meaning.
  virtual bool Find(std::string_view text, int& index) const;

  std::string Names(int index) const;           // empty for an entry without the separator
  std::string ValueFromIndex(int index) const;  // the text after the first separator
  std::string Values(std::string_view name) const;
  // Sets "name=value"; an empty value removes the entry.
  void SetValue(std::string_view name, std::string_view value);
  char NameValueSeparator() const { return nameValueSeparator_; }
  void SetNameValueSeparator(char separator) { nameValueSeparator_ = separator; }

  // Every entry followed by CR LF.
  std::string Text() const;
  // Replaces the entries by the lines of `text`, split at CR LF, CR or LF; a line break at the end adds no
  // empty entry.
  void SetText(std::string_view text);
  // Entries joined by ","; an entry with a blank, control character, comma or double quote is quoted.
  std::string CommaText() const;
  void SetCommaText(std::string_view text);

  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName) const;
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;

  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates duplicates) { duplicates_ = duplicates; }
  bool CaseSensitive() const { return caseSensitive_; }
  void SetCaseSensitive(bool caseSensitive);
  void Sort();

 protected:
  // The order of two texts: <0, 0, >0. A descendant may compare by its own key; call Sort() after a change of
  // that key.
  virtual int CompareStrings(std::string_view a, std::string_view b) const;

 private:
  struct Item {
    std::string text;
    void* object = nullptr;
  };
  void CheckIndex(int index) const;
  int InsertAt(int index, std::string text, void* object);

  std::vector<Item> items_;
  bool sorted_ = false;
  bool caseSensitive_ = false;
  TDuplicates duplicates_ = TDuplicates::dupIgnore;
  char nameValueSeparator_ = '=';
};

}  // namespace base
