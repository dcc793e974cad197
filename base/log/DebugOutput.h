#pragma once
// Debug output to an outside viewer. A viewer listens on a local datagram socket named after its class,
// (see ViewerFolder). Each text arrives as one datagram: the byte 1, the text, a terminating zero byte. Sends never block: a text is dropped when no viewer listens or
// the viewer's buffer is full.
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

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

}  // namespace debugout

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
