// The desktop form's event handling with the real call-control and engine libraries: logged in to kamailio on
// 127.0.0.1 through the registration events as the program logs in, a baresip phone calls; the call rings on a
// tab, the automatic answer connects it, and when the phone hangs up the tab goes and the call-list plug-in (the
// fake) gets the call's entry.
#include <dlfcn.h>

#include "app/callbacks/LibraryCallbacks.h"
#include "app/forms/tests/CallsFixture.h"
#include "testsupport/fakeplugins/FakePluginControl.h"
#include "testsupport/peers/PeerNetwork.h"

namespace calls_test {
namespace {

using namespace std::chrono_literals;
using testsupport::peers::kDeadline;

class CallEventsPeersTest : public testsupport::peers::PeerNetwork {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PeerNetwork::SetUp());
    ui::SetSkinEnginePackagePath(QUILLET_DEFAULT_SKIN);
    app::InitSkinEngineUnit();
    app::CreateForms({"/opt/q/Quillet"});
    ASSERT_NE(app::DesktopForm, nullptr);
    form = app::DesktopForm;
    form->QVO_MiscTimer.stop();  // the login is this test's own; the work queue runs below
    form->CreateMonitorLibrary = [] { return app::TQVO_MainDesktopForm::TMonitorLibraryPtr(); };
  }
  void TearDown() override {
    if (form != nullptr && form->YmtLibrary) {
      form->YmtLibrary->Finalize();
      form->YmtLibrary.reset();
    }
    if (form != nullptr && form->VkrLibrary && form->VkrChannel != 0)
      form->VkrLibrary->DeAllocateChannel(form->VkrChannel);
    app::DestroyForms();
    ui::FreeSkinFileManager();
    if (ymt_) dlclose(ymt_);
    app::gSipUsername.clear();
    app::gImUsername.clear();
    app::gImServer.clear();
    app::gLoginUsername.clear();
    PeerNetwork::TearDown();
  }

  // Serves the GUI thread, the work queue included, until `condition` holds.
  bool Serve(const std::function<bool()>& condition) {
    return PumpQtUntil(
        [&] {
          form->MiscStep02_WorkQueue();
          return condition();
        },
        kDeadline);
  }

  testsupport::FakePluginControl LoadYmt() {
    const std::string folder = env_->makeDir("plugins");
    const std::string path = folder + "/YMT_Fake.so";
    std::filesystem::copy_file(platform::ProgramFolder() + "/FakeYmt.so", path);
    ymt_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    testsupport::FakePluginControl ymt(ymt_);
    ymt.reset();
    loader_ = std::make_unique<app::TFolderLibraryLoader>(folder);
    form->YmtLibrary = std::make_unique<app::TYMT_Library>(path, *loader_);
    EXPECT_EQ(form->YmtLibrary->Initialize(), PLUGIN_RESULT_OK);
    return ymt;
  }

  app::TQVO_MainDesktopForm* form = nullptr;

 private:
  std::unique_ptr<app::TFolderLibraryLoader> loader_;
  void* ymt_ = nullptr;
};

TEST_F(CallEventsPeersTest, PhoneCallRingsIsAnsweredAndEndsInTheCallList) {
  // Log in as the program does: the engine by property, the form's event handler, the registration; the
  // registrar's confirmation arrives as an event and runs the log-in step.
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
  EXPECT_TRUE(form->LoggedIn);
  testsupport::FakePluginControl ymt = LoadYmt();
  form->AutoAnswerOn = true;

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

}  // namespace
}  // namespace calls_test
