/*
 * Keeps each property as one string (name, byte 5, escaped value) in a list that is searched from
 * the front, so of several entries with one name the first is found. Public methods take the lock
 * and pass the work to helpers that expect it held; some call each other while holding it, so the
 * lock must stay re-entrant. A setter deletes the old entry and appends the new one, which moves a
 * changed property to the end. Values are escaped and unescaped only in the by-name value methods,
 * while the index and text methods handle raw entries.
 */
#include "base/props/PropertyList.h"

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "base/core/LogHook.h"
#include "base/props/ZnbConst.h"

namespace base {
namespace {

std::string_view NamePart(std::string_view entry) {
  size_t end = entry.find(kPropertyNameEnd);
  return end == std::string_view::npos ? entry : entry.substr(0, end);
}

}  // namespace

TZNB_PropertyList::TZNB_PropertyList(std::string_view Text, bool KeepEmpty) : keepEmpty_(KeepEmpty) {
  // With KeepEmpty, SetText would turn an empty text into one blank entry; skipping the call
  // leaves the list empty.
  if (!Text.empty()) SetText(Text);
}

void TZNB_PropertyList::LogError(const char* label, const std::exception& e) {
  LogMessage(0, "TZNB_PropertyList",
             JoinTabFields({NamedObjectDescription(this, "TZNB_PropertyList"), "EXCEPTION", label,
                            ExceptionMessage(e)}));
}

int TZNB_PropertyList::IndexOfNameLocked(std::string_view Name) const {
  if (Name.empty()) return -1;
  for (int i = 0; i < list_.Count(); ++i) {
    if (SameText(NamePart(list_.Strings(i)), Name)) return i;
  }
  return -1;
}

// Throws before the list is touched, so a refused name leaves the old entry in place. An empty
// entry means removal only. An object attached to the old entry is not carried over to the new
// one.
void TZNB_PropertyList::PutLocked(std::string_view Name, std::string entry) {
  // A name holding a separator would change the entries of the text form.
  if (Name.find_first_of("\x05\x06") != std::string_view::npos)
    throw Exception("a property name must not hold the bytes 5 or 6");
  int index = IndexOfNameLocked(Name);
  if (index >= 0) list_.Delete(index);
  if (!entry.empty()) list_.Add(std::move(entry));
}

std::string TZNB_PropertyList::GetLine(int Index) {
  tQelLockGuard hold(lock_);
  if (Index < 0 || Index >= list_.Count()) return {};
  return list_.Strings(Index);
}

std::string TZNB_PropertyList::GetValueAt(int Index) {
  // GetLine returns a copy, so the split needs no lock.
  std::string entry = GetLine(Index);
  size_t end = entry.find(kPropertyNameEnd);
  return end == std::string::npos ? entry : entry.substr(end + 1);
}

// NamePart returns a view into GetLine's temporary, which lives until the end of the full
// expression, so the string is copied in time.
std::string TZNB_PropertyList::GetNameAt(int Index) { return std::string(NamePart(GetLine(Index))); }

std::string TZNB_PropertyList::GetText() {
  tQelLockGuard hold(lock_);
  std::string text;
  for (int i = 0; i < list_.Count(); ++i) {
    if (i > 0) text += kPropertySeparator;
    text += list_.Strings(i);
  }
  return text;
}

void TZNB_PropertyList::SetText(std::string_view Text) {
  tQelLockGuard hold(lock_);
  list_.Clear();
  size_t start = 0;
  for (;;) {
    size_t end = Text.find(kPropertySeparator, start);
    std::string_view part = Text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // "A<5>1<6><6>B<5>2" splits into "A<5>1", "" and "B<5>2"; the middle part is dropped unless
    // keepEmpty_ is set. Repeated names are all kept.
    if (keepEmpty_ || !Trim(part).empty()) list_.Add(std::string(part));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

int TZNB_PropertyList::IndexOfName(std::string_view Name) {
  tQelLockGuard hold(lock_);
  return IndexOfNameLocked(Name);
}

void TZNB_PropertyList::SetObject(std::string_view Name, void* Obj) {
  try {
    tQelLockGuard hold(lock_);
    int index = IndexOfNameLocked(Name);
    if (index >= 0) list_.SetObjects(index, Obj);
  } catch (const std::exception& e) {
    LogError("SET_PROPERTY_OBJECT", e);
  }
}

void* TZNB_PropertyList::GetObject(std::string_view Name) {
  tQelLockGuard hold(lock_);
  int index = IndexOfNameLocked(Name);
  return index >= 0 ? list_.Objects(index) : nullptr;
}

// Does its own search because IndexOfNameLocked also matches entries without a byte 5, which must
// stay here.
bool TZNB_PropertyList::Delete(std::string_view Name) {
  tQelLockGuard hold(lock_);
  for (int i = 0; i < list_.Count(); ++i) {
    const std::string& entry = list_.Strings(i);
    size_t end = entry.find(kPropertyNameEnd);
    if (end != std::string::npos && SameText(std::string_view(entry).substr(0, end), Name)) {
      list_.Delete(i);
      return true;
    }
  }
  return false;
}

void TZNB_PropertyList::Lock() {
  try {
    lock_.Enter(0);
  } catch (const std::exception& e) {
    LogError("LOCK_LIST", e);
  }
}

void TZNB_PropertyList::Unlock() {
  if (!lock_.Leave()) LogError("UNLOCK_LIST", Exception("the lock is not held by this thread"));
}

void TZNB_PropertyList::Clear() {
  tQelLockGuard hold(lock_);
  list_.Clear();
}

int TZNB_PropertyList::Count() {
  tQelLockGuard hold(lock_);
  return list_.Count();
}

std::string TZNB_PropertyList::GetValue(std::string_view Name) {
  try {
    tQelLockGuard hold(lock_);
    int index = IndexOfNameLocked(Name);
    if (index < 0) return {};
    // The value starts after the name and its byte 5; an entry that is the name alone has none.
    const std::string& entry = list_.Strings(index);
    // For "Port<5>80" the size is 7 and the value starts at 4 + 1 = 5; "Port" and "Port<5>" both
    // give an empty value. Name's length serves as the offset because the match differs at most in
    // case.
    if (entry.size() <= Name.size() + 1) return {};
    return UnescapePropertyValue(std::string_view(entry).substr(Name.size() + 1));
  } catch (const std::exception& e) {
    LogError("GET_PROPERTY", e);
    return {};
  }
}

int32_t TZNB_PropertyList::GetIntValue(std::string_view Name, int32_t Default) {
  return StrToIntDef(GetValue(Name), Default);
}

void TZNB_PropertyList::ReadInteger(std::string_view Name, int32_t& Value, int32_t Default) {
  tQelLockGuard hold(lock_);
  // Holding the lock across both calls keeps another thread from removing the entry between the
  // check and the read.
  if (IndexOfNameLocked(Name) >= 0) Value = GetIntValue(Name, Default);
}

std::string TZNB_PropertyList::ReadString(std::string_view Name, std::string& Value) {
  tQelLockGuard hold(lock_);
  if (IndexOfNameLocked(Name) >= 0) Value = GetValue(Name);
  return Value;
}

void TZNB_PropertyList::SetValue(std::string_view Name, std::string_view Value, bool KeepEmpty) {
  try {
    std::string entry;
    // Built before the lock is taken, to keep the hold short. If the value is blank and KeepEmpty
    // is false, entry stays empty and PutLocked only removes the old one.
    if (KeepEmpty || !Trim(Value).empty()) entry = std::string(Name) + kPropertyNameEnd + EscapePropertyValue(Value);
    tQelLockGuard hold(lock_);
    PutLocked(Name, std::move(entry));
  } catch (const std::exception& e) {
    LogError("SET_PROPERTY", e);
  }
}

void TZNB_PropertyList::SetInt64(std::string_view Name, int64_t Value) {
  try {
    // Decimal text holds neither separator, so it goes in unescaped.
    std::string entry = std::string(Name) + kPropertyNameEnd + IntToStr(Value);
    tQelLockGuard hold(lock_);
    PutLocked(Name, std::move(entry));
  } catch (const std::exception& e) {
    LogError("SET_PROPERTY", e);
  }
}

void TZNB_PropertyList::SetIndexedValue(int64_t Key, std::string_view Value) {
  // Escaped like every other value, so that any value reads back unchanged; values without control
  // characters are stored as they stand.
  std::string name = IntToStr(Key);
  // The entry always holds the key and byte 5, so unlike in SetValue a blank value is stored
  // rather than removing the property.
  std::string entry = name + kPropertyNameEnd + EscapePropertyValue(Value);
  tQelLockGuard hold(lock_);
  PutLocked(name, std::move(entry));
}

}  // namespace base
