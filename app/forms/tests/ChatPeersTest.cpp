// A chat with the real call-control library logged in to kamailio on 127.0.0.1: a plain-text MESSAGE from SIPp
// (another SIP client, no header lines) opens a chat window that shows it whole.
#include <filesystem>

#include "app/callbacks/LibraryCallbacks.h"
#include "app/forms/ChatForm.h"
#include "app/forms/tests/CallsFixture.h"
#include "testsupport/Sipp.h"
#include "testsupport/peers/PeerNetwork.h"
#include "ui/standard/RichEdit.h"

namespace calls_test {
namespace {

using testsupport::peers::kDeadline;

class ChatPeersTest : public testsupport::peers::PeerNetwork {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PeerNetwork::SetUp());
    ui::SetSkinEnginePackagePath(QUILLET_DEFAULT_SKIN);
    app::InitSkinEngineUnit();
    app::CreateForms({"/opt/q/Quillet"});
    ASSERT_NE(app::DesktopForm, nullptr);
    form = app::DesktopForm;
    form->QVO_MiscTimer.stop();
    form->CreateMonitorLibrary = [] { return app::TQVO_MainDesktopForm::TMonitorLibraryPtr(); };
  }
  void TearDown() override {
    if (form != nullptr && form->VkrLibrary && form->VkrChannel != 0)
      form->VkrLibrary->DeAllocateChannel(form->VkrChannel);
    app::DestroyForms();
    ui::FreeSkinFileManager();
    app::gSipUsername.clear();
    app::gImUsername.clear();
    app::gImServer.clear();
    app::gLoginUsername.clear();
    PeerNetwork::TearDown();
  }
  bool Serve(const std::function<bool()>& condition) {
    return PumpQtUntil(
        [&] {
          form->MiscStep02_WorkQueue();
          for (app::TQVO_ChatForm* chat : app::ChatForms) chat->TimerTimer();
          return condition();
        },
        kDeadline);
  }

  app::TQVO_MainDesktopForm* form = nullptr;
};

TEST_F(ChatPeersTest, MessageFromAnotherClientOpensAChatWindowShowingIt) {
  ASSERT_NO_FATAL_FAILURE(useFileSoundDevice());
  ASSERT_NO_FATAL_FAILURE(useChannelPort("VKR_SIP30_OSIP"));
  form->VkrLibrary = std::make_unique<app::TVKR_Library>("VKR_SIP30_OSIP.dll");
  app::TVKR_Library& library = *form->VkrLibrary;
  ASSERT_NE(library.Handle(), nullptr);
  ASSERT_TRUE(library.AllocateChannel(1, form->VkrChannel));
  const std::string engine = platform::ProgramFolder() + "/VKRD_SIP.dll";
  ASSERT_NE(library.SIP_SetProperty(form->VkrChannel, "library_file_name", engine.c_str()), 0);
  ASSERT_NE(library.InitializeHandler(form->VkrChannel, app::MakeHandlerInfo(&app::VKR_EventCallback), 0), 0);
  app::gSipUsername = aor("alice");
  app::gLoginUsername = aor("alice");
  app::gImUsername = "alice@127.0.0.1";
  app::gImServer = "127.0.0.1";
  form->VkrLoginState = app::TQVO_MainDesktopForm::LOGIN_RUNNING;
  form->SipRegistrationId = library.SIP_Register(form->VkrChannel, aor("alice"), passwords_["alice"],
                                                 "127.0.0.1:" + std::to_string(kamailio_->port()), "", "", 115);
  ASSERT_NE(form->SipRegistrationId, -1);
  ASSERT_TRUE(Serve([&] { return form->VkrLoginState == app::TQVO_MainDesktopForm::LOGIN_REGISTERED; }))
      << diagnostics();
  form->ImLibrary = &library;
  form->ImChannel = form->VkrChannel;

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

}  // namespace
}  // namespace calls_test
