// The contacts on a desktop of a test's own: what they ask of the desktop goes through their host, so a desktop's
// own entry points (its DeleteContact, its enabling) are the ones that run.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/callbacks/LibraryCallbacks.h"
#include "app/contacts/DesktopContactList.h"
#include "testsupport/UiHarness.h"
#include "testsupport/WaitUntil.h"
#include "ui/core/Form.h"
#include "ui/standard/PageControl.h"

namespace {

struct TRecordingDesktop final : app::TDesktopContactListHost {
  std::map<platform::UINT, TMessageHandler> handlers;
  bool loggedIn = false;
  std::vector<std::string> deleted;  // what the desktop's DeleteContact was asked, "key remote|local"
  std::vector<bool> enabled;         // the desktop's enabling, in order
  app::TDesktopContactList* contacts = nullptr;

  app::TQVO_Contact* DesktopFindContact(const std::string& Key, bool Loose, bool Strict) override {
    return contacts->FindContact(Key, Loose, Strict);
  }
  app::TQVO_Contact* DesktopSelectedContact() override { return nullptr; }
  void DesktopDeleteContact(const std::string& Key, bool Remote) override {
    deleted.push_back(Key + (Remote ? " remote" : " local"));
    contacts->RemoveContact(Key, Remote, false);
  }
  void DesktopRefreshLineSlots() override {}
  void AddContactsMessage(platform::UINT Msg, TMessageHandler Handler) override { handlers[Msg] = std::move(Handler); }
  bool ContactsLoggedIn() const override { return loggedIn; }
  app::TWBQ_Library* DirectoryLibrary() const override { return nullptr; }
  app::TYMT_Library* CallListLibrary() const override { return nullptr; }
  std::string CallText(int, const char* Default) const override { return Default; }
  std::string DesktopStoredText(int) const override { return {}; }
  std::string ContactsServiceValue(const std::string&) const override { return {}; }
  void ShowContactsMessage(const std::string&) override {}
  app::TQVO_Call* DesktopSelectedCall() override { return nullptr; }
  void SetDesktopEnabled(bool Enabled) override { enabled.push_back(Enabled); }

  platform::LRESULT Send(platform::UINT Msg, const char* W, const char* L = nullptr) {
    return handlers.at(Msg)(reinterpret_cast<platform::WPARAM>(W), reinterpret_cast<platform::LPARAM>(L));
  }
};

class ContactListHostTest : public ::testing::Test {
 protected:
  ContactListHostTest() : contacts(app::TDesktopContext{}, desktop) {
    desktop.contacts = &contacts;
    contacts.OwnContact = std::make_unique<app::TQVO_Contact>();
    contacts.OwnContact->IsMyProfile = true;
  }
  TRecordingDesktop desktop;
  app::TDesktopContactList contacts;
};

TEST_F(ContactListHostTest, DirectoryReportsComeThroughTheDesktopsWindowAndADeletionLeavesThePresenceRules) {
  for (platform::UINT msg : {app::WM_WBQ_CONTACT, app::WM_WBQ_CONTACT_DELETED, app::WM_WBQ_CONTACTS,
                             app::WM_YMT_CALL, app::WM_YMT_CALL_DELETED})
    EXPECT_TRUE(desktop.handlers.count(msg)) << msg;

  // Logged off, a report is dropped.
  desktop.Send(app::WM_WBQ_CONTACT, "alice@svc.example", "DisplayName=Alice\nCategories=Work");
  EXPECT_EQ(contacts.List.Count(), 0);

  desktop.loggedIn = true;
  desktop.Send(app::WM_WBQ_CONTACT, "alice@svc.example", "DisplayName=Alice\nCategories=Work");
  ASSERT_EQ(contacts.List.Count(), 1);
  EXPECT_EQ(contacts.ContactGroups, "Work");
  // The own profile's report (no name) fills the own profile, not the list.
  desktop.Send(app::WM_WBQ_CONTACT, "", "DisplayName=Me");
  EXPECT_EQ(contacts.OwnContact->Properties.Values("DisplayName"), "Me");
  EXPECT_EQ(contacts.List.Count(), 1);

  // A deletion without a name takes nobody; one with a name takes the contact out of the list only: the own
  // presence rules stay as the user set them (the directory reports a contact it stored under another key so).
  contacts.OwnContact->Properties.SetValue("AllowPresence", "alice@im.example");
  contacts.ContactForKey("alice@svc.example")->Properties.SetValue("IMAlias", "alice@im.example");
  desktop.Send(app::WM_WBQ_CONTACT_DELETED, "");
  EXPECT_EQ(contacts.List.Count(), 1);
  desktop.Send(app::WM_WBQ_CONTACT_DELETED, "alice@svc.example");
  EXPECT_EQ(contacts.List.Count(), 0);
  EXPECT_EQ(contacts.OwnContact->Properties.Values("AllowPresence"), "alice@im.example");
  EXPECT_EQ(contacts.OwnContact->Properties.Values("DenyPresence"), "");
  EXPECT_TRUE(desktop.deleted.empty());
}

TEST_F(ContactListHostTest, CallListWaitDisablesTheDesktopUntilItsLimit) {
  ui::Form owner(nullptr);
  auto* sheet = new ui::TTabSheet(&owner);
  contacts.CallListLimitMs = 100;
  contacts.StartCallListWait(*sheet);
  EXPECT_TRUE(contacts.CallListWaiting());
  EXPECT_EQ(desktop.enabled, std::vector<bool>{false});
  EXPECT_TRUE(testsupport::waitUntil([&] {
    testsupport::ProcessEvents();
    return !contacts.CallListWaiting();
  }));
  EXPECT_EQ(desktop.enabled, (std::vector<bool>{false, true}));
  // Ending again (the desktop's tear-down does) leaves the desktop as it is.
  contacts.EndCallListWait();
  EXPECT_EQ(desktop.enabled, (std::vector<bool>{false, true}));
}

}  // namespace
