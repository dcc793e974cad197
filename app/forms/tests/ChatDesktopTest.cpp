// The chat windows on the desktop form the program makes: what the call-control events hand over reaches the
// conversation's window, and a finished conversation leaves its entry in the call-list plug-in.
#include <QRegularExpression>
#include <filesystem>

#include "app/binding/PluginLibraries.h"
#include "app/desktop/DesktopTexts.h"
#include "app/messaging/ChatForm.h"
#include "app/messaging/ChatText.h"
#include "app/forms/tests/DesktopFormFixture.h"
#include "base/Fields.h"
#include "base/sys/SysPaths.h"
#include "ui/standard/RichEdit.h"

namespace {

using desktoptest::DesktopFormTest;

// Feeds chat events to the desktop form the way call control would, then checks what the
// conversation's window shows and what the plug-in records. Tests get an index from
// QVO_SelectChatForm, and Drained uses it to find the window in ChatForms and tick its queue empty
// before the view is read or the window closed. The aliases set here are globals shared with the
// program.
class ChatDesktopTest : public DesktopFormTest {
 protected:
  void SetUp() override {
    DesktopFormTest::SetUp();
    // Cleared here and again after the base tear-down, so a folder looked up in one test is not
    // reused in the next.
    base::ResetFolderCache();
    app::gLoginUsername = "me@svc.example";
    app::gImUsername = "me";
  }
  void TearDown() override {
    // Null unless a test bound the library; finalized before the base tear-down runs.
    if (form->Login().YmtLibrary) form->Login().YmtLibrary->Finalize();
    DesktopFormTest::TearDown();
    base::ResetFolderCache();
  }
  static app::TQVO_ChatForm* Drained(int index) {
    app::TQVO_ChatForm* window = app::ChatForms[static_cast<size_t>(index)];
    // One tick runs even with an empty queue, since a window's first tick writes its separator.
    window->TimerTimer();
    while (!window->IncomingQueue.empty()) window->TimerTimer();
    return window;
  }
};

TEST_F(ChatDesktopTest, ReceivedTextsFailuresAndInformationReachTheConversationsWindow) {
  form->ReceiveChatMessage("bob", "g-1", "hello from another client");
  // With no alias given, Members() being bob below shows that the id alone led to the window the
  // message made.
  const int bob = form->QVO_SelectChatForm("", "g-1");
  ASSERT_GE(bob, 0);
  app::TQVO_ChatForm* window = app::ChatForms[static_cast<size_t>(bob)];
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->Members(), "bob");
  form->ChatDeliveryFailed("bob", "g-1");
  form->ChatUserInformation("bob", "g-1");
  const std::string view = Drained(bob)->E_Text->toPlainText().toStdString();
  EXPECT_NE(view.find("bob said:"), std::string::npos);
  EXPECT_NE(view.find("    hello from another client"), std::string::npos);
  EXPECT_NE(view.find("Some of the messages could not be delivered"), std::string::npos);
  // Without the instant-messaging library a reply goes nowhere, and says so in the log.
  window->E_Send->setPlainText("reply");
  window->B_SendClick();
  EXPECT_FALSE(desktoptest::Logged("SendChatText").empty());
}

TEST_F(ChatDesktopTest, ClosingAGrownConversationWritesItsCallListEntry) {
  const std::string path = Plant("FakeYmt", "YMT_Fake.so");
  auto ymt = Control(path);
  // The form's library and the control share one path, so calls made through the form can be read
  // from ymt.
  form->Login().YmtLibrary = std::make_unique<app::TYMT_Library>(path, loader_);
  ASSERT_EQ(form->Login().YmtLibrary->Initialize(), PLUGIN_RESULT_OK);

  const int index = form->QVO_SelectChatForm("bob", "g-7");
  app::TQVO_ChatForm* window = Drained(index);
  window->Close();  // nothing new: no entry
  window->Show();
  window->FormShow();
  // A heading plus one line is enough growth for the next close to count.
  window->QueueMessage("bob", "", app::ChatMessageText("Verdana;0;;000000;10", "hi"));
  Drained(index)->Close();

  std::vector<std::string> entries;
  // The tab in the prefix keeps out exports whose names merely start the same.
  for (const std::string& call : ymt.calls())
    if (call.rfind("YMT_AddCall\t", 0) == 0) entries.push_back(call);
  ASSERT_EQ(entries.size(), 1u);
  // Field 0 is the export name; field 2 is the conversation id plus eight hex digits, such as
  // g-70012AB34.
  EXPECT_TRUE(QRegularExpression("^g-7[0-9A-F]{8}$")
                  .match(QString::fromStdString(base::GetField('\t', entries[0], 2)))
                  .hasMatch())
      << entries[0];
  const QString text = QString::fromStdString(base::GetField('\t', entries[0], 3));
  EXPECT_TRUE(QRegularExpression("^calling=bob\r\ncallStart=\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\r\n"
                                 "callEnd=\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\r\ncallType=5\r\n$")
                  .match(text)
                  .hasMatch())
      << text.toStdString();
  // The history file is named after the member, not the id g-7.
  EXPECT_TRUE(std::filesystem::exists(app::TQVO_ChatForm::ChatsFolder() + "bob.html"));
}

}  // namespace
