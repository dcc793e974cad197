// The desktop form's call-control events, as the fake call-control library posts them from its own thread: the
// registration states, which incoming calls get a tab, connected, disconnected and released calls with their
// call-list entries, presence and dialog notifications, instant messages and watcher requests.
#include <fstream>

#include "app/presence/DesktopPresence.h"
#include "app/records/CallEventTexts.h"
#include "app/messaging/ChatForm.h"
#include "app/messaging/DesktopMessaging.h"
#include "app/forms/tests/CallEventsFixture.h"
#include "app/records/Recordings.h"
#include "base/SysUtils.h"
#include "ui/controls/Label.h"
#include "ui/core/Control.h"
#include "ui/standard/RichEdit.h"

namespace calls_test {
namespace {

using app::TQVO_MainDesktopForm;
using callevents_test::EventRecord;

TEST_F(CallEventsTest, RegistrationEventsSetTheMainLoginState) {
  form->Login().LoggedIn = false;
  form->Login().SipRegistrationId = 3;
  form->Login().VkrLoginState = TQVO_MainDesktopForm::LOGIN_RUNNING;
  Post(EventRecord(VKE_ACCOUNT_REGISTERING).Info("$REGISTER:3,100"));
  Post(EventRecord(VKE_ACCOUNT_REGISTERING).Info("$REGISTER:3,100"));
  EXPECT_EQ(form->Login().VkrLoginState, TQVO_MainDesktopForm::LOGIN_RUNNING);
  EXPECT_EQ(form->Login().RegistrationPanelText, "REGISTERING USER alice@svc.example....");
  Post(EventRecord(VKE_ACCOUNT_REGISTERING).Info("$REGISTER:3,100"));
  EXPECT_EQ(form->Login().VkrLoginState, TQVO_MainDesktopForm::LOGIN_FAILED);

  form->Login().SipRegisterAttempts = 0;
  form->Login().VkrLoginState = TQVO_MainDesktopForm::LOGIN_RUNNING;
  Post(EventRecord(VKE_ACCOUNT_REGISTERING).Info("$register:3,503"));
  EXPECT_EQ(form->Login().VkrLoginState, TQVO_MainDesktopForm::LOGIN_FAILED);

  // Confirmations of another registration, on another channel or with another code change nothing.
  form->Login().VkrLoginState = TQVO_MainDesktopForm::LOGIN_RUNNING;
  Post(EventRecord(VKE_ACCOUNT_REGISTERED).Info("$REGISTER:4,200,115,INVITE"));
  Post(EventRecord(VKE_ACCOUNT_REGISTERED).Channel(8).Info("$REGISTER:3,200,115,INVITE"));
  Post(EventRecord(VKE_ACCOUNT_REGISTERED).Info("$REGISTER:3,401,115,INVITE"));
  EXPECT_EQ(form->Login().VkrLoginState, TQVO_MainDesktopForm::LOGIN_RUNNING);
  EXPECT_FALSE(form->Login().LoggedIn);

  Post(EventRecord(VKE_ACCOUNT_REGISTERED).Info("$REGISTER:3,200,115,INVITE;BYE"));
  EXPECT_EQ(form->Login().VkrLoginState, TQVO_MainDesktopForm::LOGIN_REGISTERED);
  EXPECT_EQ(form->Login().SipExpires, 115);
  EXPECT_TRUE(form->Login().LoggedIn);
  EXPECT_TRUE(Logged("OnLogin\tin"));

  // The registrar goes out of reach: the refresh fails (and again), the user stays logged in, the log tells it once,
  // and the next confirmation ends it. Another library's registration (its ids count on their own) is not this one.
  Post(EventRecord(VKE_ACCOUNT_REGISTERING).Channel(8).Info("$REGISTER:3,0"));
  EXPECT_FALSE(Logged("Registration not confirmed"));
  Post(EventRecord(VKE_ACCOUNT_REGISTERING).Info("$REGISTER:3,0"));
  Post(EventRecord(VKE_ACCOUNT_REGISTERING).Info("$REGISTER:3,0"));
  EXPECT_TRUE(form->Login().LoggedIn);
  EXPECT_EQ(CountLogged("Registration not confirmed\tstatus 0"), 1);
  EXPECT_NE(form->Login().RegistrationPanelText.find("REGISTERING USER"), std::string::npos);
  Post(EventRecord(VKE_ACCOUNT_REGISTERED).Info("$REGISTER:3,200,115,INVITE;BYE"));
  EXPECT_TRUE(Logged("Registration confirmed again"));
  EXPECT_FALSE(form->Login().SipRegistrationLapsed);
  EXPECT_TRUE(form->Login().LoggedIn);

  // The registrar drops the account: logged off once the event's handler has returned.
  Post(EventRecord(VKE_ACCOUNT_NOT_REGISTERED));
  EXPECT_EQ(form->Login().RegistrationPanelText, "NOT REGISTERED");
  EXPECT_TRUE(PumpQtUntil([&] { return !form->Login().LoggedIn; }, 10s));
}

// A language change writes the registration panel again while the registration stands (a refresh's "registering"
// line gives way to the registered text, which is empty in the form's own texts), and leaves it alone before any.
TEST_F(CallEventsTest, LanguageChangeRewritesTheRegistrationPanelWhileRegistered) {
  form->Login().LoggedIn = false;
  form->Login().VkrLoginState = TQVO_MainDesktopForm::LOGIN_IDLE;
  form->Login().RegistrationPanelText = "NOT REGISTERED";
  app::MainWindow->HandleCommand("CHANGE_LANGUAGE:eng");
  EXPECT_EQ(form->Login().RegistrationPanelText, "NOT REGISTERED");

  form->Login().SipRegistrationId = 3;
  form->Login().VkrLoginState = TQVO_MainDesktopForm::LOGIN_RUNNING;
  Post(EventRecord(VKE_ACCOUNT_REGISTERED).Info("$REGISTER:3,200,115,INVITE"));
  const std::string registered = form->Login().RegistrationPanelText;
  Post(EventRecord(VKE_ACCOUNT_REGISTERING).Info("$REGISTER:3,408"));
  ASSERT_EQ(form->Login().VkrLoginState, TQVO_MainDesktopForm::LOGIN_REGISTERED);
  ASSERT_EQ(form->Login().RegistrationPanelText, "REGISTERING USER alice@svc.example...");
  app::MainWindow->HandleCommand("CHANGE_LANGUAGE:eng");
  EXPECT_EQ(form->Login().RegistrationPanelText, registered);
}

// Each library numbers its channels and registrations from 1: with an instant-messaging library of its own, its
// events (the handler's user value 1) carry the same channel and registration as the main library's, and still
// touch only its own state.
TEST_F(CallEventsTest, RegistrationsOfTheTwoLibrariesAreToldApartThoughTheirNumbersAgree) {
  form->Login().ImLibraryOwn = std::make_unique<app::TVKR_Library>("VKR.dll", loader);  // the same fake
  form->Login().ImLibrary = form->Login().ImLibraryOwn.get();
  form->Login().ImChannel = 7;
  form->Login().ImRegistrationId = 3;
  form->Login().SipRegistrationId = 3;
  form->Login().LoggedIn = true;
  form->Login().SipExpires = 115;
  form->Login().SipRegisteredTick = form->Now() - 1000;
  const uint32_t registered = form->Login().SipRegisteredTick;
  form->Login().ImLoginState = TQVO_MainDesktopForm::LOGIN_RUNNING;
  form->Login().SipRegisterAttempts = form->Login().ImRegisterAttempts = 0;

  ASSERT_NE(library->InitializeHandler(7, app::MakeHandlerInfo(&app::VKR_EventCallback),
                                       app::TQVO_MainDesktopForm::kImLibraryEvents),
            0);
  Post(EventRecord(VKE_ACCOUNT_REGISTERED).Info("$REGISTER:3,200,360,MESSAGE"));
  Post(EventRecord(VKE_ACCOUNT_REGISTERING).Info("$REGISTER:3,0"));
  EXPECT_EQ(form->Login().ImLoginState, TQVO_MainDesktopForm::LOGIN_REGISTERED);
  EXPECT_EQ(form->Login().ImExpires, 360);
  EXPECT_EQ(form->Login().ImRegisterAttempts, 1u);
  EXPECT_EQ(form->Login().SipExpires, 115);
  EXPECT_EQ(form->Login().SipRegisteredTick, registered);
  EXPECT_EQ(form->Login().SipRegisterAttempts, 0u);
  EXPECT_FALSE(Logged("Registration not confirmed"));

  ASSERT_NE(library->InitializeHandler(7, app::MakeHandlerInfo(&app::VKR_EventCallback), 0), 0);
  Post(EventRecord(VKE_ACCOUNT_REGISTERING).Info("$REGISTER:3,0"));
  EXPECT_EQ(form->Login().SipRegisterAttempts, 1u);
  EXPECT_EQ(form->Login().ImRegisterAttempts, 1u);
  EXPECT_TRUE(Logged("Registration not confirmed"));
  form->Login().ImLibrary = nullptr;
  form->Login().ImChannel = 0;
  form->Login().ImLibraryOwn.reset();
}

TEST_F(CallEventsTest, InstantMessagingConfirmationPublishesPresenceAndReadsTheMethods) {
  form->Login().ImChannel = 7;
  form->Login().ImLibrary = library;
  form->Login().ImRegistrationId = 5;
  form->Presence().CurrentPresence = "open;online;At my desk";
  // Chat texts and file offers leave unless the registrar's Allow list names methods without MESSAGE: a registrar
  // that sends no Allow at all (RFC 3261 makes it optional) says nothing against it.
  const struct {
    const char* methods;
    bool messages, sent;
  } cases[] = {{"INVITE;message;BYE", true, true}, {";", false, true}, {"", false, true}, {"MESSAGES", false, false},
               {"INVITE;BYE", false, false}};
  for (const auto& c : cases) {
    form->Login().ImLoginState = TQVO_MainDesktopForm::LOGIN_RUNNING;
    form->Messaging().ImMessagesAnnounced = !c.messages;
    Post(EventRecord(VKE_ACCOUNT_REGISTERED).Info(std::string("$REGISTER:5,200,120,") + c.methods));
    EXPECT_EQ(form->Login().ImLoginState, TQVO_MainDesktopForm::LOGIN_REGISTERED) << c.methods;
    EXPECT_EQ(form->ImMessageSupported(), c.messages) << c.methods;
    EXPECT_EQ(form->Login().ImExpires, 120);
    const size_t before = Calls("VKR_MessageSend").size();
    form->SendChatText("carol", "hi");
    form->SendSystemMessage("carol", "SendFile", "FID: F-1", "");
    EXPECT_EQ(Calls("VKR_MessageSend").size() - before, c.sent ? 2u : 0u) << c.methods;
  }
  int published = 0;
  for (const auto& call : Calls("VKR_SetLocalPresence"))
    if (call == std::vector<std::string>{"7", "open", "online", "At my desk"}) ++published;
  EXPECT_EQ(published, 5);

  // Three attempts, or a "503", fail it.
  form->Login().ImLoginState = TQVO_MainDesktopForm::LOGIN_RUNNING;
  for (int i = 0; i < 3; ++i) Post(EventRecord(VKE_ACCOUNT_REGISTERING).Info("$REGISTER:5,100"));
  EXPECT_EQ(form->Login().ImLoginState, TQVO_MainDesktopForm::LOGIN_FAILED);
}

TEST_F(CallEventsTest, IncomingCallsGetATabOnlyWhenTheyMayRing) {
  struct Case {
    const char* name;
    int existing;
    bool callWaiting, dnd, loggedIn;
    const char* blocked;
    const char* address;
    const char* display;
    bool tab;
  } cases[] = {
      {"plain", 0, false, false, true, "", "bob@example.org", "Bob", true},
      {"second call without call waiting", 1, false, false, true, "", "bob@example.org", "Bob", false},
      {"second call with call waiting", 1, true, false, true, "", "bob@example.org", "Bob", true},
      {"third call with call waiting", 2, true, false, true, "", "bob@example.org", "Bob", false},
      {"do not disturb", 0, false, true, true, "", "bob@example.org", "Bob", false},
      {"logged out", 0, false, false, false, "", "bob@example.org", "Bob", false},
      {"blocked user part, any domain", 0, false, false, true, "x\x01 BOB \x01", "bob@other.net", "", false},
      {"blocked bare number", 0, false, false, true, "5551234", "5551234", "", false},
      {"blocked name in parentheses", 0, false, false, true, "carol", "9@example.org", "Someone ( Carol )", false},
      {"entry is only a prefix", 0, false, false, true, "bo\x01" "example.org", "bob@example.org", "(bobby)", true},
  };
  uint32_t id = 2000;
  for (const Case& c : cases) {
    std::vector<std::string> guids;
    for (int i = 0; i < c.existing; ++i) guids.push_back(Add(++id, app::CALL_KIND_INCOMING, app::csActive)->CallGUID());
    form->Presence().CallWaitingEnabled->SetValue(c.callWaiting);
    form->Presence().DndEnabled->SetValue(c.dnd);
    form->Login().LoggedIn = c.loggedIn;
    form->Contacts().BlockedUsers = c.blocked;
    const uint32_t incoming = ++id;
    Post(EventRecord(VKE_SETUP_IND).Guid(Guid(incoming)).Calling(c.address, c.display).Called("alice@sip.example"));
    EXPECT_EQ(form->FIND_CALL(Guid(incoming), false) != nullptr, c.tab) << c.name;
    EXPECT_EQ(Disconnected(incoming), !c.tab) << c.name;
    guids.push_back(Guid(incoming));
    for (const std::string& guid : guids) form->REMOVE_CALL(guid);
  }
  EXPECT_TRUE(Logged("WARNING: number blacklisted; message ignored"));

  // A message conversation makes no call: its chat window carries it.
  form->Login().LoggedIn = true;
  form->Contacts().BlockedUsers.clear();
  form->Presence().DndEnabled->SetValue(false);
  form->Messaging().ImMessagesAnnounced = true;
  Post(EventRecord(VKE_SETUP_IND).Guid(Guid(3000)).Calling("bob@im.example", "bob").Flags(4));
  EXPECT_EQ(form->FIND_CALL(Guid(3000), false), nullptr);
  EXPECT_FALSE(Disconnected(3000));
  EXPECT_TRUE(form->IsMessageConversation(Guid(3000)));
}

TEST_F(CallEventsTest, AMessageInsideAVoiceCallLeavesTheCallAndEndsOnlyAMessageConversation) {
  form->Login().LoggedIn = true;
  form->Messaging().ImMessagesAnnounced = true;
  Post(EventRecord(VKE_SETUP_IND).Guid(Guid(21)).Calling("bob@example.org", "Bob"));
  Post(EventRecord(VKE_CONNECT_IND).Guid(Guid(21)));
  ASSERT_NE(form->FIND_CALL(Guid(21), false), nullptr);
  // The peer writes inside the call's dialog: the call goes on.
  Post(EventRecord(VKE_INFO_USER).Guid(Guid(21)).Text("are you there?"));
  EXPECT_FALSE(Disconnected(21));
  EXPECT_NE(form->FIND_CALL(Guid(21), false), nullptr);

  // The information on a message conversation ends it.
  Post(EventRecord(VKE_SETUP_IND).Guid(Guid(3001)).Calling("carol@im.example", "carol").Flags(4));
  ASSERT_TRUE(form->IsMessageConversation(Guid(3001)));
  Post(EventRecord(VKE_INFO_USER).Guid(Guid(3001)));
  EXPECT_TRUE(Disconnected(3001));
}

TEST_F(CallEventsTest, ConnectedCallsGoActiveOrWaitOnHoldAndServiceCodesAreAskedAgain) {
  form->Presence().CallWaitingEnabled->SetValue(true);
  Post(EventRecord(VKE_SETUP_IND).Guid(Guid(11)).Calling("bob@example.org", "Bob"));
  Post(EventRecord(VKE_CONNECT_IND).Guid(Guid(11)));
  app::TQVO_Call* first = form->FIND_CALL(Guid(11), false);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->State(), app::csActive);
  EXPECT_NE(first->Connected, 0);

  // A second call that connects while the first is active is held.
  Post(EventRecord(VKE_SETUP_IND).Guid(Guid(12)).Calling("carol@example.org", "Carol"));
  Post(EventRecord(VKE_CONNECT_IND).Guid(Guid(12)));
  ASSERT_EQ(Calls("VKR_Hold").size(), 1u);
  EXPECT_EQ(Calls("VKR_Hold")[0][1], "12");
  Post(EventRecord(VKE_HOLD_ACK).Guid(Guid(12)));
  EXPECT_EQ(form->FIND_CALL(Guid(12), false)->State(), app::csHeld);
  Post(EventRecord(VKE_RETRIEVE_ACK).Guid(Guid(12)));
  EXPECT_EQ(form->FIND_CALL(Guid(12), false)->State(), app::csActive);
  EXPECT_TRUE(form->Calls().QVO_VolumeTimer->isActive());

  // An outgoing call to a service code: when it ends, the service's state is asked again.
  form->Login().ServicePrefixes.Add("*21\tCFU");
  app::TQVO_Call* code = Add(13, app::CALL_KIND_OUTGOING, app::csCalling, "*21*5551234");
  Post(EventRecord(VKE_DISCONNECT_IND).Guid(Guid(13)).Cause(486));
  EXPECT_EQ(code->State(), app::csDisconnected);
  EXPECT_EQ(code->Cause, 486);
  std::string command, parameter;
  ASSERT_TRUE(form->Duties().WorkQueue.TakeDue(form->Now() + 10, command, parameter));
  EXPECT_EQ(command + " " + parameter, "INTERROGATE CFU");

  // A disconnection of a call without a record is released.
  Post(EventRecord(VKE_DISCONNECT_IND).Guid(Guid(14)));
  EXPECT_TRUE(Disconnected(14));
}

// A transfer without consultation that failed leaves the call with the user, whose tab says so; other display
// texts (a peer's words inside a call) are not put on the tab.
TEST_F(CallEventsTest, AFailedTransferIsShownOnTheTabOfTheCallThatStays) {
  app::TQVO_Call* call = Add(21, app::CALL_KIND_OUTGOING, app::csActive);
  ASSERT_NE(call, nullptr);
  call->Subject = "Roof";
  form->RefreshCallDisplay();
  auto label = [&](const char* name) {
    auto* l = dynamic_cast<ui::TLabel*>(Skin(name + app::CallKey(*call)));
    return l != nullptr ? l->Caption() : std::string("<missing>");
  };
  EXPECT_EQ(label("Label_Call_Subject_"), "Roof");
  Post(EventRecord(VKE_INFO_DISPLAY).Guid(Guid(21)).Display("Call me at 5").Text("Call me at 5"));
  EXPECT_EQ(label("Label_Call_Subject_"), "Roof");
  Post(EventRecord(VKE_INFO_DISPLAY).Guid(Guid(21)).Info("$TRANSFER_FAILED:486").Display("486 Busy Here").Cause(486));
  EXPECT_EQ(label("Label_Call_Subject_"), "Transfer failed: 486 Busy Here");
  EXPECT_EQ(label("Label_Call_Status_"), "Call with");
  EXPECT_EQ(call->State(), app::csActive);
  EXPECT_FALSE(Disconnected(21));
  // For a call that has no tab nothing happens.
  Post(EventRecord(VKE_INFO_DISPLAY).Guid(Guid(22)).Info("$TRANSFER_FAILED:403"));
  EXPECT_FALSE(Disconnected(22));
}

TEST_F(CallEventsTest, AnsweringMachineAndAutomaticAnswerTakeIncomingCalls) {
  auto queued = [&] {
    std::string all, command, parameter;
    while (form->Duties().WorkQueue.TakeDue(form->Now() + 10, command, parameter)) all += command + ";";
    return all;
  };
  struct Case {
    const char* name;
    bool machine, autoAnswer;
    int32_t rings;
    const char* autoMessage;
    const char* onRing;     // queued when the call comes in
    bool ringTimer;         // the answering machine counts its rings
    const char* onConnect;  // queued when it connects
  } cases[] = {
      {"neither", false, false, 0, "", "", false, ""},
      {"automatic answer", false, true, 0, "", "ANSWERCALL;", false, ""},
      {"automatic answer with a message", false, true, 0, "/m/hello.wav", "ANSWERCALL;", false, "PLAYFILE;"},
      {"machine answered: greeting", true, false, 15, "", "", true, "PLAYFILE1;"},
      {"machine before its rings", true, false, 3, "", "", true, ""},
  };
  uint32_t id = 60;
  for (const Case& c : cases) {
    form->Calls().AnsweringMachineOn = c.machine;
    form->Calls().AutoAnswerOn = c.autoAnswer;
    form->Calls().AutoAnswerMessage->SetValue(c.autoMessage);
    form->Calls().DefaultAnsweringMessage = "/m/greeting.wav";
    form->Calls().QVO_AnsweringMachineT->stop();
    form->Calls().AutoAnswerRingLimit = 15;
    form->Calls().AutoAnswerRingCount = 9;  // left by a call before, missed or answered by hand
    Post(EventRecord(VKE_SETUP_IND).Guid(Guid(++id)).Calling("bob@example.org", "Bob"));
    EXPECT_EQ(queued(), c.onRing) << c.name;
    EXPECT_EQ(form->Calls().QVO_AnsweringMachineT->isActive(), c.ringTimer) << c.name;
    if (c.machine) EXPECT_EQ(form->Calls().AutoAnswerRingCount, 0) << c.name << ": each call rings the full limit";
    form->Calls().AutoAnswerRingCount = c.rings;
    Post(EventRecord(VKE_CONNECT_IND).Guid(Guid(id)));
    EXPECT_EQ(queued(), c.onConnect) << c.name;
    if (c.machine && c.rings >= 15) {
      EXPECT_FALSE(form->Calls().QVO_AnsweringMachineT->isActive()) << c.name;
      EXPECT_EQ(form->Calls().AutoAnswerRingCount, 0) << c.name;
      EXPECT_EQ(form->Calls().AnsweringMessage->Value(), "/m/greeting.wav") << c.name;  // the missing file is replaced
    }
    form->REMOVE_CALL(Guid(id));
  }
}

TEST_F(CallEventsTest, ServiceStatesAndRedirectionsFollowTheLibrary) {
  const struct {
    const char* info;
    bool callWaiting, dnd;
    const char* cfu;
  } cases[] = {
      {"$STATUS:cw,x,1", true, false, ""},
      {"$STATUS:DND,x,1", true, true, ""},
      {"$STATUS:CFU,x,1,5551234", true, true, "5551234"},
      {"$STATUS:CFU,x,0,5551234", true, true, ""},
      {"$STATUS:CW,x,0", false, true, ""},
      {"no status here", false, true, ""},
  };
  for (const auto& c : cases) {
    Post(EventRecord(VKE_STATUS_IND).Info(c.info));
    EXPECT_EQ(form->Presence().CallWaitingEnabled->Value(), c.callWaiting) << c.info;
    EXPECT_EQ(form->Presence().DndEnabled->Value(), c.dnd) << c.info;
    EXPECT_EQ(form->Presence().CfuTarget, c.cfu) << c.info;
  }

  // A redirection replaces the call by one to the new target.
  Add(70, app::CALL_KIND_OUTGOING, app::csCalling, "5550001");
  Post(EventRecord(VKE_INFO_REDIRECTION).Guid(Guid(70)).Redirection("5550002"));
  EXPECT_EQ(form->FIND_CALL(Guid(70), false), nullptr);
  ASSERT_EQ(Calls("VKR_Setup").size(), 1u);
  EXPECT_NE(control->callsOf("VKR_Setup")[0].find("5550002"), std::string::npos);
}

TEST_F(CallEventsTest, ReleasedCallWritesItsCallListEntryAndDeletesOnlyOwnRecordings) {
  testsupport::FakePluginControl ymt = LoadYmt();
  const std::string own = app::RecordingsFolder() + "call-21.wav";
  std::ofstream(own) << "RIFF";
  const std::string outside = env.makeDir("elsewhere") + "/kept.wav";
  std::ofstream(outside) << "RIFF";

  struct Case {
    uint32_t id;
    std::string info;     // the event's information text
    std::string file;     // the call's own recording
    bool keep;
    std::string filenameLine;  // expected "filename" line, empty: none
  } cases[] = {
      {21, "", own, false, ""},                                   // deleted: no file in the entry
      {22, "$FILE_NAME:" + outside, "", false, "filename=" + outside + "\r\n"},  // outside the folder: kept
      {23, "", "", false, ""},                                    // no recording
  };
  for (const Case& c : cases) {
    app::TQVO_Call* call = Add(c.id, app::CALL_KIND_INCOMING, app::csActive, "bob@example.org");
    call->SetCallingSub(" \"Bob Example\" ");
    call->Subject = "hello";
    call->Created = base::EncodeDateTime(2026, 3, 4, 5, 6, 7, 0);
    call->Connected = base::EncodeDateTime(2026, 3, 4, 5, 6, 9, 0);
    call->ContactID = "c-7";
    call->DisplayName = "Bob";
    call->RecordingFile = c.file;
    call->KeepRecording = c.keep;
    Post(EventRecord(VKE_RELEASE_IND).Guid(Guid(c.id)).Info(c.info));
    EXPECT_EQ(form->FIND_CALL(Guid(c.id), false), nullptr) << c.id;
  }
  EXPECT_FALSE(std::filesystem::exists(own));
  EXPECT_TRUE(std::filesystem::exists(outside));

  std::vector<std::string> entries;
  for (const std::string& call : ymt.calls())
    if (call.rfind("YMT_AddCall\t", 0) == 0) entries.push_back(call);
  ASSERT_EQ(entries.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const std::string& entry = entries[i];
    EXPECT_EQ(base::GetField('\t', entry, 2), Guid(cases[i].id));  // after the plug-in's handle
    const std::string text = base::GetField('\t', entry, 3);
    const size_t end = text.find("callEnd=");
    ASSERT_NE(end, std::string::npos);
    const size_t endLine = text.find("\r\n", end);
    EXPECT_EQ(text.substr(0, end),
              "calling=bob@example.org\r\ncallingSub=Bob Example\r\ncalled=alice\r\ncalledSub=\r\nsubject=hello\r\n"
              "callStart=2026-03-04 05:06:07\r\ncallEstab=2026-03-04 05:06:09\r\n");
    EXPECT_EQ(endLine - end, std::string("callEnd=yyyy-mm-dd hh:nn:ss").size());
    EXPECT_EQ(text.substr(endLine + 2),
              "callType=1\r\ncontactID=c-7\r\ndisplayName=Bob\r\n" + cases[i].filenameLine);
  }
}

TEST_F(CallEventsTest, NotificationsUpdateOnlyTheSubscribedContact) {
  app::TQVO_Contact* bob = Contact("bob");
  app::TQVO_Contact* carol = Contact("carol");
  const std::string dialog =
      "<?xml version=\"1.0\"?>\r\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"3\" "
      "state=\"full\" entity=\"sip:Bob@im.example;user=phone\">\r\n<dialog id=\"Dlg-9\" direction=\"recipient\">"
      "\r\n<state>  Confirmed </state>\r\n</dialog>\r\n</dialog-info>";
  Post(EventRecord(VKE_SUBSCRIPTION_NOTIFY)
           .Calling("bob@im.example")
           .Info("$NOTIFY:1,2,dialog,application/dialog-info+xml")
           .Text(dialog));
  const auto status = bob->CallStatus();
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].Key, "Dlg-9");
  EXPECT_EQ(status[0].Status, 6);
  EXPECT_EQ(status[0].Text, "confirmed");

  struct Case {
    const char* body;
    const char* presence;
  } cases[] = {
      {"<presence><presentity uri=\"sip:bob@im.example\"/><atom id=\"1\"><address uri=\"sip:bob@im.example;user=ip\" "
       "priority=\"0.8\"><status status=\"open\" substatus=\"online\"/><note>At lunch</note></address></atom>"
       "</presence>",
       "open;online;At lunch"},
      // Cut off after the status: no sub-state, no note.
      {"<presence><atom><address uri=\"sip:bob@im.example\"><status status=\"inuse\"", "inuse;"},
  };
  for (const Case& c : cases) {
    Post(EventRecord(VKE_SUBSCRIPTION_NOTIFY)
             .Calling("bob@im.example")
             .Info("$NOTIFY:1,2,presence,application/xpidf+xml")
             .Text(c.body));
    EXPECT_EQ(bob->Presence, c.presence);
  }

  // A notifier on bob's subscription that names carol in its body changes neither.
  const std::string before = carol->Presence;
  Post(EventRecord(VKE_SUBSCRIPTION_NOTIFY)
           .Calling("bob@im.example")
           .Info("$NOTIFY:1,2,presence,application/xpidf+xml")
           .Text("<address uri=\"sip:carol@im.example\"><status status=\"closed\"/></address>"));
  Post(EventRecord(VKE_SUBSCRIPTION_NOTIFY)
           .Calling("bob@im.example")
           .Info("$NOTIFY:1,2,dialog,application/dialog-info+xml")
           .Text("<dialog-info entity=\"sip:carol@im.example\"><dialog id=\"x\"><state>early</state></dialog>"));
  EXPECT_EQ(carol->Presence, before);
  EXPECT_TRUE(carol->CallStatus().empty());
  EXPECT_EQ(bob->Presence, "inuse;");
  EXPECT_EQ(CountLogged("entity is not the subscription's"), 2);

  // A refused subscription puts the contact offline.
  Post(EventRecord(VKE_SUBSCRIPTION_REQUEST_FAILURE).Calling("bob@im.example"));
  EXPECT_EQ(bob->Presence, "inactive;offline;Offline");
}

TEST_F(CallEventsTest, NotificationsReachTheContactWhenTheServerIsGivenWithItsPort) {
  // The library names the subscription without the port; the document names its entity with it.
  app::gImServer = "127.0.0.1:5070";
  app::TQVO_Contact* phone = Contact("1002");
  app::TQVO_Contact* dave = Contact("dave@127.0.0.1:5099");
  app::TQVO_Contact* carol = Contact("carol");
  struct Case {
    const char* subscription;
    const char* entity;
    app::TQVO_Contact* contact;  // null: ignored as another's
  } cases[] = {
      {"1002@127.0.0.1", "sip:1002@127.0.0.1:5070", phone},
      {"sip:1002@127.0.0.1:5070", "sip:1002@127.0.0.1", phone},
      {"dave@127.0.0.1", "sip:dave@127.0.0.1:5099;user=ip", dave},
      {"1002@127.0.0.1", "sip:carol@127.0.0.1:5070", nullptr},
      {"1002@other.example", "sip:1002@127.0.0.1:5070", nullptr},
  };
  int step = 0;
  for (const Case& c : cases) {
    for (app::TQVO_Contact* contact : {phone, dave, carol}) contact->Presence = "before";
    const std::string note = "note " + std::to_string(++step);
    Post(EventRecord(VKE_SUBSCRIPTION_NOTIFY)
             .Calling(c.subscription)
             .Info("$NOTIFY:1,2,presence,application/xpidf+xml")
             .Text(std::string("<address uri=\"") + c.entity + "\"><status status=\"open\" substatus=\"online\"/>"
                   "<note>" + note + "</note></address>"));
    for (app::TQVO_Contact* contact : {phone, dave, carol})
      EXPECT_EQ(contact->Presence, contact == c.contact ? "open;online;" + note : "before")
          << c.subscription << " " << c.entity;
  }
  EXPECT_EQ(CountLogged("entity is not the subscription's"), 2);
}

TEST_F(CallEventsTest, MessageSummaryShowsThePeersTextAsPlainHint) {
  auto* button = dynamic_cast<ui::Control*>(Skin("B_MessageWaiting"));
  ASSERT_NE(button, nullptr);
  struct Case {
    const char* text;
    bool enabled, visible;
    const char* hint;
  } cases[] = {
      {"Messages-Waiting: YES\r\nVoice-Message: 2/0\r\n\r\n", true, true,
       "Messages-Waiting: YES\r\nVoice-Message: 2/0"},
      {"Messages-Waiting: no\r\n", false, true, "Messages-Waiting: no"},
      {"", false, false, "You have no messages waiting"},
      {"<b>messages-waiting: yes</b>", true, true, "<b>messages-waiting: yes</b>"},
  };
  for (const Case& c : cases) {
    Post(EventRecord(VKE_INSTANT_MESSAGE)
             .Calling("voicemail@im.example")
             .Info("$MESSAGE:message-summary,x")
             .Text(c.text));
    EXPECT_EQ(button->Enabled(), c.enabled) << c.text;
    EXPECT_EQ(button->Visible(), c.visible) << c.text;
    EXPECT_EQ(button->Hint(), c.hint) << c.text;
  }
  EXPECT_EQ(button->toolTip().toStdString().find("<b>"), std::string::npos);  // shown as written, not as markup
}

// "$MESSAGE:" carries the request's Event header and then its Content-Type: a summary is named by either, each
// with or without parameters; dialog and presence documents go nowhere; anything else is a chat.
TEST_F(CallEventsTest, MessageKindIsReadFromTheEventAndTheContentTypeAsTheLibraryWritesThem) {
  auto* button = dynamic_cast<ui::Control*>(Skin("B_MessageWaiting"));
  ASSERT_NE(button, nullptr);
  enum Kind { Summary, Ignored, Chat };
  const struct {
    const char* info;
    Kind kind;
  } cases[] = {
      {"$MESSAGE:message-summary,application/simple-message-summary", Summary},
      {"$message:Message-Summary ;id=3,", Summary},
      {"$MESSAGE:,application/simple-message-summary; charset=UTF-8", Summary},
      {"$MESSAGE:presence;id=1,application/pidf+xml", Ignored},
      {"$MESSAGE:Dialog,application/dialog-info+xml", Ignored},
      {"$MESSAGE:,text/plain", Chat},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string text = "Messages-Waiting: yes " + std::to_string(++n);
    const int chats = CountLogged("ReceiveChatMessage\tvoicemail");
    Post(EventRecord(VKE_INSTANT_MESSAGE).Calling("voicemail@im.example").Info(c.info).Text(text));
    EXPECT_EQ(button->Hint() == text, c.kind == Summary) << c.info;
    EXPECT_EQ(CountLogged("ReceiveChatMessage\tvoicemail") - chats, c.kind == Chat ? 1 : 0) << c.info;
  }
}

TEST_F(CallEventsTest, MessagesAndWatcherRequestsReachTheirEntriesUnlessTheSenderIsBlocked) {
  auto chat = [&](const std::string& from, const std::string& text, const std::string& key = {}) {
    Post(EventRecord(VKE_INSTANT_MESSAGE).Calling(from + "@im.example").Info("$MESSAGE:,text/plain").Text(text).Key(key));
  };
  // People say the same thing twice: a text equal to the one before is a message of its own. A copy of one request
  // (the proxy hands it to each of the account's contacts, here the second library's) is not.
  chat("bob", "ok", "1 c1@far");
  chat("bob", "ok", "1 c1@far");
  chat("bob", "fine", "1 c2@far");
  chat("bob", "ok", "1 c3@far");
  chat("bob", "ok");  // no identity: never taken for a copy
  EXPECT_EQ(CountLogged("ReceiveChatMessage\tbob"), 4);
  chat("carol", "ok", "1 c1@far");  // another sender's request
  EXPECT_EQ(CountLogged("ReceiveChatMessage\tcarol"), 1);

  chat("bob", "Type: System\r\nKind: file-offer\r\n\r\nreport.pdf");
  EXPECT_TRUE(Logged("HandleSystemMessage\tbob\tType: System"));

  // A watcher is asked about only with a library there to take the answer: the main one serves instant messaging.
  Post(EventRecord(VKE_WATCHER_NEW).Calling("dave@im.example", "\"Dave\"").Info("$WATCHER:11,3,presence,pidf"));
  EXPECT_FALSE(Logged("HandleWatcherRequest\tdave"));
  form->Login().ImLibrary = library;
  Post(EventRecord(VKE_WATCHER_NEW).Calling("dave@im.example", "\"Dave\"").Info("$WATCHER:12,3,presence,pidf"));
  EXPECT_TRUE(Logged("HandleWatcherRequest\tdave\t12\tpresence"));

  Post(EventRecord(VKE_MESSAGE_FAILURE).Called("carol@im.example").Guid("m-1"));
  EXPECT_TRUE(Logged("ChatDeliveryFailed\tcarol\tm-1"));

  // A blocked sender's chat, file offer and watcher request go nowhere.
  form->Contacts().BlockedUsers = "eve";
  chat("eve", "hi");
  chat("eve", "type: system\r\n\r\noffer");
  Post(EventRecord(VKE_WATCHER_NEW).Calling("eve@im.example").Info("$WATCHER:13,3,presence,pidf"));
  EXPECT_FALSE(Logged("ReceiveChatMessage\teve"));
  EXPECT_FALSE(Logged("HandleSystemMessage\teve"));
  EXPECT_FALSE(Logged("HandleWatcherRequest\teve"));
  EXPECT_EQ(CountLogged("sender blacklisted"), 3);

  // Logged out: nothing reaches them.
  form->Login().LoggedIn = false;
  chat("frank", "hi");
  EXPECT_FALSE(Logged("ReceiveChatMessage\tfrank"));
}

// A flood of messages from senders who are no contacts opens a few windows, then fills one that collects the
// others: every message is shown, under its sender, and kept in that window's history file; a contact still gets a
// window of its own, and a blocked sender nothing.
TEST_F(CallEventsTest, StrangersBeyondAFewWindowsAreCollectedInOneWindow) {
  Contact("zoe");
  form->Contacts().BlockedUsers = "mallory";
  const size_t before = app::ChatForms.size();
  auto chat = [&](const std::string& from, const std::string& text) {
    Post(EventRecord(VKE_INSTANT_MESSAGE).Calling(from).Info("$MESSAGE:,text/plain").Text(text).Key("1 " + text));
  };
  for (int i = 0; i < 12; ++i) chat("s" + std::to_string(i) + "@far.example", "flood " + std::to_string(i));
  chat("zoe@im.example", "from a contact");
  chat("mallory@far.example", "blocked");
  chat("s1@far.example", "second from s1");  // has a window of its own
  chat("s7@far.example", "second from s7");  // collected before: collected again
  const size_t made = app::ChatForms.size() - before;
  EXPECT_EQ(made, static_cast<size_t>(app::TDesktopMessaging::kStrangerWindows) + 2) << "three, the collecting one, zoe's";
  app::TQVO_ChatForm* collecting = form->Messaging().CollectingWindow();
  ASSERT_NE(collecting, nullptr);
  for (size_t i = before; i < app::ChatForms.size(); ++i) {
    app::TQVO_ChatForm* window = app::ChatForms[i];
    window->TimerTimer();
    while (!window->IncomingQueue.empty()) window->TimerTimer();
  }
  const std::string collected = collecting->E_Text->toPlainText().toStdString();
  for (int i = app::TDesktopMessaging::kStrangerWindows; i < 12; ++i)
    EXPECT_NE(collected.find("s" + std::to_string(i) + "@far.example said:"), std::string::npos) << i;
  EXPECT_NE(collected.find("    second from s7"), std::string::npos);
  EXPECT_EQ(collected.find("second from s1"), std::string::npos);
  EXPECT_EQ(collected.find("blocked"), std::string::npos);
  EXPECT_EQ(collected.find("from a contact"), std::string::npos);
  EXPECT_FALSE(collecting->E_Send->isEnabled());  // a reply from here would reach nobody
  std::ifstream in(collecting->HistoryFileName());
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(kept.find("flood 11"), std::string::npos);
  EXPECT_EQ(collecting->HistoryFileName(),
            app::TQVO_ChatForm::ChatsFolder() + app::TQVO_ChatForm::kCollectedHistoryName);
  for (size_t i = before; i < app::ChatForms.size(); ++i) app::ChatForms[i]->Close();
  // With the strangers' windows closed, the next stranger gets a window of their own again.
  chat("newcomer@far.example", "hello");
  EXPECT_EQ(app::ChatForms.size() - before, made + 1);
}

// A text the library could not give whole (the event says how long it is) is shown as far as it arrived, with a
// line that says it was cut; so is one whose sender says it wrote more than came.
TEST_F(CallEventsTest, ATextThatDidNotArriveWholeIsShownMarked) {
  const std::string head(VKR_MESSAGE_TEXT_MAX, 'h');
  Post(EventRecord(VKE_INSTANT_MESSAGE)
           .Calling("bob@im.example")
           .Info("$MESSAGE:,text/plain")
           .Text(head)
           .TextLength(5000, false)
           .Key("1 long@far"));
  const int index = form->QVO_SelectChatForm("bob", "");
  app::TQVO_ChatForm* window = app::ChatForms[static_cast<size_t>(index)];
  window->TimerTimer();
  while (!window->IncomingQueue.empty()) window->TimerTimer();
  std::string view = window->E_Text->toPlainText().toStdString();
  EXPECT_NE(view.find(head), std::string::npos);
  EXPECT_NE(view.find("This message was cut: only its first 2048 bytes arrived"), std::string::npos) << view;

  // The sender's own "Length" says there was more.
  Post(EventRecord(VKE_INSTANT_MESSAGE)
           .Calling("bob@im.example")
           .Info("$MESSAGE:,text/plain")
           .Text("\xEF\xBB\xBF" "Font: Verdana;0;;000000;10\r\nLength: 70000\r\n\r\nthe start")
           .Key("1 cut@far"));
  window->TimerTimer();
  while (!window->IncomingQueue.empty()) window->TimerTimer();
  view = window->E_Text->toPlainText().toStdString();
  EXPECT_NE(view.find("    the start"), std::string::npos);
  EXPECT_NE(view.find("only its first 9 of 70000 bytes arrived"), std::string::npos) << view;
  window->Close();
}

// A proxy forks a SUBSCRIBE to both libraries, which registered the same account: with an instant-messaging
// library of its own, the main library's copy asks nothing (that library, which publishes no presence, refuses it
// itself), and the copy of the instant-messaging library (its events carry the handler's user value 1) is the one
// the watcher rules answer.
TEST_F(CallEventsTest, WatcherRequestFromTheMainLibraryIsNotAskedWhenInstantMessagingHasItsOwn) {
  form->Login().ImLibraryOwn = std::make_unique<app::TVKR_Library>("VKR.dll", loader);  // the same fake
  form->Login().ImLibrary = form->Login().ImLibraryOwn.get();
  form->Login().ImChannel = 7;
  Post(EventRecord(VKE_WATCHER_NEW).Calling("dave@im.example", "\"Dave\"").Info("$WATCHER:12,3,presence,pidf"));
  EXPECT_FALSE(Logged("HandleWatcherRequest\tdave"));
  EXPECT_TRUE(Calls("VKR_SetWatcherState").empty());

  ASSERT_NE(library->InitializeHandler(7, app::MakeHandlerInfo(&app::VKR_EventCallback),
                                       app::TQVO_MainDesktopForm::kImLibraryEvents),
            0);
  Post(EventRecord(VKE_WATCHER_NEW).Calling("dave@im.example", "\"Dave\"").Info("$WATCHER:4,1,presence,pidf"));
  EXPECT_TRUE(Logged("HandleWatcherRequest\tdave\t4\tpresence"));
  form->Login().ImLibrary = nullptr;
  form->Login().ImChannel = 0;
  form->Login().ImLibraryOwn.reset();
}

// A proxy forks an incoming call to both libraries. Should the instant-messaging library raise its copy, the copy
// gets no tab, is neither answered nor released through the main library, and does not count as a call: with call
// waiting off, the main library's call still rings, and automatic answer takes that one.
TEST_F(CallEventsTest, AVoiceCallOfTheInstantMessagingLibraryIsNotTheFormsCall) {
  form->Presence().CallWaitingEnabled->SetValue(false);
  form->Calls().AutoAnswerOn = true;
  ASSERT_NE(library->InitializeHandler(7, app::MakeHandlerInfo(&app::VKR_EventCallback),
                                       app::TQVO_MainDesktopForm::kImLibraryEvents),
            0);
  Post(EventRecord(VKE_SETUP_IND).Guid(Guid(4001)).Calling("bob@example.org", "Bob"));
  EXPECT_EQ(form->CallCount(), 0);
  EXPECT_FALSE(Disconnected(4001));
  std::string command, parameter;
  EXPECT_FALSE(form->Duties().WorkQueue.TakeDue(form->Now() + 10, command, parameter)) << command;

  ASSERT_NE(library->InitializeHandler(7, app::MakeHandlerInfo(&app::VKR_EventCallback), 0), 0);
  Post(EventRecord(VKE_SETUP_IND).Guid(Guid(4002)).Calling("bob@example.org", "Bob"));
  ASSERT_NE(form->FIND_CALL(Guid(4002), false), nullptr);
  EXPECT_FALSE(Disconnected(4002));
  ASSERT_TRUE(form->Duties().WorkQueue.TakeDue(form->Now() + 10, command, parameter));
  EXPECT_EQ(command, "ANSWERCALL");
  EXPECT_EQ(form->FIND_DELIVERED_CALL(), form->FIND_CALL(Guid(4002), false));
  form->REMOVE_CALL(Guid(4002));
  form->Calls().AutoAnswerOn = false;
}

}  // namespace
}  // namespace calls_test
