/*
 * Decides for a UTF-8 character whether it can be shown unchanged, and replaces those in a text
 * that cannot. DecodeUtf8 is the common base: the two length functions decode one character and
 * classify its code point, and ShowableText walks a whole text on top of that. A length of 0 means
 * "no", so a caller that walks a text has to choose its own step there.
 */
#include "base/OutsideText.h"

namespace base {
namespace {

// The code point of the well-formed UTF-8 character at Text[At] and its length; length 0 when malformed.
struct Decoded {
  char32_t code = 0;
  size_t length = 0;
};

Decoded DecodeUtf8(std::string_view Text, size_t At) {
  // Bytes past the end read as 0, which is no continuation byte, so a character cut off by the end
  // of the text fails like a malformed one.
  const auto byte = [&](size_t i) { return i < Text.size() ? static_cast<unsigned char>(Text[i]) : 0u; };
  const unsigned lead = byte(At);
  if (lead < 0x80) return {lead, At < Text.size() ? 1u : 0u};
  size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // the range of the second byte
  char32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;        // no overlong forms
    else if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    else if (lead == 0xF4) high = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and F5 upwards cannot start a character.
    return {};
  }
  if (byte(At + 1) < low || byte(At + 1) > high) return {};
  for (size_t i = 1; i < length; ++i) {
    const unsigned next = byte(At + i);
    if (i > 1 && (next < 0x80 || next > 0xBF)) return {};
    // Each further byte adds six bits: E2 80 AE gives 2, then 0x80, then 0x202E.
    code = (code << 6) | (next & 0x3F);
  }
  return {code, length};
}

bool IsLayoutControl(char32_t code) {
  return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069) || code == 0x2028 || code == 0x2029;
}

// Tab, carriage return and line feed are in this range too, so ShowableText replaces them.
bool IsControl(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

}  // namespace

size_t LayoutControlLength(std::string_view Text, size_t At) {
  const Decoded decoded = DecodeUtf8(Text, At);
  return decoded.length > 0 && IsLayoutControl(decoded.code) ? decoded.length : 0;
}

size_t ShowableUtf8Length(std::string_view Text, size_t At) {
  const Decoded decoded = DecodeUtf8(Text, At);
  if (decoded.length == 0 || IsControl(decoded.code) || IsLayoutControl(decoded.code)) return 0;
  return decoded.length;
}

std::string ShowableText(std::string_view Text, std::string_view Replacement) {
  std::string out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size();) {
    if (const size_t length = ShowableUtf8Length(Text, i); length > 0) {
      out.append(Text, i, length);
      i += length;
      continue;
    }
    // A control or layout character is replaced whole; a malformed sequence byte by byte.
    out.append(Replacement);
    // Decoded again because the 0 above does not tell a refused character from a malformed byte.
    // The step of at least 1 keeps the loop moving.
    const size_t length = DecodeUtf8(Text, i).length;
    i += length > 0 ? length : 1;
  }
  return out;
}

}  // namespace base
