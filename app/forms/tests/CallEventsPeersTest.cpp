// The desktop form's event handling with the real call-control and engine libraries: logged in to kamailio on
// 127.0.0.1 through the registration events as the program logs in, a baresip phone calls; the call rings on a
// tab, the automatic answer connects it, and when the phone hangs up the tab goes and the call-list plug-in (the
// fake) gets the call's entry.
#include <dlfcn.h>

#include "app/callbacks/LibraryCallbacks.h"
#include "app/forms/tests/ProgramPeers.h"
#include "testsupport/fakeplugins/FakePluginControl.h"
#include "testsupport/peers/PeerNetwork.h"

namespace calls_test {
namespace {

using namespace std::chrono_literals;
using testsupport::peers::kDeadline;

class CallEventsPeersTest : public ProgramPeersTest {
 protected:
  void BeforeFormsGo() override {
    if (form->YmtLibrary) {
      form->YmtLibrary->Finalize();
      form->YmtLibrary.reset();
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
    form->YmtLibrary = std::make_unique<app::TYMT_Library>(path, *loader_);
    EXPECT_EQ(form->YmtLibrary->Initialize(), PLUGIN_RESULT_OK);
    return ymt;
  }

 private:
  std::unique_ptr<app::TFolderLibraryLoader> loader_;
  void* ymt_ = nullptr;
};

TEST_F(CallEventsPeersTest, PhoneCallRingsIsAnsweredAndEndsInTheCallList) {
  ASSERT_NO_FATAL_FAILURE(LogInAlice());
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
