#pragma once
// The desktop form with the default skin, the fake instant-messaging library on channel 7 and the fake directory
// plug-in: both record what they are asked. The own profile is an empty record.
#include "app/binding/LibraryLoader.h"
#include "app/binding/PluginLibraries.h"
#include "app/dialogs/AuthSubscrForm.h"
#include "app/forms/tests/CallsFixture.h"
#include "app/records/ContactServices.h"
#include "testsupport/fakeplugins/FakePluginControl.h"

namespace contactdialogs_test {

class ContactDialogsFixture : public calls_test::CallsFixture {
 protected:
  void SetUp() override {
    CallsFixture::SetUp();
    std::filesystem::copy_file(platform::ProgramFolder() + "/FakeWbq.so", folder + "/WBQ_Fake.so");
    wbqHandle_ = dlopen((folder + "/WBQ_Fake.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    directory = std::make_unique<app::TWBQ_Library>(folder + "/WBQ_Fake.so", loader);
    ASSERT_EQ(directory->Initialize(), PLUGIN_RESULT_OK);
    wbq().reset();
    app::ContactServices() = {directory.get(), library, 7};
    form->Login().ImLibrary = library;
    form->Login().ImChannel = 7;
    form->Contacts().OwnContact = std::make_unique<app::TQVO_Contact>();
    form->Contacts().OwnContact->IsMyProfile = true;
  }
  void TearDown() override {
    for (app::TQVO_AuthSubscrForm* open : std::vector(app::AuthSubscrForms)) delete open;
    app::PendingWatcherRequests.clear();
    if (form != nullptr) form->Login().ImLibrary = nullptr;
    app::ContactServices() = {};
    CallsFixture::TearDown();
    directory->Finalize();
    directory.reset();
    if (wbqHandle_) dlclose(wbqHandle_);
  }
  testsupport::FakePluginControl wbq() { return testsupport::FakePluginControl(wbqHandle_); }
  // What went to the directory: the own profile's and the contacts' stores.
  std::vector<std::string> Stored() {
    std::vector<std::string> out;
    for (const std::string& call : wbq().calls())
      if (call.rfind("WBQ_UpdateMyProfile", 0) == 0 || call.rfind("WBQ_AddContact", 0) == 0) out.push_back(call);
    return out;
  }
  void SetLists(const std::string& allow, const std::string& deny) {
    form->Contacts().OwnContact->Properties.SetValue("AllowPresence", allow);
    form->Contacts().OwnContact->Properties.SetValue("DenyPresence", deny);
  }
  std::string Own(const std::string& name) { return form->Contacts().OwnContact->Properties.Values(name); }

  std::unique_ptr<app::TWBQ_Library> directory;

 private:
  void* wbqHandle_ = nullptr;
};

}  // namespace contactdialogs_test
