// The answering machine with the real call-control and engine libraries: logged in to kamailio on 127.0.0.1, a
// baresip phone calls; after the ring limit (its timer shortened) the machine answers, plays the greeting with the
// microphone muted and starts the recording. What the phone heard is the greeting's tone, not the microphone's.
#include "app/callbacks/LibraryCallbacks.h"
#include "app/forms/tests/ProgramPeers.h"
#include "testsupport/AudioAnalysis.h"
#include "testsupport/peers/PeerNetwork.h"

namespace calls_test {
namespace {

using namespace std::chrono_literals;
using testsupport::peers::kDeadline;

constexpr double kGreetingTone = 2000;

class AnsweringMachinePeersTest : public ProgramPeersTest {
 protected:
  void ServeSteps() override {
    form->MiscStep02_WorkQueue();
    form->MiscStep10_CallTimeouts();
  }
};

TEST_F(AnsweringMachinePeersTest, AnswersAfterTheRingLimitWithTheGreetingNotTheMicrophone) {
  ASSERT_NO_FATAL_FAILURE(LogInAlice());

  // A greeting of 3 s: the recording starts 1 s before it ends.
  const std::string greeting = env_->makeDir("greeting") + "/greeting.wav";
  ASSERT_TRUE(testsupport::WriteWav(greeting, testsupport::Sine(8000, kGreetingTone, 0.5, 3.0), 8000));
  form->Calls().AnsweringMessage->SetValue(greeting);
  form->Calls().AnsweringMachineOn = true;
  form->Calls().AutoAnswerRingLimit = 2;
  form->Calls().QVO_AnsweringMachineT->setInterval(100);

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
