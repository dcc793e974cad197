#pragma once
// TZNB_PropertyList: a thread-safe list of named text properties, and its text form.
//
// Text form (bytes fixed; it travels to the framework server and to the telephony provider): the entries
// joined by the byte 6, no separator before the first or after the last; an entry is the name, the byte 5
// and the value escaped with EscapePropertyValue. The empty list is the empty text. Names are compared
// ignoring ASCII case and must not hold the bytes 5 or 6.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/props/ZnbClasses.h"
#include "base/threads/QelCriticalSection.h"

namespace base {

constexpr char kPropertyNameEnd = '\x05';
constexpr char kPropertySeparator = '\x06';

class TZNB_PropertyList : public TZNB_Object {
 public:
  // When Text is not empty, SetText(Text). KeepEmpty keeps blank parts in SetText.
  explicit TZNB_PropertyList(std::string_view Text = {}, bool KeepEmpty = false);

  // The raw entry text; empty for an index outside the list.
  virtual std::string GetLine(int Index);
  // The text after the first byte 5, still escaped; the whole entry when it has none.
  virtual std::string GetValueAt(int Index);
  virtual std::string GetText();
  // Replaces the entries by the parts of Text split at every byte 6, each kept as it stands. Parts that are
  // empty after trimming blanks and control characters are skipped unless KeepEmpty.
  virtual void SetText(std::string_view Text);
  // -1 for an empty name; else the first entry whose name part, or (without a byte 5) whole text, is Name.
  virtual int IndexOfName(std::string_view Name);
  // The text before the first byte 5, or the whole entry when it has none.
  virtual std::string GetNameAt(int Index);
  // Attaches Obj to the entry of Name (nothing when absent). The list never frees attached objects.
  virtual void SetObject(std::string_view Name, void* Obj);
  virtual void* GetObject(std::string_view Name);
  // Removes the first entry whose name part is Name (entries without a byte 5 are not considered).
  virtual bool Delete(std::string_view Name);
  // Every operation takes the lock itself; these make several operations one.
  virtual void Lock();
  virtual void Unlock();
  virtual void Clear();
  virtual int Count();

  // The unescaped value of Name; empty when absent.
  std::string GetValue(std::string_view Name);
  // GetValue as an integer; Default when absent or not a number.
  int32_t GetIntValue(std::string_view Name, int32_t Default = 0);
  // When Name is present: Value := its value as an integer, Default when not a number. Else Value stays.
  void ReadInteger(std::string_view Name, int32_t& Value, int32_t Default);
  // When Name is present: Value := its value. Returns Value.
  std::string ReadString(std::string_view Name, std::string& Value);

  // Removes the entry of Name and, unless Value is blank after trimming and KeepEmpty is false, appends
  // Name + byte 5 + the escaped, untrimmed Value at the end.
  void SetValue(std::string_view Name, std::string_view Value, bool KeepEmpty = false);
  // Removes the entry of Name and appends it with Value in decimal.
  void SetInt64(std::string_view Name, int64_t Value);
  // The same with the decimal Key as the name.
  void SetIndexedValue(int64_t Key, std::string_view Value);

  bool KeepEmpty() const { return keepEmpty_; }

 private:
  void LogError(const char* label, const std::exception& e);
  int IndexOfNameLocked(std::string_view Name) const TS_REQUIRES(lock_);
  void PutLocked(std::string_view Name, std::string entry) TS_REQUIRES(lock_);

  TZNB_StringList list_ TS_GUARDED_BY(lock_);
  tQelCriticalSection lock_;
  bool keepEmpty_;
};

}  // namespace base
