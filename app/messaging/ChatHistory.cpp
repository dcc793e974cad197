#include "app/messaging/ChatHistory.h"

#include <QFile>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/Exceptions.h"

namespace app {

void WriteChatHistoryFile(const std::string& Path, const std::string& Bytes) {
  // The new bytes go to a file of their own in the same folder (an unnamed one where the system offers it), are
  // synced to the disk, and only then take the history's name.
  QSaveFile file(QString::fromStdString(Path));
  if (!file.open(QIODevice::WriteOnly))
    throw base::Exception("cannot write " + Path + ": " + file.errorString().toStdString());
  if (file.write(Bytes.data(), static_cast<qint64>(Bytes.size())) != static_cast<qint64>(Bytes.size()))
    throw base::Exception("cannot write " + Path + ": " + file.errorString().toStdString());
  if (!file.commit()) throw base::Exception("cannot write " + Path + ": " + file.errorString().toStdString());
}

void AppendChatHistoryFile(const std::string& Path, const std::string& Bytes) {
  auto fail = [&](const char* what) {
    throw base::Exception("cannot add to " + Path + ": " + what + ": " + std::strerror(errno));
  };
  const bool made = ::access(Path.c_str(), F_OK) != 0;
  const int fd = ::open(Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) fail("open");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  size_t written = 0;
  while (written < Bytes.size()) {
    const ssize_t n = ::write(fd, Bytes.data() + written, Bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("write");
    written += static_cast<size_t>(n);
  }
  if (::fdatasync(fd) != 0) fail("flush");
  // A file made now is kept only once its folder's entry for it is on the disk too.
  if (made) {
    const std::string folder = std::filesystem::path(Path).parent_path().string();
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
}

std::string ReadChatHistoryFile(const std::string& Path) {
  QFile file(QString::fromStdString(Path));
  if (!file.exists()) return {};
  if (!file.open(QIODevice::ReadOnly))
    throw base::Exception("cannot read " + Path + ": " + file.errorString().toStdString());
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError)
    throw base::Exception("cannot read " + Path + ": " + file.errorString().toStdString());
  return bytes.toStdString();
}

TChatHistoryPiece ChatHistoryBefore(const std::string& Saved, size_t End, size_t Budget) {
  End = std::min(End, Saved.size());
  auto upTo = [&](size_t Begin) { return TChatHistoryPiece{Begin, Saved.substr(Begin, End - Begin)}; };
  if (End <= Budget) return upTo(0);
  const size_t from = End - Budget;
  const size_t part = Saved.rfind("<html", from);
  if (part == std::string::npos) return upTo(0);
  const size_t bodyTag = Saved.find("<body", part);
  const size_t headEnd = bodyTag == std::string::npos ? std::string::npos : Saved.find('>', bodyTag);
  const size_t bodyClose = headEnd == std::string::npos ? std::string::npos : Saved.find("</body>", headEnd);
  if (bodyClose == std::string::npos) return upTo(0);
  // Where this part's text ends within the stretch.
  const size_t bodyEnd = std::min(bodyClose, End);
  if (bodyEnd < from) {
    // The stretch's bytes begin after this part's text: from the next part on.
    const size_t next = Saved.find("<html", from);
    return upTo(next == std::string::npos || next >= End ? part : next);
  }
  // A paragraph of the part as the view writes it: "<p>" or "<p " at the start of a line.
  size_t paragraph = std::max(from, headEnd + 1);
  for (;; ++paragraph) {
    paragraph = Saved.find("\n<p", paragraph);
    if (paragraph == std::string::npos || paragraph + 4 >= Saved.size()) break;
    if (Saved[paragraph + 3] == '>' || Saved[paragraph + 3] == ' ') break;
  }
  if (paragraph == std::string::npos || paragraph >= bodyEnd) return upTo(part);
  return {paragraph, Saved.substr(part, headEnd + 1 - part) + Saved.substr(paragraph, End - paragraph)};
}

std::string ChatHistoryTail(const std::string& Saved, size_t Budget) {
  return ChatHistoryBefore(Saved, Saved.size(), Budget).Html;
}

int ChatHistoryEnd(const QTextDocument& View) {
  const QTextBlock last = View.lastBlock();
  return last.length() <= 1 ? last.position() : View.characterCount() - 1;
}

std::string ChatHistoryPart(const QTextDocument& View, int From) {
  const QTextBlock last = View.lastBlock();
  // Up to the paragraph break before the empty last paragraph, which the next part holds.
  const int to = last.length() <= 1 ? last.position() - 1 : View.characterCount() - 1;
  if (From < 0 || From >= to) return {};
  QTextCursor range(const_cast<QTextDocument*>(&View));
  range.setPosition(From);
  range.setPosition(to, QTextCursor::KeepAnchor);
  QTextDocument part;
  part.setDefaultFont(View.defaultFont());
  QTextCursor(&part).insertFragment(range.selection());
  return part.toHtml().toStdString();
}

int OpenChatHistoryEnd(QTextDocument& View, const QTextCharFormat& Format) {
  QTextCursor end(&View);
  end.movePosition(QTextCursor::End);
  end.insertText("\n", Format);
  return ChatHistoryEnd(View);
}

}  // namespace app
