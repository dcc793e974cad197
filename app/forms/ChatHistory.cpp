#include "app/forms/ChatHistory.h"

#include <QFile>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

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
