#pragma once
// A conversation's history file: the chat view kept as HTML, in parts. Saving adds the part the view gained since
// the history was read (or last saved) after the bytes the file already holds, so those bytes stay exactly as
// they were, whoever wrote them: appended and flushed, message by message; a file written anew (the view cleared,
// or the conversation moved to another file) replaces the old one in one step. Each part is an HTML document of its own,
// and the view reads the parts one after another as one conversation.
//
// The view always ends with an empty paragraph, where the next text goes. A part leaves it out (the next part
// begins there), and reading a history back makes it again.
#include <QTextCharFormat>
#include <string>

class QTextDocument;

namespace app {

// Replaces the file at Path with Bytes: written to a new file in the same folder, flushed to the disk and renamed
// over the old one, so that whenever the writer is killed or the power fails the file holds the old bytes or the
// new ones, whole. Raises base::Exception when it cannot (the old file then stays).
void WriteChatHistoryFile(const std::string& Path, const std::string& Bytes);
// Adds Bytes after what the file at Path holds (making it when there is none, private to the user), in one write,
// and flushes them to the disk before it returns: a message shown is kept whatever happens to the program or the
// machine next. Raises base::Exception when it cannot.
void AppendChatHistoryFile(const std::string& Path, const std::string& Bytes);
// The file's bytes; empty when there is no such file. Raises base::Exception when it is there but cannot be read.
std::string ReadChatHistoryFile(const std::string& Path);

// A stretch of a history, as the view reads it: the history's bytes from Begin up to where the stretch ends, after
// the head of the part Begin falls in (up to its <body> tag) when Begin is not where that part begins.
struct TChatHistoryPiece {
  size_t Begin = 0;
  std::string Html;
};
// The stretch of Saved that ends at End (Saved's end, or the Begin of a stretch read before it): Saved up to End when
// that is no more than Budget bytes, else its last paragraphs from the first that begins within the Budget bytes
// before End, then the parts after it. When no such paragraph is found, from the start of the last part that reaches
// into those bytes whole, or from the history's start when it has no parts to tell.
TChatHistoryPiece ChatHistoryBefore(const std::string& Saved, size_t End, size_t Budget);
// The end of a history the view reads when the whole would be too much for it: ChatHistoryBefore to Saved's end.
std::string ChatHistoryTail(const std::string& Saved, size_t Budget);

// The part of View from position From to its end, without the last paragraph when that is empty; an HTML
// document with View's default font. Empty when there is nothing in that range.
std::string ChatHistoryPart(const QTextDocument& View, int From);
// Where the next part of View begins: the start of its last paragraph when that is empty, else its end.
int ChatHistoryEnd(const QTextDocument& View);
// After a history was read into View: makes the empty last paragraph that no part holds (in Format) and returns
// where the next part begins.
int OpenChatHistoryEnd(QTextDocument& View, const QTextCharFormat& Format);

}  // namespace app
