/*
 * Converts integers to and from text, and trims, case-folds, compares and formats strings.
 * ParseInteger does the reading for the whole StrToInt family: the Try forms report failure as
 * false, the Def forms turn it into a default, and the plain forms raise EConvertError. No state
 * is kept between calls. Case folding touches only the ASCII letters, so bytes above 127 pass
 * through unchanged.
 */
#include "base/SysUtils.h"

#include <cstdarg>
#include <cstdio>
#include <limits>

#include "base/Exceptions.h"

namespace base {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads an integer of `bits` (32 or 64) bits; see the header for the accepted forms.
bool ParseInteger(std::string_view text, int bits, int64_t& out) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Blanks alone, a lone sign and a bare "$" or "0x" end here, because no digit follows.
  if (i >= text.size()) return false;
  const uint64_t unsignedMax = bits == 64 ? std::numeric_limits<uint64_t>::max() : 0xFFFFFFFFull;
  uint64_t value = 0;
  if (hex) {
    for (; i < text.size(); ++i) {
      int d = HexDigit(text[i]);
      if (d < 0) return false;
      // Tested before the shift so that no high bits are lost. For 32 bits the bound is $0FFFFFFF,
      // so a ninth digit after $12345678 is refused; leading zeros keep the value at 0 and do not
      // count.
      if (value > (unsignedMax >> 4)) return false;
      value = (value << 4) | static_cast<uint64_t>(d);
    }
    // A 32-bit pattern is sign-extended through int32_t: $FFFFFFFF becomes -1, not 4294967295.
    int64_t signedValue = bits == 64 ? static_cast<int64_t>(value)
                                     : static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(value)));
    // Negation is done unsigned, where wrapping is defined. "-$80000000" gives 2147483648 here,
    // and the 32-bit step below folds it back to -2147483648.
    out = negative ? static_cast<int64_t>(0ull - static_cast<uint64_t>(signedValue)) : signedValue;
    if (bits == 32) out = static_cast<int32_t>(static_cast<uint32_t>(out));
    return true;
  }
  // The negative side reaches one further: "-2147483648" fits 32 bits, "2147483648" does not.
  const uint64_t limit = bits == 64 ? (negative ? 9223372036854775808ull : 9223372036854775807ull)
                                    : (negative ? 2147483648ull : 2147483647ull);
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests value * 10 + d against the limit without computing it, so nothing can overflow. With
    // limit 2147483647 and value 214748364, digit 7 passes (2147483640 / 10 = 214748364) and digit
    // 8 fails (2147483639 / 10 = 214748363).
    if (value > (limit - d) / 10) return false;
    value = value * 10 + d;
  }
  out = negative ? static_cast<int64_t>(0ull - value) : static_cast<int64_t>(value);
  return true;
}

}  // namespace

// On failure `value` keeps what the caller had in it.
bool TryStrToInt(std::string_view text, int32_t& value) {
  int64_t v = 0;
  if (!ParseInteger(text, 32, v)) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool TryStrToInt64(std::string_view text, int64_t& value) { return ParseInteger(text, 64, value); }

int32_t StrToIntDef(std::string_view text, int32_t defaultValue) {
  int32_t v = 0;
  return TryStrToInt(text, v) ? v : defaultValue;
}

int64_t StrToInt64Def(std::string_view text, int64_t defaultValue) {
  int64_t v = 0;
  return TryStrToInt64(text, v) ? v : defaultValue;
}

int32_t StrToInt(std::string_view text) {
  int32_t v = 0;
  if (!TryStrToInt(text, v)) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return v;
}

int64_t StrToInt64(std::string_view text) {
  int64_t v = 0;
  if (!TryStrToInt64(text, v)) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return v;
}

std::string IntToStr(int64_t value) { return std::to_string(value); }
std::string UIntToStr(uint64_t value) { return std::to_string(value); }

std::string UIntToHex(uint64_t value, int digits) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The body runs at least once, so 0 gives "0" rather than an empty text.
  do {
    out.insert(out.begin(), kHex[value & 15]);
    value >>= 4;
  } while (value != 0);
  // `digits` is a minimum and never cuts: 0x1A with 4 digits gives "001A", with 1 digit "1A".
  if (digits > 0 && out.size() < static_cast<size_t>(digits)) out.insert(0, static_cast<size_t>(digits) - out.size(), '0');
  return out;
}

// The temporary from TrimLeft lives until the full expression ends, by which time TrimRight has
// copied its part.
std::string Trim(std::string_view text) { return TrimRight(TrimLeft(text)); }

std::string TrimLeft(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= 32) ++i;
  return std::string(text.substr(i));
}

std::string TrimRight(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && static_cast<unsigned char>(text[n - 1]) <= 32) --n;
  return std::string(text.substr(0, n));
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

int CompareText(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // Folding goes to upper case, which decides the order against the characters between "Z" and
    // "a": "_" (95) sorts after every letter.
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return x < y ? -1 : 1;
  }
  // When the common part is equal, the shorter text comes first.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameText(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareText(a, b) == 0; }

int CompareStr(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up its argument list, so it works on a copy and leaves `args` for the
  // real pass.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  // An encoding error (negative) and an empty result both return the empty text.
  if (n > 0) {
    out.resize(static_cast<size_t>(n));
    // The extra byte is for the terminating zero, which lands on the string's own terminator.
    std::vsnprintf(out.data(), out.size() + 1, format, args);
  }
  va_end(args);
  return out;
}

}  // namespace base
