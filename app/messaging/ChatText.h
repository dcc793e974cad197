#pragma once
// The chat's message texts: what a chat window sends and how a received text is read.
//
// An ordinary message is the UTF-8 mark (EF BB BF), "Font: " and the sender's font text, an empty line (CR LF CR
// LF) and the body. Control messages are one header line without mark or body: "AddMembers: a;b",
// "RemoveMembers: a" and, made locally for a failed delivery, "DeliveryFailed: 0".
//
// A received text is outside input. Reading it never fails: it comes back as valid UTF-8 without control bytes
// (only CR, LF and TAB stay), the body is capped, and a text without any known header line (a plain message from
// another SIP client) is all body. The body is meant to be shown as plain text only.
#include <cstddef>
#include <string>
#include <string_view>

namespace app {

// The longest body shown; a longer one is cut and ends with kChatBodyCutMark.
constexpr size_t kChatBodyLimit = 64 * 1024;
inline constexpr std::string_view kChatBodyCutMark = " [...]";
inline constexpr std::string_view kChatUtf8Mark = "\xEF\xBB\xBF";

struct TChatText {
  std::string Headers;  // the header block (lines separated by CR LF)
  std::string Body;     // the message
};

// A received text read: without the mark it is UTF-8 when valid, else text in `ansiCodePage`.
TChatText ParseChatText(std::string_view text, int ansiCodePage);

// The value of header `name` (trimmed) when a line of `headers` starts with it and ":", ignoring case.
bool FindChatHeader(std::string_view headers, std::string_view name, std::string& value);

// An ordinary message of `fontText` and `body` (UTF-8).
std::string ChatMessageText(std::string_view fontText, std::string_view body);

// A peer's font text ("name;charset;styles;BBGGRR;size") made harmless: the name at most 64 printable characters,
// styles only B, I, U, S, the colour six hex digits, the size between kChatFontMin and kChatFontMax points.
constexpr int kChatFontMin = 6;
constexpr int kChatFontMax = 36;
std::string SafeChatFontText(std::string_view fontText);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view text);

}  // namespace app
