// A chat with the real call-control library logged in to kamailio on 127.0.0.1: a plain-text MESSAGE from SIPp
// (another SIP client, no header lines) opens a chat window that shows it whole, with the chat sound; a message
// summary from the voice mailbox lights the message-waiting button and opens no chat.
#include <algorithm>
#include <filesystem>

#include "app/callbacks/LibraryCallbacks.h"
#include "app/messaging/ChatForm.h"
#include "app/forms/MainWindow.h"
#include "app/forms/tests/ProgramPeers.h"
#include "base/sys/SysPaths.h"
#include "testsupport/Sipp.h"
#include "testsupport/peers/PeerNetwork.h"
#include "ui/forms/SkinEngine.h"
#include "ui/standard/RichEdit.h"

namespace calls_test {
namespace {

using testsupport::peers::kDeadline;

class ChatPeersTest : public ProgramPeersTest {
 protected:
  void ServeSteps() override {
    form->MiscStep02_WorkQueue();
    for (app::TQVO_ChatForm* chat : app::ChatForms) chat->TimerTimer();
  }
};

TEST_F(ChatPeersTest, MessageFromAnotherClientOpensAChatWindowShowingIt) {
  RecordSounds();
  ASSERT_NO_FATAL_FAILURE(LogInAlice());
  form->Login().ImLibrary = form->Login().VkrLibrary.get();
  form->Login().ImChannel = form->Login().VkrChannel;

  const size_t before = app::ChatForms.size();
  testsupport::Sipp sipp(env_->makeDir("sipp-chat-in"), std::string(SIPP_SCENARIOS) + "/uac-message.xml",
                         testsupport::FreeUdpTcpPort(), "127.0.0.1:" + std::to_string(kamailio_->port()),
                         {"-s", "alice"});
  app::TQVO_ChatForm* chat = nullptr;
  ASSERT_TRUE(Serve([&] {
    if (app::ChatForms.size() > before) chat = app::ChatForms.back();
    return chat != nullptr && chat->E_Text->toPlainText().contains("hello from sipp");
  })) << diagnostics() << sipp.traces();
  EXPECT_TRUE(chat->isVisible());
  EXPECT_EQ(chat->Members().rfind("sipp", 0), 0u) << chat->Members();
  EXPECT_TRUE(chat->E_Text->toPlainText().contains(QString::fromStdString(chat->Members() + " said:")));
  EXPECT_EQ(sipp.waitExit(kDeadline), 0) << sipp.traces();
  // The window was not the one in use: the chat sound announced the message.
  const std::string chatSound = base::ProgramFolderWithSlash() + "NotificationSounds/Quillet_chat_E.wav";
  const std::vector<std::string> played = SoundsPlayed();
  EXPECT_EQ(std::count(played.begin(), played.end(), chatSound), 1) << ::testing::PrintToString(played);

  // A reply typed with Enter reaches a receiver registered at kamailio as bob, in the chat's format.
  const int receiverPort = testsupport::FreeUdpTcpPort();
  testsupport::Sipp receiver(env_->makeDir("sipp-chat-out"), std::string(SIPP_SCENARIOS) + "/uas-chat-message.xml",
                             receiverPort, "");
  ASSERT_TRUE(receiver.waitBound(receiverPort, kDeadline)) << receiver.traces();
  testsupport::Sipp registration(env_->makeDir("sipp-chat-register"),
                                 std::string(SIPP_SCENARIOS) + "/uac-register-number.xml",
                                 testsupport::FreeUdpTcpPort(), "127.0.0.1:" + std::to_string(kamailio_->port()),
                                 {"-key", "number", "bob", "-key", "contact_port", std::to_string(receiverPort),
                                  "-au", "bob", "-ap", passwords_["bob"]});
  ASSERT_EQ(registration.waitExit(kDeadline), 0) << registration.traces() << diagnostics();
  app::TQVO_ChatForm* reply = app::ChatForms[static_cast<size_t>(form->QVO_SelectChatForm("bob", ""))];
  reply->E_Send->setPlainText("Hi bob");
  EXPECT_TRUE(reply->E_SendKey(Qt::Key_Return, Qt::NoModifier));
  int exit = -1;
  ASSERT_TRUE(Serve([&] { return (exit = receiver.waitExit(std::chrono::milliseconds(10))) != -1; }))
      << receiver.traces() << diagnostics();
  EXPECT_EQ(exit, 0) << receiver.traces();
  EXPECT_NE(receiver.traces().find("\xEF\xBB\xBF" "Font: "), std::string::npos) << receiver.traces();
}

// The library writes a message's Event header and its Content-Type apart; either one names a message summary: an
// Event header with a parameter, or a summary body sent as MESSAGE (no Event header).
TEST_F(ChatPeersTest, MessageSummaryLightsTheMessageWaitingButtonAndOpensNoChat) {
  ASSERT_NO_FATAL_FAILURE(LogInAlice());
  form->Login().ImLibrary = form->Login().VkrLibrary.get();
  form->Login().ImChannel = form->Login().VkrChannel;
  auto* button = dynamic_cast<ui::Control*>(app::MainWindow->SkinEngine()->FindComponentR("B_MessageWaiting"));
  ASSERT_NE(button, nullptr);
  ASSERT_FALSE(button->Visible());
  const size_t chats = app::ChatForms.size();

  const struct {
    const char* scenario;
    const char* hint;
    bool lit;
  } cases[] = {
      {"uac-notify-summary.xml", "Messages-Waiting: yes\r\nVoice-Message: 2/0 (0/0)", true},
      {"uac-message-summary.xml", "Messages-Waiting: no\r\nVoice-Message: 0/2 (0/0)", false},
  };
  for (const auto& c : cases) {
    testsupport::Sipp sipp(env_->makeDir(std::string("sipp-") + c.scenario),
                           std::string(SIPP_SCENARIOS) + "/" + c.scenario, testsupport::FreeUdpTcpPort(),
                           "127.0.0.1:" + std::to_string(kamailio_->port()), {"-s", "alice"});
    ASSERT_TRUE(Serve([&] { return button->Hint() == c.hint; }))
        << c.scenario << ": " << button->Hint() << diagnostics() << sipp.traces();
    EXPECT_TRUE(button->Visible()) << c.scenario;
    EXPECT_EQ(button->Enabled(), c.lit) << c.scenario;
    EXPECT_EQ(sipp.waitExit(kDeadline), 0) << sipp.traces();
  }
  EXPECT_EQ(app::ChatForms.size(), chats);
}

}  // namespace
}  // namespace calls_test
