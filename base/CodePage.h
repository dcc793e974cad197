#pragma once
// Code pages: the program code page ("ANSI" in the system's words), conversion between code pages and to wide
// text with iconv, and case folding for user texts in the program code page.
//
// Inside the program texts are UTF-8 (code page 65001) unless the interface translation chooses another page.
// A byte that a code page does not define, a malformed UTF-8 sequence, or a character that the target page has
// no form for becomes "?".
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// Wide text: UTF-16, as the system's wide strings and the files that carry them.
using WideString = std::u16string;

constexpr int CP_UTF8 = 65001;
constexpr int CP_UTF16LE = 1200;

// False (and nothing changes) when iconv knows no such code page.
bool SetProgramCodePage(int codePage);
int ProgramCodePage();
// True when iconv can convert from and to the page.
bool IsCodePageSupported(int codePage);

// Text in `fromCodePage` as text in `toCodePage`.
std::string ConvertCodePage(std::string_view text, int fromCodePage, int toCodePage);

WideString AnsiToWideCP(std::string_view text, int codePage);
std::string WideToAnsiCP(std::u16string_view text, int codePage);
// The same with the program code page.
WideString AnsiToWideCP(std::string_view text);
std::string WideToAnsiCP(std::u16string_view text);
inline WideString AnsiToWide(std::string_view text) { return AnsiToWideCP(text); }
inline std::string WideToAnsi(std::u16string_view text) { return WideToAnsiCP(text); }

// UTF-8 and UTF-16 without iconv (malformed input becomes "?").
WideString Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::u16string_view text);

// Case of user texts in the program code page, character by character. Bytes that are not characters of the
// page stay as they are.
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);
// Case-insensitive comparison of user texts: <0, 0, >0.
int AnsiCompareText(std::string_view a, std::string_view b);
bool AnsiSameText(std::string_view a, std::string_view b);

}  // namespace base
