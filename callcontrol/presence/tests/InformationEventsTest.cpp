// The channel's events that belong to no call, on the fake engine library: registration answers, instant
// messages, parties subscribing to the user's presence, and the answers and notifications of own subscriptions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "callcontrol/tests/ComponentState.h"
#include "callcontrol/binding/VkrdSipLibrary.h"
#include "callcontrol/presence/tests/PresenceTestChannel.h"
#include "callcontrol/tests/TestProcess.h"

namespace callcontrol {
namespace {

using testing::Posted;
using testing::PresenceFixture;
using testsupport::MakeSipUaEvent;
using testsupport::SetShortText;
using Fields = std::vector<std::string>;

// Event id, calling address, information text and message text of each posted event.
std::vector<Fields> summary(const std::vector<Posted>& posted) {
  std::vector<Fields> out;
  for (const Posted& p : posted) out.push_back({std::to_string(p.EventId), p.Calling, p.Information, p.Text});
  return out;
}

class InformationEvents : public PresenceFixture {
 protected:
  SIP_UA_EVENT record(int32_t code, const std::string& from = "", const std::string& to = "") {
    SIP_UA_EVENT r = MakeSipUaEvent(code);
    SetShortText(r.From, from);
    SetShortText(r.To, to);
    return r;
  }
  bool handle(const SIP_UA_EVENT& r) { return ch().HandleInformationEvent(r); }
  // The subscription to Contact's Event, as listed after SUBSCRIBE (fields read on this thread only).
  TVKRD_SIP_Subscription* subscription(const std::string& contact, const std::string& event) {
    int index = -1;
    base::TThreadStringList& list = *PresenceOf(ch()).SubscriptionList();
    if (!list.Find(base::UpperCase(contact + "@example.test;" + event), index)) return nullptr;
    return static_cast<TVKRD_SIP_Subscription*>(list.GetObject(index));
  }
};

TEST_F(InformationEvents, RegistrationAnswersReportAndResetTheAccount) {
  struct Case {
    const char* name;
    int32_t code, rid, status, expires;
    std::vector<Fields> posted;
    bool registered, unregistered;
  };
  const std::vector<Case> cases{
      {"accepted", EVENT_REGISTRATION_SUCCESS, 5, 200, 3600,
       {{"819", "", "$REGISTER:5,200,3600,INVITE, ACK, MESSAGE", ""}}, true, false},
      {"another registration accepted", EVENT_REGISTRATION_SUCCESS, 6, 200, 360,
       {{"819", "", "$REGISTER:6,200,360,INVITE, ACK, MESSAGE", ""}}, false, false},
      {"forbidden", EVENT_REGISTRATION_FAILURE, 5, 403, 0, {{"818", "", "$REGISTER:5,403", ""}, {"817", "", "", ""}},
       false, true},
      // A registrar out of reach judged nothing: the registration stays for the engine to send again.
      {"no answer", EVENT_REGISTRATION_FAILURE, 5, 0, 0, {{"818", "", "$REGISTER:5,0", ""}}, false, false},
      {"timed out", EVENT_REGISTRATION_FAILURE, 5, 408, 0, {{"818", "", "$REGISTER:5,408", ""}}, false, false},
      {"server unavailable", EVENT_REGISTRATION_FAILURE, 5, 503, 0, {{"818", "", "$REGISTER:5,503", ""}}, false,
       false},
      {"challenged by the registrar", EVENT_REGISTRATION_FAILURE, 5, 401, 0, {{"818", "", "$REGISTER:5,401", ""}},
       false, false},
      {"challenged by a proxy", EVENT_REGISTRATION_FAILURE, 5, 407, 0, {{"818", "", "$REGISTER:5,407", ""}}, false,
       false},
      {"another registration refused", EVENT_REGISTRATION_FAILURE, 6, 403, 0, {{"818", "", "$REGISTER:6,403", ""}},
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountOf(ch()).RegistrationId = 5;
    AccountOf(ch()).Registered = false;
    ch().Unregistered = 0;
    fake_->reset();
    SIP_UA_EVENT r = record(c.code);
    r.Rid = c.rid;
    r.Status = c.status;
    r.Expires = c.expires;
    SetShortText(r.Allow, "INVITE, ACK, MESSAGE");
    EXPECT_TRUE(handle(r));
    EXPECT_EQ(summary(ch().TakePosted()), c.posted);
    EXPECT_EQ(AccountOf(ch()).Registered, c.registered);
    EXPECT_EQ(ch().Unregistered, c.unregistered ? 1 : 0);
    EXPECT_EQ(fake_->callsOf("_SIP_UA_RegisterRemove").size(), c.unregistered ? 1u : 0u);
  }
}

TEST_F(InformationEvents, AcceptedRegistrationLearnsTheOwnAddressAndTheRegistrarsDialect) {
  ch().LocalAddresses = "127.0.0.1,10.1.1.1";
  SIP_UA_EVENT r = record(EVENT_REGISTRATION_SUCCESS);
  SetShortText(r.Via, "SIP/2.0/UDP 10.1.1.1:5060;rport=5060;branch=z9hG4bK1, SIP/2.0/UDP 192.168.9.9:5070;branch=z2");
  handle(r);
  EXPECT_EQ(AccountOf(ch()).ExternalAddress, "10.1.1.1");
  SetShortText(r.Via, "SIP/2.0/UDP 127.0.0.1:5060;branch=a, SIP/2.0/UDP 10.1.1.1:5070;branch=b");
  handle(r);
  EXPECT_EQ(AccountOf(ch()).ExternalAddress, "10.1.1.1");  // the last entry naming an own address wins
  // A registrar on this machine saw us at loopback, which the list of addresses to offer leaves out: taken all the
  // same, as the address this account's traffic leaves from.
  ch().LocalAddresses = "192.0.2.2";
  SetShortText(r.Via, "SIP/2.0/UDP 127.0.0.1:5060;rport=5060;branch=z9hG4bK2");
  handle(r);
  EXPECT_EQ(AccountOf(ch()).ExternalAddress, "127.0.0.1");
  SetShortText(r.Via, "SIP/2.0/UDP 198.51.100.4:5060;branch=z9hG4bK3");  // not ours: kept as it was
  handle(r);
  EXPECT_EQ(AccountOf(ch()).ExternalAddress, "127.0.0.1");
  // Where the registrar saw the request come from, when that is ours, over what the request guessed (sent before
  // the registrar's name was looked up); a NAT's address is not ours to offer.
  SetShortText(r.Via, "SIP/2.0/UDP 192.0.2.2:5060;rport=5060;received=127.0.0.1;branch=z9hG4bK4");
  AccountOf(ch()).ExternalAddress = "";
  handle(r);
  EXPECT_EQ(AccountOf(ch()).ExternalAddress, "127.0.0.1");
  SetShortText(r.Via, "SIP/2.0/UDP 192.0.2.2:5060;received=203.0.113.50;rport=40411;branch=z9hG4bK5");
  handle(r);
  EXPECT_EQ(AccountOf(ch()).ExternalAddress, "192.0.2.2");

  struct Case { std::string agent; uint16_t mode; };
  for (const Case& c : std::vector<Case>{{"Other PBX 1.0", 0}, {"LUMOX VoIP PBX 2", 0}, {"  lumox voip pbx \t", 1}}) {
    AccountOf(ch()).ProtocolMode = 0;
    SetShortText(r.UserAgent, c.agent);
    handle(r);
    EXPECT_EQ(AccountOf(ch()).ProtocolMode, c.mode) << c.agent;
  }
}

TEST_F(InformationEvents, MessagesOutsideCallsAreReportedAndAnswered) {
  const int32_t savedLevel = ChannelLogLevel, savedEngineLevel = VKRD_SIP_Library_LogLevel;
  ChannelLogLevel = VKRD_SIP_Library_LogLevel = 9;
  testing::LogCapture log;
  SIP_UA_EVENT r = record(EVENT_MESSAGE_NEW, "\"Bob\" <sip:bob@far.test:5070>;tag=1", "<sip:100@example.test>");
  r.Tid = 17;
  r.CSeq = 4;
  SetShortText(r.CallId, "c7@far.test");
  SetShortText(r.ContentType, "text/plain");
  std::strcpy(r.Body, "Hello, are you there?");
  EXPECT_TRUE(handle(r));
  // What a message says stays out of the log, received or sent, at any level: only its length is told.
  ch().MESSAGE_SEND("bob", "", 0, "See you at noon");
  ChannelLogLevel = savedLevel;
  VKRD_SIP_Library_LogLevel = savedEngineLevel;
  EXPECT_EQ(log.linesWith("Hello, are you there?"), std::vector<std::string>{});
  EXPECT_EQ(log.linesWith("See you at noon"), std::vector<std::string>{});
  EXPECT_EQ(log.linesWith("TEXT: 21 bytes").size(), 1u) << log.all();
  EXPECT_EQ(log.linesWith("\t15 bytes").size(), 1u) << log.all();
  auto posted = ch().TakePosted();
  EXPECT_EQ(summary(posted),
            (std::vector<Fields>{{"836", "bob@far.test", "$MESSAGE:,text/plain", "Hello, are you there?"}}));
  // The request's identity goes with it, so that a copy of the request is told from a text said twice.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].MessageKey, "4 c7@far.test");
  EXPECT_TRUE(posted[0].Whole);
  EXPECT_EQ(callsOf("_SIP_UA_MessageAcknowledge"), (std::vector<Fields>{{"_SIP_UA_MessageAcknowledge", "17", "200"}}));

  // A record that tells of more body than it holds, when the engine gave no more: posted as far as it goes, and
  // said to be cut.
  std::memset(r.Body, 'b', SIP_UA_BODY_MAX);
  r.Body[SIP_UA_BODY_MAX] = 0;
  r.BodyLength = 3000;
  r.Tid = 19;
  EXPECT_TRUE(handle(r));
  posted = ch().TakePosted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].Text, std::string(SIP_UA_BODY_MAX, 'b'));
  EXPECT_FALSE(posted[0].Whole);
  r.BodyLength = 0;

  // A From that names no address (a display name cut off in the record's field) files the message under nobody:
  // refused, not posted.
  r = record(EVENT_MESSAGE_NEW, "\"" + std::string(240, 'x') + " <sip:walter@far.test>", "<sip:100@example.test>");
  r.Tid = 18;
  std::strcpy(r.Body, "Whose?");
  EXPECT_TRUE(handle(r));
  EXPECT_TRUE(ch().TakePosted().empty());
  EXPECT_EQ(callsOf("_SIP_UA_MessageAcknowledge").back(), (Fields{"_SIP_UA_MessageAcknowledge", "18", "400"}));
  // So is one the engine had to cut (length byte 255), though what is left of it starts like an address.
  r = record(EVENT_MESSAGE_NEW, "<sip:walter@far.test>;tag=" + std::string(240, 't'), "<sip:100@example.test>");
  r.From[0] = 255;
  r.Tid = 19;
  EXPECT_TRUE(handle(r));
  EXPECT_TRUE(ch().TakePosted().empty());
  EXPECT_EQ(callsOf("_SIP_UA_MessageAcknowledge").back(), (Fields{"_SIP_UA_MessageAcknowledge", "19", "400"}));

  // What became of an own message; the called address is the recipient.
  for (auto [code, id] : std::vector<std::pair<int32_t, uint16_t>>{
           {EVENT_MESSAGE_PROCEEDING, 865}, {EVENT_MESSAGE_ANSWERED, 866}, {EVENT_MESSAGE_FAILURE, 867}}) {
    EXPECT_TRUE(handle(record(code, "<sip:100@example.test>;tag=2", "<sip:bob@example.test>")));
    auto posted = ch().TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].EventId, id);
    EXPECT_EQ(posted[0].Called, code == EVENT_MESSAGE_PROCEEDING ? "" : "bob@example.test");
  }

  AccountOf(ch()).StatusCount = 7;
  EXPECT_TRUE(handle(record(EVENT_MESSAGE_NEW_OPTIONS)));
  EXPECT_EQ(AccountOf(ch()).StatusCount, 0u);
  // Logged only, or not ours at all.
  for (int32_t code : {512, 515, 516, 785, 864}) EXPECT_TRUE(handle(record(code))) << code;
  EXPECT_FALSE(handle(record(EVENT_MESSAGE_REDIRECTED)));
  EXPECT_FALSE(handle(record(EVENT_CALL_INVITE)));
  EXPECT_TRUE(ch().TakePosted().empty());
}

// Every SUBSCRIBE is answered at once: a new party is accepted as pending (202 and a pending NOTIFY) and the
// application asked once; its refresh, or a new subscription of a party still pending, stays pending without
// asking again (the earlier subscription, when another dialog, ends).
TEST_F(InformationEvents, ASubscribingPartyIsHandledByItsEarlierState) {
  struct Case {
    const char* name;
    uint16_t previous;                 // 0: not listed
    int32_t listedDialog;              // the listed watcher's dialog
    std::string presence;              // the own presence published
    std::vector<Fields> answers;       // tid, status
    std::vector<Fields> notifies;      // did, state, reason
    bool reported;
    uint16_t stateAfter;               // 0: not listed
  };
  const std::string online = "online\t\tin the office";
  const std::vector<Case> cases{
      {"new party", 0, 0, online, {{"21", "202"}}, {{"31", "1", "0"}}, true, 1},
      {"new party, no presence published", 0, 0, "", {{"21", "480"}}, {}, false, 0},
      {"pending, new dialog", 1, 30, online, {{"21", "202"}}, {{"30", "3", "2"}, {"31", "1", "0"}}, false, 1},
      {"pending, refreshed", 1, 31, online, {{"21", "202"}}, {{"31", "1", "0"}}, false, 1},
      {"allowed", 2, 30, online, {{"21", "202"}}, {{"31", "2", "0"}}, false, 2},
      {"blocked", 3, 30, online, {{"21", "200"}}, {{"31", "3", "2"}}, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ch().CLEAR_PRESENCE_LISTS();
    PresenceOf(ch()).SetLastPresence(c.presence);
    if (c.previous != 0) {
      ASSERT_TRUE(ch().ADD_WATCHER("<sip:bob@far.test>", "presence", "", 20, c.listedDialog, c.previous));
    }
    fake_->reset();
    SIP_UA_EVENT r = record(EVENT_WATCHER_NEW, "\"Bob\" <sip:bob@far.test:5070>;tag=4", "<sip:100@example.test>");
    r.Tid = 21;
    r.Did = 31;
    r.Nid = 3;
    SetShortText(r.Event, "presence");
    SetShortText(r.Accept, "application/xpidf+xml");
    EXPECT_TRUE(handle(r));
    std::vector<Fields> answers, notifies;
    for (const Fields& a : callsOf("_SIP_UA_SubscribeAnswer")) answers.push_back({a[1], a[2]});
    for (const Fields& n : callsOf("_SIP_UA_SubscribeNotify")) notifies.push_back({n[1], n[2], n[3]});
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(notifies, c.notifies);
    auto posted = ch().TakePosted();
    if (c.reported) {
      ASSERT_EQ(posted.size(), 1u);
      EXPECT_EQ(posted[0].EventId, VKE_WATCHER_NEW);
      EXPECT_EQ(posted[0].Calling, "bob@far.test");
      EXPECT_EQ(posted[0].CallingDisplay, "\"Bob\"");
      EXPECT_EQ(posted[0].Information, "$WATCHER:21,3,presence,application/xpidf+xml");
    } else {
      EXPECT_TRUE(posted.empty());
    }
    // Listed in the state that follows, in the new request's dialog (a blocked one keeps its entry as it was).
    base::TThreadStringList& watchers = *PresenceOf(ch()).WatcherList();
    const int i = watchers.IndexOf("BOB@FAR.TEST;PRESENCE");
    const auto* watcher = i < 0 ? nullptr : static_cast<const TVKRD_SIP_Watcher*>(watchers.GetObject(i));
    EXPECT_EQ(watcher != nullptr ? watcher->State : 0, c.stateAfter);
    if (watcher != nullptr) EXPECT_EQ(watcher->DialogId, c.previous == 3 ? c.listedDialog : 31);
  }
  // A watcher whose From names no address, or one the engine had to cut, is refused: it is listed under nobody
  // and never asked about.
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut" : "no address");
    ch().CLEAR_PRESENCE_LISTS();
    fake_->reset();
    SIP_UA_EVENT r = record(EVENT_WATCHER_NEW, cut ? "<sip:bob@far.test>;tag=" + std::string(240, 't') : "\"Bob\"",
                            "<sip:100@example.test>");
    if (cut) r.From[0] = 255;
    r.Tid = 22;
    SetShortText(r.Event, "presence");
    EXPECT_TRUE(handle(r));
    EXPECT_EQ(callsOf("_SIP_UA_SubscribeAnswer"), (std::vector<Fields>{{"_SIP_UA_SubscribeAnswer", "22", "400"}}));
    EXPECT_TRUE(callsOf("_SIP_UA_SubscribeNotify").empty());
    EXPECT_TRUE(ch().TakePosted().empty());
  }
}

TEST_F(InformationEvents, OwnSubscriptionEventsAreReportedAndKeepTheListCurrent) {
  struct Case {
    int32_t code, status;
    std::vector<Fields> posted;
    int stateAfter;  // 0: removed
  };
  const std::string to = "<sip:bob@example.test>;tag=5";
  const std::vector<Case> cases{
      {EVENT_SUBSCRIPTION_UPDATE, 0, {{"848", "", "", "B"}}, 1},
      {EVENT_SUBSCRIPTION_CLOSED, 0, {{"849", "", "", "B"}}, 1},
      {EVENT_SUBSCRIPTION_NO_ANSWER, 0, {{"850", "", "", "B"}}, 1},
      {EVENT_SUBSCRIPTION_PROCEEDING, 100, {{"851", "", "", ""}}, 1},
      {EVENT_SUBSCRIPTION_ANSWERED, 202, {{"852", "bob@example.test", "", ""}}, 2},
      {EVENT_SUBSCRIPTION_REDIRECTED, 302, {{"853", "bob@example.test", "", "B"}}, 1},
      {EVENT_SUBSCRIPTION_REQUEST_FAILURE, 401, {}, 1},
      {EVENT_SUBSCRIPTION_REQUEST_FAILURE, 407, {}, 1},
      {EVENT_SUBSCRIPTION_REQUEST_FAILURE, 301, {}, 1},
      {EVENT_SUBSCRIPTION_REQUEST_FAILURE, 404, {{"854", "bob@example.test", "", "B"}}, 0},
      {EVENT_SUBSCRIPTION_SERVER_FAILURE, 503, {{"855", "", "", "B"}}, 0},
      {EVENT_SUBSCRIPTION_GLOBAL_FAILURE, 603, {{"856", "", "", "B"}}, 0},
      {EVENT_SUBSCRIPTION_RELEASED, 0, {{"858", "", "", "B"}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + std::to_string(c.status));
    ch().CLEAR_PRESENCE_LISTS();
    ASSERT_EQ(ch().SUBSCRIBE("", "bob", "presence", "application/xpidf+xml"), -1);
    TVKRD_SIP_Subscription* s = subscription("bob", "presence");
    ASSERT_NE(s, nullptr);
    fake_->reset();
    SIP_UA_EVENT r = record(c.code, "<sip:100@example.test>;tag=1", to);
    r.Sid = s->SubscriptionId;  // the engine's answers carry no Event header: they are matched by their ids
    r.Tid = 81;
    r.Did = 82;
    r.Status = c.status;
    std::strcpy(r.Body, "B");
    EXPECT_TRUE(handle(r));
    EXPECT_EQ(summary(ch().TakePosted()), c.posted);
    s = subscription("bob", "presence");
    EXPECT_EQ(s ? s->State : 0, c.stateAfter);
    EXPECT_EQ(fake_->callsOf("_SIP_UA_SubscribeRemove").size(), c.stateAfter == 0 ? 1u : 0u);
    if (c.stateAfter == 2) {
      EXPECT_EQ(s->DialogId, 82);
    }
  }
}

// A watched contact: its presence subscribed to at once, its dialog state once the presence subscription has its
// answer, unless that says the user is not there (the dialog's would say the same).
TEST_F(InformationEvents, AWatchedContactsDialogSubscriptionFollowsItsPresenceAnswer) {
  struct Case {
    int32_t code, status;
    bool dialog;
  };
  const std::vector<Case> cases{
      {EVENT_SUBSCRIPTION_ANSWERED, 200, true},
      {EVENT_SUBSCRIPTION_ANSWERED, 202, true},
      // No presence there, its calls perhaps (a phone's busy lamp).
      {EVENT_SUBSCRIPTION_REQUEST_FAILURE, 489, true},
      {EVENT_SUBSCRIPTION_SERVER_FAILURE, 503, true},
      {EVENT_SUBSCRIPTION_REQUEST_FAILURE, 404, false},
      {EVENT_SUBSCRIPTION_REQUEST_FAILURE, 408, false},
      {EVENT_SUBSCRIPTION_REQUEST_FAILURE, 480, false},
      {EVENT_SUBSCRIPTION_GLOBAL_FAILURE, 604, false},
  };
  auto events = [&] {
    Fields out;
    for (const auto& call : fake_->callsOf("_SIP_UA_SubscribeInitiate")) out.push_back(base::GetField('\t', call, 4));
    return out;
  };
  auto answer = [&](int32_t code, int32_t status) {
    SIP_UA_EVENT r = record(code, "<sip:100@example.test>;tag=1", "<sip:bob@example.test>;tag=5");
    r.Sid = subscription("bob", "presence")->SubscriptionId;
    r.Tid = 81;
    r.Did = 82;
    r.Status = status;
    EXPECT_TRUE(handle(r));
    ch().TakePosted();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + std::to_string(c.status));
    ch().CLEAR_PRESENCE_LISTS();
    fake_->reset();
    EXPECT_EQ(ch().ADD_CONTACT("Bob", "bob"), -1);
    EXPECT_EQ(events(), Fields{"presence"});
    answer(EVENT_SUBSCRIPTION_REQUEST_FAILURE, 407);  // the proxy's challenge decides nothing
    EXPECT_EQ(events(), Fields{"presence"});
    answer(c.code, c.status);
    EXPECT_EQ(events(), c.dialog ? (Fields{"presence", "dialog"}) : Fields{"presence"});
  }

  // Watched again while its presence subscription stands answered: the dialog's goes out at once when it does not
  // stand too, else nothing.
  ch().CLEAR_PRESENCE_LISTS();
  fake_->reset();
  ch().ADD_CONTACT("Bob", "bob");
  answer(EVENT_SUBSCRIPTION_ANSWERED, 200);
  ASSERT_EQ(events(), (Fields{"presence", "dialog"}));
  ch().REMOVE_BUDDY("<sip:bob@example.test>", "dialog", 0);
  EXPECT_EQ(ch().ADD_CONTACT("Bob", "bob"), 0);
  EXPECT_EQ(events(), (Fields{"presence", "dialog", "dialog"}));
  ch().ADD_CONTACT("Bob", "bob");
  EXPECT_EQ(events(), (Fields{"presence", "dialog", "dialog"}));
}

TEST_F(InformationEvents, ANotifySpeaksOnlyForTheSubscriptionItBelongsTo) {
  ASSERT_EQ(ch().SUBSCRIBE("", "bob", "dialog", "application/dialog-info+xml"), -1);
  ASSERT_EQ(ch().SUBSCRIBE("", "carol", "dialog", "application/dialog-info+xml"), -1);
  const int32_t bobSid = subscription("bob", "dialog")->SubscriptionId;
  const int32_t carolSid = subscription("carol", "dialog")->SubscriptionId;
  ASSERT_NE(bobSid, carolSid);
  auto notify = [&](int32_t sid, int32_t did, const std::string& from) {
    SIP_UA_EVENT r = record(EVENT_SUBSCRIPTION_NOTIFY, from, "<sip:100@example.test>;tag=1");
    r.Sid = sid;
    r.Did = did;
    r.Tid = 91;
    r.Nid = 4;
    SetShortText(r.Event, "dialog");
    SetShortText(r.ContentType, "application/dialog-info+xml");
    std::strcpy(r.Body, "<dialog-info><dialog id=\"x\"><state>early</state></dialog></dialog-info>");
    EXPECT_TRUE(handle(r));
    return summary(ch().TakePosted());
  };
  const std::string body = "<dialog-info><dialog id=\"x\"><state>early</state></dialog></dialog-info>";
  const std::vector<Fields> forBob{{"857", "bob@example.test", "$NOTIFY:91,4,dialog,application/dialog-info+xml", body},
                                   {"539", "bob", " $SI2#A", ""}};
  // Bob's subscription, whose NOTIFY names carol: reported as bob, and it binds bob's subscription to the dialog.
  EXPECT_EQ(notify(bobSid, 40, "<sip:carol@example.test>;tag=9"), forBob);
  EXPECT_EQ(subscription("bob", "dialog")->DialogId, 40);
  // Matched by the dialog alone, as a NOTIFY of an engine without subscription ids would be.
  EXPECT_EQ(notify(0, 40, "<sip:carol@example.test>;tag=9"), forBob);
  // Ids of no listed subscription: not reported, whatever its From names.
  EXPECT_TRUE(notify(carolSid + bobSid + 7, 41, "<sip:carol@example.test>;tag=9").empty());
  EXPECT_TRUE(notify(0, 40, "<sip:dave@example.test>").size() == 2u);  // bob's dialog still
  ch().REMOVE_BUDDY("<sip:carol@example.test>", "dialog", 0);
  EXPECT_TRUE(notify(0, 42, "<sip:carol@example.test>;tag=9").empty());
}

TEST_F(InformationEvents, HostileRecordsAreHandledWithoutHarm) {
  // Texts whose length byte claims more than the field holds and that have no zero, a body without a zero, and
  // lists and addresses made of delimiters only.
  SIP_UA_EVENT r = MakeSipUaEvent(0);
  for (auto* field : {r.From, r.To, r.Event, r.Accept, r.ContentType, r.Via, r.UserAgent, r.Allow}) {
    std::memset(field, '<', SIP_UA_SHORT_TEXT_BYTES);
    field[0] = 255;
  }
  std::memset(r.Body, 'x', sizeof r.Body);
  SIP_UA_EVENT delimiters = MakeSipUaEvent(0);
  SetShortText(delimiters.From, "<;<>@:;tag");
  SetShortText(delimiters.To, ">@<");
  SetShortText(delimiters.Via, ",,; :,SIP/2.0/UDP ,  ;:");
  SetShortText(delimiters.Event, " dialog ");
  std::strcpy(delimiters.Body, "<state></state><state>");
  ch().LocalAddresses = "";
  for (SIP_UA_EVENT* record : {&r, &delimiters}) {
    for (int32_t code : {512, 513, 514, 515, 516, 768, 769, 770, 771, 772, 773, 784, 785, 800, 801, 802, 803, 804, 805,
                         806, 807, 808, 809, 810, 864}) {
      record->Code = code;
      record->Tid = record->Did = record->Sid = record->Nid = -1;
      record->Status = 0x7FFFFFFF;
      EXPECT_EQ(handle(*record), code != 772) << code;
    }
  }
  for (const Posted& p : ch().TakePosted()) EXPECT_LE(p.Text.size(), 2048u);
}

}  // namespace
}  // namespace callcontrol
