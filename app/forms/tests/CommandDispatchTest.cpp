// The command dispatcher: the chain's matching on its own, then the main window (offscreen, default skin) with a
// desktop form whose call operations and contact search are recorded instead of reaching a library.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/presence/DesktopPresence.h"
#include "app/forms/CommandTable.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"
#include "app/records/CallRecord.h"
#include "app/records/ContactRecord.h"
#include "app/globals/Globals.h"
#include "app/startup/Startup.h"
#include "base/log/LogHook.h"
#include "platform/ThreadSafety.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/UiHarness.h"
#include "ui/forms/SkinEngine.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/skin/SkinFileManager.h"
#include "ui/standard/Edit.h"

namespace {

// Each pair is folded by CommandCtrl and CommandCmd before the lookup, so the rows can mix upper
// and lower case. A control alone decides some entries (ScrollBarContacts takes "anything"), while
// others need the command too (ListBoxContacts with "Popup" finds none). Neighbouring names check
// that a plain command matches as a whole: QVO_TRANSFER is entry 49, yet QVO_TRANSFER_TO goes on
// to entry 67 and QVO_TRANSFER_TO_CONTACT stops at 48.
TEST(CommandChain, MatchesInOrderWithCaseRulesAndWholePrefixes) {
  struct Case {
    const char* control;
    const char* command;
    int entry;  // 0: no entry
  } cases[] = {
      {"", "minimize", 1},
      {"", "Lines", 6},
      {"", "line:3", 7},
      {"", "LINE", 0},  // neither "LINES" nor the whole prefix "LINE:"
      {"ScrollBarContacts", "anything", 8},
      {"listboxcontacts", "Change", 9},
      {"ListBoxContacts", "DblClick", 11},
      {"ListBoxContacts", "Popup", 0},
      {"Edit_PhoneNum", "Change", 12},
      {"ListBoxCalls", "Click", 16},
      {"QVO_MainPageControl", "Change", 32},
      {"", "speeddial:abc", 33},
      {"", "qvo_numpad:5", 35},
      {"", "QVO_MAKE_CALL", 38},
      {"", "qvo_enter", 38},
      {"", "QVO_MAKE_CALL_CLIRS", 38},
      {"", "QVO_ESC", 40},
      {"", "QVO_ADD_CONTACT", 43},
      {"", "QVO_ADD_CONTACT_FROM_URL:1\tDN=x", 45},
      {"", "QVO_TRANSFER_TO_CONTACT", 48},
      {"", "qvo_transfer_to_contact:0815", 48},
      {"", "QVO_TRANSFER", 49},
      {"", "QVO_TRANSFER_TO", 67},
      {"", "QVO_CLIR", 65},
      {"", "QVO_SORT_CALLLIST_BY", 0},  // the prefix ends with ":"
      {"SB_HeadphoneVolume", "Change", 75},
      {"", "QVO_CALL_LIST_REPLAY:7", 82},
      {"", "QVO_VERBOSE_LOGGING", 88},
      {"", "NO_SUCH_COMMAND", 0},
  };
  for (const Case& c : cases) {
    const app::TCommandEntry* entry = app::FindCommandEntry(app::CommandCtrl(c.control), app::CommandCmd(c.command));
    // A null entry is turned into 0, so that a command without a match compares like the others.
    EXPECT_EQ(entry != nullptr ? entry->Number : 0, c.entry) << c.control << " / " << c.command;
  }
  // Case is folded up to the first colon and no further: "abc:Def" is the argument, keeps its
  // letters, and its own colon does not split it again.
  EXPECT_EQ(app::CommandCmd("speeddial:abc:Def"), "SPEEDDIAL:abc:Def");
  EXPECT_EQ(app::CommandCmd("qvo_esc"), "QVO_ESC");
}

// Held by the log hook while it appends and by the tests while they read or clear the lines.
platform::Mutex gDispatchLinesLock;
std::vector<std::string> gDispatchLines TS_GUARDED_BY(gDispatchLinesLock);

// Stores "level|module|text" as one string, so a search can match the text alone or run across the
// bars.
int32_t CaptureDispatchLine(int32_t level, const char* module, const char* text, uint32_t) {
  platform::Lock guard(gDispatchLinesLock);
  gDispatchLines.push_back(std::to_string(level) + "|" + module + "|" + text);
  return -1;
}

// Searches for a substring in the lines captured since SetUp cleared the list, so a match cannot
// come from an earlier test.
bool Logged(const std::string& part) {
  platform::Lock guard(gDispatchLinesLock);
  for (const auto& line : gDispatchLines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// The desktop form with its call operations recorded; the calls it finds are the test's.
class TRecordingDesktop : public app::TQVO_MainDesktopForm {
 public:
  using TQVO_MainDesktopForm::TQVO_MainDesktopForm;
  // The recorded operations in call order, each a verb with its arguments. Tests compare the whole
  // list where they can, so an unwanted extra operation fails as well as a missing one.
  std::vector<std::string> ops;
  // Owned here and handed out as plain pointers by the FIND_ methods below. Null means there is no
  // such call, which is how each test starts; assigning a new call destroys the one held before.
  std::unique_ptr<app::TQVO_Call> active, ringing, selected;
  bool throwOnActive = false;

  // Keeps the number and whether the caller's number is withheld for this call, and drops the
  // other arguments. True is returned so that the dispatcher goes on as after a successful dial.
  bool MAKE_CALL(const std::string&, const std::string&, const std::string& Number, const std::string&,
                 const std::string&, std::string&, int16_t, bool ClirOnce) override {
    ops.push_back(std::string(ClirOnce ? "dial-clir " : "dial ") + Number);
    return true;
  }
  bool RELEASE_CALL(const std::string& CallGUID, const std::string&) override {
    ops.push_back("release " + CallGUID);
    return true;
  }
  bool TRANSFER_CALL(const std::string& CallGUID, const std::string& To, const std::string&) override {
    ops.push_back("transfer " + CallGUID + " " + To);
    return true;
  }
  bool DEFLECT_CALL(const std::string& CallGUID, const std::string& To) override {
    ops.push_back("deflect " + CallGUID + " " + To);
    return true;
  }
  // Throws before it looks at `active`, so a test can make an entry fail without setting up a
  // call.
  app::TQVO_Call* FIND_ACTIVE_CALL() override {
    if (throwOnActive) throw std::runtime_error("calls gone");
    return active.get();
  }
  app::TQVO_Call* FIND_DELIVERED_CALL() override { return ringing.get(); }
  // No calling or conference call exists here, so a command has just the active, ringing and
  // selected calls to choose from.
  app::TQVO_Call* FIND_CALLING_CALL() override { return nullptr; }
  app::TQVO_Call* FIND_CONFERENCE_CALL() override { return nullptr; }
  app::TQVO_Call* FIND_SELECTED_CALL(const std::string&) override { return selected.get(); }
  // The handler gets no argument, so it records what the dial box holds: the number must be there
  // before the button is clicked. A "?" marks a form without that box.
  void QVO_ToolButtonSendFileClick() override {
    ops.push_back("send file " + (QVO_ComboBox_Dial != nullptr ? QVO_ComboBox_Dial->Text() : std::string("?")));
  }
};

class CommandDispatchTest : public ::testing::Test {
 protected:
  // The order matters: the skin path is set before the engine unit starts and the window loads its
  // skin, and the log hook is in place before the window is built, so its first lines are captured
  // too. The timers are then stopped, leaving the test as the source of commands.
  void SetUp() override {
    ui::SetSkinEnginePackagePath(QUILLET_DEFAULT_SKIN);
    app::InitSkinEngineUnit();
    {
      platform::Lock guard(gDispatchLinesLock);
      gDispatchLines.clear();
    }
    // The exchange hands back the hook that was set before, which TearDown puts back.
    saved_ = base::LogHook.exchange(&CaptureDispatchLine);
    window = new app::TQVO_Form_Main(nullptr, {"/opt/q/Quillet"});
    app::MainWindow = window;
    if (window->Timer1) window->Timer1->stop();
    desk = new TRecordingDesktop(nullptr);
    app::ReplaceDesktopForm(desk);
    desk->Launch().QVO_StartupTimer->stop();
    // Stands in for the input dialog, which would wait for a user. It counts the request and
    // answers false, leaving the text as it was.
    desk->Presence().InputBox = [this](const std::string&, const std::string&, std::string&) {
      ++inputBoxCalls;
      return false;
    };
  }
  // The forms go first, while the skin file manager and the capturing hook still exist, as
  // destroying them may use both. The tests therefore must not delete `window` or `desk`
  // themselves.
  void TearDown() override {
    app::DestroyForms();
    ui::FreeSkinFileManager();
    base::LogHook.store(saved_);
  }
  template <class T>
  T& Skin(const std::string& name) {
    // The cast gives null both for a missing control and for one of another type. The function
    // returns a reference, so it throws, which gtest reports as a failure of the test.
    auto* found = dynamic_cast<T*>(window->SkinEngine()->FindComponentR(name));
    if (found == nullptr) throw std::runtime_error("skin lacks " + name);
    return *found;
  }
  ui::TEdit& Number() { return Skin<ui::TEdit>("Edit_PhoneNum"); }
  // Pages are found by name because their positions belong to the skin. A name no page has leaves
  // the current page showing.
  void ShowPage(const std::string& name) {
    auto& pages = Skin<ui::TQelFancyPageControl>("QVO_MainPageControl");
    for (size_t i = 0; i < pages.Pages().size(); ++i)
      if (pages.Pages()[i]->Name() == name) pages.SetActivePageIndex(static_cast<int>(i));
  }
  // A list line with the number in field 1 and the id in field 13.
  static std::string Line(const std::string& number, const std::string& id = "") {
    // Fields are separated by \x01 and counted from 0. Line("2001", "c1") gives "name", "2001",
    // eleven empty fields for 2 to 12, then "c1" as field 13; without an id the last field is
    // empty too.
    std::string line = "name\x01" + number;
    for (int i = 2; i <= 13; ++i) line += i == 13 ? "\x01" + id : "\x01";
    return line;
  }
  // Sends a command as the program itself does, with no sender, and returns whether an entry took
  // it. The response is dropped.
  bool Run(const std::string& control, const std::string& command) {
    std::string response;
    bool handled = false;
    window->HandleCommand(nullptr, control, command, response, handled);
    return handled;
  }

  app::TQVO_Form_Main* window = nullptr;
  TRecordingDesktop* desk = nullptr;
  int inputBoxCalls = 0;

 private:
  base::LogHookFn saved_ = nullptr;
};

TEST_F(CommandDispatchTest, SpeedDialKeepsTheArgumentsCaseAndUnknownCommandsStayUnhandled) {
  EXPECT_TRUE(Run("", "speeddial:abc"));
  // The lower-case "abc" shows that the argument came through the dispatcher unfolded.
  EXPECT_EQ(desk->ops, std::vector<std::string>{"dial abc"});
  EXPECT_FALSE(Run("", "NO_SUCH_COMMAND"));
}

// A click on a skin control reaches the dispatcher logged on its way in (command and control) and out (response),
// as a command the program sends itself is.
TEST_F(CommandDispatchTest, CommandsFromSkinControlsAreLoggedInAndOut) {
  Number().SetText("0815");
  // Clicks the real control instead of using Run, so the command name and the control name in the
  // log come from the skin.
  Skin<ui::Control>("B_Dial").Click();
  EXPECT_EQ(desk->ops, std::vector<std::string>{"dial 0815"});
  EXPECT_TRUE(Logged("MainForm.HandleCommand\tin\tcmd=QVO_MAKE_CALL\tctrl=B_Dial"));
  EXPECT_TRUE(Logged("MainForm.HandleCommand\tout\tres="));
}

TEST_F(CommandDispatchTest, TransferToContactNeverBecomesTheTypedTransfer) {
  // No argument, no selected contact: nothing, and never the input box of the typed transfer.
  EXPECT_TRUE(Run("", "QVO_TRANSFER_TO_CONTACT"));
  EXPECT_TRUE(desk->ops.empty());
  // With no active call the ringing one is deflected, and the blanks around " 0815 " are trimmed.
  // The ringing call stays set when the active one is added, so the second command also shows that
  // the active call goes first.
  desk->ringing = std::make_unique<app::TQVO_Call>("ring-1", 0);
  Run("", "QVO_TRANSFER_TO_CONTACT: 0815 ");
  desk->active = std::make_unique<app::TQVO_Call>("act-1", 0);
  Run("", "QVO_TRANSFER_TO_CONTACT:0816");
  EXPECT_EQ(desk->ops, (std::vector<std::string>{"deflect ring-1 0815", "transfer act-1 0816"}));
  EXPECT_EQ(inputBoxCalls, 0);
}

// Send file offers the file to the number in the dial fields, through the desktop form's send-file button.
TEST_F(CommandDispatchTest, SendFileGoesToTheDesktopFormsSendFileButtonWithTheNumber) {
  Number().SetText("1002");
  EXPECT_TRUE(Run("", "QVO_SEND_FILE"));
  EXPECT_EQ(desk->ops, (std::vector<std::string>{"send file 1002"}));
}

TEST_F(CommandDispatchTest, LineSlotFillsThenDialsPicksUpWhenRingingAndLeavesABusyLineAlone) {
  app::TQVO_Contact* contact = desk->ContactForKey("c1");
  contact->Properties.SetValue("LinesSlot", "2");
  contact->Properties.SetValue("VoipPhone", "1002");
  contact->UpdateListItem(false);
  // The first press finds an empty field and fills in the contact's number; the second finds that
  // number already there and dials it.
  Run("", "LINE:2");
  EXPECT_EQ(Number().Text(), "1002");
  EXPECT_TRUE(desk->ops.empty());
  Run("", "line:2");
  EXPECT_EQ(desk->ops, std::vector<std::string>{"dial 1002"}) << [] {
    platform::Lock guard(gDispatchLinesLock);
    std::string all;
    for (const auto& l : gDispatchLines) all += l + "\n";
    return all;
  }();

  desk->ops.clear();
  // While the contact's line is ringing, the press dials its number with "**" in front, which
  // picks the call up.
  contact->SetCallStatus("d1", 1, "early");
  Run("", "LINE:2");
  EXPECT_EQ(desk->ops, std::vector<std::string>{"dial **1002"});

  desk->ops.clear();
  contact->SetCallStatus("d1", 6, "confirmed");
  // The contact's number is put in the field first, since that would make an idle line dial. That
  // nothing is recorded is then due to the confirmed call and not to an empty field.
  Number().SetText("1002");
  Run("", "LINE:2");
  Run("", "LINE:9");  // a slot nobody has
  EXPECT_TRUE(desk->ops.empty());
  EXPECT_EQ(Number().Text(), "1002");
}

TEST_F(CommandDispatchTest, MakeCallTakesTheContactLineAndTheCallListLineOnlyWithAnEmptyField) {
  auto& contacts = Skin<ui::TQelFancyListBox>("ListBoxContacts");
  contacts.Items().Add(Line("2001@own.example", "c1"));
  ShowPage("TabSheet_Contacts");
  Number().SetText("999");  // typing deselects the contacts, so the line is selected after it
  contacts.SetItemIndex(0);
  // The selected contact is dialled although 999 was typed before it was selected.
  Run("", "QVO_ENTER");

  ShowPage("TabSheet_CallList");  // the page change runs before the lines arrive
  auto& calls = Skin<ui::TQelFancyListBox>("ListBoxCalls");
  calls.Items().Add(Line("3001"));
  calls.SetItemIndex(0);
  Number().SetText("777");
  Run("", "QVO_MAKE_CALL");
  Run("", "QVO_MAKE_CALL_CLIRS");  // the field was emptied by the call before
  // An assertion and not an expectation, because the lines below index into the list.
  ASSERT_EQ(desk->ops.size(), 3u) << ::testing::PrintToString(desk->ops);
  // Nine characters cover "dial 2001" and leave open whether the domain follows the number.
  EXPECT_EQ(desk->ops[0].substr(0, 9), "dial 2001");
  EXPECT_EQ(desk->ops[1], "dial 777");
  EXPECT_EQ(desk->ops[2], "dial-clir 3001");
}

// A first start's number (or call link) reaches the dispatcher before the log-in: it waits, and the misc timer
// dials it, once, after the log-in; the last one given wins.
TEST_F(CommandDispatchTest, ANumberGivenBeforeTheLogInIsDialledOnceItSucceeded) {
  // Stopped so that the pending dial runs just when the test calls its step, and the number of
  // runs is known.
  desk->Duties().QVO_MiscTimer.stop();
  EXPECT_TRUE(Run("", "QVO_DIAL_NUMBER:1001"));
  EXPECT_TRUE(Run("", "QVO_DIAL_NUMBER:sip:1002@127.0.0.1:5133"));
  desk->MiscStep06_PendingDial();
  EXPECT_TRUE(desk->ops.empty());
  desk->Login().LoggedIn = true;
  desk->MiscStep06_PendingDial();
  // The second run finds nothing waiting: the number is cleared once dialled, so a later tick of
  // the timer does not repeat the call.
  desk->MiscStep06_PendingDial();
  EXPECT_EQ(desk->ops, std::vector<std::string>{"dial sip:1002@127.0.0.1:5133"});
  EXPECT_TRUE(desk->Launch().DialAfterLogin.empty());
  // Logged in, a number is dialled at once.
  Run("", "QVO_DIAL_NUMBER:1003");
  EXPECT_EQ(desk->ops.back(), "dial 1003");
  desk->Login().LoggedIn = false;
}

TEST_F(CommandDispatchTest, EscReleasesTheSelectedCallElseClearsTheField) {
  Number().SetText("12");
  Run("", "QVO_ESC");
  EXPECT_EQ(Number().Text(), "");
  EXPECT_TRUE(Run("", "QVO_ESC"));  // an empty field: nothing
  desk->selected = std::make_unique<app::TQVO_Call>("sel-1", 0);
  Number().SetText("34");
  // With a call selected the command goes to the call and leaves the typed 34 alone; without one,
  // the same field would be cleared.
  Run("", "qvo_disconnect");
  EXPECT_EQ(desk->ops, std::vector<std::string>{"release sel-1"});
  EXPECT_EQ(Number().Text(), "34");
}

TEST_F(CommandDispatchTest, DebugTogglesTheDesktopFormOnlyWithCtrlHeld) {
  Qt::KeyboardModifiers held = Qt::NoModifier;
  // The lambda reads `held` at each command, so changing the variable is enough to press or
  // release Ctrl.
  window->ModifiersSource = [&held] { return held; };
  // The form's state is compared with the one it started in, so the test holds whether it starts
  // shown or hidden.
  const bool before = desk->isVisible();
  Run("", "QVO_DEBUG");
  EXPECT_EQ(desk->isVisible(), before);
  held = Qt::ControlModifier;
  Run("", "qvo_debug");
  EXPECT_NE(desk->isVisible(), before);
  desk->setVisible(before);
}

TEST_F(CommandDispatchTest, AnExceptionInAnEntryIsLoggedAndTheCommandCountsAsHandled) {
  desk->throwOnActive = true;
  // Muting looks for the active call, which throws here. The dispatcher catches it and still
  // reports the command as handled, so Run returns true.
  EXPECT_TRUE(Run("", "QVO_MUTE"));
  EXPECT_TRUE(Logged("MainForm.HandleCommand"));
  EXPECT_TRUE(Logged("calls gone"));
}

TEST_F(CommandDispatchTest, AContactFromALinkWatchesPresenceOnlyOnceTheUserAgrees) {
  // The list of those allowed to see the user's presence is kept in the own contact, so one must
  // exist before the link is handled.
  if (!desk->Contacts().OwnContact) desk->Contacts().OwnContact = std::make_unique<app::TQVO_Contact>();
  std::vector<std::string> asked;
  bool answer = false;
  window->ConfirmPresenceWatcher = [&](const std::string& question) {
    asked.push_back(question);
    return answer;
  };
  // The number ends at the tab, and fields joined by "&" follow: DN gives the display name and IM
  // the chat address. "junk" has no value and changes nothing that is checked here.
  Run("", "QVO_ADD_CONTACT_FROM_URL:1003\tDN=Bob Smith&junk&IM=bob@web.example");
  app::TQVO_Contact* added = desk->ContactForKey("1003");
  EXPECT_EQ(added->Properties.Values("VoipPhone"), "1003");
  EXPECT_EQ(added->GetDisplayName(), "Bob Smith");
  EXPECT_EQ(added->Properties.Values("IMAlias"), "bob@web.example");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find("bob@web.example"), std::string::npos);
  // A refusal withholds the permission alone: the contact and its chat address were still added.
  EXPECT_EQ(desk->Contacts().OwnContact->Properties.Values("AllowPresence").find("bob"), std::string::npos);

  answer = true;
  // The same number again, now with consent: the address refused before is entered in the own
  // contact's list.
  Run("", "QVO_ADD_CONTACT_FROM_URL:1003\tIM=bob@web.example");
  EXPECT_NE(desk->Contacts().OwnContact->Properties.Values("AllowPresence").find("bob@web.example"), std::string::npos);
}

}  // namespace
