/*
 * Turns a pattern and a list of typed arguments into text. FormatPattern builds a
 * TPatternFormatter and runs it once; Run copies literal text and passes each percent sign to
 * Specifier, which parses the parts through Number, has Convert render the value and then pads it.
 * Number and Convert both draw arguments through Next, whose running position they share, so the
 * order of these calls decides which argument a specifier gets. When parsing or conversion fails,
 * Specifier copies the raw pattern text instead.
 */
#include "base/FormatText.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace base {
namespace {

// Upper bound for a width or precision, whether written as digits or taken from an argument, so
// that a pattern cannot ask for unbounded padding.
constexpr int kMaxFieldSize = 1024;

struct TFormatSpec {
  int index = -1;  // explicit argument index, -1 for the next one
  bool left = false;
  // For width and precision, -1 means not given: no padding, and the default of the type. An
  // explicit precision of 0 is a different request.
  int width = -1;
  int precision = -1;
  char type = 0;
};

// Digits come out lowest first, so the zeros that fill up to minDigits are appended before the
// reversal puts them in front: 255 in base 16 with minDigits 4 goes from "FF" to "FF00" to "00FF".
// The loop body runs once even for 0, which gives "0", and a minDigits of -1 adds nothing.
std::string UnsignedDigits(uint64_t value, unsigned base, int minDigits) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  do {
    out.push_back(digits[value % base]);
    value /= base;
  } while (value != 0);
  while (static_cast<int>(out.size()) < minDigits) out.push_back('0');
  std::reverse(out.begin(), out.end());
  return out;
}

// "1234567.891" as "1,234,567.891".
std::string GroupThousands(const std::string& number) {
  size_t start = number[0] == '-' ? 1 : 0;
  size_t end = number.find('.');
  if (end == std::string::npos) end = number.size();
  std::string out = number.substr(0, start);
  for (size_t i = start; i < end; ++i) {
    out.push_back(number[i]);
    // Digits still to come before the point; a comma follows when that count is a positive
    // multiple of 3. In "1234567.891" it is 6 after the 1 and 3 after the 4.
    const size_t left = end - i - 1;
    if (left > 0 && left % 3 == 0) out.push_back(',');
  }
  return out + number.substr(end);
}

std::string FloatText(double value, char type, int precision) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NAN" : (value < 0 ? "-INF" : "INF");
  // Room for the longest result: the largest double has 309 digits before the point, and the
  // precision is held to 18 below.
  char buffer[kMaxFieldSize + 400];
  switch (type) {
    // Precision 3 shows 1234.5 as "1.23E+03"; without a precision 15 digits are used.
    case 'e':
      // The precision counts every significant digit, the one before the point too.
      std::snprintf(buffer, sizeof buffer, "%.*E", (precision < 0 ? 15 : std::clamp(precision, 1, 18)) - 1, value);
      return buffer;
    case 'f':
      std::snprintf(buffer, sizeof buffer, "%.*f", precision < 0 ? 2 : std::min(precision, 18), value);
      return buffer;
    case 'g':
      std::snprintf(buffer, sizeof buffer, "%.*G", precision < 0 ? 15 : std::clamp(precision, 1, 18), value);
      return buffer;
    default:  // n, m
      std::snprintf(buffer, sizeof buffer, "%.*f", precision < 0 ? 2 : std::min(precision, 18), value);
      return GroupThousands(buffer);
  }
}

// The end of a text cut to at most `limit` bytes without a character cut in half.
size_t Utf8Cut(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  // text[cut] is the first byte dropped. While it is a continuation byte the cut would split its
  // character, so it moves back to the lead byte: for the bytes C3 A9 and a limit of 1 the result
  // is 0.
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

// Holds the state of one formatting pass. Neither next_ nor out_ is reset, so an object serves for
// a single Run.
class TPatternFormatter {
 public:
  TPatternFormatter(std::string_view pattern, std::initializer_list<TFormatArg> args)
      : pattern_(pattern), args_(args) {}

  std::string Run() {
    size_t pos = 0;
    while (pos < pattern_.size()) {
      const size_t percent = pattern_.find('%', pos);
      if (percent == std::string_view::npos) {
        out_.append(pattern_.substr(pos));
        break;
      }
      out_.append(pattern_.substr(pos, percent - pos));
      pos = Specifier(percent);
    }
    return out_;
  }

 private:
  // Reads digits or "*"; false when "*" has no integer argument.
  bool Number(size_t& pos, int& value) {
    if (pos < pattern_.size() && pattern_[pos] == '*') {
      ++pos;
      const TFormatArg* arg = Next(-1);
      // The argument is used up even when its kind is refused, so later specifiers continue after
      // it.
      if (!arg || arg->kind() == TFormatArg::Kind::Float || arg->kind() == TFormatArg::Kind::Text) return false;
      // An unsigned value is capped before the cast, since a very large one would turn negative as
      // int64_t and then clamp to 0.
      const int64_t n = arg->kind() == TFormatArg::Kind::Integer
                            ? arg->integer()
                            : static_cast<int64_t>(std::min<uint64_t>(arg->unsignedValue(), kMaxFieldSize));
      value = static_cast<int>(std::clamp<int64_t>(n, 0, kMaxFieldSize));
      return true;
    }
    bool any = false;
    int64_t n = 0;
    while (pos < pattern_.size() && pattern_[pos] >= '0' && pattern_[pos] <= '9') {
      // Saturating here keeps a long run of digits from overflowing n.
      n = std::min<int64_t>(n * 10 + (pattern_[pos] - '0'), 1000000);
      ++pos;
      any = true;
    }
    // Without digits the caller's value stays as it was: -1 for the width, 0 for the precision
    // after a bare point.
    if (any) value = static_cast<int>(std::min<int64_t>(n, kMaxFieldSize));
    return true;
  }

  // An explicit index moves the running position for good: after index 0 the next plain specifier
  // takes argument 1. Past the end the result is null.
  const TFormatArg* Next(int index) {
    if (index >= 0) next_ = static_cast<size_t>(index);
    if (next_ >= args_.size()) {
      ++next_;
      return nullptr;
    }
    return &args_.begin()[next_++];
  }

  // Formats the specifier at `start` (a "%"); returns the position after it.
  size_t Specifier(size_t start) {
    size_t pos = start + 1;
    if (pos < pattern_.size() && pattern_[pos] == '%') {
      out_.push_back('%');
      return pos + 1;
    }
    TFormatSpec spec;
    bool ok = true;
    // An index is digits (or "*") followed by ":"; otherwise the digits are the width.
    {
      // Looks ahead without moving pos, because "12:d" and "12d" differ only once the colon is
      // reached.
      size_t look = pos;
      while (look < pattern_.size() && pattern_[look] >= '0' && pattern_[look] <= '9') ++look;
      if (look < pattern_.size() && pattern_[look] == ':' && look > pos) {
        int index = 0;
        ok = Number(pos, index);
        spec.index = index;
        ++pos;  // ':'
      }
    }
    if (pos < pattern_.size() && pattern_[pos] == '-') {
      spec.left = true;
      ++pos;
    }
    if (ok && pos < pattern_.size() && (pattern_[pos] == '*' || (pattern_[pos] >= '0' && pattern_[pos] <= '9')))
      ok = Number(pos, spec.width);
    if (ok && pos < pattern_.size() && pattern_[pos] == '.') {
      ++pos;
      spec.precision = 0;
      ok = Number(pos, spec.precision);
    }
    // The pattern ended before a type, as in "100%" or "%5".
    if (pos >= pattern_.size()) {
      out_.append(pattern_.substr(start));
      return pattern_.size();
    }
    spec.type = static_cast<char>(std::tolower(static_cast<unsigned char>(pattern_[pos])));
    ++pos;
    std::string text;
    if (!ok || !Convert(spec, text)) {
      // When a star argument failed, parsing may have stopped before the real type; the characters
      // not yet read then reach the result as ordinary text through Run.
      out_.append(pattern_.substr(start, pos - start));
      return pos;
    }
    // The width counts bytes and never shortens the text: "42" in width 5 gets 3 spaces, while an
    // unset width makes pad negative.
    const int pad = spec.width - static_cast<int>(text.size());
    if (pad > 0 && !spec.left) out_.append(static_cast<size_t>(pad), ' ');
    out_.append(text);
    if (pad > 0 && spec.left) out_.append(static_cast<size_t>(pad), ' ');
    return pos;
  }

  bool Convert(const TFormatSpec& spec, std::string& text) {
    const char type = spec.type;
    // Tested before Next, so an unknown type uses up no argument, whereas a known type with an
    // argument of the wrong kind does.
    if (std::string_view("duxefgnmsp").find(type) == std::string_view::npos) return false;
    const TFormatArg* arg = Next(spec.index);
    if (!arg) return false;
    using K = TFormatArg::Kind;
    const bool integral = arg->kind() == K::Integer || arg->kind() == K::Unsigned;
    switch (type) {
      case 'd':
      case 'u':
      case 'x':
      case 'p': {
        if (!integral) return false;
        const int minDigits = type == 'p' ? std::max(8, spec.precision) : spec.precision;
        if (arg->kind() == K::Integer && arg->integer() < 0) {
          if (type == 'd') {
            // Negating in uint64_t also works for INT64_MIN, whose magnitude has no int64_t form.
            // The sign is not counted in minDigits: -42 with precision 5 gives "-00042".
            text = "-" + UnsignedDigits(0 - static_cast<uint64_t>(arg->integer()), 10, minDigits);
            return true;
          }
          // u, x and p show the bit pattern of a 32-bit value, or of 64 bits when it does not fit.
          const int64_t v = arg->integer();
          // -1 becomes FFFFFFFF for x and 4294967295 for u; -5000000000 is below INT32_MIN and
          // keeps all 64 bits.
          const uint64_t bits = v >= INT32_MIN ? static_cast<uint32_t>(v) : static_cast<uint64_t>(v);
          text = UnsignedDigits(bits, type == 'u' ? 10 : 16, minDigits);
          return true;
        }
        const uint64_t value =
            arg->kind() == K::Integer ? static_cast<uint64_t>(arg->integer()) : arg->unsignedValue();
        text = UnsignedDigits(value, type == 'd' || type == 'u' ? 10 : 16, minDigits);
        return true;
      }
      case 's': {
        if (arg->kind() != K::Text) return false;
        const std::string_view value = arg->text();
        const size_t length =
            spec.precision < 0 ? value.size() : Utf8Cut(value, static_cast<size_t>(spec.precision));
        text.assign(value.substr(0, length));
        return true;
      }
      default: {  // e f g n m
        double value = 0;
        if (arg->kind() == K::Float)
          value = arg->floating();
        else if (arg->kind() == K::Integer)
          value = static_cast<double>(arg->integer());
        else if (arg->kind() == K::Unsigned)
          value = static_cast<double>(arg->unsignedValue());
        else
          return false;
        text = FloatText(value, type, spec.precision);
        return true;
      }
    }
  }

  // The pattern and the arguments are referenced, not copied, so both must outlive the formatter.
  std::string_view pattern_;
  std::initializer_list<TFormatArg> args_;
  size_t next_ = 0;
  std::string out_;
};

}  // namespace

std::string FormatPattern(std::string_view Pattern, std::initializer_list<TFormatArg> Args) {
  return TPatternFormatter(Pattern, Args).Run();
}

}  // namespace base
