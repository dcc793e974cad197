/*
 * Reads, edits and searches delimited lists, and builds and parses the messages that carry them.
 * Reading goes through FieldRange, which resolves negative indexes and cuts out a run of fields;
 * replacing and deleting assemble a new text from such runs. Searching compares whole fields, and
 * adding unique fields or removing fields builds on it. A delimiter inside a value is not escaped,
 * so that value reads back as several fields.
 */
#include "base/Fields.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/TextHelpers.h"

namespace base {

namespace {

using Index = int64_t;

// The text from the start of field `from` to the end of field `to - 1`; see GetFields.
std::string FieldRange(char d, std::string_view text, Index from, Index to) {
  if (from < 0 || to < 0) {
    // Fields are counted only when an index needs it: in "a;b;c" n is 3, so -1 becomes 2. A `to`
    // that is still negative afterwards gives the empty text below.
    Index n = CountChar(d, text) + 1;
    if (from < 0) from += n;
    if (to < 0) to += n;
  }
  if (from < 0) from = 0;
  if (to <= from) return {};
  size_t start = std::string_view::npos;
  if (from == 0) start = 0;
  // `from` and `to` count down the delimiters still to pass. For `from` 1 and `to` 2 in "a;b;c",
  // the first delimiter brings `from` to 0 and sets start to 2; the second brings `to` to 0 and
  // returns "b". A start left at npos means the list ended before the range began.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != d) continue;
    if (from > 0 && --from == 0) start = i + 1;
    if (to > 0 && --to == 0)
      return start == std::string_view::npos ? std::string() : std::string(text.substr(start, i - start));
  }
  return start == std::string_view::npos ? std::string() : std::string(text.substr(start));
}

constexpr Index kLast = std::numeric_limits<int32_t>::max();

// The 32-bit value of a text of hex digits; 0 when it is empty, holds another character or is too large.
uint32_t HexCode(std::string_view text) {
  if (text.empty()) return 0;
  uint64_t value = 0;
  for (char c : text) {
    int h = HexDigitValue(c);
    if (h < 0) return 0;
    value = value * 16 + static_cast<uint64_t>(h);
    if (value > 0xFFFFFFFFull) return 0;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

std::string FieldValue::Render() const {
  struct Visitor {
    std::string operator()(const Other&) const { return {}; }
    std::string operator()(int32_t v) const { return std::to_string(v); }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(uint64_t v) const { return std::to_string(v); }
    std::string operator()(bool v) const { return v ? "1" : "0"; }
    std::string operator()(char v) const { return std::string(1, v); }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(const WideString& v) const { return WideToAnsiCP(v); }
  };
  return std::visit(Visitor{}, value_);
}

int CountChar(char d, std::string_view text) { return static_cast<int>(std::count(text.begin(), text.end(), d)); }

std::string GetFields(char d, std::string_view text, int from, int to) { return FieldRange(d, text, from, to); }

std::string GetField(char d, std::string_view text, int index) {
  // The general form would ask for -1 to 0, and a `to` of 0 means the start of the list, not its
  // end.
  if (index == -1) return FieldRange(d, text, -1, kLast);
  return FieldRange(d, text, index, static_cast<Index>(index) + 1);
}

std::string SetField(char d, std::string_view list, int index, std::string_view value) {
  Index n = CountChar(d, list) + 1;
  Index i = index;
  if (i < 0) i += n;
  if (i < 0) i = 0;  // still before the first field: the first field is meant
  std::string rest = FieldRange(d, list, i + 1, kLast);
  std::string out;
  if (!rest.empty()) {
    if (i > 0) {
      out = FieldRange(d, list, 0, i);
      out += d;
    }
    out.append(value);
    out += d;
    out += rest;
    return out;
  }
  if (i > 0) {
    out = FieldRange(d, list, 0, i);
    out += d;
    // Setting field 3 of "a": n is 1, so two more delimiters follow the first, giving "a;;;"
    // before the value.
    if (i > n) out.append(static_cast<size_t>(i - n), d);  // the fields the list lacks, empty
  }
  out.append(value);
  return out;
}

std::string AddField(char d, std::string_view list, std::string_view item) {
  if (list.empty()) return std::string(item);
  std::string out(list);
  out += d;
  out.append(item);
  return out;
}

std::string DeleteField(char d, std::string_view list, int index) {
  if (list.empty()) return {};
  Index n = CountChar(d, list) + 1;
  Index i = index;
  if (i < 0) i += n;
  if (i < 0 || i >= n) return std::string(list);
  if (n == 1) return {};
  // One delimiter goes with the field: the following one for the first field, the preceding one
  // for the last.
  if (i == 0) return FieldRange(d, list, 1, n);
  if (i == n - 1) return FieldRange(d, list, 0, n - 1);
  std::string out = FieldRange(d, list, 0, i);
  out += d;
  out += FieldRange(d, list, i + 1, n);
  return out;
}

int FindFieldExact(char d, std::string_view field, std::string_view list) {
  if (list.empty()) return -1;
  // Delimiters around both texts let only whole fields match: "b" in "ab;b" is sought as ";b;" in
  // ";ab;b;" and found at 3, and the one delimiter in positions 1 to 3 makes the index 1.
  std::string needle;
  needle.reserve(field.size() + 2);
  needle += d;
  needle.append(field);
  needle += d;
  std::string haystack;
  haystack.reserve(list.size() + 2);
  haystack += d;
  haystack.append(list);
  haystack += d;
  size_t p = haystack.find(needle);
  if (p == std::string::npos) return -1;
  // The delimiters of the list before the match: every d of haystack[1..p].
  return static_cast<int>(std::count(haystack.begin() + 1, haystack.begin() + static_cast<std::ptrdiff_t>(p) + 1, d));
}

int FindField(char d, std::string_view field, std::string_view list) {
  if (list.empty()) return -1;
  return FindFieldExact(d, AnsiUpperCase(field), AnsiUpperCase(list));
}

std::string AddUniqueFields(char d, std::string_view list, std::string_view items) {
  std::string out(list);
  if (items.empty()) return out;
  if (items.find(d) == std::string_view::npos) {
    if (FindField(d, items, out) < 0) out = AddField(d, out, items);
    return out;
  }
  Index n = CountChar(d, items) + 1;
  for (Index i = 0; i < n; ++i) {
    std::string item = FieldRange(d, items, i, i + 1);
    // The search is in out, not in list, so a field repeated within items is added once: "a;b"
    // with "B;c;C" gives "a;b;c".
    if (!item.empty() && FindField(d, item, out) < 0) out = AddField(d, out, item);
  }
  return out;
}

std::string RemoveFields(char d, std::string_view list, std::string_view items) {
  std::string out(list);
  Index n = CountChar(d, items) + 1;
  for (Index i = 0; i < n; ++i) {
    // Each search sees the list as already shortened, so found is a valid index for DeleteField.
    // One item removes one match: "a;b;a" without "a" is "b;a".
    int found = FindField(d, FieldRange(d, items, i, i + 1), out);
    if (found >= 0) out = DeleteField(d, out, found);
  }
  return out;
}

std::string JoinFields(char d, std::span<const FieldValue> values) {
  std::string out;
  for (const auto& value : values) {
    out += d;
    out += value.Render();
  }
  // Each value got a delimiter in front, so empty leading values keep their place: "" and "x" make
  // ";;x", then ";x".
  if (!out.empty()) out.erase(0, 1);
  if (!out.empty() && out.back() == d) out.pop_back();
  return out;
}

std::string BuildDelimitedMessage(char d, int32_t code, std::span<const FieldValue> values) {
  std::string out(1, d);
  out += IntToHex(code, 4);
  out += d;
  out += JoinFields(d, values);
  return out;
}

char ParseDelimitedMessage(std::string_view text, uint16_t& code, std::string& fields) {
  code = 0;
  // text must not view the fields string, whose contents are discarded here before text is read.
  fields.clear();
  if (text.empty()) return 0;
  char first = text[0];
  if (HexDigitValue(first) < 0) {
    char d = first;
    // Field 0 is the empty text before the leading delimiter, so the code is field 1. The cast
    // keeps the low 16 bits: hex 12345 becomes 2345.
    code = static_cast<uint16_t>(HexCode(FieldRange(d, text, 1, 2)));
    fields = d == '\x01' ? std::string(text) : FieldRange(d, text, 2, kLast);
    return d;
  }
  code = static_cast<uint16_t>(HexCode(FieldRange(';', text, 0, 1)));
  fields = FieldRange(';', text, 1, kLast);
  return ';';
}

std::string GetDelimitedMessageField(std::string_view fields, int index, char d) {
  if (fields.empty()) return {};
  if (fields[0] == '\x01') {
    // The text of a byte-1 message whole: an empty field before the leading byte 1, then the code. A negative
    // index still counts from the end.
    return index >= 0 ? FieldRange('\x01', fields, static_cast<Index>(index) + 2, static_cast<Index>(index) + 3)
                      : GetField('\x01', fields, index);
  }
  return GetField(d, fields, index);
}

}  // namespace base
