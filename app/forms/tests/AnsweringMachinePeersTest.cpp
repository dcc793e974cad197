// The answering machine with the real call-control and engine libraries: logged in to kamailio on 127.0.0.1, a
// baresip phone calls; after the ring limit (its timer shortened) the machine answers, plays the greeting with the
// microphone muted and starts the recording. What the phone heard is the greeting's tone, not the microphone's.
#include "app/callbacks/LibraryCallbacks.h"
#include "app/forms/tests/CallsFixture.h"
#include "testsupport/AudioAnalysis.h"
#include "testsupport/peers/PeerNetwork.h"

namespace calls_test {
namespace {

using namespace std::chrono_literals;
using testsupport::peers::kDeadline;

constexpr double kGreetingTone = 2000;

class AnsweringMachinePeersTest : public testsupport::peers::PeerNetwork {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PeerNetwork::SetUp());
    ui::SetSkinEnginePackagePath(QUILLET_DEFAULT_SKIN);
    app::InitSkinEngineUnit();
    app::CreateForms({"/opt/q/Quillet"});
    ASSERT_NE(app::DesktopForm, nullptr);
    form = app::DesktopForm;
    form->QVO_MiscTimer.stop();  // the login is this test's own; the steps it needs run below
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

  // Serves the GUI thread with the work queue and the call time-outs until `condition` holds.
  bool Serve(const std::function<bool()>& condition) {
    return PumpQtUntil(
        [&] {
          form->MiscStep02_WorkQueue();
          form->MiscStep10_CallTimeouts();
          return condition();
        },
        kDeadline);
  }

  app::TQVO_MainDesktopForm* form = nullptr;
};

TEST_F(AnsweringMachinePeersTest, AnswersAfterTheRingLimitWithTheGreetingNotTheMicrophone) {
  ASSERT_NO_FATAL_FAILURE(useFileSoundDevice());  // the microphone plays kMicrophoneTone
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

  // A greeting of 3 s: the recording starts 1 s before it ends.
  const std::string greeting = env_->makeDir("greeting") + "/greeting.wav";
  ASSERT_TRUE(testsupport::WriteWav(greeting, testsupport::Sine(8000, kGreetingTone, 0.5, 3.0), 8000));
  form->AnsweringMessage->SetValue(greeting);
  form->AnsweringMachineOn = true;
  form->AutoAnswerRingLimit = 2;
  form->QVO_AnsweringMachineT->setInterval(100);

  testsupport::Baresip& phone = startPhone("dave", testsupport::peers::kDaveTone);
  ASSERT_TRUE(phone.command("dial " + uri("alice")));
  app::TQVO_Call* call = nullptr;
  ASSERT_TRUE(Serve([&] { return (call = form->FIND_DELIVERED_CALL()) != nullptr; })) << diagnostics();
  const std::string guid = call->CallGUID();
  ASSERT_TRUE(Serve([&] {
    app::TQVO_Call* c = form->FIND_CALL(guid, false);
    return c != nullptr && c->State() == app::csActive;
  })) << diagnostics();
  ASSERT_TRUE(phone.waitEvent("CALL_ESTABLISHED", kDeadline)) << phone.log();
  call = form->FIND_CALL(guid, false);
  ASSERT_NE(call, nullptr);
  EXPECT_TRUE(call->KeepRecording);
  EXPECT_TRUE(call->Muted);
  // The recording starts once the greeting has nearly played.
  ASSERT_TRUE(Serve([&] {
    app::TQVO_Call* c = form->FIND_CALL(guid, false);
    return c != nullptr && c->RecordRequestTick == 0 && !c->RecordingFile.empty();
  })) << diagnostics();

  ASSERT_TRUE(phone.command("hangup"));
  ASSERT_TRUE(Serve([&] { return form->FIND_CALL(guid, false) == nullptr; })) << diagnostics();
  const std::string heard = phone.recording("dec");
  ASSERT_FALSE(heard.empty());
  EXPECT_TRUE(hears(heard, kGreetingTone, 0, 0.3)) << describe(heard, kGreetingTone);
  EXPECT_FALSE(hears(heard, testsupport::peers::kMicrophoneTone, 0, 0.1)) << describe(heard, 1000);
}

}  // namespace
}  // namespace calls_test
