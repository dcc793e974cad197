// Every dialog and the chat window built from the default skin as the program shows them, with long real content
// (names of 80 characters, file names of 120 with an extension, requests over several lines), and the network
// test: each must look finished to a user (testsupport/LayoutCheck.h). With QUILLET_SCREENSHOT_DIR set each
// window's picture is written there as <form name>.png.
#include <cstdlib>
#include <memory>

#include "app/desktop/FileTransferText.h"
#include "app/dialogs/AboutForm.h"
#include "app/dialogs/AuthSubscrForm.h"
#include "app/dialogs/BandwidthForm.h"
#include "app/dialogs/BlockedUsersForm.h"
#include "app/dialogs/CallForwardingForm.h"
#include "app/dialogs/ConferenceForm.h"
#include "app/dialogs/FileTransferForms.h"
#include "app/dialogs/MessageBoxForm.h"
#include "app/dialogs/MyProfileForm.h"
#include "app/dialogs/NewVersionForm.h"
#include "app/dialogs/tests/DialogsFixture.h"
#include "app/forms/AccountAdvancedForm.h"
#include "app/forms/AccountForm.h"
#include "app/forms/DesktopSetupTypes.h"
#include "app/messaging/ChatForm.h"
#include "app/messaging/ChatText.h"
#include "app/globals/Globals.h"
#include "app/nettest/NetTestForm.h"
#include "app/nettest/NetTestSettings.h"
#include "skins/tests/StubForms.h"
#include "testsupport/LayoutCheck.h"
#include "ui/standard/RichEdit.h"

namespace {

using dialogtest::DialogsTest;

// Real content at its longest.
const std::string kName = "Maximiliane Josephine Charlotte Auguste von Hohenberg-Wittelsbach zu Lichtenberg";
// Holds no space, so a label that breaks lines at spaces cannot fold it. It stands in for a user
// wherever the program shows an address: the profile, the blocked list, the watcher, the accounts
// and the chat.
const std::string kAlias = "maximiliane.von.hohenberg-wittelsbach@voip.quillet-telephony.example";
// Two literals joined by the language into one name of 120 characters, 109 and 11, without a
// space.
const std::string kFile =
    "Quarterly-financial-report-2024-Q3-consolidated-statements-of-all-subsidiaries-final-version-approved-by-the-"
    "board-2.pdf";
// Ends without a slash; MakeReceivedDownload adds one when it joins the folder to kFile.
const std::string kFolder = "/home/maximiliane/Documents/Received files/Quillet/2024/Quarterly reports/Board";

// The profile dialog as the desktop fills it: the own profile, a new contact and a contact viewed, with the
// desktop's stored texts.
enum class Profile { Own, NewContact, ViewContact };

// Own and ViewContact differ only in the title block and then run on into the shared field
// filling. NewContact leaves early, because its picture is that of a form nobody has typed into
// yet.
std::unique_ptr<ui::Form> MakeProfile(Profile kind) {
  auto profile = std::make_unique<app::TQVO_MyProfile>(nullptr);
  if (kind == Profile::Own) {
    // The empty second text is the note: without one the note's label and its sign stay hidden and
    // the fields move up under the title.
    profile->SetTitle("My Profile", "");
    profile->ShowReadOnly(kAlias, "2041");
  } else if (kind == Profile::NewContact) {
    // Title, note and the word on the details come first, in that order. They are the program's
    // stored texts, so a longer wording there is checked for fit here.
    profile->PrepareForNewContact(app::DesktopFormStoredText(11), app::DesktopFormStoredText(12),
                                  app::DesktopFormStoredText(13), app::DesktopFormStoredText(14));
    return profile;
  } else {
    // An 80 character name as the title does not fit the line. The dialog cuts it and puts the
    // whole name in the hint, so this kind tests the cut title.
    profile->SetTitle(kName, app::DesktopFormStoredText(13));
    profile->SetPresenceAllowed(true);
    profile->E_IMAlias->SetText(kAlias);
    profile->E_VoipPhone->SetText("2041");
  }
  // From here on the own profile and the viewed contact get the same values, each long enough to
  // strain its field.
  profile->E_DisplayName->SetText(kName);
  profile->E_Email->SetText("maximiliane.hohenberg-wittelsbach@lichtenberg-consulting.example");
  profile->E_HomePhone->SetText("+41 31 555 01 23");
  profile->E_WorkPhone->SetText("+41 44 555 98 76 ext. 4410");
  profile->E_MobilePhone->SetText("+41 79 555 12 34");
  profile->E_City->SetText("Bern");
  profile->E_State->SetText("BE");
  profile->E_Homepage->SetText("https://www.lichtenberg-consulting.example/team/maximiliane");
  profile->E_AboutMe->SetText("Consultant for telephony and messaging in the Bernese Oberland");
  profile->CB_Country->SetText("Slovenija");
  // Gender and language are picked by position and not by text, so what the picture shows depends
  // on the order of the dialog's lists.
  profile->CB_Gender->SetItemIndex(2);
  profile->CB_Language->SetItemIndex(1);
  // Day and month go in without leading zeros, the way the dialog itself shows a loaded
  // 1980-03-05.
  profile->CB_BirthDay->SetText("5");
  profile->CB_BirthMonth->SetText("3");
  profile->CB_BirthYear->SetText("1980");
  profile->CB_Ringtone->SetText("ring_classic_01");
  return profile;
}

// Maps a skin form's name to its dialog, filled but, except for the chat, not yet shown. The
// caller owns the result. A name with no case here gives null, which the test reports as a
// failure, so a form added to the skin needs a case in this function.
std::unique_ptr<ui::Form> MakeDialog(const std::string& name) {
  if (name == "QVO_MessageBoxForm") {
    auto box = std::make_unique<app::TQVO_MessageBoxForm>(nullptr);
    box->L_Title->SetCaption("Quillet");
    box->L_Notice->SetCaption(kName + " (" + kAlias + ") has a new phone number +41 44 555 01 23. Your "
                              "contact's information will be updated automatically.");
    return box;
  }
  if (name == "QVO_AboutForm") return std::make_unique<app::TQVO_AboutForm>(nullptr);
  if (name == "QVO_NewVersionForm") {
    auto notice = std::make_unique<app::TQVO_NewVersionForm>(nullptr);
    // Has to be set before Check shows the window, since the version captions are expected to be
    // complete once it is visible.
    notice->LatestVersion = "2.4.1.310";
    return notice;
  }
  if (name == "QVO_Conf") {
    auto conf = std::make_unique<app::TQVO_Conf>(nullptr);
    conf->LB_AllContacts->SetItems({kName, "Bruno Keller", kAlias, "Chiara Sol", "Dmitri Volk", "Emil Berg"});
    conf->LB_Participants->SetItems({"Farah Amin", kName + " (mobile)"});
    conf->E_Topic->SetText("Release planning for the autumn version with the partners from Zurich and Ljubljana");
    return conf;
  }
  if (name == "QVO_CFForm") {
    // Kind 3 is the no-answer forwarding, service code CFNR.
    auto cf = std::make_unique<app::TQVO_CFForm>(nullptr, 3);
    cf->E_Address->SetText(kAlias);
    return cf;
  }
  if (name == "QVO_FileTransferProgressForm") {
    auto progress = std::make_unique<app::TQVO_FileTransferProgressForm>(nullptr);
    progress->L_Filename->SetCaption(kFile);
    progress->L_Peer->SetCaption(kName);
    progress->L_FileSize->SetCaption(app::OfferedSizeText("1234567890"));
    // The longest single line of the set: 8 + 120 + 4 + 80 + 6 = 218 characters. Its 35 % agrees
    // with the bar's position below.
    progress->L_Status->SetCaption("Sending " + kFile + " to " + kName + ": 35 %");
    progress->ProgressBar->SetPosition(35);
    return progress;
  }
  if (name == "QVO_FileTransferReceiveForm") {
    auto receive = std::make_unique<app::TQVO_FileTransferReceiveForm>(nullptr);
    receive->Sender = kName + " (" + kAlias + ")";
    // No transfer exists in this test, so the form's question whether a download is running is
    // answered with no.
    receive->DownloadRunning = [] { return false; };
    receive->L_Filename->SetCaption(kFile);
    receive->L_FileSize->SetCaption(app::OfferedSizeText("1234567890"));
    receive->E_DestFolder->SetText(kFolder);
    return receive;
  }
  if (name == "QVO_BandwidthForm") return std::make_unique<app::TQVO_BandwidthForm>(nullptr);
  // One form name can give only one dialog here, so the own profile is used; the test checks the
  // other two kinds separately.
  if (name == "QVO_MyProfile") return MakeProfile(Profile::Own);
  if (name == "QVO_BlockedUsers") {
    auto blocked = std::make_unique<app::TQVO_BlockedUsers>(nullptr);
    blocked->SetLines({"dmitri.volk", kAlias, kName, "+41 900 555 000"});
    blocked->E_BlockUser->SetText(kAlias);
    return blocked;
  }
  if (name == "QVO_AuthSubscrForm") {
    auto watcher = std::make_unique<app::TQVO_AuthSubscrForm>(nullptr);
    watcher->Watcher = kAlias;
    watcher->WatcherName = kName;
    return watcher;
  }
  if (name == "QVO_AccountForm") {
    auto account = std::make_unique<app::TQVO_AccountForm>(nullptr);
    account->RunsOwnTimer = false;
    // Check runs the event loop before it takes the picture. A timer still ticking then could
    // change the window, so it is stopped and the values set below remain.
    account->Timer->stop();
    account->CB_Username->SetText(kAlias);
    account->E_Password->SetText("correct horse battery staple");
    account->CB_Server->SetText("voip.quillet-telephony.example");
    return account;
  }
  if (name == "QVO_AccountAdvancedForm") {
    auto advanced = std::make_unique<app::TQVO_AccountAdvancedForm>(nullptr);
    advanced->E_SIP_Username->SetText(kAlias);
    advanced->E_SIP_Password->SetText("correct horse battery staple");
    advanced->FormShow();
    return advanced;
  }
  if (name == "QVO_ChatForm") {
    auto chat = std::make_unique<app::TQVO_ChatForm>(nullptr);
    // Members are passed as one string separated by semicolons; two of them make this a chat with
    // more than one partner.
    chat->UpdateMembers(kAlias + ";bruno.keller@voip.quillet-telephony.example");
    chat->L_YourName->SetCaption(kName);
    chat->L_YourCityState->SetCaption("Lichtenberg an der Saale, Oberfranken, Bayern, Deutschland");
    chat->L_MyName->SetCaption("Ada Wren-Lovelace of the Royal Society for Telephony");
    // Opened, its first tick writes the day's line; then the conversation.
    chat->Show();
    // Called directly instead of waiting for the timer, so the day's line is sure to stand above
    // both messages.
    chat->TimerTimer();
    chat->AddMessage(kAlias, app::ChatMessageText("Verdana;0;;8B4513;10",
                                                  "Good morning :) did you get " + kFile + "?"));
    // The sender equals the name the test puts in gImUsername, so this is the user's own line,
    // while the message before it comes from a member.
    chat->AddMessage("ada", app::ChatMessageText("Verdana;0;;000000;10", "Yes, thank you. I will read it today."));
    chat->E_Send->setPlainText("See you at ten in the meeting room on the third floor");
    return chat;
  }
  return nullptr;
}

// A finished download's window: its file name is the link that opens the received file.
std::unique_ptr<ui::Form> MakeReceivedDownload() {
  auto progress = std::make_unique<app::TQVO_FileTransferProgressForm>(nullptr);
  progress->L_Title->SetCaption("Receiving a file");
  progress->L_Filename->SetCaption(kFile);
  progress->L_Peer->SetCaption(kName);
  progress->L_FileSize->SetCaption(app::OfferedSizeText("1234567890"));
  progress->ProgressBar->SetPosition(100);
  progress->SetFinished(true);
  progress->L_Status->SetCaption("Done");
  progress->ShowReceivedFile(kFolder + "/" + kFile);
  return progress;
}

// The network test with the lines of a run (its picture after a real run comes from its own test).
std::unique_ptr<ui::Form> MakeNetTest() {
  auto form = std::make_unique<app::TForm_NetTest>(
      nullptr, app::AccountNetTestSettings("voip.quillet-telephony.example", ""));
  // No test is run: the text of a run is put in by hand, so the window needs no network and looks
  // the same each time. The one string holds six lines, one of them blank, and the last is long
  // enough to need wrapping.
  form->MTestMessages->Append("Starting tests (2024-10-01 09:30:12)\n\nTest #1: Login server\n  trying to "
                              "connect...\n    connected successfully to Login server in 84 ms\nSIP 1, SIP 2, RTP 1, "
                              "RTP 2, RTP 3, RTP 4: not tested, no UDP echo server is known");
  return form;
}

// Shows the window, checks it and, with QUILLET_SCREENSHOT_DIR set, writes its picture as <picture>.png.
void Check(ui::Form& form, const std::string& name, const std::string& picture) {
  // Many windows pass through this function; the trace puts the window's name on each failure
  // below.
  SCOPED_TRACE(name);
  form.Show();
  // Lets pending layout and paint events run first, so that the picture shows the settled window.
  testsupport::ProcessEvents();
  const QImage shot = testsupport::Render(form);
  // Holds only if one picture pixel is drawn for each unit of the form's size; the pixel position
  // used below relies on that.
  EXPECT_EQ(shot.size(), form.size());
  // The main window's colours: a dark face.
  EXPECT_LT(QColor(shot.pixel(2, shot.height() - 3)).lightness(), 80);
  // Each problem is a failure of its own and does not stop the test, so one run lists them for all
  // windows.
  for (const std::string& problem : testsupport::LayoutProblems(form)) ADD_FAILURE() << problem;
  const char* folder = std::getenv("QUILLET_SCREENSHOT_DIR");
  // An empty picture name means check only. The null test must come before the first character is
  // read, because getenv returns null for a variable that is not set.
  if (!picture.empty() && folder != nullptr && *folder != '\0')
    EXPECT_TRUE(testsupport::SavePng(shot, std::string(folder) + "/" + picture + ".png"));
  form.Hide();
}

// The list of skinned forms drives the loop, so the test follows the skin and not a list kept
// here. Forms without a design are skipped, and the network test is made apart because its
// constructor needs settings.
TEST_F(DialogsTest, EveryDialogLooksFinishedWithLongRealContent) {
  // Set before the first dialog is made, so that forms which read the account find one.
  app::gLoginUsername = "ada@voip.quillet-telephony.example";
  app::gImUsername = "ada";
  for (const skintest::SkinnedForm& skinned : skintest::SkinnedForms()) {
    if (skinned.designed.empty() || std::string(skinned.name) == "Form_NetTest") continue;
    std::unique_ptr<ui::Form> form = MakeDialog(skinned.name);
    // Stops the test before the null pointer would be dereferenced in the next line.
    ASSERT_NE(form, nullptr) << skinned.name;
    Check(*form, skinned.name, skinned.name);
  }
  // The temporary window lives until Check has returned and is destroyed right after it. No
  // picture name is given, as its own test writes that picture.
  Check(*MakeNetTest(), "Form_NetTest", "");
  // Variants of a form already pictured in the loop get a suffix, or they would overwrite its
  // file.
  Check(*MakeReceivedDownload(), "QVO_FileTransferProgressForm (received)", "QVO_FileTransferProgressForm-received");
  Check(*MakeProfile(Profile::NewContact), "QVO_MyProfile (new contact)", "QVO_MyProfile-new-contact");
  Check(*MakeProfile(Profile::ViewContact), "QVO_MyProfile (view contact)", "QVO_MyProfile-view-contact");
  // These globals outlive the test and the fixture's TearDown does not reset them, so they are
  // emptied here for the tests that follow.
  app::gLoginUsername.clear();
  app::gImUsername.clear();
}

}  // namespace
