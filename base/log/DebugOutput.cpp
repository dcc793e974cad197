/*
 * Sends debug text to viewer programs as datagrams on Unix sockets in a per-user folder. Whole
 * lines go through PrintLine to two viewers, while stream output collects in DebugOutputBuf and
 * goes to the first one when the buffer fills, is flushed or is destroyed. Both ways end in
 * SendToViewer, which checks the folder, builds the address and sends without waiting. Text that
 * cannot be delivered is dropped, and neither way reports it.
 */
#include "base/log/DebugOutput.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "base/core/LogHook.h"
#include "platform/Process.h"

namespace base {

namespace debugout {
namespace {

constexpr size_t kLineChars = 125;
constexpr size_t kMaxPayloadText = 128;

// One non-blocking datagram socket for the whole process, made on first use.
int SenderSocket() {
  static std::atomic<int> fd{-1};
  int current = fd.load(std::memory_order_acquire);
  if (current >= 0) return current;
  int made = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (made < 0) return -1;
  int expected = -1;
  // Two threads may both find -1 here: the loser closes its own socket and uses the winner's,
  // which the failed exchange put in `expected`.
  if (!fd.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
    ::close(made);
    return expected;
  }
  return made;
}

bool FolderIsOurs(const std::string& folder) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in the folder's place is refused. This
  // matters under /tmp, where other users can create names too.
  if (::lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string ViewerFolder() {
  const std::string runtime = platform::EnvironmentValue("XDG_RUNTIME_DIR").value_or("");
  if (!runtime.empty()) return runtime + "/qeldebug";
  return "/tmp/qeldebug-" + std::to_string(::getuid());
}

std::string ViewerSocketPath(const char* viewerClass) { return ViewerFolder() + "/" + viewerClass; }

bool SendToViewer(const char* viewerClass, std::string_view text) {
  std::string folder = ViewerFolder();
  if (!FolderIsOurs(folder)) return false;
  std::string path = folder + "/" + viewerClass;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Room is kept for the closing null: with Linux's 108-byte sun_path, 107 characters pass and 108
  // are refused.
  if (path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

  // A 1 byte, the text and a null. A full ViewerLine has 125 + 2 = 127 characters, so its line end
  // survives the cut at 128.
  char payload[1 + kMaxPayloadText + 1];
  size_t n = text.size() < kMaxPayloadText ? text.size() : kMaxPayloadText;
  payload[0] = 1;
  std::memcpy(payload + 1, text.data(), n);
  payload[1 + n] = 0;

  int fd = SenderSocket();
  if (fd < 0) return false;
  ssize_t sent = ::sendto(fd, payload, n + 2, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
                          sizeof(addr));
  return sent == static_cast<ssize_t>(n + 2);
}

std::string ViewerLine(std::string_view text) {
  std::string line(text.substr(0, kLineChars));
  line += "\r\n";
  return line;
}

void PrintLine(std::string_view text) {
  std::string line = ViewerLine(text);
  SendToViewer(kViewerClass, line);
  SendToViewer(kViewerClass2, line);
}

}  // namespace debugout

int32_t DebugLogHook(int32_t, const char* Module, const char* Text, uint32_t) {
  DebugPrint(Module, Text);
  return -1;
}

DebugOutputBuf::DebugOutputBuf() { setp(buffer_, buffer_ + sizeof(buffer_)); }

DebugOutputBuf::~DebugOutputBuf() { SendBuffered(); }

void DebugOutputBuf::SendBuffered() {
  if (pptr() > pbase()) debugout::SendToViewer(debugout::kViewerClass, std::string_view(pbase(), pptr() - pbase()));
  // Empties the buffer whether or not the send worked, so overflow() has room for its character.
  setp(buffer_, buffer_ + sizeof(buffer_));
}

DebugOutputBuf::int_type DebugOutputBuf::overflow(int_type ch) {
  SendBuffered();
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

int DebugOutputBuf::sync() {
  SendBuffered();
  return 0;
}

std::unique_ptr<DebugOutputBuf> AssignDebugOutput(std::ostream& stream) {
  auto buffer = std::make_unique<DebugOutputBuf>();
  // The stream does not own the buffer: the caller must keep the returned pointer for as long as
  // the stream may use it.
  stream.rdbuf(buffer.get());
  return buffer;
}

std::ostream& DebugOutput() {
  // Declared before the stream, so it is destroyed after it.
  static DebugOutputBuf buffer;
  static std::ostream stream(&buffer);
  return stream;
}

}  // namespace base
