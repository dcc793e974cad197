// The main window's commands with the real call-control and engine libraries, logged in to kamailio on 127.0.0.1
// as alice: a number typed into the number field and Enter call a baresip phone (its control port reports the
// call established), Esc ends the call, and a double click on the call list's line calls the number again.
#include <chrono>

#include "app/callbacks/LibraryCallbacks.h"
#include "app/forms/MainWindow.h"
#include "app/forms/tests/CallsFixture.h"
#include "testsupport/peers/PeerNetwork.h"
#include "ui/forms/SkinEngine.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/standard/Edit.h"

namespace calls_test {
namespace {

using namespace std::chrono_literals;
using testsupport::peers::kDeadline;

class CommandPeersTest : public testsupport::peers::PeerNetwork {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PeerNetwork::SetUp());
    ui::SetSkinEnginePackagePath(QUILLET_DEFAULT_SKIN);
    app::InitSkinEngineUnit();
    app::CreateForms({"/opt/q/Quillet"});
    ASSERT_NE(app::DesktopForm, nullptr);
    ASSERT_NE(app::MainWindow, nullptr);
    form = app::DesktopForm;
    form->QVO_MiscTimer.stop();  // the login is this test's own; the work queue runs below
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

  // Serves the GUI thread, the work queue included, until `condition` holds.
  bool Serve(const std::function<bool()>& condition) {
    return PumpQtUntil(
        [&] {
          form->MiscStep02_WorkQueue();
          return condition();
        },
        kDeadline);
  }

  // Logs in as the program does: the engine by property, the form's event handler, the registration.
  void LogInAlice() {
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
  }

  template <class T>
  T& Skin(const std::string& name) {
    auto* found = dynamic_cast<T*>(app::MainWindow->SkinEngine()->FindComponentR(name));
    if (found == nullptr) throw std::runtime_error("skin lacks " + name);
    return *found;
  }

  app::TQVO_MainDesktopForm* form = nullptr;
};

TEST_F(CommandPeersTest, TypedNumberAndEnterCallEscEndsAndACallListDoubleClickCallsAgain) {
  ASSERT_NO_FATAL_FAILURE(LogInAlice());
  testsupport::Baresip& phone = startPhone("1001", testsupport::peers::kDaveTone);
  auto established = [&] { return Serve([&] { return phone.waitEvent("CALL_ESTABLISHED", 0ms); }); };
  auto closed = [&] { return Serve([&] { return phone.waitEvent("CALL_CLOSED", 0ms); }); };

  Skin<ui::TEdit>("Edit_PhoneNum").SetText("1001");
  app::MainWindow->HandleCommand("QVO_ENTER");
  ASSERT_TRUE(established()) << phone.log() << diagnostics();
  ASSERT_TRUE(Serve([&] { return form->FIND_ACTIVE_CALL() != nullptr; })) << diagnostics();

  app::MainWindow->HandleCommand("QVO_ESC");
  ASSERT_TRUE(closed()) << phone.log();
  ASSERT_TRUE(Serve([&] { return form->CallCount() == 0; })) << diagnostics();

  // The call list's line of that number; its double click dials it.
  form->QVO_CallListAdd("1001", 2, 0, 0, 0, "k1", "1001", "", "", "");
  auto& calls = Skin<ui::TQelFancyListBox>("ListBoxCalls");
  ASSERT_GT(calls.Items().Count(), 0);
  calls.SetItemIndex(0);
  std::string response;
  bool handled = false;
  app::MainWindow->HandleCommand(nullptr, "ListBoxCalls", "DblClick", response, handled);
  EXPECT_TRUE(handled);
  ASSERT_TRUE(established()) << phone.log() << diagnostics();
  app::MainWindow->HandleCommand("QVO_ESC");
  ASSERT_TRUE(closed()) << phone.log();
}

}  // namespace
}  // namespace calls_test
