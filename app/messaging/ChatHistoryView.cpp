// The chat window's history in its view: read when the window is shown (only its end, a screenful and more, for a
// long one), older stretches put in above when the user scrolls to the top, and what the view gained kept in the
// history file.
#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QUrl>
#include <filesystem>

#include "app/messaging/ChatForm.h"
#include "app/messaging/ChatHistory.h"
#include "app/desktop/DesktopTexts.h"
#include "base/Exceptions.h"
#include "platform/Folders.h"
#include "ui/graphics/Drawing.h"
#include "ui/graphics/ImageList.h"
#include "ui/standard/RichEdit.h"

namespace app {

namespace {

// How much of a history the view reads when the window is shown (its end), and then at each scroll to the top:
// over a hundred paragraphs as the view writes them, more than the window holds on a large screen; a view that
// stays short reads on at once.
constexpr size_t kShownHistoryBytes = 24 * 1024;
constexpr size_t kOlderHistoryBytes = 32 * 1024;

}  // namespace

void TQVO_ChatForm::LoadHistory() {
  // The pictures the history refers to, before it is read.
  const Smileys set = FindSmileys();
  if (set.Images != nullptr) {
    for (int i = 0; i < set.Images->Count(); ++i) {
      ui::Bitmap picture;
      if (set.Images->GetBitmap(i, picture))
        E_Text->document()->addResource(QTextDocument::ImageResource, QUrl("smiley:" + QString::number(i)),
                                        picture.Image());
    }
  }
  olderEnd_ = 0;
  try {
    historyPath_ = HistoryFileName();
    historyFrom_ = 0;
    historyReplace_ = false;
    const std::string saved = members_.empty() && !collecting_ ? std::string() : ReadChatHistoryFile(historyPath_);
    // A long history shows its end; the rest comes in as the user scrolls up.
    const TChatHistoryPiece shown = ChatHistoryBefore(saved, saved.size(), kShownHistoryBytes);
    historyTail_ = shown.Begin > 0;
    olderPath_ = historyPath_;
    olderEnd_ = shown.Begin;
    if (!shown.Html.empty()) {
      E_Text->setHtml(QString::fromUtf8(shown.Html.data(), static_cast<qsizetype>(shown.Html.size())));
      historyFrom_ = OpenChatHistoryEnd(*E_Text->document(), TextFormat());
    }
  } catch (const std::exception& e) {
    Log(1, "", {"ERROR", "LoadRtfHistry", base::ExceptionMessage(e)});
  }
  try {
    WriteSeparator();
  } catch (const std::exception& e) {
    Log(1, "", {"ERROR", "Timer.newLine1", base::ExceptionMessage(e)});
  }
  E_Text->moveCursor(QTextCursor::End);
  LinesAtShow = LineCount();
  E_Send->setFocus();
  // A view the shown end does not fill reads on at once.
  LoadOlderWhenAtTop();
}

void TQVO_ChatForm::LoadOlderWhenAtTop() {
  if (olderEnd_ == 0 || olderQueued_) return;
  // After what moved the view has settled (a scroll step, a layout that changed the range).
  olderQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    olderQueued_ = false;
    const QScrollBar* bar = E_Text->verticalScrollBar();
    if (bar->value() == bar->minimum() && LoadOlderHistory() && bar->value() == bar->minimum()) LoadOlderWhenAtTop();
  });
}

bool TQVO_ChatForm::LoadOlderHistory() {
  if (olderEnd_ == 0) return false;
  std::string saved;
  try {
    saved = ReadChatHistoryFile(olderPath_);
  } catch (const std::exception& e) {
    Log(1, "", {"ERROR", "LoadOlderHistory", base::ExceptionMessage(e)});
  }
  // Only a file the view was read from, or added to since: one written anew holds other bytes there.
  if (saved.size() < olderEnd_) {
    olderEnd_ = 0;
    return false;
  }
  const TChatHistoryPiece piece = ChatHistoryBefore(saved, olderEnd_, kOlderHistoryBytes);
  olderEnd_ = piece.Begin;
  QTextDocument& view = *E_Text->document();
  QScrollBar* bar = E_Text->verticalScrollBar();
  const int offset = bar->value();
  const int characters = view.characterCount();
  const int blocks = view.blockCount();
  QTextCursor cursor(&view);
  cursor.beginEditBlock();
  // A paragraph of its own above the first, for the stretch: its last paragraph does not run into the first one.
  cursor.insertBlock();
  cursor.movePosition(QTextCursor::Start);
  cursor.insertFragment(
      QTextDocumentFragment::fromHtml(QString::fromUtf8(piece.Html.data(), static_cast<qsizetype>(piece.Html.size())),
                                      &view));
  cursor.endEditBlock();
  // Where the view's part not yet in the file begins, and what the view held at the showing, moved down with it.
  historyFrom_ += view.characterCount() - characters;
  LinesAtShow += view.blockCount() - blocks;
  // What the user saw stays where it was.
  const QTextBlock formerFirst = view.findBlockByNumber(view.blockCount() - blocks);
  bar->setValue(static_cast<int>(view.documentLayout()->blockBoundingRect(formerFirst).top()) + offset);
  return true;
}

void TQVO_ChatForm::KeepHistory() {
  if (LineCount() - LinesAtShow <= 1) return;
  SaveHistory();
  LinesAtShow = LineCount();
}

void TQVO_ChatForm::SaveHistory() {
  try {
    const std::string folder = ChatsFolder();
    const std::string path = HistoryFileName();
    // The name is made of peer aliases: it must name a file right inside the chats folder.
    namespace fs = std::filesystem;
    if (fs::path(path).lexically_normal().parent_path() != fs::path(folder).lexically_normal().parent_path())
      throw base::Exception("history file outside the chats folder: " + path);
    if (!platform::ForceFolders(folder)) throw base::Exception("cannot make the folder " + folder);
    // What the view gained goes after what the file holds, which is kept byte for byte: added to the file. A view
    // read from another file (its members changed since) adds all of it; a cleared one replaces the file. A view
    // that shows only the end of its file adds that file's bytes instead of its own older text.
    const bool elsewhere = path != historyPath_;
    if (!elsewhere && !historyReplace_) {
      const std::string gained = ChatHistoryPart(*E_Text->document(), historyFrom_);
      if (!gained.empty()) AppendChatHistoryFile(path, gained);
      historyFrom_ = ChatHistoryEnd(*E_Text->document());
      return;
    }
    const bool carried = elsewhere && historyTail_ && !historyReplace_;
    std::string bytes = ChatHistoryPart(*E_Text->document(),
                                        historyReplace_ || (elsewhere && !carried) ? 0 : historyFrom_);
    if (carried) bytes = ReadChatHistoryFile(historyPath_) + bytes;
    if (!historyReplace_) bytes = ReadChatHistoryFile(path) + bytes;
    WriteChatHistoryFile(path, bytes);
    historyPath_ = path;
    historyFrom_ = ChatHistoryEnd(*E_Text->document());
    if (historyReplace_) historyTail_ = false;
    historyReplace_ = false;
  } catch (const std::exception& e) {
    Log(1, "", {"ERROR", "SaveRtfHistory", base::ExceptionMessage(e)});
  }
}

}  // namespace app
