// The chat window offscreen, built from the default skin: headings, the members protocol, sending, leaving,
// the history file and what a peer's text may and may not do in the view.
#include <QCoreApplication>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/desktop/DesktopTexts.h"
#include "app/dialogs/tests/DialogsFixture.h"
#include "app/messaging/ChatForm.h"
#include "app/messaging/ChatText.h"
#include "base/sys/SysPaths.h"
#include "ui/standard/Menus.h"
#include "ui/standard/RichEdit.h"

namespace {

namespace fs = std::filesystem;

struct Sent {
  std::string to, text;
};

class ChatFormTest : public dialogtest::DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    base::ResetFolderCache();
    app::gLoginUsername = "me@svc.example";
    app::gImUsername = "me";
    app::TQVO_ChatForm::TickSource = [this] { return tick; };
    window = std::make_unique<app::TQVO_ChatForm>(nullptr);
    window->SendText = [this](const std::string& to, const std::string& text) { sent.push_back({to, text}); };
  }
  void TearDown() override {
    window.reset();
    app::TQVO_ChatForm::TickSource = nullptr;
    base::ResetFolderCache();
    DialogsTest::TearDown();
  }
  std::string View() const { return window->E_Text->toPlainText().toStdString(); }
  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  // Shows the window and lets its first tick write the separator.
  void Open(const std::string& members) {
    window->UpdateMembers(members);
    window->Show();
    window->TimerTimer();
  }
  // Runs the queue dry, one entry per tick.
  void Drain() {
    while (!window->IncomingQueue.empty()) window->TimerTimer();
  }
  static std::string Message(const std::string& body) { return app::ChatMessageText("Verdana;0;;000000;10", body); }

  uint32_t tick = 1000;
  std::unique_ptr<app::TQVO_ChatForm> window;
  std::vector<Sent> sent;
};

TEST_F(ChatFormTest, HeadingsFollowTheThirtySecondRule) {
  Open("bob");
  window->QueueMessage("bob", "", Message("one"));
  window->QueueMessage("bob", "", Message("two"));
  EXPECT_EQ(window->IncomingQueue.size(), 2u);
  window->TimerTimer();
  EXPECT_EQ(window->IncomingQueue.size(), 1u);  // one entry per tick
  Drain();
  EXPECT_EQ(Count(View(), "bob said:"), 1);
  tick += 30000;  // exactly 30 s: still the same heading
  window->AddMessage("bob", Message("three"));
  EXPECT_EQ(Count(View(), "bob said:"), 1);
  tick += 30001;
  window->AddMessage("bob", Message("four"));
  EXPECT_EQ(Count(View(), "bob said:"), 2);
  // Another sender, then a system line: each breaks the run.
  window->AddMessage("me", Message("mine"));
  window->AddMessage("bob", Message("five"));
  EXPECT_EQ(Count(View(), "bob said:"), 3);
  window->QueueDeliveryFailed("bob");
  Drain();
  window->AddMessage("bob", Message("six"));
  EXPECT_EQ(Count(View(), "bob said:"), 4);
  EXPECT_EQ(Count(View(), "Some of the messages could not be delivered to all recipients"), 1);
  for (const char* body : {"    one", "    two", "    three", "    six"}) EXPECT_NE(View().find(body), std::string::npos);
}

TEST_F(ChatFormTest, PeerTextIsShownAsPlainTextAndForeignTextsAreNotLost) {
  Open("bob");
  window->AddMessage("bob", "hello");  // another SIP client: no mark, no header
  window->AddMessage("bob", Message("<b>bold</b><img src=\"http://evil.example/x.png\"> <a href=\"x\">link</a>"));
  window->AddMessage("bob", "\xEF\xBB\xBF" "Font: Nonexistent Family;0;B;0000FF;100000\r\n\r\nhuge");
  const std::string view = View();
  EXPECT_NE(view.find("    hello"), std::string::npos);
  EXPECT_NE(view.find("<b>bold</b><img src=\"http://evil.example/x.png\">"), std::string::npos);
  const std::string html = window->E_Text->toHtml().toStdString();
  EXPECT_EQ(html.find("<img src=\"http"), std::string::npos);  // never an image reference or a link
  EXPECT_EQ(html.find("<a "), std::string::npos);
  // The absurd size is clamped.
  QTextCursor cursor = window->E_Text->document()->find("huge");
  ASSERT_FALSE(cursor.isNull());
  EXPECT_LE(cursor.charFormat().fontPointSize(), app::kChatFontMax);
}

TEST_F(ChatFormTest, MembersProtocol) {
  Open("bob");
  // Only new aliases are added, ignoring case.
  window->AddMessage("bob", "AddMembers: BOB;carol;Carol");
  EXPECT_EQ(window->Members(), "bob;carol");
  EXPECT_NE(View().find("New member joined the chat: BOB;carol;Carol"), std::string::npos);
  EXPECT_EQ(window->Caption(), "Conversation with bob;carol");
  // Nobody takes another member out.
  window->AddMessage("bob", "RemoveMembers: carol");
  EXPECT_EQ(window->Members(), "bob;carol");
  EXPECT_EQ(Count(View(), "Member left the chat"), 0);
  window->AddMessage("carol", "RemoveMembers: carol");
  EXPECT_EQ(window->Members(), "bob");
  EXPECT_NE(View().find("Member left the chat: carol"), std::string::npos);

  // Adding a member tells the new one who is there and the others who came.
  window->M_AddContactClick("dave");
  window->M_AddContactClick("DAVE");  // already a member
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].to, "dave");
  EXPECT_EQ(sent[0].text, "AddMembers: bob");
  EXPECT_EQ(sent[1].to, "bob");
  EXPECT_EQ(sent[1].text, "AddMembers: dave");
  EXPECT_EQ(window->Members(), "bob;dave");
}

TEST_F(ChatFormTest, EnterSendsToAllMembersInTheMessageFormat) {
  Open("bob;carol");
  EXPECT_TRUE(window->E_SendKey(Qt::Key_Return, Qt::NoModifier));  // empty: swallowed, nothing sent
  EXPECT_TRUE(sent.empty());
  window->E_Send->setPlainText("hi");
  EXPECT_TRUE(window->E_SendKey(Qt::Key_Return, Qt::ShiftModifier));  // a line break, not a send
  EXPECT_TRUE(sent.empty());
  window->E_Send->setPlainText("hi\nthere");
  window->E_SendKey(Qt::Key_Return, Qt::NoModifier);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, "bob;carol");
  EXPECT_EQ(sent[0].text, "\xEF\xBB\xBF" "Font: " + window->SendFontText() + "\r\n\r\nhi\r\nthere");
  EXPECT_TRUE(window->E_Send->toPlainText().isEmpty());
  Drain();  // shown through the same path as what arrives
  EXPECT_NE(View().find("me said:"), std::string::npos);
  EXPECT_NE(View().find("    there"), std::string::npos);
  // Escape clears the text, then closes.
  window->E_Send->setPlainText("x");
  window->E_SendKey(Qt::Key_Escape, Qt::NoModifier);
  EXPECT_TRUE(window->E_Send->toPlainText().isEmpty());
  EXPECT_TRUE(window->isVisible());
  window->E_SendKey(Qt::Key_Escape, Qt::NoModifier);
  EXPECT_FALSE(window->isVisible());
}

// What the user writes goes whole, however long, up to what one message carries; the window says so before the
// text is sent when it is longer, and then sends the part that fits, marked: both sides see it was cut.
TEST_F(ChatFormTest, ALongTextGoesWholeAndOneTooLongIsMarkedCutBeforeAndAfterSending) {
  Open("bob");
  std::string text;
  for (int i = 0; text.size() < 4000; ++i) text += "line " + std::to_string(i) + " of a long text \xC3\xA9\n";
  window->E_Send->setPlainText(QString::fromStdString(text));
  EXPECT_EQ(window->L_Status->Caption(), "");
  window->E_SendKey(Qt::Key_Return, Qt::NoModifier);
  ASSERT_EQ(sent.size(), 1u);
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(sent[0].text, "\xEF\xBB\xBF" "Font: " + window->SendFontText() + "\r\n\r\n" + crlf);

  // Seventy thousand bytes: told at once, in the window.
  const std::string huge(70000, 'x');
  window->E_Send->setPlainText(QString::fromStdString(huge));
  const std::string status = window->L_Status->Caption();
  EXPECT_NE(status.find("Too long for one message"), std::string::npos) << status;
  EXPECT_NE(status.find(" of 70000"), std::string::npos) << status;
  window->E_SendKey(Qt::Key_Return, Qt::NoModifier);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_LE(sent[1].text.size(), app::kChatMessageMaxBytes);
  EXPECT_NE(sent[1].text.find("\r\nLength: 70000\r\n\r\nxxx"), std::string::npos);
  EXPECT_EQ(window->L_Status->Caption(), "");  // the box is empty again
  Drain();
  EXPECT_NE(View().find(" of 70000 bytes arrived]"), std::string::npos);
}

// Each message shown is in the history file at once, after the bytes the file held, whatever happens next.
TEST_F(ChatFormTest, EachMessageIsAddedToTheHistoryAsItIsShown) {
  const std::string file = app::TQVO_ChatForm::ChatsFolder() + "bob.html";
  fs::create_directories(app::TQVO_ChatForm::ChatsFolder());
  const std::string old = "<html><body><p>an older conversation</p></body></html>";
  std::ofstream(file, std::ios::binary) << old;
  Open("bob");
  auto saved = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  window->QueueMessage("bob", "", Message("ok"));
  window->QueueMessage("bob", "", Message("a reply"));
  window->TimerTimer();
  std::string kept = saved();
  EXPECT_EQ(kept.compare(0, old.size(), old), 0);
  EXPECT_NE(kept.find("    ok"), std::string::npos);
  EXPECT_EQ(kept.find("a reply"), std::string::npos);  // not shown yet
  window->TimerTimer();
  kept = saved();
  EXPECT_EQ(kept.compare(0, old.size(), old), 0);
  EXPECT_NE(kept.find("a reply"), std::string::npos);
  EXPECT_EQ(Count(kept, "    ok"), 1);
  // Closing finds nothing left to write.
  const auto before = kept.size();
  window->Close();
  EXPECT_EQ(saved().size(), before);
}

TEST_F(ChatFormTest, LeavingSendsRemoveMembersOnlyFromAGroup) {
  Open("bob");
  window->Close();
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(window->Members(), "bob");
  EXPECT_FALSE(window->isVisible());  // hidden, not freed

  Open("bob;carol");
  window->Close();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, "bob;carol");
  EXPECT_EQ(sent[0].text, "RemoveMembers: me");
  EXPECT_EQ(window->Members(), "");
}

TEST_F(ChatFormTest, HistoryIsWrittenWhenTheConversationGrewAndStaysInTheChatsFolder) {
  const std::string folder = app::TQVO_ChatForm::ChatsFolder();
  EXPECT_EQ(folder, base::GetAppDataFolder() + "me/chats/");
  Open("bob");
  window->AddMessage("bob", Message("one"));  // heading + one line: more than one line
  window->Close();
  const std::string file = folder + "bob.html";
  ASSERT_TRUE(fs::exists(file));
  // Shown again: the history comes back; a single new line does not rewrite it.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto written = fs::last_write_time(file);
  window->Show();
  window->FormShow();
  window->TimerTimer();
  EXPECT_NE(View().find("    one"), std::string::npos);
  window->AddInformationLine("a line");
  window->Close();
  EXPECT_EQ(fs::last_write_time(file), written);
  // Clear All empties the view and the file at the next close.
  window->Show();
  window->FormShow();
  window->TimerTimer();
  window->M_Text_ClearAllClick();
  window->Close();
  EXPECT_NE(fs::last_write_time(file), written);
  std::ifstream in(file);
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(saved.find("one"), std::string::npos);

  // Aliases that try to leave the folder give a name inside it.
  for (const char* members : {"../../../outside", "..", "/etc/passwd", "a\\..\\b;.hidden", "x\ny"}) {
    window->UpdateMembers(members);
    const fs::path path(window->HistoryFileName());
    EXPECT_EQ(path.parent_path().string() + "/", folder) << members;
    EXPECT_NE(path.filename().string().front(), '.') << members;
  }
  app::gLoginUsername = "../../evil@svc.example";
  const std::string evil = app::TQVO_ChatForm::ChatsFolder();
  EXPECT_EQ(evil, base::GetAppDataFolder() + "_.._evil/chats/");
}

// A window that goes without being closed (log-off, the program's end) keeps its history the same way.
TEST_F(ChatFormTest, HistoryIsKeptForAWindowThatGoesWithoutBeingClosed) {
  Open("carol");
  window->KeepHistory();
  const std::string file = app::TQVO_ChatForm::ChatsFolder() + "carol.html";
  EXPECT_FALSE(fs::exists(file));  // nothing said yet
  window->AddMessage("carol", Message("kept"));
  window->KeepHistory();
  ASSERT_TRUE(fs::exists(file));
  std::ifstream in(file);
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(saved.find("kept"), std::string::npos);
  // Kept once: a close after it writes nothing new.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto written = fs::last_write_time(file);
  window->Close();
  EXPECT_EQ(fs::last_write_time(file), written);
}

// Each paragraph of the view as text and the look of its pieces, for comparing a view with the one read back.
std::vector<std::string> Paragraphs(const QTextDocument& document) {
  std::vector<std::string> out;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    std::string line = block.text().toStdString();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat format = it.fragment().charFormat();
      if (format.isImageFormat()) {
        line += "|" + format.toImageFormat().name().toStdString();
        continue;
      }
      line += "|" + format.foreground().color().name().toStdString() + " " +
              std::to_string(static_cast<int>(format.fontPointSize())) + (format.fontWeight() > 400 ? " bold" : "");
    }
    out.push_back(line);
  }
  return out;
}

// A history keeps every byte it had, whoever wrote it (here a compact one, which the whole view saved anew came out
// more than twice as large): each showing adds only what it gained. And it reads back as the view showed it,
// paragraph for paragraph.
TEST_F(ChatFormTest, AHistoryKeepsItsBytesAndReadsBackAsTheViewShowedIt) {
  const std::string file = app::TQVO_ChatForm::ChatsFolder() + "bob.html";
  std::string earlier = "<html><head><style>p { white-space: pre-wrap; }</style></head><body>\n";
  for (int i = 0; i < 2000; ++i) earlier += "\n<p><span style=\"color:#000000\">    " + std::to_string(i) + " hello</span></p>";
  earlier += "</body></html>";
  fs::create_directories(app::TQVO_ChatForm::ChatsFolder());
  std::ofstream(file, std::ios::binary) << earlier;

  std::string saved = earlier;
  std::vector<std::string> shown;
  for (int showing = 0; showing < 3; ++showing) {
    SCOPED_TRACE(showing);
    if (showing == 0) {
      Open("bob");
    } else {
      window->Show();
      window->FormShow();
      window->TimerTimer();
    }
    // The whole history in the view, its older stretches read in as scrolling to the top does.
    while (window->LoadOlderHistory()) {
    }
    // Read back: what the view showed at the last close, then the separator of this showing.
    const std::vector<std::string> now = Paragraphs(*window->E_Text->document());
    ASSERT_GE(now.size(), shown.size());
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), now.begin()));
    EXPECT_NE(View().find("1999 hello"), std::string::npos);
    window->AddMessage("bob", Message("plain :) and & <b>" + std::to_string(showing)));
    window->AddMessage("bob", "\xEF\xBB\xBF" "Font: Arial;0;B;0000FF;14\r\n\r\nblue\r\nand bold");
    window->AddMessage("carol", "AddMembers: carol");
    window->UpdateMembers("bob");  // one file for the test
    tick += 40000;
    window->Close();
    const std::string written = testsupport::ReadFile(file);
    EXPECT_EQ(written.compare(0, saved.size(), saved), 0) << "the bytes the file held changed";
    EXPECT_LT(written.size() - saved.size(), 8000u);
    saved = written;
    shown = Paragraphs(*window->E_Text->document());
  }
  // Cleared, the history is written anew, empty.
  window->Show();
  window->FormShow();
  window->TimerTimer();
  window->M_Text_ClearAllClick();
  window->Close();
  EXPECT_EQ(testsupport::ReadFile(file), "");
}

// A history of 10,000 messages in two parts, laid out as the view writes one.
std::string LongHistory() {
  std::string history;
  for (int part = 0; part < 2; ++part) {
    history += "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
               "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
               "p, li { white-space: pre-wrap; }\n</style></head><body style=\" font-size:9pt;\">";
    for (int i = part * 5000; i < (part + 1) * 5000; ++i)
      history += "\n<p style=\" margin-top:0px;\"><span style=\" color:#000000;\">    msg " + std::to_string(i) +
                 ".</span></p>";
    history += "</body></html>";
  }
  return history;
}

// Where each of "msg 0." .. "msg <count - 1>." is found in order in Text; false at the first missing one.
bool HoldsEveryMessage(const std::string& text, int count) {
  size_t at = 0;
  for (int i = 0; i < count; ++i) {
    at = text.find("msg " + std::to_string(i) + ".", at);
    if (at == std::string::npos) {
      ADD_FAILURE() << "msg " << i << " is missing";
      return false;
    }
  }
  return true;
}

// A long history shows only its end, and no save loses an older message: not the next one to the same file, not
// one to another file when the members change.
TEST_F(ChatFormTest, ALongHistoryShowsItsEndAndEverySaveKeepsEveryOlderMessage) {
  const std::string file = app::TQVO_ChatForm::ChatsFolder() + "bob.html";
  const std::string earlier = LongHistory();
  fs::create_directories(app::TQVO_ChatForm::ChatsFolder());
  std::ofstream(file, std::ios::binary) << earlier;

  Open("bob");
  EXPECT_NE(View().find("msg 9999."), std::string::npos);
  EXPECT_NE(View().find("msg 9900."), std::string::npos);
  EXPECT_EQ(View().find("msg 0."), std::string::npos);
  EXPECT_LT(window->LineCount(), 5000);
  window->AddMessage("bob", Message("newest one"));
  window->Close();
  const std::string written = testsupport::ReadFile(file);
  EXPECT_EQ(written.compare(0, earlier.size(), earlier), 0) << "the bytes the file held changed";
  EXPECT_TRUE(HoldsEveryMessage(written, 10000));
  EXPECT_NE(written.find("newest one", earlier.size()), std::string::npos);

  // Shown again with the file grown, then saved under another conversation's name.
  window->Show();
  window->FormShow();
  window->TimerTimer();
  EXPECT_NE(View().find("newest one"), std::string::npos);
  window->UpdateMembers("bob;carol");
  window->AddMessage("carol", Message("in the group"));
  tick += 40000;
  window->Close();
  const std::string group = testsupport::ReadFile(window->HistoryFileName());
  ASSERT_NE(window->HistoryFileName(), file);
  EXPECT_TRUE(HoldsEveryMessage(group, 10000));
  const size_t newest = group.find("newest one");
  EXPECT_NE(newest, std::string::npos);
  EXPECT_NE(group.find("in the group", newest), std::string::npos);
  EXPECT_EQ(testsupport::ReadFile(file), written);
}

// Scrolled to its top, the view of a long history reads the older messages in above, a stretch at a time, until it
// holds the whole history in order with what the user saw kept in place; the next save adds only the new message.
TEST_F(ChatFormTest, ScrolledToTheTopALongHistoryReadsEveryOlderMessageInOrder) {
  const std::string file = app::TQVO_ChatForm::ChatsFolder() + "bob.html";
  const std::string earlier = LongHistory();
  fs::create_directories(app::TQVO_ChatForm::ChatsFolder());
  std::ofstream(file, std::ios::binary) << earlier;
  QTextDocument whole;
  whole.setHtml(QString::fromStdString(earlier));
  const std::string all = whole.toPlainText().toStdString();

  Open("bob");
  ASSERT_TRUE(window->HasOlderHistory());
  EXPECT_NE(View().find("msg 9999."), std::string::npos);
  EXPECT_EQ(View().find("msg 0."), std::string::npos);
  QScrollBar* bar = window->E_Text->verticalScrollBar();
  ASSERT_GT(bar->maximum(), bar->minimum()) << "the shown end does not fill the window";
  for (int stretch = 0; window->HasOlderHistory(); ++stretch) {
    SCOPED_TRACE(stretch);
    ASSERT_LT(stretch, 1000);
    const int lines = window->LineCount();
    bar->setValue(bar->minimum());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (window->LineCount() == lines && std::chrono::steady_clock::now() < deadline)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_GT(window->LineCount(), lines);
    // The paragraph that was at the top is still there; the older ones are above it.
    EXPECT_GT(bar->value(), bar->minimum());
  }
  EXPECT_EQ(View().substr(0, all.size()), all) << "the older messages are not the history's, in order";

  window->AddMessage("bob", Message("newest one"));
  window->Close();
  const std::string written = testsupport::ReadFile(file);
  EXPECT_EQ(written.compare(0, earlier.size(), earlier), 0) << "the bytes the file held changed";
  EXPECT_EQ(Count(written, "msg 0."), 1) << "older messages saved again";
  EXPECT_NE(written.find("newest one", earlier.size()), std::string::npos);
}

// Image fragments in the view.
int Pictures(const QTextDocument& document) {
  int n = 0;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it) n += it.fragment().charFormat().isImageFormat();
  return n;
}

TEST_F(ChatFormTest, SmileyCodesBecomeTheSkinsPicturesInTheViewOnly) {
  tick = 5000;
  Open("bob");
  window->QueueMessage("bob", "", app::ChatMessageText("Verdana;0;;8B4513;11", "Good morning :) are we still on for today?"));
  window->QueueMessage("bob", "", app::ChatMessageText("Verdana;0;;8B4513;11", "(A) I brought the slides 8)"));
  window->QueueMessage("me", "", Message("Yes :D see you at ten"));
  window->QueueMessage("me", "", Message("I-) not much sleep though\rsecond line :P"));
  window->QueueMessage("bob", "", "AddMembers: carol");
  window->QueueMessage("carol", "", Message("Hi all ;)"));
  Drain();
  EXPECT_EQ(Pictures(*window->E_Text->document()), 7);
  EXPECT_EQ(View().find(":)"), std::string::npos);
  EXPECT_NE(View().find("Good morning "), std::string::npos);
  // The menu offers the known codes and types the code, not the picture.
  window->PopupMenu_SmileysPopup();
  ASSERT_EQ(window->PopupMenu_Smileys->Items().Count(), 19);
  EXPECT_EQ(window->PopupMenu_Smileys->Items().Items(0)->Caption, "smiley");
  window->PopupMenu_Smileys->Items().Items(0)->Click();
  EXPECT_EQ(window->E_Send->toPlainText().toStdString(), ":)");

  window->E_Send->setPlainText("Great, see you there");
  testsupport::ProcessEvents();
  const QImage shot = testsupport::Render(*window);
  EXPECT_EQ(shot.size(), window->size());
  if (const char* folder = std::getenv("QUILLET_SCREENSHOT_DIR"); folder != nullptr && *folder != '\0')
    EXPECT_TRUE(testsupport::SavePng(shot, std::string(folder) + "/chat-window.png"));
}

}  // namespace
