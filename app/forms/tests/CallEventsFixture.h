#pragma once
// The desktop form with the fake call-control library as its main library, the library's event handler
// installed as the login installs it, logged in; events are posted from the fake's thread.
#include <dlfcn.h>

#include "app/callbacks/LibraryCallbacks.h"
#include "app/presence/DesktopPresence.h"
#include "app/forms/tests/CallEventRecords.h"
#include "app/forms/tests/CallsFixture.h"
#include "testsupport/fakeplugins/FakePluginControl.h"

namespace calls_test {

using namespace std::chrono_literals;

class CallEventsTest : public CallsFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CallsFixture::SetUp());
    // The library hands its records to the form as it does after the login's initialisation.
    ASSERT_NE(library->InitializeHandler(7, app::MakeHandlerInfo(&app::VKR_EventCallback), 0), 0);
    form->Login().CreateMonitorLibrary = [] { return app::TQVO_MainDesktopForm::TMonitorLibraryPtr(); };
    form->Login().LoggedIn = true;
    form->Presence().TimerAFK->stop();  // no presence changes of its own while the events are checked
    app::gLoginUsername = "alice@svc.example";
  }
  void TearDown() override {
    if (ymt_) {
      form->Login().YmtLibrary->Finalize();
      form->Login().YmtLibrary.reset();
      dlclose(ymt_);
    }
    app::gLoginUsername.clear();
    CallsFixture::TearDown();
  }

  // Posts the record from the fake's thread and serves the GUI thread until the form has handled it.
  void Post(const callevents_test::EventRecord& record) {
    ASSERT_EQ(control->post(record.get()), 0);
    ASSERT_TRUE(PumpQtUntil([&] { return control->pending() == 0; }, 10s));
  }
  int CountLogged(const std::string& part) {
    std::lock_guard guard(gLogLock);
    int n = 0;
    for (const auto& line : gLogLines)
      if (line.find(part) != std::string::npos) ++n;
    return n;
  }
  bool Disconnected(uint32_t id) {
    for (const auto& call : Calls("VKR_Disconnect"))
      if (call.size() > 1 && call[1] == std::to_string(id)) return true;
    return false;
  }
  testsupport::FakePluginControl LoadYmt() {
    const std::string path = folder + "/YMT_Fake.so";
    std::filesystem::copy_file(platform::ProgramFolder() + "/FakeYmt.so", path);
    ymt_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    testsupport::FakePluginControl ymt(ymt_);
    ymt.reset();
    form->Login().YmtLibrary = std::make_unique<app::TYMT_Library>(path, loader);
    EXPECT_EQ(form->Login().YmtLibrary->Initialize(), PLUGIN_RESULT_OK);
    return ymt;
  }
  app::TQVO_Contact* Contact(const std::string& alias) {
    app::TQVO_Contact* c = form->ContactForKey(alias);
    c->Properties.SetText("IMAlias=" + alias);
    return c;
  }

 private:
  void* ymt_ = nullptr;
};

}  // namespace calls_test
