// Watcher requests on the desktop form: answered from the own profile's lists or through a watcher dialog, with
// the fake instant-messaging library and directory plug-in recording the answers and the stores.
#include "app/dialogs/tests/ContactDialogsFixture.h"
#include "base/SysUtils.h"

namespace {

using app::AuthSubscrForms;
using app::TQVO_AuthSubscrForm;
using Answers = std::vector<std::vector<std::string>>;

class WatcherDialogsTest : public contactdialogs_test::ContactDialogsFixture {
 protected:
  TQVO_AuthSubscrForm* Request(const std::string& watcher, const std::string& display = "",
                               const std::string& transaction = "12") {
    form->HandleWatcherRequest(watcher, display, transaction, "presence");
    for (TQVO_AuthSubscrForm* open : AuthSubscrForms)
      if (open->Watcher == watcher) return open;
    return nullptr;
  }
  std::vector<std::vector<std::string>> States() { return Calls("VKR_SetWatcherState"); }
  static std::vector<std::string> State(const std::string& watcher, const std::string& transaction, int state) {
    return {"7", watcher, "presence", transaction, std::to_string(state)};
  }
};

TEST_F(WatcherDialogsTest, TheListsAnswerWithoutADialogAndTheDenyListWins) {
  struct Case {
    std::string allow, deny;
    int state;  // 0: a dialog asks
  } cases[] = {
      {"bob;ANN", "ann", 3},
      {"bob;Ann", "", 2},
      {"", "x;ann", 3},
      {"bob", "annette", 0},
      // An entry is the watcher's address however written: with the server, its port, or the scheme.
      {"bob;ann@IM.example", "", 2},
      {"", "sip:ann@im.example:5060", 3},
      {"ann@other.example;ann@im.example:5070", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.allow + " / " + c.deny);
    control->reset();
    SetLists(c.allow, c.deny);
    TQVO_AuthSubscrForm* dialog = Request("ann", "", "x7");
    if (c.state == 0) {
      ASSERT_NE(dialog, nullptr);
      EXPECT_TRUE(States().empty());
      delete dialog;
    } else {
      EXPECT_EQ(dialog, nullptr);
      EXPECT_EQ(States(), Answers{State("ann@im.example", "-1", c.state)});
    }
    EXPECT_TRUE(Stored().empty());
  }
}

TEST_F(WatcherDialogsTest, ASecondRequestOfAnOpenWatcherSendsNothing) {
  TQVO_AuthSubscrForm* dialog = Request("ann", "Ann (1002)");
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  form->HandleWatcherRequest("ANN", "Ann", "13", "presence");
  EXPECT_EQ(AuthSubscrForms.size(), 1u);
  EXPECT_TRUE(States().empty());
}

TEST_F(WatcherDialogsTest, TheDisplayTextGivesNameAndNumberAndEveryPlaceholderShowsBoth) {
  TQVO_AuthSubscrForm* dialog = Request("ann.lee", " Ann (1002) ");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->WatcherName, "Ann");
  EXPECT_EQ(dialog->WatcherNumber, "1002");
  EXPECT_EQ(dialog->L_Info->Caption(), "Ann (ann.lee) wants to add you to his/her contact list");
  EXPECT_EQ(dialog->CB_AddToContacts->Caption(), "Add Ann (ann.lee) to my contacts");
  // A name equal to the alias but for letter case is shown once.
  TQVO_AuthSubscrForm* same = Request("ann", "ANN (1003)");
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->L_Info->Caption(), "ANN wants to add you to his/her contact list");

  // Without a display text the alias stands alone.
  TQVO_AuthSubscrForm* bare = Request("bob");
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->WatcherName, "");
  EXPECT_EQ(bare->WatcherNumber, "");
  EXPECT_EQ(bare->L_Info->Caption(), "bob wants to add you to his/her contact list");
  EXPECT_EQ(app::WatcherCaption("%s and %s, 100%%", "x"), "x and x, 100%");
}

TEST_F(WatcherDialogsTest, APeersNameIsShownAsPlainTextNeverAsAPattern) {
  TQVO_AuthSubscrForm* dialog = Request("eve", "<b>Eve</b> & %n %s %d");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->L_Info->Caption(), "<b>Eve</b> & %n %s %d (eve) wants to add you to his/her contact list");
  EXPECT_FALSE(dialog->L_Info->ShowAccelChar());
  // A check box marks mnemonics with "&": the name's one is doubled to stay a character.
  EXPECT_EQ(dialog->CB_AddToContacts->Caption(), "Add <b>Eve</b> && %n %s %d (eve) to my contacts");
  EXPECT_EQ(dialog->CB_AddToContacts->QtButton()->text().toStdString(), dialog->CB_AddToContacts->Caption());
}

// A name too long for a caption is shortened with "..", so that the words around it stay; the whole caption is
// one hover away.
TEST_F(WatcherDialogsTest, ALongNameIsShortenedSoTheCaptionsShowWhole) {
  const std::string name = "Maximiliane Josephine Charlotte Auguste von Hohenberg-Wittelsbach zu Lichtenberg";
  const std::string alias = "maximiliane.von.hohenberg-wittelsbach@voip.quillet-telephony.example";
  TQVO_AuthSubscrForm* dialog = Request(alias, name + " (1002)");
  ASSERT_NE(dialog, nullptr);
  const std::string whole = "Add " + name + " (" + alias + ") to my contacts";
  const std::string caption = dialog->CB_AddToContacts->Caption();
  EXPECT_TRUE(caption.starts_with("Add Maximiliane")) << caption;
  EXPECT_TRUE(caption.ends_with(".. to my contacts")) << caption;
  EXPECT_LE(dialog->CB_AddToContacts->QtButton()->sizeHint().width(), dialog->CB_AddToContacts->Width());
  EXPECT_EQ(dialog->CB_AddToContacts->Hint(), whole);
  EXPECT_TRUE(dialog->CB_AddToContacts->ShowHint());
  // The request shows over its lines as far as they hold it, and always ends with its own words.
  const std::string request = dialog->L_Info->Caption();
  EXPECT_TRUE(request.ends_with(" wants to add you to his/her contact list")) << request;
  EXPECT_EQ(dialog->L_Info->DisplayText(), request);
  // A name that fits is left whole.
  TQVO_AuthSubscrForm* shortName = Request("bob", "Bob Keller (1003)");
  ASSERT_NE(shortName, nullptr);
  EXPECT_EQ(shortName->CB_AddToContacts->Caption(), "Add Bob Keller (bob) to my contacts");
  EXPECT_EQ(shortName->CB_AddToContacts->Hint(), "");
}

TEST_F(WatcherDialogsTest, AllowingPutsTheWatcherInFrontStoresTheProfileAndAddsTheContact) {
  SetLists("bob", "carl");
  TQVO_AuthSubscrForm* dialog = Request("ann", "Ann (1002)", "12");
  ASSERT_NE(dialog, nullptr);
  dialog->B_OKClick();
  EXPECT_TRUE(AuthSubscrForms.empty());
  EXPECT_EQ(Own("AllowPresence"), "ann;bob");
  EXPECT_EQ(Own("DenyPresence"), "carl");
  EXPECT_EQ(States(), Answers{State("ann@im.example", "12", 2)});
  // The new contact is keyed by the watcher's address; the number in its display text is only its words.
  app::TQVO_Contact* contact = form->FindContact("ann", false, false);
  ASSERT_NE(contact, nullptr);
  EXPECT_EQ(contact->ContactID(), "ann");
  EXPECT_EQ(contact->GetDisplayName(), "Ann");
  const std::vector<std::string> stored = Stored();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(base::GetField('\t', stored[0], 0), "WBQ_AddContact");
  EXPECT_EQ(base::GetField('\t', stored[0], 2), "ann");
  EXPECT_EQ(base::GetField('\t', stored[1], 0), "WBQ_UpdateMyProfile");
}

// Only a watcher whose address is a contact's is that contact: a display text naming a contact's number, or an
// address that looks like a contact's number, takes no contact over. A watcher that is a contact is shown by the
// contact's own name, with nothing to add.
TEST_F(WatcherDialogsTest, OnlyTheContactsOwnAddressIsThatContact) {
  app::TQVO_Contact* phone = form->ContactForKey("1002");
  phone->SetDisplayName("Phone 1002");
  phone->Properties.SetValue("IMAlias", "1002");
  app::TQVO_Contact* long_number = form->ContactForKey("812345");
  long_number->SetDisplayName("Office");
  struct Case {
    std::string watcher, display;
    std::string shownName;  // the dialog's name for the watcher
    bool offersToAdd;
    std::string addedKey;   // the new contact's key after OK; empty: none
  } cases[] = {
      {"anyone", "Anyone (1002)", "Anyone", true, "anyone"},
      {"912345", "Office (812345)", "Office", true, "912345"},
      {"1002", "Somebody else (1003)", "Phone 1002", false, ""},
      {"1002@im.example", "", "Phone 1002", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.watcher);
    wbq().reset();
    SetLists("", "");
    TQVO_AuthSubscrForm* dialog = Request(c.watcher, c.display);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->WatcherName, c.shownName);
    EXPECT_EQ(dialog->CB_AddToContacts->Checked(), c.offersToAdd);
    EXPECT_EQ(dialog->CB_AddToContacts->Enabled(), c.offersToAdd);
    dialog->B_OKClick();
    EXPECT_TRUE(AuthSubscrForms.empty());
    EXPECT_EQ(phone->GetDisplayName(), "Phone 1002");
    EXPECT_EQ(phone->Properties.Values("IMAlias"), "1002");
    EXPECT_EQ(long_number->GetDisplayName(), "Office");
    EXPECT_EQ(long_number->Properties.Values("IMAlias"), "");
    std::vector<std::string> added;
    for (const std::string& call : Stored())
      if (call.rfind("WBQ_AddContact", 0) == 0) added.push_back(base::GetField('\t', call, 2));
    EXPECT_EQ(added, c.addedKey.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.addedKey});
  }
}

TEST_F(WatcherDialogsTest, DenyingAndBlockingBothGoOnTheDenyList) {
  for (const bool block : {false, true}) {
    SCOPED_TRACE(block);
    control->reset();
    SetLists("", "");
    TQVO_AuthSubscrForm* dialog = Request("dora", "", "5");
    ASSERT_NE(dialog, nullptr);
    (block ? dialog->RB_Block : dialog->RB_Deny)->SetChecked(true);
    dialog->CB_AddToContacts->SetChecked(false);
    dialog->B_OKClick();
    EXPECT_EQ(Own("DenyPresence"), "dora");
    EXPECT_EQ(Own("AllowPresence"), "");
    EXPECT_EQ(States(), Answers{State("dora@im.example", "5", 3)});
    EXPECT_EQ(form->Contacts().BlockedUsers, "");
  }
}

TEST_F(WatcherDialogsTest, AllowingAnAllowedWatcherStoresNothingButAnswersWithTheFullRequest) {
  TQVO_AuthSubscrForm* dialog = Request("ann", "", "31");
  ASSERT_NE(dialog, nullptr);
  SetLists("x;ANN", "");  // allowed meanwhile, elsewhere
  dialog->CB_AddToContacts->SetChecked(false);
  dialog->B_OKClick();
  EXPECT_EQ(Own("AllowPresence"), "x;ANN");
  EXPECT_TRUE(Stored().empty());
  EXPECT_EQ(States(), Answers{State("ann@im.example", "31", 2)});
}

TEST_F(WatcherDialogsTest, AStoreWithoutTheDirectoryKeepsTheDialogOpenAfterTheAnswer) {
  app::ContactServices().Directory = nullptr;
  TQVO_AuthSubscrForm* dialog = Request("ann", "Ann", "12");
  ASSERT_NE(dialog, nullptr);
  dialog->B_OKClick();
  EXPECT_EQ(States(), Answers{State("ann@im.example", "12", 2)});
  ASSERT_EQ(AuthSubscrForms.size(), 1u);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(Logged("WBQ Library not initialized"));
}

TEST_F(WatcherDialogsTest, AtMostTenDialogsAtOnceTheRestWaitInOrder) {
  for (int i = 0; i < 13; ++i) form->HandleWatcherRequest("w" + std::to_string(i), "", std::to_string(i), "presence");
  ASSERT_EQ(AuthSubscrForms.size(), 10u);
  ASSERT_EQ(app::PendingWatcherRequests.size(), 3u);
  form->HandleWatcherRequest("W11", "", "99", "presence");  // waiting already
  EXPECT_EQ(app::PendingWatcherRequests.size(), 3u);
  // The first is cancelled: the oldest waiting one opens; the next is decided by the lists meanwhile.
  SetLists("", "w11");
  AuthSubscrForms.front()->B_CancelClick();
  ASSERT_EQ(AuthSubscrForms.size(), 10u);
  EXPECT_EQ(AuthSubscrForms.back()->Watcher, "w10");
  AuthSubscrForms.front()->B_CancelClick();
  EXPECT_EQ(States(), Answers{State("w11@im.example", "11", 3)});
  EXPECT_EQ(AuthSubscrForms.back()->Watcher, "w12");
  EXPECT_TRUE(app::PendingWatcherRequests.empty());
}

// The log-in's directory has not given the own profile yet: its lists decide when it comes, each watcher once, by
// its latest request.
TEST_F(WatcherDialogsTest, RequestsBeforeTheOwnProfileWaitForItsLists) {
  form->Login().LoggedIn = true;
  form->Login().WbqLibrary.reset(directory.get());  // the log-in's directory, for this test only
  struct TLend {
    app::TQVO_MainDesktopForm* form;
    ~TLend() { (void)form->Login().WbqLibrary.release(); }
  } lend{form};
  EXPECT_EQ(Request("ann", "Ann", "12"), nullptr);
  EXPECT_EQ(Request("ann", "Ann", "13"), nullptr);
  EXPECT_EQ(Request("bob", "", "14"), nullptr);
  EXPECT_EQ(Request("carol", "", "15"), nullptr);
  EXPECT_TRUE(States().empty());
  EXPECT_TRUE(AuthSubscrForms.empty());

  form->WBQ_ContactAddedHandler("", "AllowPresence=ann\r\nDenyPresence=bob");
  EXPECT_EQ(States(), (Answers{State("ann@im.example", "13", 2), State("bob@im.example", "14", 3)}));
  ASSERT_EQ(AuthSubscrForms.size(), 1u);
  EXPECT_EQ(AuthSubscrForms.front()->Watcher, "carol");
  // Once the profile is there, the lists answer at once.
  control->reset();
  EXPECT_EQ(Request("ann", "Ann", "16"), nullptr);
  EXPECT_EQ(States(), Answers{State("ann@im.example", "16", 2)});
  form->Login().LoggedIn = false;
}

}  // namespace

namespace {

TEST_F(WatcherDialogsTest, TheDebugSwitchOfALaterStartAsksForTheTestWatcher) {
  app::DebugMode = true;
  app::MainWindow->RunSecondStartLine("/opt/q/Quillet /DEBUG_AUTHORIZE");
  app::DebugMode = false;
  ASSERT_EQ(AuthSubscrForms.size(), 1u);
  EXPECT_EQ(AuthSubscrForms[0]->Watcher, "test_username");
  EXPECT_EQ(AuthSubscrForms[0]->WatcherName, "Test Username");
  EXPECT_TRUE(AuthSubscrForms[0]->isVisible());
  EXPECT_TRUE(States().empty());
}

}  // namespace
