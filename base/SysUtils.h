#pragma once
// Number texts, trimming, ASCII case and formatting: the runtime's small text routines.
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace base {

constexpr int MaxInt = 2147483647;

// Integer texts as the runtime reads them: leading blanks, an optional sign, then decimal digits or hex digits
// after "$", "0x" or "x". Decimal must fit the type; up to 8 (16) hex digits are taken as the unsigned bit
// pattern ("$FFFFFFFF" is -1). Anything else, including trailing characters, is not a number.
bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToInt64(std::string_view text, int64_t& value);
int32_t StrToIntDef(std::string_view text, int32_t defaultValue);
int64_t StrToInt64Def(std::string_view text, int64_t defaultValue);
// Raise EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);

std::string IntToStr(int64_t value);
std::string UIntToStr(uint64_t value);
// Upper-case hex with at least `digits` digits; a negative value prints the bit pattern of its own width.
std::string UIntToHex(uint64_t value, int digits);
template <std::integral T>
std::string IntToHex(T value, int digits) {
  return UIntToHex(static_cast<std::make_unsigned_t<T>>(value), digits);
}

// Remove every byte up to and including 32 (blanks and control characters) at both ends / the start / the end.
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// ASCII case: keywords, header names and property keys.
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
int CompareText(std::string_view a, std::string_view b);  // ASCII case ignored; <0, 0, >0
bool SameText(std::string_view a, std::string_view b);
int CompareStr(std::string_view a, std::string_view b);   // bytes; <0, 0, >0

// printf-style formatting into a std::string. The format is always the program's own literal.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace base
