#pragma once
// Delimited field lists and delimited messages.
//
// A field list is a text whose fields are separated by one delimiter byte D: k delimiters make k+1 fields, and
// the empty text is one empty field. Indexes count from 0; a negative index counts from the end (-1 is the last
// field) by adding the number of fields. An index that lies outside the list reads as the empty text.
//
// A delimited message is D, the message code as at least four upper-case hex digits, D, and the fields joined
// by D, e.g. ";0A01;x;y". Codes read back as 16 bits.
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/CodePage.h"
#include "base/SysUtils.h"

namespace base {

constexpr char TAB = '\t';

// A typed value for JoinFields and BuildDelimitedMessage. Integers render as decimal, booleans as "1"/"0",
// characters and texts as themselves, wide texts converted to the program code page; any other type (floating
// point, pointers, ...) renders as nothing.
class FieldValue {
 public:
  struct Other {};
  using Value = std::variant<Other, int32_t, int64_t, uint64_t, bool, char, std::string, WideString>;

  template <typename T>
    requires(!std::same_as<std::remove_cvref_t<T>, FieldValue>)
  FieldValue(const T& value) : value_(Make(value)) {}
  FieldValue(const char* text) : value_(std::string(text ? text : "")) {}
  FieldValue(const char16_t* text) : value_(WideString(text ? text : u"")) {}

  const Value& value() const { return value_; }
  std::string Render() const;

 private:
  template <typename T>
  static Value Make(const T& v) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::same_as<U, bool>) return v;
    else if constexpr (std::same_as<U, char>) return v;
    else if constexpr (std::is_pointer_v<U> && std::same_as<std::remove_cv_t<std::remove_pointer_t<U>>, char>)
      return std::string(v ? v : "");
    else if constexpr (std::integral<U> && std::is_signed_v<U> && sizeof(U) <= 4) return static_cast<int32_t>(v);
    else if constexpr (std::integral<U> && std::is_unsigned_v<U> && sizeof(U) <= 2) return static_cast<int32_t>(v);
    else if constexpr (std::integral<U> && std::is_signed_v<U>) return static_cast<int64_t>(v);
    else if constexpr (std::integral<U> && std::is_unsigned_v<U>) return static_cast<uint64_t>(v);
    else if constexpr (std::convertible_to<const U&, std::string_view> && !std::is_pointer_v<U>)
      return std::string(std::string_view(v));
    else if constexpr (std::convertible_to<const U&, std::u16string_view> && !std::is_pointer_v<U>)
      return WideString(std::u16string_view(v));
    else return Other{};
  }
  Value value_;
};

int CountChar(char d, std::string_view text);
// Fields From..To-1 with the delimiters between them. Negative From or To count from the end; To <= From gives
// the empty text; a range that runs past the last field ends there.
std::string GetFields(char d, std::string_view text, int from, int to);
std::string GetField(char d, std::string_view text, int index);
inline std::string GetTabFields(std::string_view text, int from, int to) { return GetFields(TAB, text, from, to); }
inline std::string GetTabField(std::string_view text, int index) { return GetField(TAB, text, index); }

// `list` with field `index` replaced by `value`; a short list is padded with empty fields.
std::string SetField(char d, std::string_view list, int index, std::string_view value);
// list + d + item, or item alone when the list is empty.
std::string AddField(char d, std::string_view list, std::string_view item);
// `list` without field `index` and one delimiter; unchanged for an index outside the list.
std::string DeleteField(char d, std::string_view list, int index);
// The index of the first field equal to `field` (ignoring case of user texts / byte for byte); -1 when absent.
int FindField(char d, std::string_view field, std::string_view list);
int FindFieldExact(char d, std::string_view field, std::string_view list);
// `list` with each field of `items` appended that it does not hold yet.
std::string AddUniqueFields(char d, std::string_view list, std::string_view items);
// `list` with the first field matching each field of `items` removed.
std::string RemoveFields(char d, std::string_view list, std::string_view items);

// The values rendered and joined by d. An empty last value leaves no trailing delimiter, and a last value that
// ends with d loses that one character.
std::string JoinFields(char d, std::span<const FieldValue> values);
inline std::string JoinFields(char d, std::initializer_list<FieldValue> values) {
  return JoinFields(d, std::span<const FieldValue>(values.begin(), values.size()));
}
inline std::string JoinTabFields(std::span<const FieldValue> values) { return JoinFields(TAB, values); }
inline std::string JoinTabFields(std::initializer_list<FieldValue> values) { return JoinFields(TAB, values); }

std::string BuildDelimitedMessage(char d, int32_t code, std::span<const FieldValue> values);
inline std::string BuildDelimitedMessage(char d, int32_t code, std::initializer_list<FieldValue> values = {}) {
  return BuildDelimitedMessage(d, code, std::span<const FieldValue>(values.begin(), values.size()));
}
// Reads a message: returns its delimiter (0 for an empty text), its code (0 when not hex) and its fields.
// A text that begins with a hex digit has no leading delimiter and is read with ";". A message delimited by
// byte 1 keeps its whole text as the fields, read in place by GetDelimitedMessageField.
char ParseDelimitedMessage(std::string_view text, uint16_t& code, std::string& fields);
std::string GetDelimitedMessageField(std::string_view fields, int index, char d);

}  // namespace base
