// The watch of the contacts' presence on the desktop form, on a clock of the test's own, with the fake
// call-control library as the instant-messaging library: each contact is subscribed to once, at the list's rate
// and those never watched first; a subscription that failed is sent again after a delay that doubles with each
// failure in a row, the failure finding its contact by the address it was subscribed at.
#include <atomic>
#include <string>
#include <vector>

#include "app/forms/tests/CallEventsFixture.h"

namespace calls_test {
namespace {

std::atomic<uint32_t> gWatchTick{5000};

class ContactWatchTest : public CallEventsTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CallEventsTest::SetUp());
    gWatchTick = 5000;
    form->TickSource = [] { return gWatchTick.load(); };
    form->Contacts().OwnContact->SetDisplayName("Alice");
    form->Contacts().OwnContact->Properties.SetValue("VoipPhone", "100");
  }
  void TearDown() override {
    form->Login().ImLibrary = nullptr;
    CallEventsTest::TearDown();
  }
  void LoadImLibrary() {
    form->Login().ImLibrary = library;
    form->Login().ImChannel = 7;
  }
  // The time passes, and the watch step runs as the misc timer runs it.
  void Step(uint32_t Ms) {
    gWatchTick += Ms;
    form->MiscStep08_RenewSubscriptions();
  }
  // The addresses subscribed to since the last look.
  std::vector<std::string> Watched() {
    std::vector<std::string> out;
    const auto calls = Calls("VKR_AddContact");
    for (size_t i = seen_; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].at(1), "Alice (100)");
      out.push_back(calls[i].at(2));
    }
    seen_ = calls.size();
    return out;
  }
  app::TQVO_Contact* Watchable(const std::string& key, const std::string& alias) {
    app::TQVO_Contact* c = form->ContactForKey(key);
    if (!alias.empty()) c->Properties.SetValue("IMAlias", alias);
    return c;
  }
  void Fail(const std::string& address) {
    Post(callevents_test::EventRecord(VKE_SUBSCRIPTION_REQUEST_FAILURE).Calling(address));
  }
  using Addresses = std::vector<std::string>;

 private:
  size_t seen_ = 0;
};

TEST_F(ContactWatchTest, EachContactIsWatchedOnceAtTheListsRate) {
  form->Contacts().WatchRatePerSecond = 4;
  form->Contacts().WatchBurst = 2;
  for (const char* alias : {"a", "b", "c", "d", "e"}) Watchable(std::string("2") + alias, alias);
  Watchable("207", "");  // nothing to watch
  Step(1000);            // the library is not loaded yet
  EXPECT_TRUE(Watched().empty());

  LoadImLibrary();
  Step(1000);
  EXPECT_EQ(Watched(), (Addresses{"a@im.example", "b@im.example"})) << "the burst at once";
  // Four a second, in rounds a quarter of a second apart at least.
  Step(100);
  EXPECT_TRUE(Watched().empty());
  for (const char* next : {"c", "d", "e"}) {
    Step(300);
    EXPECT_EQ(Watched(), Addresses{std::string(next) + "@im.example"});
  }
  // Watched once: half an hour of rounds sends nothing more. Then the library is asked again, at the rate (it sends
  // nothing for a subscription it still holds).
  for (int i = 0; i < 60; ++i) Step(29000);
  EXPECT_TRUE(Watched().empty());
  Step(70000);
  EXPECT_EQ(Watched(), (Addresses{"a@im.example", "b@im.example"}));
  // Allowing a watcher watches a contact that has its address at once (the watcher dialog asks for it so).
  form->FindContact("e", false, false)->WatchTick = 0;
  Step(300);
  EXPECT_EQ(Watched(), Addresses{"e@im.example"});
}

TEST_F(ContactWatchTest, AFailedSubscriptionIsSentAgainLaterAndLaterAndItsContactIsFoundByItsAddress) {
  LoadImLibrary();
  // The contact "bob" (by number) comes first in the list; the one watched at bob's address is the second.
  app::TQVO_Contact* number = Watchable("bob", "");
  app::TQVO_Contact* bob = Watchable("200", "bob");
  Step(1000);
  ASSERT_EQ(Watched(), Addresses{"bob@im.example"});
  bob->Presence = number->Presence = "open;online;";

  // Presence and dialog both fail for the one sending: once counted, and the watched contact goes offline.
  Fail("bob@im.example");
  Fail("bob@im.example");
  EXPECT_EQ(bob->Presence, "inactive;offline;Offline");
  EXPECT_EQ(number->Presence, "open;online;");
  // Sent again after a minute, then after two, then four.
  for (const uint32_t delay : {60000u, 120000u, 240000u}) {
    SCOPED_TRACE(delay);
    Step(delay - 1000);
    EXPECT_TRUE(Watched().empty());
    Step(1001);
    EXPECT_EQ(Watched(), Addresses{"bob@im.example"});
    Fail("bob@im.example");
  }
  // An answer starts the delays afresh.
  Step(480000);
  ASSERT_EQ(Watched(), Addresses{"bob@im.example"});
  Post(callevents_test::EventRecord(VKE_SUBSCRIPTION_ANSWERED).Calling("bob@im.example"));
  Fail("bob@im.example");
  Step(60001);
  EXPECT_EQ(Watched(), Addresses{"bob@im.example"});
  // A failure for an address nobody is watched at changes no contact's watch.
  Fail("nobody@im.example");
  Step(60001);
  EXPECT_TRUE(Watched().empty());
}

TEST_F(ContactWatchTest, ContactsNeverWatchedGoBeforeThoseSentAgain) {
  form->Contacts().WatchRatePerSecond = 4;
  form->Contacts().WatchBurst = 1;
  LoadImLibrary();
  Watchable("201", "ann");
  Step(1000);
  ASSERT_EQ(Watched(), Addresses{"ann@im.example"});
  Fail("ann@im.example");
  // Ann is due again when two new contacts arrive: they go first, one a quarter of a second.
  Watchable("202", "ben");
  Watchable("203", "cid");
  gWatchTick += 60001;
  Step(0);
  EXPECT_EQ(Watched(), Addresses{"ben@im.example"});
  Step(300);
  EXPECT_EQ(Watched(), Addresses{"cid@im.example"});
  Step(300);
  EXPECT_EQ(Watched(), Addresses{"ann@im.example"});
}

// Contacts leave the list while it is being watched: those after them are watched in their order all the same.
TEST_F(ContactWatchTest, ContactsLeavingTheListChangeNoOnesTurn) {
  form->Contacts().WatchRatePerSecond = 4;
  form->Contacts().WatchBurst = 1;
  LoadImLibrary();
  for (const char* alias : {"a", "b", "c", "d", "e"}) Watchable(std::string("2") + alias, alias);
  Step(1000);
  Step(300);
  ASSERT_EQ(Watched(), (Addresses{"a@im.example", "b@im.example"}));
  form->DeleteContact("2a", false);
  for (const char* next : {"c", "d", "e"}) {
    Step(300);
    EXPECT_EQ(Watched(), Addresses{std::string(next) + "@im.example"});
  }
}

}  // namespace
}  // namespace calls_test
