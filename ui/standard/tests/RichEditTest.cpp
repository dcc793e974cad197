// The chat's rich edit: RTF read at the selection, pictures as image fragments, the font text as attributes, its
// own popup menu only, and printing to a PDF file.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QContextMenuEvent>
#include <QPrinter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <string>
#include <vector>

#include "testsupport/TestEnvironment.h"
#include "testsupport/UiHarness.h"
#include "ui/graphics/QelBitmap.h"
#include "ui/standard/RichEdit.h"
#include "ui/standard/RichText.h"

namespace {

// Drives the rich edit from outside and judges it by the QTextDocument it leaves behind. Fragments
// flattens that document into runs of equally formatted text and Images keeps the runs that stand
// for pictures, so the RTF tests compare text, attributes and image data instead of rendered
// pixels. The popup tests send context menu events straight to the viewport and count what a
// recording menu receives. The print test writes a PDF and searches its bytes for the character
// codes of the text.
struct Fragment {
  QString text;
  QTextCharFormat format;
};

// Qt starts a new fragment wherever the character format changes within a block, so each entry is
// the longest run with one format. Block ends leave no entry of their own.
std::vector<Fragment> Fragments(const QTextDocument& doc) {
  std::vector<Fragment> out;
  for (QTextBlock b = doc.begin(); b != doc.end(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it) out.push_back({it.fragment().text(), it.fragment().charFormat()});
  return out;
}

// The result follows document order, and an empty vector means that no picture got in.
std::vector<QTextImageFormat> Images(const QTextDocument& doc) {
  std::vector<QTextImageFormat> out;
  for (const Fragment& f : Fragments(doc))
    if (f.format.isImageFormat()) out.push_back(f.format.toImageFormat());
  return out;
}

// The single black pixel at (3, 3) on an opaque yellow ground lets a test tell that the picture
// itself came through, not just its size.
ui::Bitmap Smiley() {
  QImage image(12, 10, QImage::Format_ARGB32);
  image.fill(qRgba(250, 200, 0, 255));
  image.setPixel(3, 3, qRgba(0, 0, 0, 255));
  return ui::Bitmap(image, ui::TPixelFormat::pf32bit);
}

TEST(RichTextTest, RtfIsReadAtTheSelectionWithItsAttributes) {
  ui::tQelRichEdit edit;
  edit.setPlainText("Hello XX!");
  QTextCursor c = edit.textCursor();
  // Positions 6 to 8 cover "XX", so the insert has to replace those two characters and leave the
  // "!" behind the new text.
  c.setPosition(6);
  c.setPosition(8, QTextCursor::KeepAnchor);
  edit.setTextCursor(c);
  ui::RichEditInsertRtf(edit,
                        "{\\colortbl;\\red255\\green0\\blue0;}{\\fonttbl{\\f1\\fnil Courier;}}"
                        "\\b bold\\b0  \\cf1\\i red\\i0\\cf0  caf\\'e9 \\u8364?\\f1 mono\\fs28 big}{\\*\\unknown skipped");
  EXPECT_EQ(edit.toPlainText().toStdString(), "Hello bold red caf\u00e9 \u20acmonobig!");
  // The inserted "bold red café €monobig" is 22 characters long, counted as characters and not as
  // UTF-8 bytes.
  EXPECT_EQ(edit.textCursor().position(), 6 + 22);  // after the text put in

  std::map<std::string, QTextCharFormat> byText;
  for (const Fragment& f : Fragments(*edit.document())) byText[f.text.toStdString()] = f.format;
  // Stops here when the run is missing, because operator[] below would quietly create a default
  // format for it.
  ASSERT_TRUE(byText.count("bold")) << edit.toPlainText().toStdString();
  EXPECT_EQ(byText["bold"].fontWeight(), QFont::Bold);
  EXPECT_TRUE(byText["red"].fontItalic());
  EXPECT_EQ(byText["red"].foreground().color(), QColor(255, 0, 0));
  EXPECT_EQ(byText["mono"].fontFamilies().toStringList(), QStringList{"Courier"});
  // RTF gives font sizes in half points, so \fs28 is 14 points.
  EXPECT_EQ(byText["big"].fontPointSize(), 14.0);
}

TEST(RichTextTest, MalformedRtfNeverFails) {
  // The inputs cover unclosed and unopened groups, a lone backslash, a hex escape cut short, a
  // number too large for an int, a picture with a non-hex digit, deep nesting and a metafile
  // picture. None of them may yield an image.
  for (const std::string& body : std::vector<std::string>{"{{{{", "}}}}text", "\\", "\\'4", "\\u-99999999999999 x", "{\\pict\\pngblip 0G1}",
                                 std::string(200, '{') + "deep" + std::string(200, '}'),
                                 "{\\pict\\wmetafile8\\picw10 0102}"}) {
    SCOPED_TRACE(body);
    ui::tQelRichEdit edit;
    ui::RichEditInsertRtf(edit, body);
    EXPECT_TRUE(Images(*edit.document()).empty());
  }
  ui::tQelRichEdit edit;
  // Nesting 200 groups deep must not cost the text inside them.
  ui::RichEditInsertRtf(edit, std::string(200, '{') + "deep" + std::string(200, '}'));
  EXPECT_EQ(edit.toPlainText(), "deep");
}

TEST(RichTextTest, PictureIsInsertedAtTheCaretAsAnImageFragment) {
  const ui::Bitmap smiley = Smiley();
  // 12 * 2540 / 96 is 317.5 and 10 * 2540 / 96 is 264.6, so both round up, while the twips (1440
  // to the inch) come out whole. The 89504E47 that follows is the start of the PNG signature in
  // hex.
  const std::string rtf = ui::GraphicToRtf(smiley, 96);
  // 12 x 10 pixels at 96 dpi: 318 x 265 hundredths of a millimetre, 180 x 150 twips.
  EXPECT_EQ(rtf.rfind("{\\pict\\pngblip\\picw318\\pich265\\picwgoal180\\pichgoal150 89504E47", 0), 0u) << rtf.substr(0, 80);
  EXPECT_EQ(rtf.back(), '}');
  EXPECT_THROW(ui::GraphicToRtf(ui::Bitmap()), ui::EInvalidGraphic);

  ui::tQelRichEdit edit;
  edit.setPlainText("ab");
  QTextCursor c = edit.textCursor();
  c.setPosition(1);
  edit.setTextCursor(c);
  edit.InsertPicture(smiley);
  const auto images = Images(*edit.document());
  ASSERT_EQ(images.size(), 1u);
  // Qt holds an inline image as one object replacement character, U+FFFC, here between the two
  // letters.
  EXPECT_EQ(edit.toPlainText().toStdString(), "a\uFFFCb");
  // The fragment carries only a name; the pixels are a resource of the document under that name.
  const QImage shown = edit.document()->resource(QTextDocument::ImageResource, QUrl(images[0].name())).value<QImage>();
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(shown.size(), QSize(12, 10));
  EXPECT_EQ(QColor(shown.pixel(3, 3)), QColor(0, 0, 0));
}

TEST(RichTextTest, FontTextBecomesTextAttributes) {
  QTextCharFormat format;
  ui::StrToTextAttributes("Arial;238;BU;0000FF;10", format);
  EXPECT_EQ(format.fontFamilies().toStringList(), QStringList{"Arial"});
  EXPECT_EQ(format.fontWeight(), QFont::Bold);
  EXPECT_TRUE(format.fontUnderline());
  EXPECT_FALSE(format.fontItalic());
  EXPECT_EQ(format.foreground().color(), QColor(255, 0, 0));  // BBGGRR
  EXPECT_EQ(format.fontPointSize(), 10.0);

  // The same format object is used again, so bold and underline from the first call must be
  // switched off, not merely left unset. The empty colour and size fields give black and 8 points.
  ui::StrToTextAttributes("Tahoma;;IS;;", format);
  EXPECT_EQ(format.fontWeight(), QFont::Normal);
  EXPECT_TRUE(format.fontItalic());
  EXPECT_TRUE(format.fontStrikeOut());
  EXPECT_FALSE(format.fontUnderline());
  EXPECT_EQ(format.foreground().color(), QColor(0, 0, 0));
  EXPECT_EQ(format.fontPointSize(), 8.0);
}

class CountingMenu : public ui::PopupMenuBase {
 public:
  using PopupMenuBase::PopupMenuBase;
  // Records the position instead of opening a window, so a popup that is active after the click
  // could only be a built-in one.
  void Popup(QPoint at) override { shownAt.push_back(at); }
  std::vector<QPoint> shownAt;
};

TEST(RichEditTest, RightClickShowsOnlyTheControlsOwnMenuOnce) {
  ui::tQelRichEdit edit;
  edit.resize(200, 100);
  edit.show();
  testsupport::ProcessEvents();
  // Without a menu: nothing, and no built-in menu either.
  QContextMenuEvent bare(QContextMenuEvent::Mouse, QPoint(10, 10), edit.viewport()->mapToGlobal(QPoint(10, 10)));
  // sendEvent returns after the event has been handled, so the check below needs no event loop.
  QApplication::sendEvent(edit.viewport(), &bare);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

  auto* menu = new CountingMenu(nullptr);
  edit.SetPopupMenu(menu);
  const QPoint global = edit.viewport()->mapToGlobal(QPoint(20, 15));
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(20, 15), global);
  QApplication::sendEvent(edit.viewport(), &click);
  ASSERT_EQ(menu->shownAt.size(), 1u);
  EXPECT_EQ(menu->shownAt[0], global);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

  delete menu;  // the control forgets it
  // The same click again must not reach the deleted menu.
  QApplication::sendEvent(edit.viewport(), &click);
}

// Every stream of the PDF, inflated where it is compressed.
std::string InflatedStreams(const std::string& pdf) {
  std::string out;
  size_t at = 0;
  while ((at = pdf.find("stream\n", at)) != std::string::npos) {
    const size_t begin = at + 7;
    const size_t end = pdf.find("endstream", begin);
    if (end == std::string::npos) break;
    const std::string data = pdf.substr(begin, end - begin);
    std::vector<unsigned char> buffer(1 << 20);
    uLongf size = buffer.size();
    // Data that zlib rejects, or that would outgrow the 1 MiB buffer, is kept as it stands, so
    // uncompressed text can be searched too.
    if (uncompress(buffer.data(), &size, reinterpret_cast<const Bytef*>(data.data()), data.size()) == Z_OK)
      out.append(reinterpret_cast<const char*>(buffer.data()), size);
    else
      out += data;
    out += "\n";
    at = end;
  }
  return out;
}

TEST(RichEditTest, PrintToAPdfFileHoldsTheText) {
  testsupport::TestEnvironment env;
  ui::tQelRichEdit edit;
  edit.setPlainText("Zebra quiz");
  const std::string file = env.root() + "/chat.pdf";
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(file));
  ASSERT_TRUE(edit.Print("Chat with Ann", &printer));

  const std::string pdf = testsupport::ReadFile(file);
  ASSERT_EQ(pdf.rfind("%PDF", 0), 0u);
  // The text's characters are in the font's map back to Unicode, and only those.
  ASSERT_NE(pdf.find("ToUnicode"), std::string::npos);
  const std::string streams = InflatedStreams(pdf);
  // These are the UTF-16 codes of the nine different letters in "Zebra quiz", with capital Z
  // (005A) and small z (007A) apart.
  for (const char* unicode : {"<005A>", "<0065>", "<0062>", "<0072>", "<0061>", "<0071>", "<0075>", "<0069>", "<007A>"})
    EXPECT_NE(streams.find(unicode), std::string::npos) << unicode;
  EXPECT_EQ(streams.find("<0058>"), std::string::npos);  // no "X" in the text
}

}  // namespace
