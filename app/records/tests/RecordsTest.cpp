// The call and contact records on their own: ownership, keys, times, names, call states and the list line.
#include <gtest/gtest.h>

#include <string>

#include "app/desktop/DesktopTexts.h"
#include "app/records/CallRecord.h"
#include "app/records/ContactRecord.h"
#include "base/Exceptions.h"
#include "base/core/SysClock.h"

namespace {

// Both values sit at namespace scope so that the clock lambdas in SetUp can read them without
// capturing anything.
uint32_t gRecordsTick = 0;
base::TDateTime gRecordsNow = 45000.0;

// Puts a hand-driven clock under each test that uses it. Every test starts at tick 1000 and day
// 45000.0, and TearDown withdraws the sources so that later tests don't read these variables.
class RecordClock : public ::testing::Test {
 protected:
  void SetUp() override {
    gRecordsTick = 1000;
    gRecordsNow = 45000.0;
    base::SetClockSources([] { return gRecordsTick; }, [] { return gRecordsNow; });
  }
  void TearDown() override { base::SetClockSources(nullptr, nullptr); }
  // Moves both clocks on, far enough for the cached clock to read again.
  static void Advance(uint32_t ms) {
    // The tick counts milliseconds while TDateTime counts days, hence the division by 86400000.
    // Advance(60000) adds 60000 ticks and 60/86400 of a day.
    gRecordsTick += ms;
    gRecordsNow += ms / 86400000.0;
  }
};

using CallRecordTest = RecordClock;

TEST_F(CallRecordTest, ConferenceOwnsItsMembersAndSerialsOfFreedCallsFindNothing) {
  auto conference = std::make_unique<app::TQVO_Call>("CONF", app::CALL_KIND_CONFERENCE);
  app::TQVO_Call* first = conference->AddMember(std::make_unique<app::TQVO_Call>("A", app::CALL_KIND_OUTGOING));
  app::TQVO_Call* second = conference->AddMember(std::make_unique<app::TQVO_Call>("B", app::CALL_KIND_OUTGOING));
  // The serials are copied while the calls are alive, because the pointers may not be followed
  // once their calls are freed.
  const uint32_t conferenceSerial = conference->Serial(), firstSerial = first->Serial(),
                 secondSerial = second->Serial();
  EXPECT_NE(firstSerial, secondSerial);
  EXPECT_EQ(first->Conference(), conference.get());
  EXPECT_EQ(app::TQVO_Call::FindBySerial(secondSerial), second);

  // A member taken out and freed leaves the conference with the other one.
  std::unique_ptr<app::TQVO_Call> taken = conference->ReleaseMember(first);
  // ReleaseMember hands ownership over, so `first` stays valid until taken.reset() and can still
  // be asked for its conference.
  ASSERT_EQ(taken.get(), first);
  EXPECT_EQ(first->Conference(), nullptr);
  // A call that is no longer a member gives null instead of a second owner.
  EXPECT_EQ(conference->ReleaseMember(first), nullptr);
  taken.reset();
  EXPECT_EQ(app::TQVO_Call::FindBySerial(firstSerial), nullptr);
  ASSERT_EQ(conference->Members().size(), 1u);
  EXPECT_EQ(conference->Members()[0].get(), second);

  // Freeing the conference frees the member still inside it, so both serials stop resolving.
  conference.reset();
  EXPECT_EQ(app::TQVO_Call::FindBySerial(secondSerial), nullptr);
  EXPECT_EQ(app::TQVO_Call::FindBySerial(conferenceSerial), nullptr);
  EXPECT_EQ(app::TQVO_Call::FindBySerial(0), nullptr);
}

TEST_F(CallRecordTest, StateTickDurationAndParties) {
  app::TQVO_Call call("GUID1", app::CALL_KIND_INCOMING);
  EXPECT_EQ(call.Created, 45000.0);
  EXPECT_EQ(call.State(), app::csIdle);
  // The state tick stays 0 until the first SetState; creating the call does not stamp it.
  EXPECT_EQ(call.StateTick(), 0u);
  Advance(500);
  call.SetState(app::csDelivered);
  // Compared with the bare number, so that renumbering the enum fails here.
  EXPECT_EQ(call.State(), 2);
  // 1000 from SetUp plus the 500 just added.
  EXPECT_EQ(call.StateTick(), 1500u);

  EXPECT_EQ(call.Duration(), 0);  // never connected
  Advance(100);
  // Moving on by 100 ms first lets the cached clock take a fresh reading, so Connected holds the
  // current time.
  call.Connected = base::CachedNow();
  Advance(60000);
  const base::TDateTime running = call.Duration();
  // Duration is in days: 60000 ms is 60/86400 of a day, and multiplying by 86400 gives 60 seconds.
  // The tolerance absorbs rounding in the large day number.
  EXPECT_NEAR(running * 86400.0, 60.0, 0.01);
  Advance(60000);
  EXPECT_GT(call.Duration(), running);  // grows with the clock
  // Ended is set by hand to 30 seconds after Connected, though the clock is already 120 seconds
  // past it. The result must stay at 30 after another minute, which shows that a set Ended
  // replaces the clock.
  call.Ended = call.Connected + 30.0 / 86400.0;
  Advance(60000);
  EXPECT_NEAR(call.Duration() * 86400.0, 30.0, 0.01);

  call.SetCallingParty("100");
  call.SetCalledParty("200");
  call.SetCallingSub("Anna");
  call.SetCalledSub("Bob");
  // Four different values joined in a fixed order show up any two fields that are swapped.
  EXPECT_EQ(call.GetCallingParty() + call.GetCalledParty() + call.GetCallingSub() + call.GetCalledSub(),
            "100200AnnaBob");
  EXPECT_EQ(call.CallGUID(), "GUID1");
  EXPECT_EQ(call.Kind(), app::CALL_KIND_INCOMING);
}

TEST(ContactRecordTest, ContactIdIsWrittenOnce) {
  app::TQVO_Contact contact;
  EXPECT_EQ(contact.Presence, "inactive;offline;Offline");
  contact.SetContactID("c1");
  try {
    contact.SetContactID("c2");
    // ADD_FAILURE records the failure without throwing, so the catch below handles only what
    // SetContactID throws.
    ADD_FAILURE() << "no exception";
  } catch (const base::Exception& e) {
    EXPECT_EQ(std::string(e.what()), "TQVO_Contact.SetContactID: property can only be written once");
  }
  EXPECT_EQ(contact.ContactID(), "c1");
}

// The name is DisplayName, else IMAlias, else VoipPhone, else empty, with property names matched
// in any case. The alias follows in brackets only when it differs from the name by more than case:
// "anna.k" is added to "Anna", "ANNA" is not. With neither a display name nor an alias, the second
// form gives the ContactID "id7", even where a phone number serves as the name.
TEST(ContactRecordTest, Names) {
  struct Case {
    std::string properties, name, nameWithAlias;
  };
  const Case cases[] = {
      {"DisplayName=Anna\r\nimAlias=anna.k\r\nVoipPhone=100", "Anna", "Anna (anna.k)"},
      {"DisplayName=Anna\r\nIMALIAS=ANNA", "Anna", "Anna"},
      {"IMAlias=anna\r\nVoipPhone=100", "anna", "anna"},
      {"VoipPhone=100\r\nimalias=", "100", "id7"},
      {"VoipPhone=100", "100", "id7"},
      {"DisplayName=Anna", "Anna", "Anna"},
      {"", "", "id7"},
  };
  for (const Case& c : cases) {
    app::TQVO_Contact contact;
    contact.SetContactID("id7");
    contact.Properties.SetText(c.properties);
    EXPECT_EQ(contact.ContactName(), c.name) << c.properties;
    EXPECT_EQ(contact.ContactNameWithAlias(), c.nameWithAlias) << c.properties;
  }
}

TEST_F(CallRecordTest, CallStatusEntriesAndLineStates) {
  app::TQVO_Contact contact;
  contact.SetCallStatus("dlg-A", 5, "early");
  Advance(10);
  // Keys match without regard to case, so this updates the first entry instead of adding one. The
  // entry keeps its first spelling, "dlg-A", and takes the new tick, 1000 + 10.
  contact.SetCallStatus("DLG-a", 6, "confirmed");
  contact.SetCallStatus("dlg-b", 4, "terminated");
  const auto entries = contact.CallStatus();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Key, "dlg-A");
  EXPECT_EQ(entries[0].Status, 6);
  EXPECT_EQ(entries[0].Text, "confirmed");
  EXPECT_EQ(entries[0].Tick, 1010u);

  // The index is the Status: 4 gives 0, 1 and 5 give 1, and the remaining values give 2.
  const int lineStates[] = {2, 1, 2, 2, 0, 1, 2};  // by Status 0..6
  for (int status = 0; status <= 6; ++status) {
    app::TQVO_Contact_CallStatus entry;
    entry.Status = status;
    EXPECT_EQ(entry.LineState(), lineStates[status]) << status;
  }
}

class ListLineTest : public ::testing::Test {
 protected:
  // The list line shortens addresses in the program's own domain, so the tests need a known one.
  // It is a global, and TearDown clears it for the tests that follow.
  void SetUp() override { app::gSipServer = "sip.example.org"; }
  void TearDown() override { app::gSipServer.clear(); }
  static std::vector<std::string> Fields(const std::string& line) {
    // Starting with one empty field makes n separators give n + 1 fields, so empty fields between
    // or after separators are kept and the indexes stay true.
    std::vector<std::string> fields(1);
    for (char c : line) {
      if (c == '\x01') fields.emplace_back();
      else fields.back() += c;
    }
    return fields;
  }
};

TEST_F(ListLineTest, FieldsWithAndWithoutAlias) {
  app::TQVO_Contact contact;
  // The domain is spelled in another case than gSipServer, so the shortening checked at the end
  // has to ignore case.
  contact.SetContactID("bob@SIP.example.org");
  contact.Properties.SetText("VoipPhone=100\r\nhomePhone=1\r\nworkPhone=2\r\nmobilePhone=3");
  contact.PresenceCode = 4;
  contact.SetCallStatus("a", 2, "active");
  contact.SetCallStatus("b", 5, "early");
  // Without an alias the presence fields 2 and 3 stay empty although PresenceCode is 4. The texts
  // of both call states are joined in field 4, "x" stands where there is no portrait, and the full
  // ContactID comes last.
  EXPECT_EQ(Fields(contact.ListItemText()),
            (std::vector<std::string>{"100", "100", "", "", "active, early", "100", "", "", "1", "2", "3", "x", "",
                                      "bob@SIP.example.org"}));

  contact.Properties.SetText("IMAlias=bob\r\nportrait=jpeg0000AAAA");
  contact.Presence = "open;busy;";
  auto fields = Fields(contact.ListItemText());
  ASSERT_EQ(fields.size(), 14u);
  EXPECT_EQ(fields[0], "bob");
  EXPECT_EQ(fields[2], "4");
  EXPECT_EQ(fields[3], "busy");  // the note when the free text is empty
  EXPECT_EQ(fields[11], "jpeg0000AAAA");

  contact.Presence = "open;busy;In a meeting";
  EXPECT_EQ(Fields(contact.ListItemText())[3], "In a meeting");

  contact.Properties.SetText("");
  EXPECT_EQ(Fields(contact.ListItemText())[0], "bob");  // the ContactID without the own domain
}

TEST_F(ListLineTest, ControlBytesInServerValuesCannotShiftTheKey) {
  app::TQVO_Contact contact;
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, "42"
  // would become part of the escape. The "\x1f" below is split for the same reason.
  contact.SetContactID("c\x01" "42");
  contact.Properties.SetText(std::string("DisplayName=A\x01\x01nna\r\nhomePhone=1\x1f" "2\r\nIMAlias=x"));
  contact.Presence = std::string("open;;Away\x01\x01\x01");
  const auto fields = Fields(contact.ListItemText());
  // The separator byte is dropped from the values before they are joined. If kept, the two in
  // DisplayName alone would move homePhone from field 8 to at least field 10, and the key would no
  // longer be field 13.
  ASSERT_EQ(fields.size(), 14u);
  EXPECT_EQ(fields[0], "Anna");
  EXPECT_EQ(fields[3], "Away");
  EXPECT_EQ(fields[8], "12");
  EXPECT_EQ(fields[13], "c42");
}

}  // namespace
