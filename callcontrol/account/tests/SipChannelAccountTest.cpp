// The SIP channel's account against the fake engine library: what SIP_REGISTER hands to the engine and keeps,
// unregistering, the account store in both registry roots, INITIALIZE_ACCOUNT and the account status events.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "base/settings/RegSettings.h"
#include "callcontrol/tests/ComponentState.h"
#include "callcontrol/account/tests/AccountTestChannel.h"
#include "platform/DynLib.h"
#include "testsupport/fakeengine/FakeEngineControl.h"

namespace callcontrol {
namespace {

using testing::AccountTestChannel;
using testing::OwnedChannel;
using testing::PostedEvent;

// Runs a channel on its own owner thread and reads the effects of account operations from the fake
// engine's recorded calls, the channel's account fields, the registry and the events the test
// channel collects. The fixture leaves the channel unstarted, so a test calls start when it needs
// an engine, and the account key is emptied around each test. Account operations go through run,
// which returns after the owner thread has finished them, so the test thread can check the fields
// afterwards. The channel's clock moves only when a test adds to tick.
class SipChannelAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = platform::LoadLibrary(testing::FakeEnginePath());
    ASSERT_NE(module_, nullptr);
    fake_ = std::make_unique<testsupport::FakeEngineControl>(module_);
    fake_->reset();
    channel_ = std::make_unique<OwnedChannel>();
    // The path comes from the channel, so the channel has to exist before the key can be emptied.
    key_ = (*channel_)->AccountKeyPath();
    ASSERT_FALSE(key_.empty());
    testing::DeleteKeyEverywhere(key_);
  }
  // The channel may still hold the started engine, so it is freed first and the fixture's library
  // handle last.
  void TearDown() override {
    channel_.reset();
    testing::DeleteKeyEverywhere(key_);
    fake_.reset();
    platform::FreeLibrary(module_);
  }
  // The library name and the media switch have to be set before INITIALIZE_EX, which starts the
  // engine from them. The reset afterwards leaves the tests a call list without the start's own
  // calls.
  void start() {
    channel_->run([](AccountTestChannel& ch) {
      AccountOf(ch).LibraryFileName = testing::FakeEnginePath();
      AccountOf(ch).DisableMediaLibrary = true;
      ASSERT_TRUE(ch.INITIALIZE_EX(nullptr, 1));
    });
    fake_->reset();
  }
  // For looking at the channel from the test thread once run has returned, and for moving tick,
  // which is atomic.
  AccountTestChannel& ch() { return **channel_; }
  // Writes only the values it is given; others already under the key stay, and without disable the
  // flag is not touched. The INITIALIZE_ACCOUNT test builds its account up step by step this way.
  void writeAccount(platform::RegRoot root, const std::map<std::string, std::string>& texts,
                    std::optional<bool> disable = std::nullopt) {
    platform::Registry reg(root);
    ASSERT_TRUE(reg.OpenKey(key_, true));
    for (const auto& [name, value] : texts) reg.WriteString(name, value);
    if (disable) reg.WriteBool("DisableProxyRegistration", *disable);
  }

  platform::LibHandle module_ = nullptr;
  std::unique_ptr<testsupport::FakeEngineControl> fake_;
  std::unique_ptr<OwnedChannel> channel_;
  std::string key_;
};

TEST_F(SipChannelAccount, RegisterHandsTheEngineClampedExpiryUserAndRealmAndKeepsTheFields) {
  // main and presence say which of the two id fields must take the returned id. With both false
  // the engine is still called, but neither field may change.
  struct Case {
    const char* name;
    std::string registrar, address, password, domain, kind;
    int32_t expires;
    std::string sent;  // the recorded _SIP_UA_RegisterInitiate arguments after its name
    bool main, presence;
  };
  // The expiry has a floor of 90 for a main or other registration and 360 for presence: 60 and 10
  // become 90, 100 becomes 360, while 120 and 3600 pass unchanged. The first row also shows the
  // blanks around the registrar trimmed, and the second that a main registration sends no realm
  // even when a domain is given. The presence kind is recognised in either case and also as part
  // of a list.
  const std::vector<Case> cases = {
      {"60 becomes 90, no realm for a main registration", " proxy.test ", "alice@proxy.test", "pw", "", "", 60,
       "alice\talice@proxy.test\talice\tpw\tproxy.test\t(null)\t90", true, false},
      {"3600 stays", "proxy.test", "alice@proxy.test", "pw", "realm.test", "", 3600,
       "alice\talice@proxy.test\talice\tpw\tproxy.test\t(null)\t3600", true, false},
      {"user after the semicolon", "proxy.test", "5551234@proxy.test;alice", "pw", "", "", 120,
       "alice\t5551234@proxy.test;alice\talice\tpw\tproxy.test\t(null)\t120", true, false},
      {"presence: 100 becomes 360, realm from the host, registrar from the address", "ignored",
       "bob@pres.test", "pw", "", "presence", 100, "bob\tbob@pres.test\tbob\tpw\tpres.test\tpres.test\t360", false,
       true},
      {"presence with a domain and 3600", "ignored", "bob@pres.test", "pw", "dom.test", "PRESENCE,IM", 3600,
       "bob\tbob@pres.test\tbob\tpw\tpres.test\tdom.test\t3600", false, true},
      {"presence: the realm from a host with a port leaves the port out", "ignored", "bob@127.0.0.1:5070", "pw", "",
       "PRESENCE,IM", 360, "bob\tbob@127.0.0.1:5070\tbob\tpw\t127.0.0.1:5070\t127.0.0.1\t360", false, true},
      {"presence: an IPv6 host keeps its colons", "ignored", "bob@[::1]", "pw", "", "PRESENCE", 360,
       "bob\tbob@[::1]\tbob\tpw\t[::1]\t[::1]\t360", false, true},
      {"another kind stores nothing", "proxy.test", "carol@proxy.test", "pw", "", "OTHER", 10,
       "carol\tcarol@proxy.test\tcarol\tpw\tproxy.test\t(null)\t90", false, false},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->reset();
    int32_t id = -1;
    channel_->run([&](AccountTestChannel& a) {
      // Both ids are emptied for each row, so that a row neither replaces the registration of the
      // row before nor passes on an id left from it.
      AccountOf(a).RegistrationId = -1;
      AccountOf(a).PresenceRegistrationId = -1;
      // Set beforehand so that both outcomes can be seen: a main registration clears it, the other
      // kinds leave it true.
      AccountOf(a).Registered = true;
      id = a.SIP_REGISTER(c.registrar, c.address, c.password, c.domain, c.kind, c.expires);
    });
    EXPECT_NE(id, -1);
    EXPECT_EQ(fake_->callsOf("_SIP_UA_RegisterInitiate"),
              std::vector<std::string>{"_SIP_UA_RegisterInitiate\t" + c.sent});
    EXPECT_EQ(AccountOf(ch()).RegistrationId, c.main ? id : -1);
    EXPECT_EQ(AccountOf(ch()).Registered, !c.main);  // a new main registration clears it
    EXPECT_EQ(AccountOf(ch()).PresenceRegistrationId, c.presence ? id : -1);
    if (c.main) {
      EXPECT_EQ(AccountOf(ch()).RegisteredAddress, base::Trim(c.address));
      EXPECT_EQ(AccountOf(ch()).RegisteredProxy, base::Trim(c.registrar));
      EXPECT_EQ(AccountOf(ch()).RegisteredDomain, base::GetField('@', c.address, 1));
      EXPECT_EQ(ch().GET_PRESENCE_ADDRESS(), AccountOf(ch()).RegisteredAddress);  // no presence registration
    }
    if (c.presence) {
      EXPECT_EQ(AccountOf(ch()).PresenceAddress, c.address);
      EXPECT_EQ(AccountOf(ch()).PresenceProxy, base::GetField('@', c.address, 1));
      EXPECT_EQ(ch().GET_PRESENCE_PROXY(), base::GetField('@', c.address, 1));
    }
  }
}

TEST_F(SipChannelAccount, EngineRefusalAndMissingEngineStoreNothing) {
  // The channel is not started yet: registering answers -1, unregistering answers 0, and the fake
  // engine sees no call.
  channel_->run([](AccountTestChannel& a) {
    EXPECT_EQ(a.SIP_REGISTER("p.test", "a@p.test", "pw", "", "", 60), -1);
    EXPECT_EQ(a.SIP_UNREGISTER(), 0);
  });
  EXPECT_TRUE(fake_->calls().empty());
  start();
  // Now the engine is there but refuses. Its -1 is handed back, and the address is not kept as if
  // it were registered.
  fake_->setResult("_SIP_UA_RegisterInitiate", -1);
  channel_->run([](AccountTestChannel& a) {
    EXPECT_EQ(a.SIP_REGISTER("p.test", "a@p.test", "pw", "", "", 60), -1);
    EXPECT_EQ(AccountOf(a).RegistrationId, -1);
    EXPECT_EQ(AccountOf(a).RegisteredAddress, "");
  });
}

// Registering again (the application's re-registration when a confirmation is overdue) hands the registration
// before it out of the engine, which would go on refreshing both; the other kind's registration stays.
TEST_F(SipChannelAccount, ARegistrationReplacesTheOneOfItsKindInTheEngine) {
  start();
  int32_t main = -1, presence = -1, main2 = -1, presence2 = -1;
  channel_->run([&](AccountTestChannel& a) {
    main = a.SIP_REGISTER("p.test", "a@p.test", "pw", "", "", 115);
    presence = a.SIP_REGISTER("", "a@q.test", "pw", "", "PRESENCE,IM", 120);
  });
  // A main and a presence registration live side by side, so the first pair removes nothing.
  EXPECT_TRUE(fake_->callsOf("_SIP_UA_RegisterRemove").empty());
  channel_->run([&](AccountTestChannel& a) {
    main2 = a.SIP_REGISTER("p.test", "a@p.test", "pw", "", "", 115);
    presence2 = a.SIP_REGISTER("", "a@q.test", "pw", "", "PRESENCE,IM", 120);
  });
  // Each new registration removes the one of its own kind, so the ids appear in the order of the
  // two calls: main, then presence.
  EXPECT_EQ(fake_->callsOf("_SIP_UA_RegisterRemove"),
            (std::vector<std::string>{"_SIP_UA_RegisterRemove\t" + std::to_string(main),
                                      "_SIP_UA_RegisterRemove\t" + std::to_string(presence)}));
  // Unregistering would send an update with expiry 0 here; a replaced registration is only dropped
  // from the engine.
  EXPECT_TRUE(fake_->callsOf("_SIP_UA_RegisterUpdate").empty());  // nothing sent for the replaced ones
  EXPECT_EQ(AccountOf(ch()).RegistrationId, main2);
  EXPECT_EQ(AccountOf(ch()).PresenceRegistrationId, presence2);
}

TEST_F(SipChannelAccount, UnregisterRemovesTheMainRegistrationUpdatesPresenceAndEmptiesTheLists) {
  start();
  int32_t main = -1, presence = -1;
  channel_->run([&](AccountTestChannel& a) {
    main = a.SIP_REGISTER("p.test", "a@p.test", "pw", "", "", 60);
    presence = a.SIP_REGISTER("", "a@q.test", "pw", "", "PRESENCE", 60);
    // These fields and lists are filled so that their being empty later proves that SIP_UNREGISTER
    // cleared them.
    AccountOf(a).Registered = true;
    PresenceOf(a).SetLastPresence("online");
    PresenceOf(a).WatcherList()->Add("w@q.test");
    PresenceOf(a).SubscriptionList()->Add("s@q.test");
  });
  fake_->reset();
  int32_t first = 0, second = -1;
  channel_->run([&](AccountTestChannel& a) {
    first = a.SIP_UNREGISTER();
    second = a.SIP_UNREGISTER();
  });
  // The first call had registrations to end and answers -1; the second finds none and answers 0.
  EXPECT_EQ(first, -1);
  EXPECT_EQ(second, 0);
  // The main registration gets expiry 0 first and is then removed; the presence registration gets
  // only the update. As the whole list is compared, it also shows that the second call sent
  // nothing.
  EXPECT_EQ(fake_->calls(), (std::vector<std::string>{
                                "_SIP_UA_RegisterUpdate\t" + std::to_string(main) + "\t0",
                                "_SIP_UA_RegisterRemove\t" + std::to_string(main),
                                "_SIP_UA_RegisterUpdate\t" + std::to_string(presence) + "\t0",
                            }));
  EXPECT_EQ(AccountOf(ch()).RegistrationId, -1);
  EXPECT_FALSE(AccountOf(ch()).Registered);
  EXPECT_EQ(AccountOf(ch()).PresenceRegistrationId, -1);
  EXPECT_EQ(AccountOf(ch()).PresenceAddress, "");
  EXPECT_EQ(PresenceOf(ch()).LastPresence(), "");
  EXPECT_EQ(PresenceOf(ch()).WatcherList()->GetCount(), 0);
  EXPECT_EQ(PresenceOf(ch()).SubscriptionList()->GetCount(), 0);
}

TEST_F(SipChannelAccount, AccountIsReadFromTheUserFirstAndTheMachineFillsTheGapsAndDecidesTheFlag) {
  // The empty UserDomain counts as a gap just like the absent ProxyAddress, so both come from the
  // machine store, while alice wins over bob. For the flag it is the other way round: the
  // machine's true beats the user's false.
  writeAccount(platform::RegRoot::CurrentUser, {{"UserName", "alice"}, {"UserDomain", ""}}, false);
  writeAccount(platform::RegRoot::LocalMachine,
               {{"UserName", "bob"}, {"UserDomain", "lm.test"}, {"ProxyAddress", "proxy.lm.test"}}, true);
  channel_->run([](AccountTestChannel& a) {
    // Neither store holds a password, so this value can only vanish if the read clears the fields
    // first.
    AccountOf(a).UserPassword = "stale";
    a.READ_DEFAULT_USER_ACCOUNT();
    EXPECT_EQ(AccountOf(a).UserName, "alice");
    EXPECT_EQ(AccountOf(a).UserDomain, "lm.test");
    EXPECT_EQ(AccountOf(a).ProxyAddress, "proxy.lm.test");
    EXPECT_EQ(AccountOf(a).UserPassword, "");  // cleared first
    EXPECT_TRUE(AccountOf(a).DisableProxyRegistration);
  });
}

TEST_F(SipChannelAccount, PasswordIsStoredProtectedPerUserAndNeverLogged) {
  // The capture starts before the password is first used, so the last check covers saving, reading
  // and registering alike.
  testing::LogCapture log;
  const std::string password = "s3cret-Passw0rd";
  channel_->run([&](AccountTestChannel& a) {
    AccountOf(a).UserName = "alice";
    AccountOf(a).UserPassword = password;
    AccountOf(a).UserDomain = "d.test";
    AccountOf(a).ProxyAddress = "p.test";
    // With true the account is written to the machine store as well as to the user's.
    a.WRITE_DEFAULT_USER_ACCOUNT(true);
  });
  platform::Registry user(platform::RegRoot::CurrentUser);
  ASSERT_TRUE(user.OpenKeyReadOnly(key_));
  std::string stored = user.ReadString("UserPassword");
  EXPECT_EQ(stored.find(password), std::string::npos);
  EXPECT_EQ(base::UnscrambleString(stored), password);
  // The machine-wide store gets the account but not the password, which only this user could read.
  platform::Registry machine(platform::RegRoot::LocalMachine);
  ASSERT_TRUE(machine.OpenKeyReadOnly(key_));
  EXPECT_EQ(machine.ReadString("UserName"), "alice");
  EXPECT_FALSE(machine.ValueExists("UserPassword"));

  channel_->run([&](AccountTestChannel& a) {
    a.READ_DEFAULT_USER_ACCOUNT();
    EXPECT_EQ(AccountOf(a).UserPassword, password);
    EXPECT_EQ(AccountOf(a).ProxyAddress, "p.test");
  });
  // A value that cannot be unprotected reads as no password.
  {
    platform::Registry reg(platform::RegRoot::CurrentUser);
    ASSERT_TRUE(reg.OpenKey(key_, true));
    reg.WriteString("UserPassword", "00FF00FF");
  }
  channel_->run([&](AccountTestChannel& a) {
    a.READ_DEFAULT_USER_ACCOUNT();
    EXPECT_EQ(AccountOf(a).UserPassword, "");
  });
  start();
  channel_->run([&](AccountTestChannel& a) {
    AccountOf(a).UserPassword = password;
    a.SIP_REGISTER("p.test", "alice@p.test", password, "", "", 60);
  });
  // The masked line must be present; otherwise the next check could pass merely because nothing
  // about the password was logged.
  EXPECT_FALSE(log.linesWith("VKRD_SIP_UserPassword: ***").empty());
  EXPECT_EQ(log.all().find(password), std::string::npos);
}

TEST_F(SipChannelAccount, InitializeAccountRegistersReportsAnIncompleteAccountOrKeepsItLocal) {
  // The blocks below share one channel and one key, and each adds to the account the block before
  // has left, so their order matters.
  start();
  {
    SCOPED_TRACE("no proxy: nothing");
    channel_->run([](AccountTestChannel& a) { EXPECT_TRUE(a.INITIALIZE_ACCOUNT(0, 0)); });
    EXPECT_TRUE(fake_->calls().empty());
    EXPECT_TRUE(ch().Posted().empty());
  }
  {
    SCOPED_TRACE("proxy without a user: 807");
    writeAccount(platform::RegRoot::CurrentUser, {{"ProxyAddress", "p.test"}});
    // An incomplete account is reported through the event alone; the call itself still answers
    // true.
    channel_->run([](AccountTestChannel& a) { EXPECT_TRUE(a.INITIALIZE_ACCOUNT(0, 0)); });
    EXPECT_TRUE(fake_->calls().empty());
    ASSERT_EQ(ch().Posted().size(), 1u);
    EXPECT_EQ(ch().Posted()[0].EventId, VKE_ACCOUNT_INCOMPLETE);
  }
  {
    SCOPED_TRACE("registration: unregister first, then REGISTER for 90 s");
    // The proxy p.test is still stored from the block above, so these three values complete the
    // account.
    writeAccount(platform::RegRoot::CurrentUser,
                 {{"UserName", "alice"}, {"UserDomain", "d.test"}, {"UserPassword", base::ScrambleString("pw")}});
    channel_->run([](AccountTestChannel& a) {
      // A made-up id of an earlier registration, so that the unregistering before the new REGISTER
      // shows up in the calls.
      AccountOf(a).RegistrationId = 41;
      EXPECT_TRUE(a.INITIALIZE_ACCOUNT(0, 0));
    });
    EXPECT_EQ(fake_->calls(), (std::vector<std::string>{
                                  "_SIP_UA_RegisterUpdate\t41\t0",
                                  "_SIP_UA_RegisterRemove\t41",
                                  "_SIP_UA_RegisterInitiate\talice\talice@p.test\talice\tpw\tp.test\t(null)\t90",
                              }));
    EXPECT_EQ(AccountOf(ch()).RegisteredAddress, "alice@p.test");
  }
  {
    SCOPED_TRACE("registration switched off: the account is kept locally");
    writeAccount(platform::RegRoot::CurrentUser, {{"ProxyAddress", "local.test"}}, true);
    fake_->reset();
    channel_->run([](AccountTestChannel& a) { EXPECT_TRUE(a.INITIALIZE_ACCOUNT(0, 0)); });
    // Only new registrations are ruled out here, since the one from the block above may still have
    // to be ended in the engine.
    EXPECT_TRUE(fake_->callsOf("_SIP_UA_RegisterInitiate").empty());
    EXPECT_EQ(AccountOf(ch()).RegisteredAddress, "alice@local.test");
    EXPECT_EQ(AccountOf(ch()).RegisteredProxy, "local.test");
    // The domain kept is the part of the address after the @, not the stored UserDomain d.test.
    EXPECT_EQ(AccountOf(ch()).RegisteredDomain, "local.test");
    EXPECT_EQ(AccountOf(ch()).RegistrationId, -1);
  }
}

TEST_F(SipChannelAccount, StatusEventsComeAtMostEvery5001MsAndStopReportingALocalAccountAfterEleven) {
  // Asks for one status update on the owner thread. The channel is not started in this test, as
  // the status is worked out from the account fields alone.
  auto status = [&] { channel_->run([](AccountTestChannel& a) { a.UPDATE_REGISTRATION_STATUS(); }); };
  channel_->run([](AccountTestChannel& a) {
    AccountOf(a).UserName = "alice";
    AccountOf(a).ProxyAddress = "p.test";
    AccountOf(a).DisableProxyRegistration = true;
  });
  // Each round asks twice and moves the clock by 5000 and then 1 ms, so 28 requests may give only
  // 14 events.
  for (int i = 0; i < 14; ++i) {
    status();
    ch().tick += 5000;
    status();  // too early: nothing
    ch().tick += 1;
  }
  std::vector<PostedEvent> posted = ch().Posted();
  ASSERT_EQ(posted.size(), 14u);
  for (size_t i = 0; i < posted.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(posted[i].EventId, VKE_ACCOUNT_STATUS_IND);
    // The events with index 0 to 10 are the eleven that report the local account, its address made
    // of UserName and ProxyAddress. From index 11 on events still come, but with cause 0 and no
    // text.
    EXPECT_EQ(posted[i].Cause, i < 11 ? 1 : 0);
    EXPECT_EQ(posted[i].Information, i < 11 ? "alice@p.test" : "");
  }
  // With registration: cause 1 only while the registrar has confirmed.
  channel_->run([](AccountTestChannel& a) {
    AccountOf(a).DisableProxyRegistration = false;
    // Without a user name no local address can be put together, so the text expected below has to
    // come from RegisteredAddress.
    AccountOf(a).UserName.clear();
    AccountOf(a).RegisteredAddress = "bob@r.test";
    AccountOf(a).RegistrationId = 3;
    AccountOf(a).Registered = false;
    a.posted.clear();
  });
  // 6000 ms is past the 5001 ms interval, so each of the two requests is due and gives one event.
  ch().tick += 6000;
  status();
  channel_->run([](AccountTestChannel& a) { AccountOf(a).Registered = true; });
  ch().tick += 6000;
  status();
  posted = ch().Posted();
  ASSERT_EQ(posted.size(), 2u);
  // An id alone is not enough: registration 3 exists, but until Registered is set the event
  // carries cause 0 and no address.
  EXPECT_EQ(posted[0].Cause, 0);
  EXPECT_EQ(posted[0].Information, "");
  EXPECT_EQ(posted[1].Cause, 1);
  EXPECT_EQ(posted[1].Information, "bob@r.test");
}

}  // namespace
}  // namespace callcontrol
