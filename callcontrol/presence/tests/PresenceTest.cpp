// Presence on the fake engine library: subscriptions to contacts, the own presence published to watchers, the
// decisions on watchers and the NOTIFYs they cause, dialog states of monitored contacts, and instant messages.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "callcontrol/tests/ComponentState.h"
#include "callcontrol/presence/tests/PresenceTestChannel.h"

namespace callcontrol {
namespace {

using testing::PresenceFixture;
using testing::PresenceTestChannel;
using Fields = std::vector<std::string>;

// The empty subclass gives the suite its name. googletest builds a new fixture for each test, so
// SetUp brings a fresh channel and account, and changes such as the presence domain set below
// don't reach the next test.
class Presence : public PresenceFixture {};

TEST_F(Presence, EachSubscriptionIsSentOnceAndStaysListedOnlyWhenSent) {
  // Added twice, as the application adds a contact: presence and dialog each once.
  for (int round = 0; round < 2; ++round) {
    // SUBSCRIBE returns -1 when the request went out and 0 when nothing was sent or the engine
    // refused it. In round 1 the contact is already listed, hence 0.
    EXPECT_EQ(ch().SUBSCRIBE("Bob", "bob", "presence", "application/xpidf+xml"), round == 0 ? -1 : 0);
    // The same contact with another event is a subscription of its own, because the list key holds
    // both. The leading blank is trimmed before the key and the URI are built.
    EXPECT_EQ(ch().SUBSCRIBE("Bob", " bob@far.test", "dialog", "application/dialog-info+xml"), round == 0 ? -1 : 0);
  }
  // Two calls and not four: the record covers both rounds, so the second one reached the engine
  // with neither event.
  auto sent = callsOf("_SIP_UA_SubscribeInitiate");
  ASSERT_EQ(sent.size(), 2u);
  // The contact's own host is replaced by the presence domain; no Route while the proxy is the domain.
  EXPECT_EQ(sent[0], (Fields{"_SIP_UA_SubscribeInitiate", "\"Bob\"<sip:100@example.test>", "<sip:bob@example.test>",
                             "(null)", "presence", "application/xpidf+xml", "720"}));
  EXPECT_EQ(sent[1][2], "<sip:bob@example.test>");
  EXPECT_EQ(sent[1][4], "dialog");
  // Keys are the upper-cased address, a semicolon and the upper-cased event. Their order here
  // isn't the order of adding: the dialog key comes first though it was sent second.
  EXPECT_EQ(PresenceTestChannel::Keys(*PresenceOf(ch()).SubscriptionList()),
            (Fields{"BOB@EXAMPLE.TEST;DIALOG", "BOB@EXAMPLE.TEST;PRESENCE"}));

  // A presence registration of its own: its domain and a proxy apart from it (Route).
  fake_->reset();
  AccountOf(ch()).PresenceAddress = "alice@pres.test";
  AccountOf(ch()).PresenceDomain = "pres.test";
  AccountOf(ch()).PresenceProxy = "proxy.pres.test";
  EXPECT_EQ(ch().SUBSCRIBE("", "carol", "presence", "application/xpidf+xml"), -1);
  sent = callsOf("_SIP_UA_SubscribeInitiate");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][1], "\"alice@pres.test\"<sip:alice@pres.test>");
  EXPECT_EQ(sent[0][2], "<sip:carol@pres.test>");
  // The proxy differs from the domain pres.test, so it is passed as the Route, where the calls
  // above had "(null)".
  EXPECT_EQ(sent[0][3], "<sip:proxy.pres.test>");

  // Refused by the engine: not listed, so a later try is sent again. Blank contacts and events send nothing.
  fake_->reset();
  fake_->setResult("_SIP_UA_SubscribeInitiate", -1);
  // Both tries return 0, but both reach the engine: a refused contact left in the list would make
  // the second one stop short.
  EXPECT_EQ(ch().SUBSCRIBE("", "dave", "presence", "application/xpidf+xml"), 0);
  EXPECT_EQ(ch().SUBSCRIBE("", "dave", "presence", "application/xpidf+xml"), 0);
  // A host alone is no contact: once the blank and the host are gone, no user is left to subscribe
  // to.
  EXPECT_EQ(ch().SUBSCRIBE("", " @pres.test", "presence", "application/xpidf+xml"), 0);
  EXPECT_EQ(ch().SUBSCRIBE("", "erin", "", "application/xpidf+xml"), 0);
  // The two calls are the tries for dave; the one without a user and the one without an event stop
  // before the engine.
  EXPECT_EQ(callsOf("_SIP_UA_SubscribeInitiate").size(), 2u);
  // Bob's two entries and carol's one; reset clears the fake's record but not the channel's list.
  EXPECT_EQ(PresenceOf(ch()).SubscriptionList()->GetCount(), 3);
}

TEST_F(Presence, AnswersUpdateTheSubscriptionAndRemovingItEndsItAtTheEngine) {
  ASSERT_EQ(ch().SUBSCRIBE("", "bob", "presence", "application/xpidf+xml"), -1);
  EXPECT_TRUE(ch().SET_BUDDY_STATE("\"Bob\" <sip:bob@example.test:5070>;tag=9", "presence", 31, 32, 2));
  // Only the presence event was subscribed, so the same contact with "dialog" finds no entry.
  EXPECT_FALSE(ch().SET_BUDDY_STATE("<sip:bob@example.test>", "dialog", 1, 2, 2));
  EXPECT_EQ(ch().REMOVE_BUDDY("<sip:bob@example.test>", "PRESENCE", 404), 0);
  // The engine gets the ids stored by SET_BUDDY_STATE, not the 404 given to REMOVE_BUDDY. The
  // event name matched although its case differs.
  EXPECT_EQ(callsOf("_SIP_UA_SubscribeRemove"), (std::vector<Fields>{{"_SIP_UA_SubscribeRemove", "31", "32"}}));
  EXPECT_EQ(PresenceOf(ch()).SubscriptionList()->GetCount(), 0);
  ch().REMOVE_BUDDY("<sip:bob@example.test>", "presence", 0);  // not listed: nothing more
  EXPECT_EQ(callsOf("_SIP_UA_SubscribeRemove").size(), 1u);
}

TEST_F(Presence, OwnPresenceReachesActiveWatchersLastListedFirst) {
  // The last three arguments are transaction id, dialog id and state. Ann (11) and Cy (13) are
  // active with state 2; Ben (12) is still pending with state 1 and must get no NOTIFY.
  ASSERT_TRUE(ch().ADD_WATCHER("<sip:ann@example.test>;tag=1", "presence", "", 1, 11, 2));
  ASSERT_TRUE(ch().ADD_WATCHER("<sip:ben@example.test>;tag=2", "presence", "", 2, 12, 1));
  ASSERT_TRUE(ch().ADD_WATCHER("\"Cy\" <sip:cy@example.test>", "presence", "", 3, 13, 2));
  EXPECT_EQ(ch().SET_PRESENCE_STATUS("", "away", "x"), 0);  // no status: nothing
  // Nothing was reset since the watchers were added, so this also shows that listing a watcher
  // makes no engine call by itself.
  EXPECT_TRUE(fake_->calls().empty());

  EXPECT_EQ(ch().SET_PRESENCE_STATUS("online", "busy", "at <desk> & on \"call\""), 0);
  auto notifies = callsOf("_SIP_UA_SubscribeNotify");
  ASSERT_EQ(notifies.size(), 2u);
  // The list is walked from its end: 13 comes before 11, and 12 is skipped as pending.
  EXPECT_EQ(notifies[0][1], "13");
  EXPECT_EQ(notifies[1][1], "11");
  for (const Fields& n : notifies) {
    // Field 1 is the dialog id, fields 2 to 5 are state, reason, event and content type, and field
    // 6 is the body.
    EXPECT_EQ(Fields(n.begin() + 2, n.begin() + 6), (Fields{"2", "0", "presence", "application/xpidf+xml"}));
    const std::string& body = n[6];
    EXPECT_NE(body.find("<presentity uri=\"sip:100@example.test;method=SUBSCRIBE\""), std::string::npos) << body;
    EXPECT_NE(body.find("<status status=\"online\""), std::string::npos) << body;
    // The note comes from the user: escaped, so the document stays well-formed.
    EXPECT_NE(body.find("<note>at &lt;desk&gt; &amp; on &quot;call&quot;</note>"), std::string::npos) << body;
  }
  // Status, substatus and note are kept joined by tabs, with the note unescaped; escaping happens
  // when the body is built. A watcher allowed later is sent this stored presence.
  EXPECT_EQ(PresenceOf(ch()).LastPresence(), "online\tbusy\tat <desk> & on \"call\"");
}

// A watcher's SUBSCRIBE was answered when it came; the decision only moves its pending subscription on.
TEST_F(Presence, TheDecisionOnAWatcherTellsItTheOutcome) {
  struct Case {
    const char* name;
    std::string watcher;            // as the application names it
    int32_t decision;
    std::string lastPresence;
    std::vector<Fields> notifies;   // did, state, reason, a text of the body
    int listedState;                // 0: unlisted
  };
  // Decision 2 allows, 3 blocks, and 0 or 7 refuse. Block and refuse send the same NOTIFY, state 3
  // with reason 2, and differ in the list: a blocked watcher stays with state 3, a refused one
  // goes. Allowing before anything was published still sets state 2 but has nothing to send.
  const std::vector<Case> cases{
      {"allow", "bob@far.test", 2, "online\t\tback soon", {{"51", "2", "0", "status=\"online\""}}, 2},
      {"allow, named with the server's port", "bob@far.test:5070", 2, "online\t\t", {{"51", "2", "0", "online"}}, 2},
      {"allow, named as a URI", "sip:BOB@far.test", 2, "online\t\t", {{"51", "2", "0", "online"}}, 2},
      {"allow before any presence", "bob@far.test", 2, "", {}, 2},
      {"block", "bob@far.test", 3, "online\t\t", {{"51", "3", "2", "terminated;reason=rejected"}}, 3},
      {"refuse", "bob@far.test", 0, "online\t\t", {{"51", "3", "2", "terminated;reason=rejected"}}, 0},
      {"refuse (any other)", "bob@far.test", 7, "online\t\t", {{"51", "3", "2", "terminated;reason=rejected"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, ADD_WATCHER would find the previous case's watcher and keep its state, such as
    // 3 after the block, instead of starting at 1.
    ch().CLEAR_PRESENCE_LISTS();
    PresenceOf(ch()).SetLastPresence(c.lastPresence);
    ASSERT_TRUE(ch().ADD_WATCHER("\"Bob\" <sip:bob@far.test>;tag=7", "presence", "", 41, 51, 1));
    fake_->reset();
    // The result is false in each case, even when a NOTIFY went out, so the outcome is read from
    // the engine calls and the list.
    EXPECT_FALSE(ch().SET_WATCHER_STATE(c.watcher, "presence", 41, c.decision));
    EXPECT_TRUE(callsOf("_SIP_UA_SubscribeAnswer").empty());
    auto notifies = callsOf("_SIP_UA_SubscribeNotify");
    ASSERT_EQ(notifies.size(), c.notifies.size());
    for (size_t i = 0; i < notifies.size(); ++i) {
      // The expected fields lack the export's name, so recorded fields 1 to 3 are compared with
      // expected fields 0 to 2.
      EXPECT_EQ(Fields(notifies[i].begin() + 1, notifies[i].begin() + 4), Fields(c.notifies[i].begin(), c.notifies[i].begin() + 3));
      EXPECT_NE(notifies[i][6].find(c.notifies[i][3]), std::string::npos) << notifies[i][6];
    }
    // State 9 serves as a probe: a listed watcher comes back with its own state, 3 after a block,
    // while an unlisted one is added anew and shows 9.
    auto watcher = ch().ADD_WATCHER("<sip:bob@far.test>", "presence", "", 41, 51, 9);  // finds a listed one
    EXPECT_EQ(c.listedState == 0 ? 9 : c.listedState, watcher ? watcher->State : -1);
  }
  // A watcher that is not listed: nothing is sent.
  fake_->reset();
  ch().CLEAR_PRESENCE_LISTS();
  EXPECT_FALSE(ch().SET_WATCHER_STATE("nobody@far.test", "presence", 5, 2));
  EXPECT_TRUE(fake_->calls().empty());
}

TEST_F(Presence, RemovingAWatcherDependsOnItsState) {
  // A pending watcher's earlier subscription ends unless the new request comes in its dialog (a refresh).
  struct Case { uint16_t state; int32_t dialog; bool ended; bool listedAfter; };
  // The listed dialog is 71. Dialogs 0 and 72 differ from it, so the pending subscription is
  // ended; 71 itself is a refresh and is unlisted quietly. An active watcher also goes without a
  // NOTIFY, and a blocked one stays listed so the block lasts.
  for (const Case& c : std::vector<Case>{{1, 0, true, false}, {1, 72, true, false}, {1, 71, false, false},
                                         {2, 0, false, false}, {3, 0, false, true}}) {
    SCOPED_TRACE(std::to_string(c.state) + " " + std::to_string(c.dialog));
    ch().CLEAR_PRESENCE_LISTS();
    ASSERT_TRUE(ch().ADD_WATCHER("<sip:bob@far.test>;tag=1", "presence", "", 61, 71, c.state));
    fake_->reset();
    // The match ignores display name, tag and letter case, and the result is the state the watcher
    // had.
    EXPECT_EQ(ch().REMOVE_WATCHER("\"B\" <sip:BOB@far.test>;tag=2", "Presence", c.dialog), c.state);
    EXPECT_EQ(PresenceOf(ch()).WatcherList()->GetCount(), c.listedAfter ? 1 : 0);
    EXPECT_TRUE(callsOf("_SIP_UA_SubscribeAnswer").empty());
    auto notifies = callsOf("_SIP_UA_SubscribeNotify");
    ASSERT_EQ(notifies.size(), c.ended ? 1u : 0u);
    // The closing NOTIFY goes to the old dialog 71, even when the new request came in 72.
    if (c.ended) EXPECT_EQ(Fields(notifies[0].begin() + 1, notifies[0].begin() + 4), (Fields{"71", "3", "2"}));
  }
  EXPECT_EQ(ch().REMOVE_WATCHER("<sip:zed@far.test>", "presence"), 0);
  // A known watcher subscribing anew keeps its state and takes the new ids; one without an address is refused.
  auto again = ch().ADD_WATCHER("<sip:bob@far.test>", "presence", "", 62, 72, 1);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->State, 3);
  EXPECT_EQ(again->TransactionId, 62);
  EXPECT_EQ(again->DialogId, 72);
  // An address outside angle brackets counts as none; below, an empty event is refused too.
  EXPECT_FALSE(ch().ADD_WATCHER("bob@far.test", "presence", "", 1, 2, 1));
  EXPECT_FALSE(ch().ADD_WATCHER("<sip:bob@far.test>", "", "", 1, 2, 1));
}

TEST_F(Presence, StateNotifyCarriesTheSubscriptionStateText) {
  struct Case { uint16_t state, reason; std::string text; };
  // The reason picks the text for state 3; reason 2, rejected, is checked with the decisions
  // above.
  for (const Case& c : std::vector<Case>{{1, 0, "pending;expires="},
                                         {2, 0, "active;expires=%d"},
                                         {3, 0, "terminated;reason=deactivated"},
                                         {3, 1, "terminated;reason=probation"},
                                         {3, 3, "terminated;reason=timeout"},
                                         {3, 4, "terminated;reason=giveup"},
                                         {3, 9, "terminated;reason=noresource"}}) {
    fake_->reset();
    // No watcher is listed in this test: the dialog id, state and reason passed in are enough to
    // send the NOTIFY.
    ch().SEND_WATCHER_STATE_NOTIFY(5, c.state, c.reason);
    auto notifies = callsOf("_SIP_UA_SubscribeNotify");
    ASSERT_EQ(notifies.size(), 1u) << c.text;
    EXPECT_EQ(notifies[0][2], std::to_string(c.state));
    EXPECT_EQ(notifies[0][3], std::to_string(c.reason));
    EXPECT_NE(notifies[0][6].find("<status status=\"" + c.text + "\""), std::string::npos) << notifies[0][6];
  }
}

TEST_F(Presence, DialogStatesOfAMonitoredContactArePostedAsStatus) {
  struct Case { std::string body; std::string information; };
  // Early, confirmed and terminated map to A, C and F whatever their letter case. Another state,
  // an unclosed tag, tags in the wrong order or an empty body post nothing.
  for (const Case& c : std::vector<Case>{
           {"<dialog-info><dialog id=\"1\"><state>early</state></dialog></dialog-info>", " $SI2#A"},
           {"<dialog><state>Confirmed</state></dialog>", " $SI2#C"},
           {"<dialog><state>terminated</state></dialog>", " $SI2#F"},
           {"<dialog><state>proceeding</state></dialog>", ""},
           {"<dialog><state>early", ""},
           {"</state>early<state>", ""},
           {"", ""}}) {
    ch().PROCESS_DIALOG_STATE_EVENT("<sip:bob@example.test:5070>", "", c.body);
    // Taking the events also empties the record, so each case sees just its own.
    auto posted = ch().TakePosted();
    if (c.information.empty()) {
      EXPECT_TRUE(posted.empty()) << c.body;
      continue;
    }
    ASSERT_EQ(posted.size(), 1u) << c.body;
    EXPECT_EQ(posted[0].EventId, VKE_STATUS_IND);
    // The event belongs to no call, and the contact is given as the bare user, without host and
    // port.
    EXPECT_EQ(posted[0].CallID, 0u);
    EXPECT_EQ(posted[0].Calling, "bob");
    EXPECT_EQ(posted[0].Information, c.information);
  }
}

TEST_F(Presence, InstantMessagesGoToUsersOfTheOwnDomain) {
  struct Case { std::string to, from, proxy; std::string sender, recipient, route; uint32_t result; };
  const std::vector<Case> cases{
      {"bob", "", "", "<sip:100@example.test>", "<sip:bob@example.test>", "(null)", 0},
      {" bob@other.test", "alice@x.test", "", "<sip:alice@example.test>", "<sip:bob@example.test>", "(null)", 0},
      {"<sip:bob@other.test:5070>", "<sip:me@here.test>", "", "<sip:me@here.test>", "<sip:bob@other.test:5070>",
       "(null)", 0},
      {"bob", "", "proxy.test", "<sip:100@example.test>", "<sip:bob@example.test>", "<sip:proxy.test>", 0},
      {" @other.test", "", "", "", "", "", 0x8000FFFF},
      {"", "", "", "", "", "", 0x8000FFFF},
  };
  for (const Case& c : cases) {
    fake_->reset();
    // The default differs from the registered domain in letter case alone, and still no Route may
    // appear.
    AccountOf(ch()).RegisteredProxy = c.proxy.empty() ? "EXAMPLE.test" : c.proxy;
    EXPECT_EQ(ch().MESSAGE_SEND(c.to, c.from, 0, "Hello, Bob"), c.result) << c.to;
    auto sent = callsOf("_SIP_UA_MessageSend");
    if (c.recipient.empty()) {
      EXPECT_TRUE(sent.empty()) << c.to;
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << c.to;
    EXPECT_EQ(sent[0], (Fields{"_SIP_UA_MessageSend", c.sender, c.recipient, c.route, "(null)", "Hello, Bob"}));
  }
  fake_->setResult("_SIP_UA_MessageSend", -1);
  EXPECT_EQ(ch().MESSAGE_SEND("bob", "", 0, "x"), 0x8000FFFFu);
  // With no engine library at all, both calls must fail with their usual results rather than use
  // the null pointer.
  ch().EngineLibrary.reset();
  EXPECT_EQ(ch().MESSAGE_SEND("bob", "", 0, "x"), 0x8000FFFFu);
  EXPECT_EQ(ch().SUBSCRIBE("", "bob", "presence", "application/xpidf+xml"), 0);
}

TEST_F(Presence, ListsStaySoundWhileSeveralThreadsUseThem) {
  // Publishing and subscribing on callers' threads while watchers come and go and the lists are emptied.
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; !stop; ++i) ch().SET_PRESENCE_STATUS(i % 2 ? "online" : "away", "", "");
  });
  threads.emplace_back([&] {
    for (int i = 0; !stop; ++i) {
      // Seven names recur, so the same keys are listed and removed again and again. Results go
      // unchecked, since the main thread may empty the list between two of these calls.
      const std::string contact = "c" + std::to_string(i % 7);
      ch().SUBSCRIBE("", contact, "presence", "application/xpidf+xml");
      ch().SET_BUDDY_STATE("<sip:" + contact + "@example.test>", "presence", i, i, 2);
      ch().REMOVE_BUDDY("<sip:" + contact + "@example.test>", "presence", 0);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; !stop; ++i) {
      const std::string from = "<sip:w" + std::to_string(i % 5) + "@far.test>";
      // The state cycles through 1, 2 and 3, so the calls below meet pending, active and blocked
      // watchers.
      ch().ADD_WATCHER(from, "presence", "", i, i, static_cast<uint16_t>(1 + i % 3));
      // Blocked or refused: allowing reads the published presence, which only the caller's thread writes.
      ch().SET_WATCHER_STATE("w" + std::to_string(i % 5) + "@far.test", "presence", i, i % 2 ? 3 : 0);
      ch().REMOVE_WATCHER(from, "presence");
    }
  });
  // These 200 rounds set the length of the test, as the other threads run until told to stop. The
  // lookup uses c1, one of the names that come and go.
  for (int i = 0; i < 200; ++i) {
    ch().CLEAR_PRESENCE_LISTS();
    ch().FIND_SUBSCRIPTION(testsupport::MakeSipUaEvent(EVENT_SUBSCRIPTION_NOTIFY), "<sip:c1@example.test>");
  }
  stop = true;
  for (auto& t : threads) t.join();
  // Needed after the joins: a thread may have listed an entry since the loop's last clearing, and
  // only now can none be added.
  ch().CLEAR_PRESENCE_LISTS();
  EXPECT_EQ(PresenceOf(ch()).WatcherList()->GetCount() + PresenceOf(ch()).SubscriptionList()->GetCount(), 0);
}

}  // namespace
}  // namespace callcontrol
