// The desktop form's event handling with the real call-control and engine libraries: logged in to kamailio on
// 127.0.0.1 through the registration events as the program logs in, a baresip phone calls; the call rings on a
// tab, the automatic answer connects it, and when the phone hangs up the tab goes and the call-list plug-in (the
// fake) gets the call's entry. A caller and sender on the block list, under a display name that spells another
// party's address, is refused: the call does not ring, the message opens no chat.
#include <dlfcn.h>

#include "app/callbacks/LibraryCallbacks.h"
#include "app/messaging/ChatForm.h"
#include "app/forms/tests/ProgramPeers.h"
#include "testsupport/Sipp.h"
#include "testsupport/fakeplugins/FakePluginControl.h"
#include "testsupport/peers/PeerNetwork.h"
#include "ui/standard/RichEdit.h"

namespace calls_test {
namespace {

using namespace std::chrono_literals;
using testsupport::peers::kDeadline;

class CallEventsPeersTest : public ProgramPeersTest {
 protected:
  void BeforeFormsGo() override {
    if (form->Login().YmtLibrary) {
      form->Login().YmtLibrary->Finalize();
      form->Login().YmtLibrary.reset();
    }
  }
  void AfterFormsGo() override {
    if (ymt_) dlclose(ymt_);
  }

  testsupport::FakePluginControl LoadYmt() {
    const std::string folder = env_->makeDir("plugins");
    const std::string path = folder + "/YMT_Fake.so";
    std::filesystem::copy_file(platform::ProgramFolder() + "/FakeYmt.so", path);
    ymt_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    testsupport::FakePluginControl ymt(ymt_);
    ymt.reset();
    loader_ = std::make_unique<app::TFolderLibraryLoader>(folder);
    form->Login().YmtLibrary = std::make_unique<app::TYMT_Library>(path, *loader_);
    EXPECT_EQ(form->Login().YmtLibrary->Initialize(), PLUGIN_RESULT_OK);
    return ymt;
  }

 private:
  std::unique_ptr<app::TFolderLibraryLoader> loader_;
  void* ymt_ = nullptr;
};

TEST_F(CallEventsPeersTest, PhoneCallRingsIsAnsweredAndEndsInTheCallList) {
  ASSERT_NO_FATAL_FAILURE(LogInAlice());
  EXPECT_TRUE(form->Login().LoggedIn);
  testsupport::FakePluginControl ymt = LoadYmt();
  form->Calls().AutoAnswerOn = true;

  testsupport::Baresip& phone = startPhone("dave", testsupport::peers::kDaveTone);
  ASSERT_TRUE(phone.command("dial " + uri("alice")));
  // The call rings on its tab until the connection arrives as an event (the automatic answer only asks for it).
  app::TQVO_Call* call = nullptr;
  ASSERT_TRUE(Serve([&] { return (call = form->FIND_DELIVERED_CALL()) != nullptr; })) << diagnostics();
  EXPECT_EQ(form->CallCount(), 1);
  const std::string guid = call->CallGUID();
  ASSERT_TRUE(Serve([&] {
    app::TQVO_Call* c = form->FIND_CALL(guid, false);
    return c != nullptr && c->State() == app::csActive;
  })) << diagnostics();
  EXPECT_NE(form->FIND_CALL(guid, false)->GetCallingParty().find("dave"), std::string::npos);
  ASSERT_TRUE(phone.waitEvent("CALL_ESTABLISHED", kDeadline)) << phone.log();

  ASSERT_TRUE(phone.command("hangup"));
  ASSERT_TRUE(Serve([&] { return form->FIND_CALL(guid, false) == nullptr; })) << diagnostics();
  EXPECT_EQ(form->CallCount(), 0);
  std::string entry;
  for (const std::string& c : ymt.calls())
    if (c.rfind("YMT_AddCall\t", 0) == 0) entry = c;
  EXPECT_EQ(base::GetField('\t', entry, 2), guid);
  EXPECT_NE(entry.find("callType=1\r\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("calling="), std::string::npos) << entry;
  EXPECT_NE(entry.find("dave"), std::string::npos) << entry;
}

// Mallory is on the user's block list and writes and calls under a display name that spells walter's address: the
// call is refused without ringing, and the message opens no chat. A message of another sender after it opens its
// chat: the blocked one, handled before it, was dropped, not late.
TEST_F(CallEventsPeersTest, ABlockedSendersCallDoesNotRingAndTheirMessageOpensNoChat) {
  RecordSounds();
  ASSERT_NO_FATAL_FAILURE(LogInAlice());
  form->Login().ImLibrary = form->Login().VkrLibrary.get();
  form->Login().ImChannel = form->Login().VkrChannel;
  form->Contacts().BlockedUsers = "bob\x01mallory";
  const std::string proxy = "127.0.0.1:" + std::to_string(kamailio_->port());
  auto scenario = [](const char* name) { return std::string(SIPP_SCENARIOS) + "/" + name; };

  testsupport::Sipp call(env_->makeDir("sipp-blocked-call"), scenario("uac-invite-refused.xml"),
                         testsupport::FreeUdpTcpPort(), proxy, {"-s", "alice"});
  int exit = -1;
  ASSERT_TRUE(Serve([&] { return (exit = call.waitExit(std::chrono::milliseconds(10))) != -1; }))
      << call.traces() << diagnostics();
  EXPECT_EQ(exit, 0) << call.traces();
  EXPECT_EQ(form->CallCount(), 0);
  for (const std::string& sound : SoundsPlayed()) EXPECT_EQ(sound.find("/RingTones/"), std::string::npos) << sound;

  const size_t chats = app::ChatForms.size();
  testsupport::Sipp message(env_->makeDir("sipp-blocked-message"), scenario("uac-message-spoofed.xml"),
                            testsupport::FreeUdpTcpPort(), proxy, {"-s", "alice"});
  ASSERT_TRUE(Serve([&] { return (exit = message.waitExit(std::chrono::milliseconds(10))) != -1; }))
      << message.traces() << diagnostics();
  EXPECT_EQ(exit, 0) << message.traces();
  testsupport::Sipp other(env_->makeDir("sipp-other-message"), scenario("uac-message.xml"),
                          testsupport::FreeUdpTcpPort(), proxy, {"-s", "alice"});
  ASSERT_TRUE(Serve([&] { return app::ChatForms.size() > chats; })) << diagnostics() << other.traces();
  ASSERT_TRUE(Serve([&] { return app::ChatForms.back()->E_Text->toPlainText().contains("hello from sipp"); }))
      << diagnostics();
  EXPECT_EQ(app::ChatForms.size(), chats + 1);
  for (app::TQVO_ChatForm* chat : app::ChatForms) {
    EXPECT_FALSE(chat->E_Text->toPlainText().contains("mallory")) << chat->Members();
    EXPECT_EQ(chat->Members().find("walter"), std::string::npos) << chat->Members();
  }
  EXPECT_EQ(other.waitExit(kDeadline), 0) << other.traces();
}

}  // namespace
}  // namespace calls_test
