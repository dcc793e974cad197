#pragma once
// Debug output to an outside viewer. A viewer listens on a local datagram socket named after its class (see
// ViewerFolder). Each text arrives as one datagram: the byte 1, the text, a terminating zero byte. Sends never
// block: a text is dropped when no viewer listens or the viewer's buffer is full.
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/CodePage.h"
#include "base/threads/BaseClasses.h"

namespace base {

namespace debugout {

// The two viewer classes, in the order texts are sent to them.
inline constexpr const char* kViewerClass = "TFormQELDebug";
inline constexpr const char* kViewerClass2 = "TFormQELDebug2";

// The folder holding the viewers' sockets: $XDG_RUNTIME_DIR/qeldebug, or /tmp/qeldebug-<uid> when that
// variable is not set. Texts go only to a folder that belongs to this user.
std::string ViewerFolder();
std::string ViewerSocketPath(const char* viewerClass);

// Sends one viewer text (byte 1 + text + zero) to the given viewer. True when the datagram was taken.
bool SendToViewer(const char* viewerClass, std::string_view text);

// A line for the viewers: the first 125 characters of `text` followed by CR LF.
std::string ViewerLine(std::string_view text);

// Sends ViewerLine(text) to both viewers.
void PrintLine(std::string_view text);

// Appends one value of DebugPrint: integers in decimal, characters and texts as they are, wide texts
// converted to the program code page; any other type as "?" and its number in the runtime's list of value
// types (1 boolean, 3 floating point, 5 pointer, 7 object, 9 wide character, 10 wide zero-terminated text).
template <class T>
void AppendValue(std::string& out, const T& value) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) out += "?1";
  else if constexpr (std::is_same_v<U, char>) out += value;
  else if constexpr (std::is_same_v<U, char16_t> || std::is_same_v<U, char32_t> || std::is_same_v<U, wchar_t>)
    out += "?9";
  else if constexpr (std::is_integral_v<U>) out += std::to_string(value);
  else if constexpr (std::is_floating_point_v<U>) out += "?3";
  else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) out += value ? value : "";
  else if constexpr (std::is_same_v<U, const char16_t*> || std::is_same_v<U, char16_t*>) out += "?10";
  else if constexpr (std::is_null_pointer_v<U>) out += "?5";
  else if constexpr (std::is_convertible_v<const U&, std::string_view>) out += std::string_view(value);
  else if constexpr (std::is_convertible_v<const U&, std::u16string_view>) out += WideToAnsi(std::u16string_view(value));
  else if constexpr (std::is_pointer_v<U> && std::is_base_of_v<tCObject, std::remove_cv_t<std::remove_pointer_t<U>>>)
    out += "?7";
  else if constexpr (std::is_pointer_v<U>) out += "?5";
  else out += "?7";
}

}  // namespace debugout

// Renders the values one after the other, with no separator, and sends the result to both viewers as one
// line: its first 125 characters and CR LF.
template <class... T>
void DebugPrint(const T&... Values) {
  std::string text;
  (debugout::AppendValue(text, Values), ...);
  debugout::PrintLine(text);
}

// A text output device whose buffer holds 128 characters; each flush, and every 128 characters, become one
// text for the first viewer. It adds no line breaks of its own.
class DebugOutputBuf : public std::streambuf {
 public:
  DebugOutputBuf();
  ~DebugOutputBuf() override;

 protected:
  int_type overflow(int_type ch) override;
  int sync() override;

 private:
  void SendBuffered();
  char buffer_[128];
};

// Points `stream` at a new debug output device and hands it over; keep it alive while the stream writes.
std::unique_ptr<DebugOutputBuf> AssignDebugOutput(std::ostream& stream);

// The unit's own debug output stream (not for use by several threads at once).
std::ostream& DebugOutput();

}  // namespace base
