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
// The most one message carries, all of its text: the instant-messaging library sends over UDP, one datagram holds
// at most 65,507 bytes, and the request's own header lines and those the proxies add on its way take a few
// kilobytes of them.
constexpr size_t kChatMessageMaxBytes = 60000;

struct TChatText {
  std::string Headers;  // the header block (lines separated by CR LF)
  std::string Body;     // the message
  // The body is not all the sender wrote: cut here to kChatBodyLimit, or shorter than the sender's "Length" header
  // says. WholeBytes: the length of the sender's whole text when known, else 0.
  bool Cut = false;
  size_t WholeBytes = 0;
};

// A received text read: without the mark it is UTF-8 when valid, else text in `ansiCodePage`.
TChatText ParseChatText(std::string_view text, int ansiCodePage);

// The value of header `name` (trimmed) when a line of `headers` starts with it and ":", ignoring case.
bool FindChatHeader(std::string_view headers, std::string_view name, std::string& value);

// An ordinary message of `fontText` and `body` (UTF-8). A body too long for one message (kChatMessageMaxBytes in
// all) is cut at a character boundary where it no longer fits, and the message then carries "Length: " with the
// whole body's length in bytes, which lets the receiver say that it was cut.
std::string ChatMessageText(std::string_view fontText, std::string_view body);
// How many bytes of body one message with `fontText` carries whole.
size_t ChatBodyRoom(std::string_view fontText);

// A peer's font text ("name;charset;styles;BBGGRR;size") made harmless: the name at most 64 printable characters,
// styles only B, I, U, S, the colour six hex digits, the size between kChatFontMin and kChatFontMax points.
constexpr int kChatFontMin = 6;
constexpr int kChatFontMax = 36;
std::string SafeChatFontText(std::string_view fontText);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view text);

}  // namespace app
