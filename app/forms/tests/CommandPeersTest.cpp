// The main window's commands with the real call-control and engine libraries, logged in to kamailio on 127.0.0.1
// as alice: a number typed into the number field and Enter call a baresip phone (its control port reports the
// call established), Esc ends the call, and a double click on the call list's line calls the number again.
#include <chrono>

#include "app/callbacks/LibraryCallbacks.h"
#include "app/forms/MainWindow.h"
#include "app/forms/tests/ProgramPeers.h"
#include "testsupport/peers/PeerNetwork.h"
#include "ui/forms/SkinEngine.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/standard/Edit.h"

namespace calls_test {
namespace {

using namespace std::chrono_literals;

class CommandPeersTest : public ProgramPeersTest {
 protected:
  template <class T>
  T& Skin(const std::string& name) {
    auto* found = dynamic_cast<T*>(app::MainWindow->SkinEngine()->FindComponentR(name));
    if (found == nullptr) throw std::runtime_error("skin lacks " + name);
    return *found;
  }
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
