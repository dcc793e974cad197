// The desktop form's call operations against the fake call-control library: what each operation asks of the
// library, and the records and tabs it keeps.
#include <QApplication>

#include <chrono>

#include "app/forms/tests/CallsFixture.h"
#include "platform/Messages.h"
#include "base/TextHelpers.h"
#include "ui/standard/Edit.h"

namespace calls_test {
namespace {

using app::csActive;
using app::csCalling;
using app::csDelivered;
using app::csHeld;

// Drives the desktop form through its call operations and checks both ends: the exports the fake
// library was asked for, with their arguments, and the records, tabs, menu items and log lines
// left on the form. The fake keeps its calls by export name; argument 0 is the channel, so a call
// id is found at index 1. A step that must count from nothing calls control->reset() first, since
// set-up also leaves calls behind. Add and ADD_CALL create records directly, with no library
// event, and Guid(n) is the CallGUID that stands for call id n. The first two tests cover text
// rules that need no form.
TEST(DialTextTest, FilterSqueezeClirAndRingtoneRules) {
  EXPECT_EQ(app::FilterDialNumber("12 34-56 (7)"), "1234567");
  EXPECT_EQ(app::FilterDialNumber("+49*31#ab c"), "+49*31#");
  // Blanks go at the ends and between digits, but the blank next to a word stays: "555 123 Hello
  // world" gives "555123 Hello world". MakeCallEx relies on that remaining blank to tell the
  // number from the subject.
  EXPECT_EQ(app::SqueezeDialBlanks("555 123 Hello world"), "555123 Hello world");
  EXPECT_EQ(app::SqueezeDialBlanks("  12  3 "), "123");
  EXPECT_EQ(app::SqueezeDialBlanks("12 ab 3"), "12 ab 3");

  // A pattern may hold one "%s" for the number and "%%" for a percent sign, so "100%% %s" gives
  // "100% 555". Another specifier, a second "%s" or a lone "%" at the end refuses the whole
  // pattern. A pattern without "%s" is accepted and returned as it is, even an empty one.
  struct Clir {
    const char* pattern;
    bool ok;
    const char* result;
  };
  const Clir clir[] = {
      {"*31#%s", true, "*31#555"}, {"", true, ""},       {"#31#", true, "#31#"}, {"100%% %s", true, "100% 555"},
      {"%n%s", false, ""},         {"%s%s", false, ""}, {"%d", false, ""},     {"%s%", false, ""},
      {"%x%s", false, ""},
  };
  for (const Clir& c : clir) {
    // Starts with old text so that a refusal has to clear the result; a caller that overlooks the
    // return value then has no leftover number to dial.
    std::string result = "stale", problem;
    EXPECT_EQ(app::ApplyClirPattern(c.pattern, "555", result, problem), c.ok) << c.pattern;
    EXPECT_EQ(result, c.result) << c.pattern;
    // The problem text is filled exactly when the pattern is refused.
    EXPECT_EQ(problem.empty(), c.ok) << c.pattern;
  }
  // A number holding a specifier is text.
  std::string result, problem;
  EXPECT_TRUE(app::ApplyClirPattern("*31#%s", "%n%s", result, problem));
  EXPECT_EQ(result, "*31#%n%s");
}

TEST(DialTextTest, ContactRingtoneStaysInTheRingToneFolder) {
  testsupport::TestEnvironment env;
  const std::string tones = env.makeDir("RingTones");
  env.writeFile("RingTones/bell.wav", "RIFF");
  // This file really exists next to the tone folder, so a value that got out of the folder would
  // find something to play.
  const std::string outside = env.writeFile("secret.wav", "RIFF");
  // The value becomes a file name inside the tone folder, whatever path it holds: separators and
  // colons each turn into "_", so "C:\Windows\x" gives "C__Windows_x" and then ".wav". The name
  // ".." leaves nothing usable and gives no ringtone, as an empty value does.
  struct Case {
    std::string value, expected;
  };
  const Case cases[] = {
      {"", ""},
      {"bell", tones + "/bell.wav"},
      {"bell.wav", tones + "/bell.wav"},
      {outside, tones + "/" + base::MakeValidFileName(outside) + ".wav"},
      {"../secret.wav", tones + "/.._secret.wav.wav"},
      {"..", ""},
      {"C:\\Windows\\x", tones + "/C__Windows_x.wav"},
  };
  for (const Case& c : cases) EXPECT_EQ(app::ContactRingtone(c.value, tones), c.expected) << c.value;
}

// A telephone number keeps its digits, "*", "+" and "#"; a SIP address is dialled as given (a "sip:" one in
// brackets, which the library keeps whole), unless it holds what would end the address inside a header.
TEST_F(CallsFixture, MakeCallDialsTheFilteredNumberOrTheSipAddressWithTheCallersName) {
  // The own contact's display name is the caller's name when MAKE_CALL gets none: "Alice Example
  // (alice)". A name passed in replaces it but keeps the user part: "Bob (alice)".
  form->Contacts().OwnContact->SetDisplayName("Alice Example");
  // Either clirSetting (the stored option) or clirOnce (for one call) withholds the number. The
  // pattern is applied first and the outcome filtered like a typed number: "#31# %s!" with 123
  // gives "#31# 123!", dialled as "#31#123". When withholding is asked for and the pattern is
  // absent or refused, no call is placed, because a plain call would show the number.
  struct Case {
    std::string number;
    bool clirSetting, clirOnce;
    const char* pattern;  // null: the service gave none
    std::string callingName;
    std::string dialled;  // empty: nothing placed
    std::string name;
  };
  const Case cases[] = {
      {"12 34-56 (7)", false, false, "*31#%s", "", "1234567", "Alice Example (alice)"},
      {"+49 (0)30 *7#x", false, false, nullptr, "Bob", "+49030*7#", "Bob (alice)"},
      {"123", true, false, "*31#%s", "", "*31#123", "Alice Example (alice)"},
      {"123", false, true, "#31# %s!", "", "#31#123", "Alice Example (alice)"},
      {"123", true, false, nullptr, "", "", ""},
      {"123", false, true, "%n%s", "", "", ""},
      {"letters", false, false, nullptr, "", "", ""},
      {"1002@127.0.0.1:5133", false, false, nullptr, "", "1002@127.0.0.1:5133", "Alice Example (alice)"},
      {"sip:1002@host.example:5133", false, false, nullptr, "", "<sip:1002@host.example:5133>",
       "Alice Example (alice)"},
      {"SIPS:bob@example.org;transport=tls", false, false, nullptr, "", "<SIPS:bob@example.org;transport=tls>",
       "Alice Example (alice)"},
      {"sip:bob@example.org>;x=1", false, false, nullptr, "", "", ""},
      {"bob@example.org\r\nX-Evil: 1", false, false, nullptr, "", "", ""},
      {"sip:bob@example.org x", false, false, nullptr, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number + " / " + (c.pattern ? c.pattern : "no pattern"));
    control->reset();
    // Removes the pattern of the previous row; a row with a null pattern would otherwise dial with
    // the old one.
    form->Login().ServiceValues.Clear();
    if (c.pattern) form->Login().ServiceValues.SetValue("vkr_svc_clirs_activate", c.pattern);
    form->Presence().ClirEnabled->SetValue(c.clirSetting);
    // A refused call must also empty the CallGUID, so that the caller can't go on with an older
    // one.
    std::string guid = "stale";
    const bool placed = form->MAKE_CALL("", c.callingName, c.number, "", "subject", guid, 3, c.clirOnce);
    const auto setups = Calls("VKR_Setup");
    if (c.dialled.empty()) {
      EXPECT_FALSE(placed);
      EXPECT_TRUE(setups.empty());
      EXPECT_EQ(guid, "");
      continue;
    }
    ASSERT_TRUE(placed);
    ASSERT_EQ(setups.size(), 1u);
    EXPECT_EQ(setups[0][1], c.dialled);
    EXPECT_EQ(setups[0][3], "alice@sip.example");
    EXPECT_EQ(setups[0][4], c.name);
    EXPECT_EQ(setups[0][6], "subject");
    EXPECT_EQ(setups[0][7], "3");
    // An outgoing record in csCalling, its tab showing the number as dialled.
    app::TQVO_Call* call = form->FIND_CALL(guid, false);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->Kind(), app::CALL_KIND_OUTGOING);
    EXPECT_EQ(call->State(), csCalling);
    // The record keeps the text as it was passed in, without filter, prefix or brackets: "12 34-56
    // (7)" here, while the library was given "1234567".
    EXPECT_EQ(call->GetCalledParty(), c.number);
    // MAKE_CALL leaves a record for each placed call; the count of 0 at the end of the test holds
    // only if each row removes its own.
    form->REMOVE_CALL(guid);
  }
  EXPECT_TRUE(Logged("MAKE_CALL\tWARNING\tCLIR\tPATTERN_REFUSED"));
  EXPECT_TRUE(Logged("MAKE_CALL\tWARNING\tADDRESS_REFUSED"));
  form->Presence().ClirEnabled->SetValue(false);

  // A refused set-up is logged and leaves no record.
  control->reset();
  // Zero is the library's failure result for a set-up.
  control->setResult("VKR_Setup", 0);
  std::string guid;
  EXPECT_FALSE(form->MAKE_CALL("", "", "555", "", "", guid, 3, false));
  EXPECT_TRUE(Logged("MAKE_CALL\tWARNING\tSETUP\tOPERATION_FAILED\talice@sip.example\t555"));
  EXPECT_EQ(form->CallCount(), 0);
}

TEST_F(CallsFixture, MessageConversationKeepsItsAliasAndMakesNoTab) {
  std::vector<std::string> chats;
  form->Calls().CallHooks.SelectMessageConversation = [&](const std::string& number, const std::string& guid) {
    chats.push_back(number + "|" + guid);
  };
  std::string guid;
  // With 8 the alias goes out unfiltered. With 3 a word has no dialable character and is refused,
  // as the "letters" row of the previous test shows.
  ASSERT_TRUE(form->MAKE_CALL("", "", "bob", "", "", guid, 8, false));
  ASSERT_EQ(Calls("VKR_Setup").size(), 1u);
  EXPECT_EQ(Calls("VKR_Setup")[0][1], "bob");
  EXPECT_EQ(Calls("VKR_Setup")[0][7], "8");
  // No chat window until the instant-messaging registrar has announced MESSAGE.
  EXPECT_FALSE(form->ImMessageSupported());
  EXPECT_TRUE(chats.empty());
  // Success without a record is right for a message conversation; for a call with 3, a missing
  // record means failure and a disconnect, as the next test shows.
  EXPECT_EQ(form->CallCount(), 0);
}

TEST_F(CallsFixture, CallThatGetsNoRecordIsDisconnectedAtOnce) {
  // Without the page control no tab, and so no record, can be made.
  ui::TPageControl* pages = form->QVO_PageControl;
  // The control is only unhooked from the form, not freed, and goes back right after the call so
  // that the rest of the form finds it again.
  form->QVO_PageControl = nullptr;
  std::string guid;
  EXPECT_FALSE(form->MAKE_CALL("", "", "555", "", "", guid, 3, false));
  form->QVO_PageControl = pages;
  ASSERT_EQ(Calls("VKR_Disconnect").size(), 1u);
  // 1001 is the id the fake gave this set-up. The library already has the call at this point, so
  // without the disconnect it would go on with nothing on the form to end it.
  EXPECT_EQ(Calls("VKR_Disconnect")[0][1], "1001");
  EXPECT_EQ(form->CallCount(), 0);
}

TEST_F(CallsFixture, MakeCallExSqueezesTheNumberAndTakesTheWordsAsSubject) {
  auto* edit = dynamic_cast<ui::TEdit*>(Skin("Edit_PhoneNum"));
  ASSERT_NE(edit, nullptr);
  // The number stands in the skin's edit and in the form's dial box; a successful dial has to
  // clear both.
  edit->SetText("555 123 Hello world");
  form->QVO_ComboBox_Dial->SetText("555 123 Hello world");
  form->MakeCallEx("555 123 Hello world", false, nullptr);
  ASSERT_EQ(Calls("VKR_Setup").size(), 1u);
  EXPECT_EQ(Calls("VKR_Setup")[0][1], "555123");
  EXPECT_EQ(Calls("VKR_Setup")[0][6], "Hello world");
  EXPECT_EQ(form->QVO_ComboBox_Dial->Text(), "");
  EXPECT_EQ(edit->Text(), "");

  // A call being set up: nothing more is dialled.
  control->reset();
  form->QVO_ComboBox_Dial->SetText("777");
  form->MakeCallEx("777", false, nullptr);
  EXPECT_TRUE(Calls("VKR_Setup").empty());
  // Ends the call being set up. If it stayed, the empty-box check below would pass for the wrong
  // reason and Bob's call would not go out.
  form->REMOVE_CALL(Guid(1001));

  // An empty dial box dials nothing; a contact gives its VoIP number and its name.
  form->QVO_ComboBox_Dial->SetText("");
  // The dial box decides, not the argument: "888" is passed in, yet nothing is dialled while the
  // box is empty.
  form->MakeCallEx("888", false, nullptr);
  EXPECT_TRUE(Calls("VKR_Setup").empty());
  app::TQVO_Contact bob;
  bob.SetContactID("bob-key");
  bob.Properties.SetText("DisplayName=Bob\r\nIMAlias=bobby\r\nVoipPhone=42 7");
  form->QVO_ComboBox_Dial->SetText("Bob");
  form->Login().ServiceValues.SetValue("vkr_svc_clirs_activate", "*31#%s");
  // The second argument withholds the number for this call alone. The contact's "42 7" is squeezed
  // to "427" and put into the pattern, which gives "*31#427"; the text "Bob" itself is not
  // dialled.
  form->MakeCallEx("Bob", true, &bob);
  ASSERT_EQ(Calls("VKR_Setup").size(), 1u);
  EXPECT_EQ(Calls("VKR_Setup")[0][1], "*31#427");  // withheld for this call
  EXPECT_EQ(Calls("VKR_Setup")[0][2], "Bob (bobby)");  // the called name
}

TEST_F(CallsFixture, TransferIsAttendedWhenTheDestinationIsTheOtherParty) {
  app::TQVO_Call* held = Add(1, app::CALL_KIND_OUTGOING, csHeld, "sip:Carol@x");
  app::TQVO_Call* active = Add(2, app::CALL_KIND_INCOMING, csActive, "dave");
  ASSERT_TRUE(held && active);
  // The destination is compared with the other call's party without regard to case. On a match the
  // library gets the held call's id before the active one's, whichever of the two was asked to
  // transfer, hence "1 2" in both rows. Without a match it gets the call's own id, the destination
  // and the extra text.
  struct Case {
    std::string call, destination;
    std::string expected;  // export and its call ids
  };
  const Case cases[] = {
      {Guid(2), "SIP:carol@X", "VKR_Transfer 1 2"},       // the active call to the held party
      {Guid(1), "DAVE", "VKR_Transfer 1 2"},              // the held call to the active party
      {Guid(2), "erin", "VKR_UnAttendedCallTransfer 2 erin extra"},
      {Guid(1), "erin", "VKR_UnAttendedCallTransfer 1 erin extra"},
  };
  for (const Case& c : cases) {
    control->reset();
    EXPECT_TRUE(form->TRANSFER_CALL(c.call, c.destination, "extra"));
    std::string got;
    for (const std::string& name : {"VKR_Transfer", "VKR_UnAttendedCallTransfer"})
      for (const auto& args : Calls(name)) {
        got = name;
        // Starts at 1 to leave out the channel.
        for (size_t i = 1; i < args.size(); ++i) got += " " + args[i];
      }
    EXPECT_EQ(got, c.expected) << c.call << " -> " << c.destination;
  }
  // Without a held call the transfer is blind.
  form->REMOVE_CALL(Guid(1));
  control->reset();
  EXPECT_TRUE(form->TRANSFER_CALL(Guid(2), "sip:Carol@x", ""));
  EXPECT_EQ(Calls("VKR_UnAttendedCallTransfer").size(), 1u);
  EXPECT_TRUE(Calls("VKR_Transfer").empty());
}

TEST_F(CallsFixture, RemoveCallTakesAMemberTheLastMemberOrTheMatchingCall) {
  app::TQVO_Call* conference =
      form->ADD_CALL("CONF@1", app::CALL_KIND_CONFERENCE, app::csIdle, "", "", "CONF", "", "topic");
  ASSERT_NE(conference, nullptr);
  // The conference owns its members. They have no tab of their own, so CallCount counts the
  // conference as one however many members it has.
  conference->AddMember(std::make_unique<app::TQVO_Call>(Guid(11), app::CALL_KIND_OUTGOING));
  conference->AddMember(std::make_unique<app::TQVO_Call>(Guid(12), app::CALL_KIND_OUTGOING));
  app::TQVO_Call* ordinary = Add(13, app::CALL_KIND_INCOMING, csActive);
  ASSERT_NE(ordinary, nullptr);
  // Kept because the record is freed with its last member; after that the pointer must not be
  // used, and the serial still serves for looking up the record and its tab name.
  const uint32_t conferenceSerial = conference->Serial();
  int refreshed = 0;
  // Set after ADD_CALL, which refreshes a new conference's panel itself, so the counter sees
  // removals only. Removing the last member adds nothing to it, as the panel goes away with the
  // conference.
  form->Calls().CallHooks.RefreshConferencePanel = [&](app::TQVO_Call& c) {
    EXPECT_EQ(&c, conference);
    ++refreshed;
  };

  // An unrelated CallGUID: every conference stays, the matching call goes.
  form->REMOVE_CALL(Guid(13));
  EXPECT_EQ(form->CallCount(), 1);
  EXPECT_EQ(conference->Members().size(), 2u);
  EXPECT_EQ(refreshed, 0);
  form->REMOVE_CALL(Guid(99));
  EXPECT_EQ(form->CallCount(), 1);

  // One of two members: the conference stays with the other.
  form->REMOVE_CALL(Guid(11));
  ASSERT_EQ(conference->Members().size(), 1u);
  EXPECT_EQ(conference->Members()[0]->CallGUID(), Guid(12));
  EXPECT_EQ(refreshed, 1);
  EXPECT_NE(Skin("TabSheet_" + base::IntToHex(conferenceSerial, 8)), nullptr);

  // The last member takes the conference and its tabs with it.
  form->REMOVE_CALL(Guid(12));
  EXPECT_EQ(form->CallCount(), 0);
  EXPECT_EQ(app::TQVO_Call::FindBySerial(conferenceSerial), nullptr);
  EXPECT_EQ(Skin("TabSheet_" + base::IntToHex(conferenceSerial, 8)), nullptr);
  EXPECT_EQ(refreshed, 1);
}

TEST_F(CallsFixture, ReleaseHangsUpEveryMemberOfAConferenceLastFirst) {
  app::TQVO_Call* conference = form->ADD_CALL("CONF@2", app::CALL_KIND_CONFERENCE, app::csIdle, "", "", "CONF", "", "");
  for (uint32_t id : {21u, 22u, 23u}) conference->AddMember(std::make_unique<app::TQVO_Call>(Guid(id), 2));
  conference->AddMember(std::make_unique<app::TQVO_Call>("", 2));  // not dialled yet
  EXPECT_TRUE(form->RELEASE_CALL("CONF@2", "bye"));
  std::vector<std::string> ids;
  for (const auto& args : Calls("VKR_Disconnect")) ids.push_back(args[1] + "/" + args[2]);
  // Each entry is the call id and the argument after it. The member with an empty CallGUID has no
  // call at the library and is passed over, so four members give three requests.
  EXPECT_EQ(ids, (std::vector<std::string>{"23/0", "22/0", "21/0"}));

  control->reset();
  // No record has this CallGUID; the release goes by the CallGUID alone and still reaches the
  // library.
  EXPECT_TRUE(form->RELEASE_CALL(Guid(5), "bye"));
  EXPECT_EQ(Calls("VKR_Disconnect").size(), 1u);
  // No library, no channel or no CallGUID: nothing is asked.
  control->reset();
  EXPECT_FALSE(form->RELEASE_CALL("", ""));
  // A zero handle means no channel. The operations must give up before touching the library, which
  // the empty call list below confirms.
  form->Login().VkrChannel = 0;
  EXPECT_FALSE(form->RELEASE_CALL(Guid(5), ""));
  EXPECT_FALSE(form->HOLD_CALL(Guid(5)));
  EXPECT_TRUE(control->calls().empty());
}

TEST_F(CallsFixture, AnswerHoldsTheActiveCallFirst) {
  Add(31, app::CALL_KIND_OUTGOING, csActive);
  Add(32, app::CALL_KIND_INCOMING, csDelivered);
  // The hold has to come before the connect, otherwise two calls would be connected at once for a
  // moment. Call 31 is held without being named, because its record is the active one.
  ASSERT_TRUE(form->ANSWER_CALL(Guid(32), "hi"));
  // The held party hears the program's hold music when the program folder has it.
  const std::string music = platform::ProgramFolder() + "/OnHold.wav";
  if (std::filesystem::exists(music)) {
    EXPECT_EQ(Names(), (std::vector<std::string>{"VKR_Hold", "VKR_StartPlayFile", "VKR_Connect"}));
    EXPECT_EQ(Calls("VKR_StartPlayFile")[0], (std::vector<std::string>{"7", "31", music, "1"}));
  } else {
    EXPECT_EQ(Names(), (std::vector<std::string>{"VKR_Hold", "VKR_Connect"}));
  }
  EXPECT_EQ(Calls("VKR_Hold")[0][1], "31");
  EXPECT_EQ(Calls("VKR_Connect")[0], (std::vector<std::string>{"7", "32", "hi", "3"}));

  // The dial button answers a ringing call; the hang-up button releases the selected one.
  control->reset();
  // Passing true selects the call's tab, and the two buttons work on the selected call. The record
  // still counts as ringing, since ANSWER_CALL asked for the connection but no library event has
  // changed the state.
  form->FIND_CALL(Guid(32), true);
  form->Calls().QVO_ToolButtonDial->Click();
  EXPECT_EQ(Calls("VKR_Connect").size(), 1u);
  form->Calls().QVO_ToolButtonHangUp->Click();
  ASSERT_EQ(Calls("VKR_Disconnect").size(), 1u);
  EXPECT_EQ(Calls("VKR_Disconnect")[0][1], "32");
}

TEST_F(CallsFixture, FindSelectedCallReadsTheKeyAndMemberOfAControlName) {
  app::TQVO_Call* first = Add(41, app::CALL_KIND_INCOMING, csActive);
  app::TQVO_Call* conference = form->ADD_CALL("CONF@3", app::CALL_KIND_CONFERENCE, app::csIdle, "", "", "CONF", "", "");
  app::TQVO_Call* m1 = conference->AddMember(std::make_unique<app::TQVO_Call>(Guid(42), 2));
  app::TQVO_Call* m2 = conference->AddMember(std::make_unique<app::TQVO_Call>(Guid(43), 2));
  app::TQVO_Call* last = Add(44, app::CALL_KIND_OUTGOING, csHeld);  // selected: the newest tab
  const std::string k1 = app::CallKey(*first), kc = app::CallKey(*conference);
  // The last field of a control name is the call's key, its serial in eight hexadecimal digits. A
  // number between "__" and "_" before it picks a conference member counted from 1, so "__2_" is
  // m2, while "__3_" finds no member and falls back to the conference. A name without a usable
  // key, or with a key no call has, gives the call of the selected tab.
  struct Case {
    std::string name;
    app::TQVO_Call* expected;
  };
  const Case cases[] = {
      {"Label_Call_Status_" + k1, first},
      {"B_CallHangUp_" + k1, first},
      {"Label_Call_Number__1_" + kc, m1},
      {"B_HangUp__2_" + kc, m2},
      {"Label_Call_Number__3_" + kc, conference},  // no third member
      {"Label_Conf_Subject_" + kc, conference},
      {"TabSheet_" + kc, conference},
      {"", last},                     // the selected tab
      {"Label_Call_Status_123", last},   // last field not 8 characters
      {"TabSheet_Contacts", last},    // 8 characters, no number
      {"x_FFFFFFF0", last},           // no call has that key
  };
  for (const Case& c : cases) EXPECT_EQ(form->FIND_SELECTED_CALL(c.name), c.expected) << c.name;
  // The key in lower case still reads as hexadecimal.
  std::string lower = k1;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
  EXPECT_EQ(form->FIND_SELECTED_CALL("x_" + lower), first);
}

TEST_F(CallsFixture, FindersPreferTheSelectedTab) {
  // Two calls are active at once, so the state alone can't decide and the selected tab has to.
  app::TQVO_Call* a = Add(51, app::CALL_KIND_INCOMING, csActive);
  app::TQVO_Call* b = Add(52, app::CALL_KIND_INCOMING, csActive);
  EXPECT_EQ(form->FIND_ACTIVE_CALL(), b);  // the newest tab is selected
  form->FIND_CALL(Guid(51), true);
  EXPECT_EQ(form->FIND_ACTIVE_CALL(), a);
  EXPECT_EQ(form->FIND_HELD_CALL(), nullptr);
  EXPECT_EQ(form->FIND_CALL(Guid(52), false), b);
  EXPECT_EQ(form->FIND_CALL("guid00000000000000000000000000052", false), nullptr);  // compared exactly
}

TEST_F(CallsFixture, CallMenuModes) {
  // Modes 0 and 1 both disable the menu items and differ in the button images; 2 enables the items
  // for a running call, 3 the two for a ringing one.
  struct Case {
    int mode;
    bool answer, others;
    int dial, hangUp;
  };
  const Case cases[] = {
      {0, false, false, 2, 1}, {1, false, false, 0, 3}, {2, false, true, 0, 3}, {3, true, false, 2, 1}};
  for (const Case& c : cases) {
    form->CallMenu(c.mode);
    EXPECT_EQ(form->Calls().Answer1->Enabled, c.answer) << c.mode;
    EXPECT_EQ(form->Calls().Ignore1->Enabled, c.answer) << c.mode;
    auto& calls = form->Calls();
    for (ui::TMenuItem* item : {calls.Resume1, calls.Hold1, calls.Mute1, calls.HangUp1})
      EXPECT_EQ(item->Enabled, c.others) << c.mode << " " << item->Name();
    EXPECT_EQ(form->Calls().QVO_ToolButtonDial->ImageIndex, c.dial) << c.mode;
    EXPECT_EQ(form->Calls().QVO_ToolButtonHangUp->ImageIndex, c.hangUp) << c.mode;
  }
}

TEST_F(CallsFixture, IgnoringARingingCallStopsItsRingingAndSendsNothing) {
  int tones = 0;
  form->Calls().CallHooks.UpdateCallTones = [&](bool start) {
    EXPECT_FALSE(start);
    // Looked up inside the hook on purpose: the call must be marked as ignored before the tones
    // are updated, or the update would find it still ringing.
    EXPECT_EQ(form->FIND_DELIVERED_CALL(), nullptr);  // the tone choice no longer sees it ringing
    ++tones;
  };
  app::TQVO_Call* ringing = Add(61, app::CALL_KIND_INCOMING, csDelivered);
  control->reset();
  form->Calls().Ignore1->Click();
  EXPECT_EQ(tones, 1);
  EXPECT_TRUE(form->Calls().IsIgnored(*ringing));
  EXPECT_EQ(form->FIND_CALL(Guid(61), false), ringing);  // the network ends it
  EXPECT_TRUE(control->calls().empty());
  EXPECT_TRUE(form->Calls().HangUp1->Enabled);  // the user may still reject it
  // Ignoring a second time is refused and doesn't update the tones again.
  EXPECT_FALSE(form->IgnoreCall(Guid(61), ""));
  EXPECT_EQ(tones, 1);
  form->REMOVE_CALL(Guid(61));
  EXPECT_EQ(form->CallCount(), 0);
}

TEST_F(CallsFixture, ConferenceButtonJoinsTheTwoCallsOrAsksForParticipants) {
  Add(71, app::CALL_KIND_OUTGOING, csHeld);
  Add(72, app::CALL_KIND_OUTGOING, csActive);
  // With one held and one active call the button retrieves the held one first, then adds both to
  // the conference.
  form->Calls().QVO_ToolButtonConference->Click();
  EXPECT_EQ(Names(), (std::vector<std::string>{"VKR_Retrieve", "VKR_ConferenceAddUser", "VKR_ConferenceAddUser"}));
  // With these two calls gone there is nothing to join, so the next click takes the other way and
  // opens the participants dialog.
  form->REMOVE_CALL(Guid(71));
  form->REMOVE_CALL(Guid(72));

  form->ContactForKey("bob-key")->Properties.SetText("DisplayName=Bob\r\nmobilePhone=0171");
  std::vector<std::string> shown;
  // Each entry is the visible text, 1000 blanks, the character 1 and then the key. What follows
  // the character 1 is what gets used: "Bob - mobile" yields "bob-key" and the typed entry "555",
  // joined by a tab for SetupConference.
  form->Calls().CallHooks.ConferenceDialog = [&](const std::vector<std::string>& all, std::vector<std::string>& chosen,
                                         std::string& topic) {
    shown = all;
    // The character 1 stands in a literal of its own because a hexadecimal escape takes in every
    // hex digit that follows; written together, "\x01555" would be read as one number.
    chosen = {all[1], "Typed" + std::string(1000, ' ') + "\x01" + "555"};
    topic = "Plans";
    return true;
  };
  std::string setUp;
  form->Calls().CallHooks.SetupConference = [&](const std::string& numbers, const std::string& subject) {
    setUp = numbers + "|" + subject;
  };
  form->Calls().QVO_ToolButtonConference->Click();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], "Bob" + std::string(1000, ' ') + "\x01" + "bob-key");
  EXPECT_EQ(shown[1], "Bob - mobile" + std::string(1000, ' ') + "\x01" + "bob-key");
  EXPECT_EQ(setUp, "bob-key\t555|Plans");
}

TEST_F(CallsFixture, VolumeStepsRunOneByOneWithoutHoldingTheGuiThread) {
  form->Calls().VolumeStepInterval = 30;
  // An interval of 0 makes the tick fire on the next pass of the event loop instead of after the
  // timer's normal wait.
  form->Calls().QVO_VolumeTimer->setInterval(0);
  form->Calls().QVO_VolumeTimer->start();
  // The tick returns after its first step: the GUI thread goes on while the steps wait.
  ASSERT_TRUE(PumpQtUntil([&] { return form->Calls().VolumeStepsRunning(); }, std::chrono::seconds(10)));
  // One read and one write so far; the remaining steps are still waiting for their interval.
  EXPECT_EQ(Names(), (std::vector<std::string>{"VKR_GetMicrophoneVolume", "VKR_SetMicrophoneVolume"}));
  bool ranBetween = false;
  // Runs only if the event loop gets a turn. It notes whether steps were still pending then, which
  // would be false if the tick had blocked until the last one.
  QTimer::singleShot(0, [&] { ranBetween = form->Calls().VolumeStepsRunning(); });
  // A tick during the steps starts no second run.
  form->QVO_VolumeTimerTimer();
  ASSERT_TRUE(PumpQtUntil([&] { return !form->Calls().VolumeStepsRunning(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(ranBetween);
  std::vector<std::string> volumes;
  for (const auto& args : Calls("VKR_SetMicrophoneVolume")) volumes.push_back(args[1]);
  // The volume is read once, moved to 1 and to 1000, then put back to the value read at the start.
  // A second run from the extra tick would show as more entries here and a second read below.
  EXPECT_EQ(volumes, (std::vector<std::string>{"1", "1000", "66"}));  // 66: what the fake reports
  EXPECT_EQ(Calls("VKR_GetMicrophoneVolume").size(), 1u);

  // A volume that cannot be read is not overwritten.
  control->reset();
  control->setResult("VKR_GetMicrophoneVolume", 0);
  // Calls the tick directly. With the read failing there is no value to put back at the end, so
  // not even the first step may run.
  form->QVO_VolumeTimerTimer();
  EXPECT_FALSE(form->Calls().VolumeStepsRunning());
  EXPECT_TRUE(Calls("VKR_SetMicrophoneVolume").empty());
}

}  // namespace
}  // namespace calls_test
