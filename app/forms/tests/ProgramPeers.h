#pragma once
// The program's forms beside real peers on 127.0.0.1 (kamailio, baresip, SIPp): made as the program makes them,
// the misc and start-up timers stopped so that each test runs the steps it needs, and freed with the channel let
// go while the registrar still answers. `LogInAlice` logs in as the program does: the engine by property, the
// form's own event handler, the registration, and the registrar's confirmation arriving as an event that runs the
// log-in step.
#include <functional>
#include <string>

#include "app/callbacks/LibraryCallbacks.h"
#include "app/forms/tests/CallsFixture.h"
#include "base/sys/AppSound.h"
#include "platform/audio/SoundPlayer.h"
#include "testsupport/peers/PeerNetwork.h"

namespace calls_test {

class ProgramPeersTest : public testsupport::peers::PeerNetwork {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PeerNetwork::SetUp());
    ASSERT_NO_FATAL_FAILURE(BeforeForms());
    ui::SetSkinEnginePackagePath(QUILLET_DEFAULT_SKIN);
    app::InitSkinEngineUnit();
    app::CreateForms({"/opt/q/Quillet"});
    ASSERT_NE(app::DesktopForm, nullptr);
    form = app::DesktopForm;
    form->Duties().QVO_MiscTimer.stop();
    // The start-up tick puts the form in the logged-out state before anyone logs in; here the test logs in, and a
    // tick after that would log it out again (the account's names gone).
    form->Launch().QVO_StartupTimer->stop();
    form->Login().CreateMonitorLibrary = [] { return app::TQVO_MainDesktopForm::TMonitorLibraryPtr(); };
  }
  void TearDown() override {
    BeforeFormsGo();
    if (form != nullptr && form->Login().VkrLibrary && form->Login().VkrChannel != 0)
      form->Login().VkrLibrary->DeAllocateChannel(form->Login().VkrChannel);
    app::DestroyForms();
    ui::FreeSkinFileManager();
    AfterFormsGo();
    app::gSipUsername.clear();
    app::gImUsername.clear();
    app::gImServer.clear();
    app::gLoginUsername.clear();
    if (sounds_) {
      platform::audio::SetProcessSoundPlayer(nullptr);
      base::SetAppSoundPlayer(nullptr);
    }
    PeerNetwork::TearDown();
  }
  // The sound unit as the program starts it, with a player that records what it is asked to play in place of the
  // device player: the files of the program's sound events and tones, in order.
  void RecordSounds() {
    app::InitSoundUnit();
    sounds_ = std::make_shared<platform::audio::RecordingSoundPlayer>();
    platform::audio::SetProcessSoundPlayer(sounds_);
  }
  std::vector<std::string> SoundsPlayed() {
    std::vector<std::string> files;
    if (sounds_)
      for (const auto& request : sounds_->requests()) files.push_back(request.file);
    return files;
  }
  // What a test sets up before the forms are made (the peers are running).
  virtual void BeforeForms() {}
  // What a test lets go of before and after the forms.
  virtual void BeforeFormsGo() {}
  virtual void AfterFormsGo() {}
  // The misc-timer steps a test needs each turn of the GUI thread (the work queue at least).
  virtual void ServeSteps() { form->MiscStep02_WorkQueue(); }

  // Serves the GUI thread with the test's steps until `condition` holds.
  bool Serve(const std::function<bool()>& condition) {
    return PumpQtUntil(
        [&] {
          ServeSteps();
          return condition();
        },
        testsupport::peers::kDeadline);
  }

  void LogInAlice() {
    ASSERT_NO_FATAL_FAILURE(useFileSoundDevice());
    ASSERT_NO_FATAL_FAILURE(useChannelPort("VKR_SIP30_OSIP"));
    form->Login().VkrLibrary = std::make_unique<app::TVKR_Library>("VKR_SIP30_OSIP.dll");
    app::TVKR_Library& library = *form->Login().VkrLibrary;
    ASSERT_NE(library.Handle(), nullptr);
    ASSERT_TRUE(library.AllocateChannel(1, form->Login().VkrChannel));
    const std::string engine = platform::ProgramFolder() + "/VKRD_SIP.dll";
    ASSERT_NE(library.SIP_SetProperty(form->Login().VkrChannel, "library_file_name", engine.c_str()), 0);
    ASSERT_NE(library.InitializeHandler(form->Login().VkrChannel, app::MakeHandlerInfo(&app::VKR_EventCallback), 0), 0);
    app::gSipUsername = aor("alice");
    app::gLoginUsername = aor("alice");
    app::gImUsername = "alice@127.0.0.1";
    app::gImServer = "127.0.0.1";
    form->Login().VkrLoginState = app::TQVO_MainDesktopForm::LOGIN_RUNNING;
    form->Login().SipRegistrationId = library.SIP_Register(form->Login().VkrChannel, aor("alice"), passwords_["alice"],
                                                   "127.0.0.1:" + std::to_string(kamailio_->port()), "", "", 115);
    ASSERT_NE(form->Login().SipRegistrationId, -1);
    ASSERT_TRUE(Serve([&] { return form->Login().VkrLoginState == app::TQVO_MainDesktopForm::LOGIN_REGISTERED; }))
        << diagnostics();
    // The log-in step has run whole, its blocked users from the directory included: what a test sets after it
    // stays.
    ASSERT_TRUE(Serve([&] { return form->Login().LoggedIn && !form->LoginStepWaiting(); })) << diagnostics();
  }

  app::TQVO_MainDesktopForm* form = nullptr;

 private:
  std::shared_ptr<platform::audio::RecordingSoundPlayer> sounds_;
};

}  // namespace calls_test
