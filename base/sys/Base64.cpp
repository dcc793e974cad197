/*
 * Turns bytes into Base64 text and back. Both directions pass through a 24-bit number: the encoder
 * fills it with three bytes and cuts it into four 6-bit indexes into kAlphabet, and the decoder
 * rebuilds it from four ValueOf results. Padding is written and recognised only in the last group.
 */
#include "base/sys/Base64.h"

#include "base/Exceptions.h"

namespace base {

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int ValueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  return 63;
}
}  // namespace

std::string Base64Encode(const std::string& Data) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((Data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < Data.size(); i += 3) {
    // Without the unsigned casts a byte from 0x80 up could be sign-extended and push v >> 18 past
    // the table.
    uint32_t v = (static_cast<unsigned char>(Data[i]) << 16) | (static_cast<unsigned char>(Data[i + 1]) << 8) |
                 static_cast<unsigned char>(Data[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = Data.size() - i;
  if (rest == 1) {
    // "f" (0x66) gives v = 0x660000, so the indexes are 25 and 32: "Zg==".
    uint32_t v = static_cast<unsigned char>(Data[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = (static_cast<unsigned char>(Data[i]) << 16) | (static_cast<unsigned char>(Data[i + 1]) << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string Base64Decode(const std::string& Text) {
  if (Text.size() % 4 != 0) throw EConvertError("Base64: Incorrect string format");
  std::string out;
  out.reserve(Text.size() / 4 * 3);
  for (size_t i = 0; i < Text.size(); i += 4) {
    bool last = i + 4 == Text.size();
    bool pad3 = last && Text[i + 2] == '=' && Text[i + 3] == '=';
    bool pad4 = last && !pad3 && Text[i + 3] == '=';
    uint32_t v = (ValueOf(Text[i]) << 18) | (ValueOf(Text[i + 1]) << 12);
    if (!pad3) v |= ValueOf(Text[i + 2]) << 6;
    if (!pad3 && !pad4) v |= ValueOf(Text[i + 3]);
    out += static_cast<char>(v >> 16);
    if (!pad3) out += static_cast<char>((v >> 8) & 0xFF);
    if (!pad3 && !pad4) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

}  // namespace base
