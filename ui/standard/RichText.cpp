/*
 * Turns RTF into edits on a QTextDocument, and pictures into RTF. RichEditInsertRtf wraps the body
 * and hands it to an RtfReader, which walks the bytes once and keeps a stack of group states.
 * Control words change the top state, while characters go to the text buffer, a table or the
 * picture data according to that state's destination. Buffered text must be flushed before the
 * format or the group changes. Pictures take the same route, since RichEditInsertGraphic first
 * writes them as RTF.
 */
#include "ui/standard/RichText.h"

#include <QBuffer>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextImageFormat>
#include <QUrl>
#include <atomic>
#include <cctype>
#include <map>
#include <vector>

#include "base/Fields.h"
#include "ui/core/Colors.h"
#include "ui/core/Fonts.h"
#include "ui/graphics/Drawing.h"
#include "ui/graphics/QelBitmap.h"

namespace ui {

// Sets both the on and the off case of each style, so attributes left from an earlier use are
// overwritten.
void StrToTextAttributes(const std::string& text, QTextCharFormat& attributes) {
  FontSpec font;
  StrToFont(text, font);
  attributes.setFontFamilies(QStringList{QString::fromStdString(font.Name)});
  attributes.setFontWeight((font.Style & fsBold) ? QFont::Bold : QFont::Normal);
  attributes.setFontItalic((font.Style & fsItalic) != 0);
  attributes.setFontUnderline((font.Style & fsUnderline) != 0);
  attributes.setFontStrikeOut((font.Style & fsStrikeOut) != 0);
  attributes.setForeground(ToQColor(font.Color));
  attributes.setFontPointSize(font.Size > 0 ? font.Size : 8);
}

namespace {

// Multiply, then divide, rounding to the nearest (all values are positive here).
int MulDivRound(int64_t a, int64_t b, int64_t c) { return static_cast<int>((a * b + c / 2) / c); }

// Bounds the state stack; deeper groups are counted but get no state of their own.
constexpr int kMaxDepth = 64;
// Counts hex digits, two to a byte, so a picture can hold at most 32 MiB of encoded data.
constexpr int64_t kMaxPictureHex = 64 * 1024 * 1024;

// The characters 0x80-0x9F of code page 1252; 0 where it has none.
constexpr char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Bytes outside 0x80 to 0x9F equal their Unicode code points. 0x80 gives U+20AC, while 0x81 has no
// character and gives '?'.
QChar FromCp1252(unsigned char c) {
  if (c >= 0x80 && c < 0xA0) return kCp1252High[c - 0x80] ? QChar(kCp1252High[c - 0x80]) : QChar(u'?');
  return QChar(static_cast<char16_t>(c));
}

enum class Dest { Text, Skip, FontTable, ColourTable, Picture };

struct State {
  QTextCharFormat format;
  Dest dest = Dest::Text;
  int unicodeSkip = 1;
};

class RtfReader {
 public:
  RtfReader(QTextCursor& cursor, QTextDocument& document) : cursor_(cursor), document_(document) {}

  void Read(const std::string& rtf) {
    // The bottom state carries the caret's format, so text without formatting words looks like its
    // surroundings.
    stack_.push_back(State{cursor_.charFormat(), Dest::Text, 1});
    size_t i = 0;
    const size_t n = rtf.size();
    // One closing brace too many can pop the bottom state, which ends the reading.
    while (i < n && !stack_.empty()) {
      const char c = rtf[i];
      if (c == '{') {
        // The buffered text belongs to the enclosing group and must be written with that group's
        // format.
        Flush();
        if (static_cast<int>(stack_.size()) < kMaxDepth) {
          stack_.push_back(stack_.back());
        } else {
          // Without this count, the closing brace of a group that was not pushed would pop one
          // that was.
          ++overDepth_;
        }
        ++i;
        ignorableNext_ = false;
      } else if (c == '}') {
        Flush();
        if (overDepth_ > 0) {
          --overDepth_;
        } else {
          EndGroup();
        }
        ++i;
      } else if (c == '\\') {
        i = ControlAt(rtf, i + 1);
      } else if (c == '\r' || c == '\n') {
        // Bare line breaks in RTF are only layout of the source; paragraphs come from control
        // words.
        ++i;
      } else {
        // Both forms are passed on: the decoded character for text and names, the raw byte for hex
        // digits and the ';' that ends a table entry.
        Character(QChar(FromCp1252(static_cast<unsigned char>(c))), c);
        ++i;
      }
    }
    // Groups still open at the end of the input are closed as if their braces were there, so an
    // unterminated picture is still attempted.
    Flush();
    while (stack_.size() > 1) EndGroup();
  }

 private:
  State& Top() { return stack_.back(); }

  // A nested group inherits the destination, so a picture or font table is finished only when the
  // parent has a different one. Otherwise the first inner group to close would end it early.
  void EndGroup() {
    const State ended = stack_.back();
    stack_.pop_back();
    if (ended.dest == Dest::Picture && (stack_.empty() || stack_.back().dest != Dest::Picture)) EndPicture();
    if (ended.dest == Dest::FontTable && (stack_.empty() || stack_.back().dest != Dest::FontTable)) fontName_.clear();
  }

  // One control word or symbol after a backslash; returns the index after it.
  size_t ControlAt(const std::string& rtf, size_t i) {
    const size_t n = rtf.size();
    if (i >= n) return i;
    const char c = rtf[i];
    if (!std::isalpha(static_cast<unsigned char>(c))) {
      switch (c) {
        case '\'': {
          // Needs two hex digits, as in \'80 for the euro sign. If they are missing, just the
          // backslash and the quote are dropped and what follows is read as text.
          if (i + 2 < n && std::isxdigit(static_cast<unsigned char>(rtf[i + 1])) &&
              std::isxdigit(static_cast<unsigned char>(rtf[i + 2]))) {
            const int v = std::stoi(rtf.substr(i + 1, 2), nullptr, 16);
            // The raw value is '\0' so that an escaped character cannot pass for a hex digit or a
            // table separator.
            Character(FromCp1252(static_cast<unsigned char>(v)), '\0');
            return i + 3;
          }
          return i + 1;
        }
        case '*': ignorableNext_ = true; return i + 1;
        case '~': Character(QChar(0x00A0), '\0'); return i + 1;
        case '\\': case '{': case '}': Character(QChar(c), c); return i + 1;
        case '\r': case '\n': Paragraph(); return i + 1;
        default: return i + 1;  // \- \_ and the like
      }
    }
    size_t j = i;
    while (j < n && std::isalpha(static_cast<unsigned char>(rtf[j])) && j - i < 32) ++j;
    const std::string word = rtf.substr(i, j - i);
    bool hasParam = false;
    bool negative = false;
    int64_t param = 0;
    if (j < n && rtf[j] == '-') {
      negative = true;
      ++j;
    }
    while (j < n && std::isdigit(static_cast<unsigned char>(rtf[j]))) {
      // Further digits are consumed but ignored, which limits the value to 999999999 and keeps the
      // later cast to int in range.
      if (param < 100000000) param = param * 10 + (rtf[j] - '0');
      hasParam = true;
      ++j;
    }
    if (negative) param = -param;
    // A single space after a control word is its delimiter, not text; a second one would be kept.
    if (j < n && rtf[j] == ' ') ++j;
    Word(word, hasParam, static_cast<int>(param));
    // \uN: the fallback characters after it are skipped.
    if (word == "u" && Top().dest == Dest::Text) {
      for (int k = 0; k < Top().unicodeSkip && j < n; ++k) {
        if (rtf[j] == '\\' && j + 3 < n && rtf[j + 1] == '\'') {
          j += 4;
        } else if (rtf[j] == '{' || rtf[j] == '}' || rtf[j] == '\\') {
          break;
        } else {
          ++j;
        }
      }
    }
    return j;
  }

  void Word(const std::string& w, bool hasParam, int p) {
    // The mark set by \* applies to the next word only, so it is taken and cleared before any of
    // the early returns.
    const bool ignorable = ignorableNext_;
    ignorableNext_ = false;
    State& s = Top();
    if (s.dest == Dest::Skip) return;
    if (s.dest == Dest::Picture) {
      if (w == "pngblip" || w == "jpegblip") pictureReadable_ = true;
      if (w == "picwgoal" && p > 0) pictureGoal_.setWidth(p);
      if (w == "pichgoal" && p > 0) pictureGoal_.setHeight(p);
      return;
    }
    if (s.dest == Dest::ColourTable) {
      if (w != "red" && w != "green" && w != "blue") return;
      // The colour stays invalid until a component is named, which keeps an empty entry distinct
      // from black.
      if (!colour_.isValid()) colour_ = QColor(0, 0, 0);
      if (w == "red") colour_.setRed(std::clamp(p, 0, 255));
      if (w == "green") colour_.setGreen(std::clamp(p, 0, 255));
      if (w == "blue") colour_.setBlue(std::clamp(p, 0, 255));
      return;
    }
    if (s.dest == Dest::FontTable) {
      if (w == "f") fontNumber_ = p;
      return;
    }
    // Text gathered so far was written under the old format. Without this flush, the "a" in a\b b
    // would turn bold too.
    Flush();
    if (w == "fonttbl") {
      s.dest = Dest::FontTable;
    } else if (w == "colortbl") {
      s.dest = Dest::ColourTable;
      colours_.clear();
      colour_ = QColor();
    } else if (w == "pict") {
      s.dest = Dest::Picture;
      pictureHex_.clear();
      pictureReadable_ = false;
      pictureGoal_ = QSize();
    } else if (w == "stylesheet" || w == "info" || w == "header" || w == "footer" || w == "object" ||
               w == "listtable" || w == "generator" || w == "nonshppict") {
      // These groups hold no body text. The nonshppict group repeats a picture for readers that do
      // not know shppict, so reading both could insert it twice.
      s.dest = Dest::Skip;
    } else if (w == "shppict") {
      // The picture inside is read as any other.
    } else if (w == "b") {
      // \b and \b1 switch bold on, \b0 switches it off; the words for italic, underline and
      // strike-out work the same way.
      s.format.setFontWeight(hasParam && p == 0 ? QFont::Normal : QFont::Bold);
    } else if (w == "i") {
      s.format.setFontItalic(!(hasParam && p == 0));
    } else if (w == "ul") {
      s.format.setFontUnderline(!(hasParam && p == 0));
    } else if (w == "ulnone") {
      s.format.setFontUnderline(false);
    } else if (w == "strike") {
      s.format.setFontStrikeOut(!(hasParam && p == 0));
    } else if (w == "plain") {
      s.format = QTextCharFormat();
    } else if (w == "fs" && p > 0) {
      // \fs counts half points, so \fs20 is 10 points.
      s.format.setFontPointSize(p / 2.0);
    } else if (w == "cf") {
      // In the table ";\red255\green0\blue0;" entry 0 is invalid and entry 1 is red, so \cf1
      // colours the text and \cf0 returns it to the default. An index outside the table does the
      // same as \cf0.
      if (p >= 0 && p < static_cast<int>(colours_.size()) && colours_[p].isValid())
        s.format.setForeground(colours_[p]);
      else
        s.format.clearForeground();
    } else if (w == "f") {
      // An unknown font number leaves the current face in place.
      if (auto it = fonts_.find(p); it != fonts_.end()) s.format.setFontFamilies(QStringList{it->second});
    } else if (w == "uc" && p >= 0) {
      s.unicodeSkip = p;
    } else if (w == "u") {
      const int code = p < 0 ? p + 65536 : p;
      Character(QChar(static_cast<char16_t>(code)), '\0');
    } else if (w == "par" || w == "line") {
      Paragraph();
    } else if (w == "tab") {
      Character(QChar(u'\t'), '\0');
    } else if (ignorable) {
      s.dest = Dest::Skip;  // an optional destination this reader does not know
    }
  }

  // Routes one character by the current destination. In a picture, anything but a hex digit is
  // dropped, so spacing between digits does no harm.
  void Character(QChar ch, char raw) {
    State& s = Top();
    switch (s.dest) {
      case Dest::Text: text_ += ch; break;
      case Dest::Picture:
        if (std::isxdigit(static_cast<unsigned char>(raw)) && static_cast<int64_t>(pictureHex_.size()) < kMaxPictureHex)
          pictureHex_ += raw;
        break;
      case Dest::ColourTable:
        // Entry 0 (usually empty) stands for the automatic colour.
        if (raw == ';') {
          colours_.push_back(colour_);
          colour_ = QColor();
        }
        break;
      case Dest::FontTable:
        if (raw == ';') {
          // The name is filed under the latest \fN seen, and a number that occurs twice keeps the
          // later name.
          fonts_[fontNumber_] = fontName_.trimmed();
          fontName_.clear();
        } else {
          fontName_ += ch;
        }
        break;
      case Dest::Skip: break;
    }
  }

  void Paragraph() {
    if (Top().dest != Dest::Text) return;
    Flush();
    cursor_.insertBlock();
  }

  // Must run while the state that the text was collected under is still on top.
  void Flush() {
    if (text_.isEmpty() || stack_.empty()) return;
    cursor_.insertText(text_, Top().format);
    text_.clear();
  }

  void EndPicture() {
    if (!pictureReadable_ || pictureHex_.empty()) return;
    const QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(pictureHex_));
    QImage image;
    // Qt detects the image format from the bytes; data it cannot decode inserts nothing.
    if (!image.loadFromData(bytes) || image.isNull()) return;
    // Shared by all readers, so each picture gets its own resource name and a later one cannot
    // replace an earlier one in the same document.
    static std::atomic<int> serial{0};
    const QUrl name(QStringLiteral("rtfpict://%1").arg(++serial));
    document_.addResource(QTextDocument::ImageResource, name, image);
    QTextImageFormat format;
    format.setName(name.toString());
    const int ppi = ScreenPixelsPerInch();
    // The goal size is in twips, 1440 to the inch: 1500 twips at 96 pixels per inch become 100
    // pixels. Without a goal, the image's own pixel size is used.
    format.setWidth(pictureGoal_.width() > 0 ? MulDivRound(pictureGoal_.width(), ppi, 1440) : image.width());
    format.setHeight(pictureGoal_.height() > 0 ? MulDivRound(pictureGoal_.height(), ppi, 1440) : image.height());
    cursor_.insertImage(format);
  }

  QTextCursor& cursor_;
  QTextDocument& document_;
  // One state per open group, innermost last, above a bottom state for the insertion itself.
  std::vector<State> stack_;
  int overDepth_ = 0;
  bool ignorableNext_ = false;
  // Text waiting to be inserted in one run with the top state's format.
  QString text_;
  // Tables.
  std::vector<QColor> colours_;
  QColor colour_;
  std::map<int, QString> fonts_;
  int fontNumber_ = 0;
  QString fontName_;
  // The picture being read.
  std::string pictureHex_;
  bool pictureReadable_ = false;
  QSize pictureGoal_;
};

}  // namespace

void RichEditInsertRtf(QTextEdit& edit, const std::string& body) {
  QTextCursor cursor = edit.textCursor();
  // Groups the removal and all insertions into a single undo step.
  cursor.beginEditBlock();
  cursor.removeSelectedText();
  RtfReader reader(cursor, *edit.document());
  reader.Read("{\\rtf{" + body + "}}");
  cursor.endEditBlock();
  // The edits were made through a copy of the caret, so it has to be set back for the caret to end
  // after the new text.
  edit.setTextCursor(cursor);
}

void RichEditInsertGraphic(QTextEdit& edit, const Bitmap& graphic) { RichEditInsertRtf(edit, GraphicToRtf(graphic)); }

std::string GraphicToRtf(const Bitmap& graphic, int pixelsPerInch) {
  if (graphic.Empty()) throw EInvalidGraphic("GraphicToRtf: the picture is empty");
  // Zero or a negative resolution selects the screen's.
  const int p = pixelsPerInch > 0 ? pixelsPerInch : ScreenPixelsPerInch();
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!graphic.ForDrawing().save(&buffer, "PNG")) throw EInvalidGraphic("GraphicToRtf: the picture cannot be written");
  const int w = graphic.Width(), h = graphic.Height();
  // 96 by 48 pixels at 96 per inch give picw 2540, pich 1270, picwgoal 1440 and pichgoal 720. The
  // closing space matters: without it, leading digits of the picture data would be read as part of
  // the last number.
  std::string rtf = "{\\pict\\pngblip\\picw" + std::to_string(MulDivRound(w, 2540, p)) + "\\pich" +
                    std::to_string(MulDivRound(h, 2540, p)) + "\\picwgoal" + std::to_string(MulDivRound(w, 1440, p)) +
                    "\\pichgoal" + std::to_string(MulDivRound(h, 1440, p)) + " ";
  rtf += png.toHex().toUpper().toStdString();
  rtf += "}";
  return rtf;
}

}  // namespace ui
