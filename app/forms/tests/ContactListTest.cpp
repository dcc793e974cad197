// The desktop form's contacts, groups, blocked users and call list, against the main window of the default skin,
// with the fake directory and call-list plug-ins calling back from their own threads.
#include <QImage>
#include <QInputDialog>
#include <filesystem>
#include <fstream>
#include <thread>

#include "DesktopFormFixture.h"
#include "app/callbacks/LibraryCallbacks.h"
#include "app/desktop/DesktopTexts.h"
#include "app/records/ContactServices.h"
#include "app/records/Recordings.h"
#include "base/DateTime.h"
#include "base/Fields.h"
#include "base/core/SysClock.h"
#include "base/sys/SysPaths.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/pages/FancyPageControl.h"

namespace {

namespace fs = std::filesystem;
using desktoptest::DesktopFormTest;
using desktoptest::Logged;

// The rows pin the rule on both sides of its limits: from five digits on, the shorter number's
// digits are compared from the end, nine at most, so 12345 equals 012345. Below five digits, or
// with a letter among them, the texts must agree as a whole, apart from upper and lower case.
TEST(SameNumberTest, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"0301 234 567", "+386 301 234 567", true},     // 10 and 12 digits: the last 9 agree
      {"0301234567", "+386 391 234 567", false},      // the last 9 differ
      {"1234", "12345", false},                       // 4 against 5 digits: whole texts
      {"1234", "1234", true},
      {"12345", "012345", true},                      // 5 digits: all 5 compared
      {"12345", "22345", false},
      {"123456@a.example", "0123456@b.example", true},  // user parts compared, domains not
      {"Alice@Example.ORG", "alice@example.org", true},  // aliases in other case
      {"alice", "alicia", false},
      {"+49 30\x01 1234567", "0301234567", true},      // blanks, control bytes and "+" left out
      {"12a45678", "12a45678", true},                 // not all digits: the whole text
      {"12a45678", "x2a45678", false},
  };
  // The table lists each pair once; checking it both ways round proves that the result does not
  // depend on which number is the shorter one.
  for (const Case& c : cases) {
    EXPECT_EQ(app::TQVO_MainDesktopForm::SameNumber(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(app::TQVO_MainDesktopForm::SameNumber(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

// Null when the skin has no component of that name or it is of another class. Callers use the
// result at once, so the name must be that of a list box in the default skin.
ui::TQelFancyListBox* List(const char* name) {
  return dynamic_cast<ui::TQelFancyListBox*>(app::MainWindow->SkinEngine()->FindComponentR(name));
}

// A line's fields are separated by byte 1 and counted from 0. The key is field 13 in the contact
// list and field 4 in the call list, and it is compared exactly, upper and lower case included.
bool HasLineWithKey(const char* list, int field, const std::string& key) {
  const ui::TListBoxItems& items = List(list)->Items();
  for (int i = 0; i < items.Count(); ++i)
    if (base::GetField('\x01', items.Strings(i), field) == key) return true;
  return false;
}

// Looks only in the call list, where the key is field 4. The fallback text contains no separator,
// so it cannot be taken for a real line.
std::string LineWithKey(const std::string& key) {
  const ui::TListBoxItems& items = List("ListBoxCalls")->Items();
  for (int i = 0; i < items.Count(); ++i)
    if (base::GetField('\x01', items.Strings(i), 4) == key) return items.Strings(i);
  return "(none)";
}

// A profile dialog that answers as scripted.
class TScriptedProfile : public app::TProfileDialog {
 public:
  // Borrowed from the test, which must keep the vector alive while the dialog is in use. All
  // setters append to it in call order, so the tests check the form's steps by index.
  std::vector<std::string>* log = nullptr;
  // What the dialog gives back as the user's input; a masterId other than the contact's key stands
  // for the user changing the key.
  std::string masterId, alias;
  bool presence = false;
  void SetTitle(const std::string& title, const std::string& note) override { log->push_back(title + "|" + note); }
  void ShowReadOnly(const std::string& im, const std::string& phone) override { log->push_back(im + "|" + phone); }
  void SetPresenceAllowed(bool allowed) override { log->push_back(allowed ? "presence" : "no presence"); }
  void LoadFromContact(const app::TQVO_Contact& c) override { log->push_back("load " + c.ContactID()); }
  ui::TModalResult ShowModal() override { return ui::mrOk; }
  std::string GetMasterId() override { return masterId; }
  // Puts masterId into the display name, so a test can tell that the form let the dialog write
  // into a contact, and into which one.
  void SaveToContact(app::TQVO_Contact& c) override { c.SetDisplayName("Saved " + masterId); }
  std::string IMAlias() override { return alias; }
  bool PresenceAllowed() override { return presence; }
};

class TScriptedBlocked : public app::TBlockedUsersDialog {
 public:
  // Points to a vector of the test, because the form takes over the dialog and the test can no
  // longer ask it what it was shown.
  std::vector<std::string>* shownOut = nullptr;
  std::vector<std::string> answer;
  void SetLines(const std::vector<std::string>& lines) override { *shownOut = lines; }
  std::vector<std::string> Lines() override { return answer; }
  ui::TModalResult ShowModal() override { return ui::mrOk; }
};

// Answers without opening a window, which would block the test. An empty answer stands for the
// user cancelling.
class TScriptedInputBox : public QInputDialog {
 public:
  std::string answer;
  int exec() override {
    // The text is set before the result is returned, so the caller finds it in the box just as
    // after real typing.
    setTextValue(QString::fromStdString(answer));
    return answer.empty() ? QDialog::Rejected : QDialog::Accepted;
  }
};

class ContactListTest : public DesktopFormTest {
 protected:
  // The accounts differ in user part and server on purpose: the own profile falls back to "me"
  // from the messaging account and to "1001" from the SIP account, while bare names are completed
  // with the login server.
  void SetUp() override {
    DesktopFormTest::SetUp();
    base::ResetFolderCache();
    app::gLoginServer = "example.org";
    app::gImUsername = "me@im.example.org";
    app::gSipUsername = "1001@sip.example.org";
    app::gImServer = "im.example.org";
    app::gSipServer = "";
    // Contact messages are dropped while nobody is logged in, so without this the directory tests
    // would find empty lists.
    form->Login().LoggedIn = true;
  }
  // The directory entry is a plain pointer into a library that Login owns, so it is cleared before
  // that library is finalized. A test loads only the plug-ins it needs, hence the null checks.
  void TearDown() override {
    app::ContactServices() = {};
    if (form->Login().WbqLibrary) form->Login().WbqLibrary->Finalize();
    if (form->Login().YmtLibrary) form->Login().YmtLibrary->Finalize();
    DesktopFormTest::TearDown();
    base::ResetFolderCache();
  }

  // Loads the fake directory plug-in and makes it the form's directory. The control is opened on
  // the same planted path and reset first, so the calls it records later belong to this test.
  testsupport::FakePluginControl LoadWbq() {
    const std::string path = Plant("FakeWbq", "WBQ_Fake.so");
    auto control = Control(path);
    control.reset();
    form->Login().WbqLibrary = std::make_unique<app::TWBQ_Library>(path, loader_);
    // Context and both callbacks are filled in before Initialize, so the plug-in never runs
    // without them. The "data" events of the tests arrive at the first callback, the "second"
    // events, which are deletions, at the other.
    form->Login().WbqLibrary->Record.Context = form;
    form->Login().WbqLibrary->Record.DataCallback = reinterpret_cast<void*>(&app::WbqContactCallback);
    form->Login().WbqLibrary->Record.SecondCallback = reinterpret_cast<void*>(&app::WbqContactDeletedCallback);
    EXPECT_EQ(form->Login().WbqLibrary->Initialize(), PLUGIN_RESULT_OK);
    // Only lends the pointer; the library stays owned by Login, and TearDown takes the pointer
    // back.
    app::ContactServices().Directory = form->Login().WbqLibrary.get();
    return control;
  }
  // The plug-in calls back from its own thread while this (GUI) thread serves the sends and takes the directory's
  // reports.
  void Fire(testsupport::FakePluginControl& control, const std::string& kind, const std::string& a,
            const std::string& b = {}) {
    // Written by the plug-in's thread and read by this one while it pumps, hence atomic.
    std::atomic<bool> done{false};
    std::thread plugin([&] {
      control.fire(kind, a, b);
      done = true;
    });
    // Both conditions are needed, in this order. An empty queue means nothing until the plug-in's
    // call has returned, and a returned call may still have left a report in the queue that the
    // window has not taken.
    ASSERT_TRUE(PumpUntil([&] { return done.load() && app::DirectoryEntriesWaiting() == 0; },
                          std::chrono::seconds(20)));
    plugin.join();
  }
  // Recorded calls are the function name and its arguments joined by tabs. The whole text must
  // match, so a stored contact is compared down to its line ends.
  static bool Called(testsupport::FakePluginControl& control, const std::string& call) {
    for (const std::string& c : control.calls())
      if (c == call) return true;
    return false;
  }
  // Puts a contact into the form directly, without the directory. The properties are name=value
  // lines separated by CR LF, and UpdateListItem gives the contact its line in the list.
  app::TQVO_Contact* Add(const std::string& key, const std::string& lines) {
    app::TQVO_Contact* c = form->ContactForKey(key);
    c->Properties.SetText(lines);
    c->UpdateListItem(false);
    return c;
  }
  // Pages are found by name, so the tests do not depend on their order in the skin. An unknown
  // name leaves the current page as it is.
  void ShowPage(const char* name) {
    auto* pages = dynamic_cast<ui::TQelFancyPageControl*>(
        app::MainWindow->SkinEngine()->FindComponentR("QVO_MainPageControl"));
    ASSERT_NE(pages, nullptr);
    for (int i = 0; i < pages->GetPageCount(); ++i)
      if (pages->Pages()[static_cast<size_t>(i)]->Name() == name) pages->SetActivePageIndex(i);
  }

};

// The contacts overlap on purpose: "12345" is the number of the first contact and the key of the
// second, so strict and loose searches must give different answers for the same text.
TEST_F(ContactListTest, FindContactTestsInItsOrderStrictAndLoose) {
  app::TQVO_Contact* byPhone = Add("x-key", "VoipPhone=12345");
  app::TQVO_Contact* numbered = Add("12345", "");
  app::TQVO_Contact* alice = Add("alice", "DisplayName=Alice Smith\r\nIMAlias=al\r\nVoipPhone=0301234567");
  app::TQVO_Contact* slovene = Add("0038630123456", "");

  // An empty text matches nothing, even in the widest search.
  EXPECT_EQ(form->FindContact("", true, false), nullptr);
  // Strict: the key first (ignoring case), then the number in the key, then "VoipPhone"; the alias never.
  EXPECT_EQ(form->FindContact("12345", false, true), numbered);
  EXPECT_EQ(form->FindContact("ALICE", false, true), alice);
  // The last nine digits decide: both this text and the key 0038630123456 end in 630123456.
  EXPECT_EQ(form->FindContact("+386 30 123 456", false, true), slovene);
  // No key fits here, so the search goes on to the numbers: 386301234567 and alice's 0301234567
  // both end in 301234567.
  EXPECT_EQ(form->FindContact("+386 301 234 567", false, true), alice);
  EXPECT_EQ(form->FindContact("al", false, true), nullptr);
  // Not strict: per contact key, alias, (loose) a word of the name, number; the first contact that matches.
  EXPECT_EQ(form->FindContact("12345", false, false), byPhone);
  EXPECT_EQ(form->FindContact("al", false, false), alice);
  // The text carries the domain of the login server, yet it still finds the bare alias "al", in
  // any case.
  EXPECT_EQ(form->FindContact("AL@example.org", false, false), alice);
  EXPECT_EQ(form->FindContact("smith", true, false), alice);
  // Words of the display name count only when the second argument is true.
  EXPECT_EQ(form->FindContact("smith", false, false), nullptr);
  EXPECT_EQ(form->FindContact("mith", true, false), nullptr);  // a word's start only
  EXPECT_EQ(app::TQVO_MainDesktopForm::QualifyAddress("bob"), "bob@example.org");
  // An address that already has a domain is left as it is.
  EXPECT_EQ(app::TQVO_MainDesktopForm::QualifyAddress("bob@x"), "bob@x");
}

// The steps build on each other: contacts, groups and filter left by one step are the starting
// point of the next. The filter is one group name, empty for contacts without a group, or "*" for
// all.
TEST_F(ContactListTest, DirectoryMessagesFollowTheGroupFilterAndFillTheOwnProfile) {
  auto wbq = LoadWbq();
  form->Contacts().GroupFilter = "Work";
  Fire(wbq, "data", "alice", "DisplayName=Alice\r\nCategories=Work,Golf\r\nIMAlias=alice");
  Fire(wbq, "data", "bob", "DisplayName=Bob\r\nCategories=Family\r\nIMAlias=bob");
  Fire(wbq, "data", "carol", "DisplayName=Carol");
  EXPECT_TRUE(HasLineWithKey("ListBoxContacts", 13, "alice"));
  EXPECT_FALSE(HasLineWithKey("ListBoxContacts", 13, "bob"));  // another group: not listed...
  EXPECT_FALSE(HasLineWithKey("ListBoxContacts", 13, "carol"));
  EXPECT_EQ(form->FindContact("bob", false, true), nullptr);
  // Groups are collected in the order first seen, Work and Golf from alice and then Family from
  // bob. A contact holds its groups separated by commas, the form's own list uses tabs.
  EXPECT_EQ(form->Contacts().ContactGroups, "Work\tGolf\tFamily");  // ...but its group is collected
  // Filtering out leaves the own presence rules alone.
  EXPECT_EQ(form->Contacts().OwnContact->Properties.Values("DenyPresence"), "");
  ASSERT_NE(form->FindContact("alice", false, true), nullptr);
  EXPECT_TRUE(form->FindContact("alice", false, true)->Loaded);

  // The contacts without a group.
  form->Contacts().GroupFilter = "";
  Fire(wbq, "data", "carol", "DisplayName=Carol");
  Fire(wbq, "data", "bob", "DisplayName=Bob\r\nCategories=Family");
  EXPECT_TRUE(HasLineWithKey("ListBoxContacts", 13, "carol"));
  EXPECT_FALSE(HasLineWithKey("ListBoxContacts", 13, "bob"));

  // Removing the group shown shows all again: the group leaves its contacts (stored), the list is asked again.
  form->Contacts().GroupFilter = "work";
  form->QVO_RemoveContactGroup("Work");
  EXPECT_EQ(form->Contacts().GroupFilter, "*");
  EXPECT_EQ(form->Contacts().ContactGroups, "Golf\tFamily");
  EXPECT_EQ(form->FindContact("alice", false, true)->GetCategories(), "Golf");
  EXPECT_TRUE(Called(wbq, "WBQ_AddContact\thandle\talice\tDisplayName=Alice\r\nCategories=Golf\r\nIMAlias=alice\r\n"));
  // The contacts filtered out earlier were not kept, as the search for bob showed, so only a new
  // request to the directory can bring them back.
  EXPECT_TRUE(Called(wbq, "WBQ_ReqContactList\thandle\t(null)\t(nullptr)"));
  Fire(wbq, "data", "bob", "DisplayName=Bob\r\nCategories=Family");
  EXPECT_TRUE(HasLineWithKey("ListBoxContacts", 13, "bob"));

  // A filter of several groups is refused with the handler's label.
  form->Contacts().GroupFilter = "Work\tGolf";
  Fire(wbq, "data", "dave", "Categories=Golf");
  EXPECT_FALSE(Logged("can't handle multiple groups yet").empty());
  // Back to all groups, so the following steps do not run under a filter that the handler refuses.
  form->Contacts().GroupFilter = "*";

  // The own profile: the number from the service login wins, empty values come from the accounts.
  form->Contacts().OwnContact->Properties.SetValue("VoipPhone", "700");
  // An empty key marks the own profile. The 555 it brings must not replace the 700 already there.
  Fire(wbq, "data", "", "DisplayName=Me\r\nVoipPhone=555");
  EXPECT_EQ(form->Contacts().OwnContact->Properties.Values("VoipPhone"), "700");
  EXPECT_EQ(form->Contacts().OwnContact->Properties.Values("IMAlias"), "me");
  EXPECT_TRUE(form->Contacts().OwnContact->Loaded);
  // With the number emptied and none in the message, 1001 is taken from the SIP account. An alias
  // sent by the directory, however, replaces the one derived from the messaging account.
  form->Contacts().OwnContact->Properties.SetValue("VoipPhone", "");
  Fire(wbq, "data", "", "DisplayName=Me\r\nIMAlias=myself");
  EXPECT_EQ(form->Contacts().OwnContact->Properties.Values("VoipPhone"), "1001");
  EXPECT_EQ(form->Contacts().OwnContact->Properties.Values("IMAlias"), "myself");

  // The directory deleted one: gone locally, the directory not asked again.
  Fire(wbq, "second", "carol");
  EXPECT_EQ(form->FindContact("carol", false, true), nullptr);
  EXPECT_FALSE(HasLineWithKey("ListBoxContacts", 13, "carol"));
  EXPECT_FALSE(Called(wbq, "WBQ_DeleteContact\thandle\tcarol"));

  // Logged off: dropped.
  form->Login().LoggedIn = false;
  Fire(wbq, "data", "erin", "DisplayName=Erin");
  EXPECT_EQ(form->FindContact("erin", false, true), nullptr);
  EXPECT_FALSE(Logged("WBQ_ContactAddedHandler\tWARNING: Not logged in; message ignored").empty());
}

// Works through the commands that act on the selected contact. An empty key in the group and
// delete calls stands for the selection, so the selected rows matter to the later steps.
TEST_F(ContactListTest, SelectionGroupsBlockedUsersAndProfiles) {
  auto wbq = LoadWbq();
  Add("alice", "DisplayName=Alice\r\nIMAlias=alice\r\nVoipPhone=0301234567@sip.example.org");
  app::TQVO_Contact* trudy = Add("trudy", "DisplayName=Trudy\r\nIMAlias=trudy");
  // Set before the number is read: the form leaves the domain off only because it is that of the
  // SIP server, giving 0301234567.
  app::gSipServer = "sip.example.org";
  ShowPage("TabSheet_Contacts");
  List("ListBoxContacts")->SetItemIndex(0);
  EXPECT_EQ(form->SelectedNumber(), "0301234567");
  List("ListBoxContacts")->SetItemIndex(1);
  EXPECT_EQ(form->SelectedContact(), trudy);

  // Groups: a name from the input box, added once, shown.
  auto box = std::make_unique<TScriptedInputBox>();
  box->answer = "Friends";
  // The factory hands over its only box, so the pointer is null afterwards, which is how the test
  // sees that the box was asked for.
  form->Contacts().CreateInputBox = [&]() -> std::unique_ptr<QInputDialog> { return std::move(box); };
  form->AddContactGroup("", true);
  EXPECT_EQ(box, nullptr);  // asked once
  // The same group in other letters is not added again, and the first spelling stays.
  form->AddContactGroup("FRIENDS", false);
  EXPECT_EQ(form->Contacts().ContactGroups, "Friends");
  EXPECT_EQ(form->Contacts().GroupFilter, "Friends");
  // Several groups are passed separated by tabs. The next call adds nothing, since "golf" is
  // already there as Golf.
  form->AssignContactToGroup("", "Friends\tGolf");
  form->AssignContactToGroup("trudy", "golf");
  EXPECT_EQ(trudy->GetCategories(), "Friends,Golf");
  form->RemoveContactFromGroup("trudy", "friends");
  EXPECT_EQ(trudy->GetCategories(), "Golf");
  // "*" takes the contact out of all its groups at once.
  form->RemoveContactFromGroup("", "*");
  EXPECT_EQ(trudy->GetCategories(), "");

  // Blocked users: the dialog's lines without empty ones, stored through the directory.
  auto blocked = std::make_unique<TScriptedBlocked>();
  std::vector<std::string> shown;
  blocked->shownOut = &shown;
  // Covers both clean-ups of the typed lines: the empty one is dropped and the blanks around
  // "mallory" are cut off. The result is joined with byte 1.
  blocked->answer = {"eve", "", " mallory "};
  form->Contacts().BlockedUsers = "eve\x01oscar";
  form->Contacts().CreateBlockedUsersDialog = [&]() -> std::unique_ptr<app::TBlockedUsersDialog> {
    return std::move(blocked);
  };
  form->ManageBlockedUsers1Click();
  EXPECT_EQ(shown, (std::vector<std::string>{"eve", "oscar"}));
  EXPECT_EQ(form->Contacts().BlockedUsers, "eve\x01mallory");
  EXPECT_TRUE(Called(wbq, "WBQ_SetBlockedUsers\thandle\teve\x01mallory"));
  form->BlockThisUser1Click();  // the selected contact: trudy
  form->BlockThisUser1Click();  // once only
  EXPECT_EQ(form->Contacts().BlockedUsers, "eve\x01mallory\x01trudy");
  // Blocking a user also denies them the own presence, and the second click has not added the name
  // twice here either.
  EXPECT_EQ(form->Contacts().OwnContact->Properties.Values("DenyPresence"), "trudy");

  // A contact's profile under a new key: the new record is stored, the old one deleted in the directory.
  std::vector<std::string> log;
  // Makes a new dialog for each call, because both the contact's profile and the own profile are
  // opened below. All of them write to the same log.
  form->Contacts().CreateContactProfileDialog = [&]() -> std::unique_ptr<app::TProfileDialog> {
    auto d = std::make_unique<TScriptedProfile>();
    d->log = &log;
    d->masterId = "trudy2";
    d->alias = "trudy";
    d->presence = true;
    return d;
  };
  form->ViewProfile1Click();
  EXPECT_EQ(log[0], "Trudy|" + form->CallText(13, ""));
  // trudy was blocked just before, so the dialog must start with presence denied. The script then
  // answers that it is allowed.
  EXPECT_EQ(log[1], "no presence");
  EXPECT_EQ(log[2], "load trudy");
  EXPECT_EQ(form->FindContact("trudy", false, true), nullptr);
  ASSERT_NE(form->FindContact("trudy2", false, true), nullptr);
  EXPECT_TRUE(Called(wbq, "WBQ_DeleteContact\thandle\ttrudy"));
  EXPECT_EQ(form->Contacts().OwnContact->Properties.Values("AllowPresence"), "trudy");

  // The own profile: its title, the alias and number read-only; stored as the own profile.
  log.clear();
  form->Contacts().OwnContact->Properties.SetValue("VoipPhone", "1001");
  form->MyProfile1Click();
  EXPECT_EQ(log[0], "My Profile|");
  EXPECT_EQ(log[2], "me|1001");
  // The script still answers "trudy2", but the text has landed in the own contact, so the dialog
  // was saved to the right record.
  EXPECT_EQ(form->Contacts().OwnContact->GetDisplayName(), "Saved trudy2");

  // Deleting the selected contact (removed from the directory too).
  ShowPage("TabSheet_Contacts");
  List("ListBoxContacts")->SetItemIndex(0);
  // A deletion by the user is passed on to the directory when the second argument is true, unlike
  // one that the directory itself reports.
  form->DeleteContact("", true);
  EXPECT_EQ(form->FindContact("alice", false, true), nullptr);
  EXPECT_TRUE(Called(wbq, "WBQ_DeleteContact\thandle\talice"));
  // Only alice is left here: allowing trudy's presence in the profile step also took her off the
  // denied names.
  EXPECT_EQ(form->Contacts().OwnContact->Properties.Values("DenyPresence"), "alice");
  form->ClearContacts();
  EXPECT_EQ(form->Contacts().List.Count(), 0);
  EXPECT_EQ(List("ListBoxContacts")->Items().Count(), 0);
}

// An entry of the call-list plug-in as name=value lines.
std::string CallEntry(const std::string& type, const std::string& start, const std::string& established,
                      const std::string& end, const std::string& more = {}) {
  // Each entry names both parties, so the tests can see which one the form picks: 111 for inbound
  // calls, 222 for outbound ones.
  return "CallType=" + type + "\r\nCallStart=" + start + "\r\nCallEstab=" + established + "\r\nCallEnd=" + end +
         "\r\ncalling=111\r\ncallingSub=Front desk\r\ncalled=222\r\n" + more;
}

TEST_F(ContactListTest, CallListKindsAndTheLineByteForByte) {
  auto ymt = LoadYmt();
  // The kind field is a code, byte 2 and a text. Type 1 is inbound and 2 outbound, and an empty
  // established time makes the call missed or unsuccessful. Some literals are split after the byte
  // because a following A or C would be read as part of the hex escape.
  struct Row {
    const char* type;
    const char* established;
    const char* kind;
    const char* number;
  } rows[] = {{"1", "", "1\x02Missed inbound call", "111"},
              {"1", "2026-03-05 14:07:19.000", "2\x02" "Answered inbound call", "111"},
              {"2", "", "0\x02Unsuccessful outbound call", "222"},
              {"2", "2026-03-05 14:07:19.000", "3\x02Successful outbound call", "222"},
              {"9", "", "5\x02" "Chat", "111"}};
  int n = 0;
  for (const Row& row : rows) {
    const std::string key = "k" + std::to_string(n++);
    Fire(ymt, "data", key, CallEntry(row.type, "2026-03-05 14:07:09.000", row.established, "2026-03-05 14:08:20.000"));
    bool found = false;
    // Looks for the line by key, since its place in the list depends on the sort field and not on
    // the order of arrival.
    for (int i = 0; i < List("ListBoxCalls")->Items().Count(); ++i) {
      const std::string line = List("ListBoxCalls")->Items().Strings(i);
      if (base::GetField('\x01', line, 4) != key) continue;
      found = true;
      EXPECT_EQ(base::GetField('\x01', line, 2), row.kind) << key;
      EXPECT_EQ(base::GetField('\x01', line, 1), row.number) << key;
    }
    EXPECT_TRUE(found) << key;
  }

  // One line in full: control bytes of plug-in values dropped, the raw entry escaped, the recording noted.
  List("ListBoxCalls")->Items().Clear();
  const std::string recording = app::RecordingsFolder() + "call.wav";
  // The file must exist before the entry arrives, because a recording that is not found is left
  // out of the line.
  std::ofstream(recording) << "RIFF";
  // Byte 1 would split the line if it got through. Dropping the control bytes turns the number
  // into +386 1234 and the name into Anna, but the raw entry keeps them in escaped form.
  const std::string entry = "CallType=1\r\nCallStart=2026-03-05 14:07:09.000\r\nCallEstab=2026-03-05 14:07:19.000\r\n"
                            "CallEnd=2026-03-05 14:08:20.000\r\ncalling=+386 1\x01" "234\r\ndisplayName=Ann\x01" "a\x02"
                            "\r\nfilename=" + recording + "\r\n";
  Fire(ymt, "data", "key\x01" "9", entry);
  ASSERT_EQ(List("ListBoxCalls")->Items().Count(), 1);
  // Subtracting the start from a fixed larger number makes later calls smaller, so rising text
  // order puts the newest call first.
  const std::string stamp = base::FormatDateTimeStamp(false, 500000 - base::EncodeDateTime(2026, 3, 5, 14, 7, 9, 0));
  std::string escaped;
  // Each byte below 32 becomes byte 2 and two hex digits, a line feed for example byte 2 and "0A",
  // so the raw entry can sit in one field without adding separators.
  for (char c : entry) {
    if (static_cast<unsigned char>(c) < 32) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(c));
      escaped += std::string("\x02") + hex;
    } else {
      escaped += c;
    }
  }
  // Fields 0 to 13: the stamp comes first as the sort field and again last. The duration runs from
  // the established time and not from the start: 14:07:19 to 14:08:20 is 61 seconds, 00:01:01.
  const std::string expected = stamp +
                               "\x01+386 1234\x01"
                               "2\x02"
                               "Answered inbound call\x01"
                               "5. Mar  14:07\x01"
                               "key9\x01"
                               "Anna\x01" +
                               recording +
                               "\x02"
                               "Voice message\x01" +
                               escaped +
                               "\x01\x01\x01\x01\x01"
                               "00:01:01\x01" +
                               stamp;
  EXPECT_EQ(List("ListBoxCalls")->Items().Strings(0), expected);

  // A missing recording is not shown; the plug-in deletes an entry by its exact key.
  Fire(ymt, "data", "k-missing", CallEntry("1", "2026-03-05 14:07:09.000", "", "", "filename=/nowhere/x.wav\r\n"));
  EXPECT_EQ(base::GetField('\x01', LineWithKey("k-missing"), 6), "");
  // Other letters do not match, so both lines stay; contact keys, in contrast, are found in any
  // case.
  Fire(ymt, "second", "KEY9");
  EXPECT_EQ(List("ListBoxCalls")->Items().Count(), 2);
  Fire(ymt, "second", "key9");
  EXPECT_EQ(List("ListBoxCalls")->Items().Count(), 1);
  EXPECT_TRUE(fs::exists(recording));  // the plug-in's own deletion leaves the file to it

  // Sorted by name or number on request.
  form->Contacts().CallListSortMode = 1;
  // Field 0 is what the list sorts by: mode 1 puts the name there and mode 3 the number, in place
  // of the stamp.
  EXPECT_EQ(base::GetField('\x01', form->CallListLine("9", 1, 1, 0, "k", "Zed", "", ""), 0), "Zed");
  form->Contacts().CallListSortMode = 3;
  EXPECT_EQ(base::GetField('\x01', form->CallListLine("9", 4, 0, 2, "k", "Zed", "", ""), 0), "9");
  EXPECT_EQ(base::GetField('\x01', form->CallListLine("9", 4, 0, 2, "k", "Zed", "", ""), 2), "4\x02");
  // A start of zero means no known time and gives an empty field, not a date.
  EXPECT_EQ(base::GetField('\x01', form->CallListLine("9", 4, 0, 2, "k", "Zed", "", ""), 3), "");
  EXPECT_EQ(base::GetField('\x01', form->CallListLine("9", 4, 0, 2, "k", "Zed", "", ""), 12), "");
}

// Fills the list to its limit of 1000 lines and adds four more. Each new line pushes out the
// oldest one, and the files named by those four show which recordings may be deleted along with
// their entries.
TEST_F(ContactListTest, TheLineOverTheLimitTakesTheOldestWithItsEntryAndOnlyItsOwnRecording) {
  auto ymt = LoadYmt();
  const std::string folder = app::RecordingsFolder();
  const std::string own = folder + "oldest.wav";
  const std::string outside = env.writeFile("elsewhere/outside.wav", "RIFF");
  // The path begins with the recordings folder but leads out of it through "..", so comparing the
  // beginning of the text would not be enough.
  const std::string climbing = folder + "../climb.wav";
  std::ofstream(climbing) << "RIFF";
  const std::string linked = folder + "link.wav";
  // The reverse case: the link lies in the folder, but its target is outside.
  fs::create_symlink(outside, linked);
  // The four oldest lines name those files.
  const std::pair<const char*, std::string> oldest[] = {
      {"old-own", own}, {"old-outside", outside}, {"old-climb", climbing}, {"old-link", linked}};
  std::ofstream(own) << "RIFF";
  // Counts the dates down, from 4 January for the first entry to 1 January for the last, so the
  // oldest line is not the one that arrived first.
  int day = 1;
  for (const auto& [key, file] : oldest) {
    Fire(
        ymt, "data", key,
        CallEntry("1", "2001-01-0" + std::to_string(5 - day++) + " 10:00:00.000", "", "", "filename=" + file + "\r\n"));
  }
  // One call per hour from 2020 on, all later than the four above. They are added directly,
  // without a plug-in thread for each.
  for (int i = 0; i < 996; ++i) {
    const base::TDateTime start = base::EncodeDateTime(2020, 1, 1, 0, 0, 0, 0) + i / 24.0;
    form->QVO_CallListAdd("300" + std::to_string(i), 1, start, 0, 0, "n" + std::to_string(i), "x", "", "", "");
  }
  // Exactly at the limit nothing has been dropped yet: 4 + 996 lines.
  ASSERT_EQ(List("ListBoxCalls")->Items().Count(), 1000);
  for (int i = 0; i < 4; ++i)
    Fire(ymt, "data", "new" + std::to_string(i), CallEntry("2", "2026-01-01 10:00:00.000", "", ""));
  EXPECT_EQ(List("ListBoxCalls")->Items().Count(), 1000);
  for (const auto& [key, file] : oldest) {
    EXPECT_FALSE(HasLineWithKey("ListBoxCalls", 4, key)) << key;
    // The plug-in is told to delete all four entries, even those whose file is kept.
    EXPECT_TRUE(Called(ymt, std::string("YMT_DeleteCall\thandle\t") + key)) << key;
  }
  EXPECT_FALSE(fs::exists(own));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(climbing));
  // exists follows the link, so this also shows that the target is still there.
  EXPECT_TRUE(fs::exists(linked));
  EXPECT_FALSE(Logged("recording not in the recordings folder; kept").empty());

  // Neither the folder itself nor a file that does not exist counts as a recording.
  EXPECT_FALSE(app::IsRecordingFile(folder, folder));
  EXPECT_FALSE(app::IsRecordingFile(folder + "missing.wav", folder));
  std::ofstream(folder + "kept.wav") << "x";
  EXPECT_TRUE(app::IsRecordingFile(folder + "kept.wav", folder));
}

// A directory that reports a long list does not wait for the window: what arrived meanwhile goes into the list in
// one change of the list (one repaint), in the order reported, a deletion in its place among the additions; a
// single contact that comes alone is listed as soon as the window takes it.
TEST_F(ContactListTest, ABurstOfContactsIsListedInOneChangeInItsOrder) {
  auto wbq = LoadWbq();
  auto changes = [] { return Logged("MainForm.HandleCommand\tin\tcmd=Change\tctrl=ListBoxContacts").size(); };
  // The log already holds changes from the set-up, so only the difference is counted.
  const size_t before = changes();
  const int kBurst = 300;
  std::thread plugin([&] {
    for (int i = 0; i < kBurst; ++i)
      wbq.fire("data", "c" + std::to_string(1000 + i), "DisplayName=Contact " + std::to_string(i));
    // Deleting c1005 and adding it again shows whether the order is kept: taken out of turn, the
    // contact would be missing or would still be in its old place.
    wbq.fire("second", "c1005");
    wbq.fire("data", "c1005", "DisplayName=Contact 5 again");
  });
  // Joining without pumping works only as long as the directory callbacks put their reports in a
  // queue and return. If they waited for the window, this would hang.
  plugin.join();  // the GUI thread has not served anything meanwhile
  ASSERT_EQ(app::DirectoryEntriesWaiting(), static_cast<size_t>(kBurst + 2));
  ASSERT_TRUE(PumpUntil([] { return app::DirectoryEntriesWaiting() == 0; }, std::chrono::seconds(20)));
  const ui::TListBoxItems& items = List("ListBoxContacts")->Items();
  // 302 reports leave 300 lines, as one contact was removed and came back.
  ASSERT_EQ(items.Count(), kBurst);
  // The row advances separately from i, because c1005 has left its place: c1006 is at row 5 and
  // the contact added again is last, at 299.
  for (int i = 0, row = 0; i < kBurst; ++i) {
    if (i == 5) continue;
    EXPECT_EQ(base::GetField('\x01', items.Strings(row++), 13), "c" + std::to_string(1000 + i));
  }
  EXPECT_EQ(base::GetField('\x01', items.Strings(kBurst - 1), 0), "Contact 5 again");
  // One change of the list, and the one its scroll bar's new range sends back; never one per contact.
  EXPECT_LE(changes() - before, 2u);

  Fire(wbq, "data", "alone", "DisplayName=Alone");
  EXPECT_TRUE(HasLineWithKey("ListBoxContacts", 13, "alone"));
}

// Compares pictures taken before and after a line is added. This shows that the lines are painted
// at all, not what they look like.
TEST_F(ContactListTest, BothListBoxesShowTheirLinesOffscreen) {
  auto* contacts = List("ListBoxContacts");
  auto* calls = List("ListBoxCalls");
  // A fixed size, set before the first picture, so that only the new line can make the pictures
  // differ.
  contacts->resize(300, 240);
  calls->resize(300, 240);
  const QImage emptyContacts = contacts->grab().toImage();
  const QImage emptyCalls = calls->grab().toImage();
  Add("alice", "DisplayName=Alice Example\r\nVoipPhone=0301234567");
  form->QVO_CallListAdd("0301234567", 2, base::EncodeDateTime(2026, 3, 5, 14, 7, 9, 0), 0, 0.001, "k", "Alice", "",
                        "", "");
  EXPECT_EQ(contacts->Items().Count(), 1);
  EXPECT_EQ(calls->Items().Count(), 1);
  EXPECT_NE(contacts->grab().toImage(), emptyContacts);
  EXPECT_NE(calls->grab().toImage(), emptyCalls);
}

}  // namespace
