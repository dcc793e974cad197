// The desktop form's contacts, chat windows, audio settings and pages, against the main window of the default skin.
#include <QRegularExpression>
#include <atomic>
#include <thread>
#include <vector>

#include "DesktopFormFixture.h"
#include "app/callbacks/LibraryCallbacks.h"
#include "app/messaging/ChatForm.h"
#include "app/forms/LinesWindow.h"
#include "base/Fields.h"
#include "base/FormatText.h"
#include "ui/listbox/FancyListBox.h"

namespace {

using desktoptest::DesktopFormTest;
using desktoptest::Logged;

// The reference is to the list box's own items, so a test fetches it once and then sees each line
// the form adds or removes. The cast gives null if the skin has no component of that name or one
// of another type.
ui::TListBoxItems& ContactLines() {
  auto* list = dynamic_cast<ui::TQelFancyListBox*>(app::MainWindow->SkinEngine()->FindComponentR("ListBoxContacts"));
  EXPECT_NE(list, nullptr);
  return list->Items();
}

TEST_F(DesktopFormTest, ContactForKeyAddsOneLinePerNewKeyAndNoneForAKnownKey) {
  ui::TListBoxItems& lines = ContactLines();
  // Counts and line numbers below are taken relative to this one, so the test holds even if the
  // list already has lines.
  const int before = lines.Count();
  app::TQVO_Contact* alice = form->ContactForKey("alice@example.org");
  ASSERT_NE(alice, nullptr);
  EXPECT_EQ(alice->ContactID(), "alice@example.org");
  EXPECT_FALSE(alice->Loaded);
  ASSERT_EQ(lines.Count(), before + 1);
  const std::string line = lines.Strings(before);
  // The byte 1 separates the fields of a line: thirteen of them in a row make fields 0 to 12
  // empty, and the key is field 13.
  EXPECT_EQ(line, std::string(13, '\x01') + "alice@example.org");  // 14 fields, all empty but the key

  EXPECT_EQ(form->ContactForKey("ALICE@Example.org"), alice);  // known in other case: found, marked, no line
  EXPECT_TRUE(alice->Loaded);
  EXPECT_EQ(lines.Count(), before + 1);

  // The hex escape ends before the at sign, so the key holds a real separator byte. Left in the
  // line, it would split the key and field 13 would read only "bob"; the whole address in field 13
  // shows that it was dropped.
  app::TQVO_Contact* bob = form->ContactForKey("bob\x01@example.org");  // a control byte cannot shift the key
  EXPECT_NE(bob, alice);
  ASSERT_EQ(lines.Count(), before + 2);
  EXPECT_EQ(base::GetField('\x01', lines.Strings(before + 1), 13), "bob@example.org");
  EXPECT_EQ(form->Contacts().List.Count(), 2);
}

// A contact's line is written where the line is now, after lines before it went; a contact removed is made anew
// by its key in any case, and the others are still found.
TEST_F(DesktopFormTest, ContactLinesFollowTheirContactsAndRemovedKeysAreMadeAnew) {
  ui::TListBoxItems& lines = ContactLines();
  const int before = lines.Count();
  const char* keys[] = {"ann@example.org", "ben@example.org", "cat@example.org"};
  std::vector<app::TQVO_Contact*> made;
  for (const char* key : keys) {
    made.push_back(form->ContactForKey(key));
    made.back()->Properties.SetText(std::string("DisplayName=") + key);
    made.back()->UpdateListItem(false);
  }
  ASSERT_EQ(lines.Count(), before + 3);
  auto nameOnLine = [&](int i) { return base::GetField('\x01', lines.Strings(i), 0); };

  // With ann's line gone, ben moves from before + 1 to before and cat from before + 2 to before +
  // 1. A line number remembered from creation would send ben's update onto cat's line and cat's
  // past the end, so updating cat first and ben second would expose it.
  lines.Delete(before);  // ann's line goes: ben's and cat's move up
  made[2]->Properties.SetText("DisplayName=Cat Renamed");
  made[2]->UpdateListItem(false);
  made[1]->UpdateListItem(false);
  EXPECT_EQ(nameOnLine(before), "ben@example.org");
  EXPECT_EQ(nameOnLine(before + 1), "Cat Renamed");

  form->DeleteContact("BEN@example.org", false);
  EXPECT_EQ(form->Contacts().List.Count(), 2);
  app::TQVO_Contact* again = form->ContactForKey("Ben@Example.org");
  // The ID has the spelling of this latest call, not that of the first, which shows that a new
  // contact was made and the deleted one was not found again.
  EXPECT_EQ(again->ContactID(), "Ben@Example.org");
  EXPECT_EQ(form->ContactForKey("CAT@example.org"), made[2]);
  // Ann is still found although her line was deleted above: finding a contact by key does not
  // depend on its line in the list box.
  EXPECT_EQ(form->ContactForKey("ann@EXAMPLE.org"), made[0]);
  EXPECT_EQ(form->Contacts().List.Count(), 3);

  form->ClearContacts();
  EXPECT_EQ(form->Contacts().List.Count(), 0);
  EXPECT_NE(form->ContactForKey("cat@example.org"), nullptr);
  EXPECT_EQ(form->Contacts().List.Count(), 1);
}

// The profile dialog as a script: how it was prepared, and what it answers.
class TScriptedProfile : public app::TAddContactDialog {
 public:
  // The texts go into a vector of the caller's, because the form gets the dialog as a unique_ptr
  // and the test keeps no pointer to it. That vector must outlive the dialog.
  explicit TScriptedProfile(std::vector<std::string>& texts) : texts_(texts) {}
  void PrepareForNewContact(const std::string& title, const std::string& info, const std::string& details,
                            const std::string& update) override {
    texts_ = {title, info, details, update};
  }
  // The answer is always a cancel, so even the case that opens the dialog must leave the number of
  // contacts unchanged.
  ui::TModalResult ShowModal() override { return ui::mrCancel; }
  std::string GetMasterId() override { return "carol"; }
  void SaveToContact(app::TQVO_Contact&) override {}
  std::string IMAlias() override { return "carol"; }
  bool PresenceAllowed() override { return true; }

 private:
  std::vector<std::string>& texts_;
};

TEST_F(DesktopFormTest, AddingAContactAtTheLimitShowsText64AndOpensNoDialog) {
  // Exactly 1000 contacts: the list is full at the limit of 1000 but has one place left at 1001.
  for (int i = 0; i < 1000; ++i) form->ContactForKey("user" + std::to_string(i));
  struct Case {
    const char* limitValue;  // nullptr: the service gave none
    bool dialog;
    std::string message;
  };
  // A missing value and one that is no number both give the limit 1000. With 1001 the dialog
  // opens, since 1000 is below it. With 5 the list is already far over the limit, and the message
  // names 5, not the present count.
  const Case cases[] = {
      {nullptr, false, "Sorry, but contact list can only hold 1000 contacts."},
      {"many", false, "Sorry, but contact list can only hold 1000 contacts."},
      {"1001", true, ""},
      {"5", false, "Sorry, but contact list can only hold 5 contacts."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limitValue ? c.limitValue : "(none)");
    form->serviceValues.clear();
    if (c.limitValue) form->serviceValues["MSK_phonebook_num"] = c.limitValue;
    std::vector<std::string> messages, texts;
    int dialogs = 0;
    // Both handlers are set anew in each round because they capture that round's local variables
    // by reference.
    form->ShowMessageBox = [&](const std::string& text) { messages.push_back(text); };
    form->Contacts().CreateProfileDialog = [&]() -> std::unique_ptr<app::TAddContactDialog> {
      ++dialogs;
      return std::make_unique<TScriptedProfile>(texts);
    };
    form->QVO_ToolButtonAddContactClick();
    EXPECT_EQ(dialogs, c.dialog ? 1 : 0);
    EXPECT_EQ(messages, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    if (c.dialog) {
      // The vector has four texts only if the form prepared the dialog before showing it; the
      // assertion also guards the indexing below.
      ASSERT_EQ(texts.size(), 4u);
      EXPECT_EQ(texts[0], "New Contact");
      EXPECT_EQ(texts[3], "Add");
    }
  }
  EXPECT_EQ(form->Contacts().List.Count(), 1000);  // the cancelled dialog added nobody
}

TEST_F(DesktopFormTest, TextsFromALanguageFileAreFormattedSafely) {
  for (int i = 0; i < 2; ++i) form->ContactForKey("user" + std::to_string(i));
  form->serviceValues["MSK_phonebook_num"] = "2";
  // Given to printf with one integer, this pattern would read the number as a string pointer and,
  // at %n, write to memory. Two contacts and a limit of 2 make the form show this text.
  form->StringResource->Strings.SetStrings(64, "Only %s%s%n %d contacts");  // a hostile translation
  std::vector<std::string> messages;
  form->ShowMessageBox = [&](const std::string& text) { messages.push_back(text); };
  form->QVO_ToolButtonAddContactClick();
  ASSERT_EQ(messages.size(), 1u);
  // The safe formatter's reading of it: no printf ever sees the pattern.
  EXPECT_EQ(messages[0], base::Format("Only %s%s%n %d contacts", {int32_t{2}}));
}

TEST_F(DesktopFormTest, ChatWindowIsFoundByConversationThenByMemberElseMadeWithoutActivation) {
  const size_t before = app::ChatForms.size();
  // The result is an index into app::ChatForms, so a newly made window has the index that was the
  // size before the call.
  const int alice = form->QVO_SelectChatForm("alice", "");
  ASSERT_EQ(static_cast<size_t>(alice), before);
  app::TQVO_ChatForm* window = app::ChatForms[static_cast<size_t>(alice)];
  EXPECT_TRUE(QRegularExpression("^QVO_ChatForm_[0-9A-F]{8}$")
                  .match(QString::fromStdString(window->Name()))
                  .hasMatch())
      << window->Name();
  EXPECT_TRUE(window->Visible());
  // With this attribute Qt shows the window without activating it, so a chat that opens does not
  // take the keyboard from the window in use.
  EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_EQ(window->Owner(), app::MainWindow);
  EXPECT_EQ(form->QVO_SelectChatForm("alice", ""), alice);  // the same alias: the same window

  const int bob = form->QVO_SelectChatForm("bob", "guid-1");
  EXPECT_NE(bob, alice);
  // Found by its conversation although the alias differs; the member is added.
  EXPECT_EQ(form->QVO_SelectChatForm("carol", "guid-1"), bob);
  EXPECT_EQ(app::ChatForms[static_cast<size_t>(bob)]->Members(), "bob;carol");
  // An unknown conversation falls back to the member, which then carries it too.
  EXPECT_EQ(form->QVO_SelectChatForm("alice", "guid-2"), alice);
  EXPECT_EQ(window->ChatIds, "guid-2");
  // The conversation alone is enough to find the window, and the empty alias adds no member, as
  // the next check shows.
  EXPECT_EQ(form->QVO_SelectChatForm("", "guid-2"), alice);
  EXPECT_EQ(window->Members(), "alice");
  // Six selections so far have made two windows, alice's and bob's; the other four each found one
  // of them.
  EXPECT_EQ(app::ChatForms.size(), before + 2);

  // The chat button: the dial box's text, reduced to its short alias.
  form->QVO_ComboBox_Dial->SetText("dave");
  form->QVO_ToolButtonChatClick();
  ASSERT_EQ(app::ChatForms.size(), before + 3);
  EXPECT_EQ(app::ChatForms.back()->Members(), "dave");
}

TEST_F(DesktopFormTest, CallListPageEnablesTheFormAgainTwoSecondsAfterItsLastEntry) {
  const std::string path = Plant("FakeYmt", "YMT_Fake.so");
  // The control works on the test's own handle to the planted library, and its record of calls is
  // reset before the form's binding loads and initializes the plug-in.
  auto control = Control(path);
  control.reset();
  static app::TFolderLibraryLoader loader(folder);  // outlives the form's binding
  form->Login().YmtLibrary = std::make_unique<app::TYMT_Library>(path, loader);
  form->Login().YmtLibrary->Record.Context = form;
  form->Login().YmtLibrary->Record.DataCallback = reinterpret_cast<void*>(&app::YmtCallCallback);
  ASSERT_EQ(form->Login().YmtLibrary->Initialize(), PLUGIN_RESULT_OK);
  int entries = 0;
  form->SetMessageHandler(app::WM_YMT_CALL, [&](platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
    ++entries;
    return 0;
  });

  form->QVO_PageControl->SetActivePage(form->QVO_TabSheetCallList);
  form->QVO_PageControlChange(app::MainWindow);
  EXPECT_EQ(form->callMenus, (std::vector<int>{0}));
  const auto calls = control.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "YMT_ReqCallList\thandle\t0\t0");
  EXPECT_FALSE(form->Enabled());
  ASSERT_NE(form->Contacts().pbCallList, nullptr);
  EXPECT_EQ(form->Contacts().pbCallList->Max(), 20);
  EXPECT_EQ(form->Contacts().pbCallList->Parent(), form->QVO_TabSheetCallList);

  // Three entries from the plug-in's thread, the GUI thread serving them.
  std::atomic<bool> done{false};
  // A plain variable is enough here: only the plug-in's thread writes it, and this thread reads it
  // after the join.
  std::chrono::steady_clock::time_point last;  // just before the last entry was sent
  std::thread plugin([&] {
    for (int i = 0; i < 3; ++i) {
      last = std::chrono::steady_clock::now();
      control.fire("data", "call-" + std::to_string(i), "number=42");
    }
    done = true;
  });
  // The loop has to run before the join, since this thread serves the entries. They are counted
  // right after it with no more pumping, so the test relies on each having been handled when its
  // sending returned.
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }, std::chrono::seconds(10)));
  plugin.join();
  EXPECT_EQ(entries, 3);
  // If the bar is already gone, the -1 makes the check fail instead of reading through a null
  // pointer.
  EXPECT_EQ(form->Contacts().pbCallList ? form->Contacts().pbCallList->Position() : -1, 3);
  ASSERT_TRUE(PumpUntil([&] { return form->Enabled(); }, std::chrono::seconds(9)));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - last);
  // The clock was read just before the last entry was sent, so the measured time is never shorter
  // than the real wait. The bound is ten milliseconds under two seconds to allow for timer
  // rounding.
  EXPECT_GE(waited.count(), 1990);
  EXPECT_EQ(form->Contacts().pbCallList, nullptr);
  form->Login().YmtLibrary->Finalize();
}

TEST_F(DesktopFormTest, CallListWaitEndsAtItsLimitWhenNoEntryComes) {
  // A short limit keeps the test quick; it must be set before the page change that starts the
  // wait.
  form->Contacts().CallListLimitMs = 200;
  form->QVO_PageControl->SetActivePage(form->QVO_TabSheetCallList);
  form->QVO_PageControlChange(app::MainWindow);  // no call-list plug-in: nothing is asked, nothing arrives
  EXPECT_FALSE(form->Enabled());
  ASSERT_TRUE(PumpUntil([&] { return form->Enabled(); }, std::chrono::seconds(10)));
  EXPECT_FALSE(form->CallListWaiting());
  // With an active call the page change only sets the call menu.
  app::TQVO_Call* call = reinterpret_cast<app::TQVO_Call*>(form);  // never read, only tested for null
  form->activeCall = call;
  form->QVO_PageControlChange(app::MainWindow);
  // The second page change added menu 2 to the 0 of the first, and the form stayed enabled, so no
  // new wait began.
  EXPECT_EQ(form->callMenus, (std::vector<int>{0, 2}));
  EXPECT_TRUE(form->Enabled());
  // The pointer is not a real call, so it is taken back before the form is torn down.
  form->activeCall = nullptr;
}

// A call-control binding over no file with a scripted audio settings dialog.
class TAudioVkr : public app::TVKR_Library {
 public:
  explicit TAudioVkr(app::TQVO_MainDesktopForm& desktop) : app::TVKR_Library("VKR_None.so", Loader()), d_(desktop) {}
  // The flag is noted before the throw, so it is recorded however the dialog ends: by an answer of
  // 0 for cancelled, of 1 for accepted, or by an exception.
  int32_t OpenAudioSettingsForm(Channel_t, void*) override {
    suspendedWhileOpen = d_.TerminalEventsSuspended;
    if (fails) throw base::Exception("no sound devices");
    return answer;
  }
  // Any name other than the speaker's gets the microphone's text, so a mix-up of the two devices
  // would show in the values the test reads.
  int32_t RTP_GetProperty(Channel_t, const std::string& name, std::string& value) override {
    value = name == "pkr_speaker_device_name" ? "Speakers" : "Headset microphone";
    return 1;
  }
  // The loader is a function's static because the base class takes it in its constructor, before
  // any member of this class exists.
  static app::TFolderLibraryLoader& Loader() {
    static app::TFolderLibraryLoader loader("/nonexistent");
    return loader;
  }
  bool suspendedWhileOpen = false;
  bool fails = false;
  int32_t answer = 1;

 private:
  app::TQVO_MainDesktopForm& d_;
};

TEST_F(DesktopFormTest, AudioSettingsSuspendTerminalEventsAndTakeTheChosenDevices) {
  form->QVO_ToolButtonProfileClick();  // without a library: nothing
  TAudioVkr vkr(*form);
  form->vkr = &vkr;
  vkr.answer = 0;  // cancelled: the devices stay
  form->QVO_ToolButtonProfileClick();
  EXPECT_TRUE(vkr.suspendedWhileOpen);
  EXPECT_FALSE(form->TerminalEventsSuspended);
  // The fake would have named a speaker if asked, so the empty value shows that a cancelled dialog
  // changes nothing.
  EXPECT_EQ(form->Calls().VoiceOutDevice->Value(), "");
  vkr.answer = 1;
  form->QVO_ToolButtonProfileClick();
  EXPECT_EQ(form->Calls().VoiceOutDevice->Value(), "Speakers");
  EXPECT_EQ(form->Calls().VoiceInDevice->Value(), "Headset microphone");
  // The suspension must also end when the dialog throws, or terminal events would stay off
  // afterwards. The exception stays inside the click and leaves exactly one log line.
  vkr.fails = true;
  form->QVO_ToolButtonProfileClick();
  EXPECT_FALSE(form->TerminalEventsSuspended);
  EXPECT_EQ(Logged("ProfileClick\tEXCEPTION\tException\tno sound devices").size(), 1u);
  // The library is a local of this test and is gone before TearDown destroys the form, so the form
  // must not keep its address.
  form->vkr = nullptr;
}

TEST_F(DesktopFormTest, TreeAndViewToggles) {
  form->QVO_TreeViewContacts->SetItems({"All contacts", "alice", "bob"});
  form->QVO_TreeViewContacts->SetItemIndex(2);
  form->QVO_TreeViewContactsClick();
  EXPECT_EQ(form->QVO_ComboBox_Dial->Text(), "bob");
  form->QVO_TreeViewContacts->SetItemIndex(0);  // the first top-level node leaves the dial box alone
  form->QVO_TreeViewContactsChange();
  EXPECT_EQ(form->QVO_ComboBox_Dial->Text(), "bob");
  // Collapsing the tree clears the dial box, unlike selecting the top node, which left "bob"
  // there.
  form->QVO_TreeViewContactsCollapsed();
  EXPECT_EQ(form->QVO_ComboBox_Dial->Text(), "");

  form->ViewToolbar1Click();
  EXPECT_FALSE(form->ViewToolbar1->Checked);
  EXPECT_FALSE(form->QVO_PanelUpper->Visible());
  form->ViewToolbar1Click();
  EXPECT_TRUE(form->QVO_PanelUpper->Visible());
  form->ViewStatusbar1Click();
  EXPECT_FALSE(form->QVO_StatusBar->Visible());
  // The lines window may be visible or hidden at this point, so the test only checks that the
  // click turns it round.
  const bool lines = app::LinesWindow->Visible();
  form->Lines1Click();
  EXPECT_NE(app::LinesWindow->Visible(), lines);
}

}  // namespace
