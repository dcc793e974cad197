/*
 * Escapes and hex-codes bytes, cuts and unquotes texts, and moves whole streams or files into and
 * out of strings. AppendHex and HexPair are the two directions of one byte-to-two-digits form,
 * shared by the escape routines and by StrToHex and HexToStr. Texts are handled byte by byte,
 * without regard to multi-byte characters. File loading opens a stream and hands it to
 * ReadStreamToString.
 */
#include "base/TextHelpers.h"

#include <algorithm>

#include "base/Exceptions.h"
#include "base/Streams.h"

namespace base {

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// The byte of two hex digits, or EConvertError as for any text that is not a hex number.
char HexPair(char high, char low) {
  int h = HexDigitValue(high), l = HexDigitValue(low);
  if (h < 0 || l < 0) throw EConvertError(std::string("'$") + high + low + "' is not a valid integer value");
  return static_cast<char>(h * 16 + l);
}

void AppendHex(std::string& out, unsigned char byte) {
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 15];
}

}  // namespace

CharSet MakeCharSet(std::string_view bytes) {
  CharSet set;
  // Without the unsigned cast a byte above 127 could become a negative char and index far outside
  // the 256 bits.
  for (char c : bytes) set.set(static_cast<unsigned char>(c));
  return set;
}

std::string EscapeControlChars(std::string_view text, const CharSet& extra) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    // The marker, byte 2, is itself below 32 and so is escaped too; that keeps the result
    // reversible. A TAB becomes byte 2 followed by "09".
    if (b < 32 || extra.test(b)) {
      out += '\x02';
      AppendHex(out, b);
    } else {
      out += c;
    }
  }
  return out;
}

std::string UnescapeControlChars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present, so the last two positions of the text cannot start an escape.
    if (text[i] == '\x02' && i + 2 < text.size()) {
      out += HexPair(text[i + 1], text[i + 2]);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string StrToHex(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) AppendHex(out, static_cast<unsigned char>(c));
  return out;
}

std::string HexToStr(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  // The bound i + 1 drops an odd last digit: "41424" gives "AB".
  for (size_t i = 0; i + 1 < text.size(); i += 2) out += HexPair(text[i], text[i + 1]);
  return out;
}

std::string IntToBin(int32_t value, int bits) {
  if (bits < 1) return {};
  const uint32_t v = static_cast<uint32_t>(value);
  std::string out(static_cast<size_t>(bits), '0');
  // Shifting a 32-bit value by 32 or more is undefined, hence the second bound; wider results keep
  // their leading zeros. Value 5 with 4 bits gives "0101".
  for (int i = 0; i < bits && i < 32; ++i)
    if ((v >> i) & 1u) out[static_cast<size_t>(bits - 1 - i)] = '1';
  return out;
}

bool IsAllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string StrRight(std::string_view text, int n) {
  if (n < 1) return {};
  if (static_cast<size_t>(n) >= text.size()) return std::string(text);
  return std::string(text.substr(text.size() - static_cast<size_t>(n)));
}

std::string Spaces(int n) { return n < 1 ? std::string() : std::string(static_cast<size_t>(n), ' '); }

std::string AbbreviateString(std::string_view text, int maxLen, bool wordBreak) {
  // A negative maxLen skips this test, which would otherwise turn it into a huge size, and ends up
  // as just "..".
  if (maxLen >= 0 && text.size() <= static_cast<size_t>(maxLen)) return std::string(text);
  // The text is longer than maxLen here, so every index below maxLen is valid. "hello world" with
  // maxLen 6 finds the blank at index 5 and gives "hello..", 7 characters: a word break can exceed
  // maxLen by one.
  if (wordBreak && maxLen > 0) {
    // Positions count from 1: the break may sit on character maxLen itself.
    for (size_t i = static_cast<size_t>(maxLen); i-- > 0;) {
      char c = text[i];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return std::string(text.substr(0, i)) + "..";
    }
  }
  // Two characters are reserved for the dots; for maxLen of 2 or less only the dots remain.
  size_t keep = maxLen > 2 ? static_cast<size_t>(maxLen - 2) : 0;
  return std::string(text.substr(0, keep)) + "..";
}

std::string UnquoteString(std::string_view text) {
  if (text.size() < 2) return std::string(text);
  char q = text.front();
  // Both ends must carry the same quote character, otherwise the text comes back untouched.
  if ((q != '"' && q != '\'') || text.back() != q) return std::string(text);
  std::string_view inner = text.substr(1, text.size() - 2);
  std::string out;
  out.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    // Skips the second of a doubled quote, so that "a""b" in double quotes gives a"b. Quotes of
    // the other kind are copied as they are.
    if (inner[i] == q && i + 1 < inner.size() && inner[i + 1] == q) ++i;
  }
  return out;
}

std::string MakeValidFileName(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
  return out;
}

std::string ReadStreamToString(TStream* stream) {
  if (!stream) return {};
  // Rewinds first, so the caller's position is lost; after a full read the stream stands at its
  // end.
  stream->SetPosition(0);
  const int64_t size = stream->Size();
  std::string out;
  // A negative size counts as empty, and the loop below then does not run.
  out.resize(static_cast<size_t>(size > 0 ? size : 0));
  int64_t done = 0;
  while (done < size) {
    int64_t chunk = std::min<int64_t>(16384, size - done);
    int64_t n = stream->Read(out.data() + done, chunk);
    // A short read only advances `done`; a read of nothing must raise, or the loop would never
    // end.
    if (n <= 0) throw EReadError("Stream read error");
    done += n;
  }
  return out;
}

std::string LoadStringFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  return ReadStreamToString(&file);
}

void SaveStringToFile(const std::string& fileName, std::string_view text) {
  TFileStream file(fileName, fmCreate);
  file.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

}  // namespace base
