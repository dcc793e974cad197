#pragma once
// Formatting with a pattern that is not the program's own literal: texts of string resources, language files and
// the service. The pattern is read here, character by character; it never reaches printf.
//
// A specifier is "%" [index ":"] ["-"] [width] ["." precision] type, where index, width and precision are digits
// or "*" (taken from the next argument, which must be an integer). Types: d (integer; the precision is the
// least number of digits), u (unsigned), x (upper-case hexadecimal), e, f, g, n (floating point; n with thousands
// separators; m is read as n), s (text; the precision is the most characters), p (integer as 8 or more hex
// digits). "%%" is one "%". An index sets the argument that the specifier takes; the next specifier without one
// takes the argument after it.
//
// Wrong input gives a defined text and never fails: a specifier whose argument is missing or of another kind, or
// one that is not complete or names an unknown type, stays in the result as it was written ("%s%s%s" with one
// text gives the text and "%s%s"). Arguments left over are ignored. Width and precision are capped at 1024.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace base {

class TFormatArg {
 public:
  enum class Kind { Integer, Unsigned, Float, Text };

  template <class T>
    requires(std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, bool>)
  TFormatArg(T value) : kind_(Kind::Integer), int_(value) {}
  template <class T>
    requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
  TFormatArg(T value) : kind_(Kind::Unsigned), uint_(value) {}
  TFormatArg(double value) : kind_(Kind::Float), float_(value) {}
  TFormatArg(std::string_view value) : kind_(Kind::Text), text_(value) {}
  TFormatArg(const std::string& value) : kind_(Kind::Text), text_(value) {}
  TFormatArg(const char* value) : kind_(Kind::Text), text_(value ? std::string_view(value) : std::string_view()) {}

  Kind kind() const { return kind_; }
  int64_t integer() const { return int_; }
  uint64_t unsignedValue() const { return uint_; }
  double floating() const { return float_; }
  std::string_view text() const { return text_; }

 private:
  Kind kind_;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double float_ = 0;
  std::string_view text_;
};

std::string FormatPattern(std::string_view Pattern, std::initializer_list<TFormatArg> Args);

// The same under the name the program's parts use, for texts that do not come from the program's own code. (The
// printf form, Format(format, ...) of base/SysUtils.h, is for the program's own literals only.)
inline std::string Format(const char* Pattern, std::initializer_list<TFormatArg> Args) {
  return FormatPattern(Pattern ? std::string_view(Pattern) : std::string_view(), Args);
}
inline std::string Format(const std::string& Pattern, std::initializer_list<TFormatArg> Args) {
  return FormatPattern(Pattern, Args);
}

}  // namespace base
