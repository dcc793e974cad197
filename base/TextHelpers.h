#pragma once
// Escaping of control characters, hex texts and the small text routines of the runtime.
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

class TStream;

// A set of byte values.
using CharSet = std::bitset<256>;
CharSet MakeCharSet(std::string_view bytes);

// Every byte below 32 or in `extra` becomes byte 2 and two upper-case hex digits of its value.
std::string EscapeControlChars(std::string_view text, const CharSet& extra = CharSet());
// The reverse: byte 2 followed by at least two more bytes is read with them as one byte; a byte 2 nearer the
// end is copied. Two bytes after byte 2 that are not hex digits raise EConvertError.
std::string UnescapeControlChars(std::string_view text);

// Each byte as two upper-case hex digits.
// The value of one hex digit (either case), or -1 for any other character.
int HexDigitValue(char c);
std::string StrToHex(std::string_view text);
// Each pair of hex digits as one byte; an odd last digit is ignored; a pair that is not hex raises EConvertError.
std::string HexToStr(std::string_view text);

inline std::string IfThenStr(bool condition, std::string_view a, std::string_view b) {
  return std::string(condition ? a : b);
}
inline int IfThenInt(bool condition, int a, int b) { return condition ? a : b; }

// The low `bits` bits of `value` as "0"/"1", most significant first; empty for bits below 1.
std::string IntToBin(int32_t value, int bits);
// True for a non-empty text of only "0".."9".
bool IsAllDigits(std::string_view text);
// The last n characters; all of the text when n is at least its length; empty when n is below 1.
std::string StrRight(std::string_view text, int n);
// n blanks; empty for n below 1.
std::string Spaces(int n);
// `text` cut to about maxLen characters with "..": at the last blank, TAB, CR or LF at or before position
// maxLen when wordBreak is set and there is one, else after maxLen - 2 characters.
std::string AbbreviateString(std::string_view text, int maxLen, bool wordBreak);
// The inner text of a text in double or single quotes, with doubled quotes of that kind made single.
std::string UnquoteString(std::string_view text);
// Double quote, "*", "/", ":", "<", ">", "?", "\" and "|" replaced by "_".
std::string MakeValidFileName(std::string_view text);

// The whole stream from position 0, read in chunks of 16384 bytes; a read that stops early raises EReadError
// "Stream read error". Empty for no stream.
std::string ReadStreamToString(TStream* stream);
// The whole file; EFOpenError when it cannot be opened, EReadError when it cannot be read.
std::string LoadStringFromFile(const std::string& fileName);
// Creates or truncates the file and writes the text; EFCreateError / EWriteError on failure.
void SaveStringToFile(const std::string& fileName, std::string_view text);

}  // namespace base
