#include "app/forms/ChatHistory.h"

#include <QFile>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <algorithm>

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

std::string ChatHistoryTail(const std::string& Saved, size_t Budget) {
  if (Saved.size() <= Budget) return Saved;
  const size_t from = Saved.size() - Budget;
  const size_t part = Saved.rfind("<html", from);
  if (part == std::string::npos) return Saved;
  const size_t bodyTag = Saved.find("<body", part);
  const size_t headEnd = bodyTag == std::string::npos ? std::string::npos : Saved.find('>', bodyTag);
  const size_t bodyEnd = headEnd == std::string::npos ? std::string::npos : Saved.find("</body>", headEnd);
  if (bodyEnd == std::string::npos) return Saved;
  if (bodyEnd < from) {
    // The last bytes begin after this part's text: from the next part on.
    const size_t next = Saved.find("<html", from);
    return next == std::string::npos ? Saved.substr(part) : Saved.substr(next);
  }
  // A paragraph of the part as the view writes it: "<p>" or "<p " at the start of a line.
  size_t paragraph = std::max(from, headEnd + 1);
  for (;; ++paragraph) {
    paragraph = Saved.find("\n<p", paragraph);
    if (paragraph == std::string::npos || paragraph + 4 >= Saved.size()) break;
    if (Saved[paragraph + 3] == '>' || Saved[paragraph + 3] == ' ') break;
  }
  if (paragraph == std::string::npos || paragraph >= bodyEnd) return Saved.substr(part);
  return Saved.substr(part, headEnd + 1 - part) + Saved.substr(paragraph);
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
