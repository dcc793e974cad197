// The desktop form's creation and tear-down: its fields, settings variables and command-line switches, the
// controls it keeps for the rest of the program, and the guarded steps that release everything at the end.
#include <QTimer>
#include <charconv>
#include <random>

#include "app/desktop/DesktopTexts.h"
#include "app/messaging/ChatForm.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"
#include "base/Exceptions.h"
#include "base/SysUtils.h"
#include "base/settings/RegSettings.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/Random.h"
#include "ui/core/Application.h"
#include "ui/forms/SkinEngine.h"

namespace app {

// Shared by all desktop forms and read during FormCreate, so it has to be filled before then. The
// program path must come first, because ReadDesktopSwitches skips element 0.
std::vector<std::string> TQVO_MainDesktopForm::CommandLine;
std::function<std::unique_ptr<ui::Form>(ui::Component*)> TQVO_MainDesktopForm::DefaultLoginDialog;

namespace {

// The texts of the form's string resource as stored.
constexpr std::pair<int, const char*> kStoredTexts[] = {
    {8, "Calling...         -- inbound"},
    {11, "New Contact"},
    {12, "You can add your contact's details here, or you can search for your contact in public directory and add "
         "your contact to your contacts list from there."},
    {13, " Your contact's details will be kept private, nothing will be shared with other MORIV users"},
    {14, "Add"},
    {48, "ring_classic_01.wav     -- default ringtone"},
    {64, "Sorry, but contact list can only hold %d contacts."},
};
// One more than the highest stored index, 64, so that the loop in CreateDesignedControls covers 0
// to 64. A text added with a higher index would not reach the string list until this number is
// raised too.
constexpr int kStoredTextCount = 65;

// Only the text is lowered, so `what` must be given in lower case. It may stand anywhere in the
// text, not just at the start.
bool ContainsNoCase(const std::string& text, const char* what) {
  return base::LowerCase(text).find(what) != std::string::npos;
}

// The position counts from one: From("-server=abc", 9) skips the eight characters of "-server="
// and gives "abc". The length check keeps substr in range, so "-server=" alone gives an empty
// string.
std::string From(const std::string& text, size_t oneBasedPosition) {
  return text.size() >= oneBasedPosition ? base::Trim(std::string_view(text).substr(oneBasedPosition - 1)) : "";
}

// Gives a value from 0 to bound - 1. The bound must be at least 1, since bound - 1 would wrap
// around for 0.
uint32_t RandomBelow(uint32_t bound) {
  uint32_t seed = 0;
  platform::RandomBytes(&seed, sizeof seed);
  std::mt19937 engine(seed);
  return std::uniform_int_distribution<uint32_t>(0, bound - 1)(engine);
}

}  // namespace

// Searches the short table by number, as the indexes have gaps. The text comes back with its "
// --" comment still in it; TextWithoutComment takes that off.
std::string DesktopFormStoredText(int Index) {
  for (const auto& [index, text] : kStoredTexts) {
    if (index == Index) return text;
  }
  return {};
}

std::string TextWithoutComment(const std::string& Text) {
  // Two spaces are needed before the dashes, so a single space and dashes inside a text don't cut
  // it. For "Calling...         -- inbound" the match starts at the last two spaces, and the trim
  // removes the other seven, leaving "Calling...".
  const size_t comment = Text.find("  --");
  // A text without a comment is returned untouched, so its outer spaces stay, such as the leading
  // space of text 13.
  return comment == std::string::npos ? Text : base::Trim(std::string_view(Text).substr(0, comment));
}

TDesktopSwitches ReadDesktopSwitches(const std::vector<std::string>& CommandLine) {
  TDesktopSwitches switches;
  // Starts at 1 because the program path could itself contain something like "-server" in a folder
  // name.
  for (size_t i = 1; i < CommandLine.size(); ++i) {
    const std::string& p = CommandLine[i];
    // "-urlsuffix" has 10 characters and one separator follows, so the value starts at the 12th:
    // "-urlsuffix=beta" gives "beta". The value must be in the same parameter as the switch; the
    // next parameter is not looked at.
    if (ContainsNoCase(p, "-urlsuffix") || ContainsNoCase(p, "/urlsuffix")) switches.LinkSuffix = From(p, 12);
    if (ContainsNoCase(p, "-server") || ContainsNoCase(p, "/server")) switches.CommandLineServer = From(p, 9);
    // Only the form with the slash is recognised here, and anything after it in the parameter is
    // ignored.
    if (ContainsNoCase(p, "/nosubscribe")) switches.SubscribeEnabled = false;
  }
  return switches;
}

void ReleaseCallControlLibrary(TVKR_Library*& Library, int32_t& Channel, const TVKR_Library* SharedWith) {
  if (Library == nullptr) return;
  // A shared library is still held by its other user, so freeing it here or giving back its
  // channel would pull it from under that user.
  if (Library == SharedWith) {
    Channel = 0;
    Library = nullptr;
    return;
  }
  // Ownership moves to a local before anything can throw, and the caller's pointer is cleared at
  // once. If DeAllocateChannel throws, the library is still freed on the way out, and a second
  // call finds nothing to release.
  std::unique_ptr<TVKR_Library> owned(Library);
  Library = nullptr;
  // Copied first, because Channel is the caller's own variable and is cleared before the library
  // is told.
  const int32_t channel = Channel;
  Channel = 0;
  owned->DeAllocateChannel(static_cast<TVKR_Library::Channel_t>(channel));
}

// Builds the controls in code, with the form as owner of each and SetParent deciding where it is
// placed. A parent has to exist before its children are placed in it, which fixes the order of
// panel, page control, sheets and lists.
void TQVO_MainDesktopForm::CreateDesignedControls() {
  StringResource = std::make_unique<base::TStringResource>();
  // Indexes without a stored text add an empty string, so a text's position in the list stays
  // equal to its index.
  for (int i = 0; i < kStoredTextCount; ++i) StringResource->Strings.Add(DesktopFormStoredText(i));

  QVO_PanelUpper = new ui::TPanel(this);
  QVO_PanelUpper->SetName("QVO_PanelUpper");
  QVO_PanelUpper->SetParent(this);
  QVO_PanelUpper->SetBounds(0, 0, 320, 60);
  QVO_ComboBox_Dial = new ui::TComboBox(this);
  QVO_ComboBox_Dial->SetName("QVO_ComboBox_Dial");
  QVO_ComboBox_Dial->SetParent(QVO_PanelUpper);
  QVO_PageControl = new ui::TPageControl(this);
  QVO_PageControl->SetName("QVO_PageControl");
  QVO_PageControl->SetParent(this);
  // The areas follow one another from top to bottom: the panel takes 0 to 60, the pages 60 to 420
  // and the status bar 420 to 440. A change of one height has to be carried into the next
  // control's top.
  QVO_PageControl->SetBounds(0, 60, 320, 360);
  QVO_TabSheetContacts = new ui::TTabSheet(this);
  QVO_TabSheetContacts->SetName("QVO_TabSheetContacts");
  QVO_TabSheetContacts->SetCaption("Contacts");
  QVO_TabSheetContacts->SetParent(QVO_PageControl);
  QVO_TreeViewContacts = new ui::TListBox(this);
  QVO_TreeViewContacts->SetName("QVO_TreeViewContacts");
  QVO_TreeViewContacts->SetParent(QVO_TabSheetContacts);
  QVO_TabSheetCallList = new ui::TTabSheet(this);
  QVO_TabSheetCallList->SetName("QVO_TabSheetCallList");
  // QVO_PageControlChange compares the active sheet's caption with exactly this text to start the
  // call list's wait, so both must change together.
  QVO_TabSheetCallList->SetCaption("Call List");
  QVO_TabSheetCallList->SetParent(QVO_PageControl);
  QVO_ListViewCallList = new ui::TListBox(this);
  QVO_ListViewCallList->SetName("QVO_ListViewCallList");
  QVO_ListViewCallList->SetParent(QVO_TabSheetCallList);
  QVO_StatusBar = new ui::TPanel(this);
  QVO_StatusBar->SetName("QVO_StatusBar");
  QVO_StatusBar->SetParent(this);
  QVO_StatusBar->SetBounds(0, 420, 320, 20);
  ViewToolbar1 = new ui::TMenuItem(this);
  ViewToolbar1->SetName("ViewToolbar1");
  // ViewToolbar1Click flips this mark and then applies it to the panel, so it starts as true for
  // the first click to hide the toolbar.
  ViewToolbar1->Checked = true;
  ViewStatusbar1 = new ui::TMenuItem(this);
  ViewStatusbar1->SetName("ViewStatusbar1");
  ViewStatusbar1->Checked = true;
}

// Creates the variables that FormDestroy releases again. The machine-wide ones get the "hklm"
// root, while FormCreate adds LowBandwidth under "hkcu" for the current user.
void TQVO_MainDesktopForm::CreateSettingsVariables() {
  const std::string machine = "hklm" + base::RegistryBasePath();
  login_->VerboseLogging = std::make_unique<base::tIniBoolean>("Options\\Verbose Logging", false, machine);
  login_->ImEnabled = std::make_unique<base::tIniBoolean>("Options\\VKR_IM library enabled", true, machine);
  login_->ImRestartInterval = std::make_unique<base::tIniInteger>("Options\\VKR_IM restart interval", 900, machine);
  // The supplementary services' settings.
  presence_->CreateSettings();
  // The calls' settings (voice devices, greetings, default ring tone, tones) and the default greeting.
  calls_->CreateSettings();
}

// Takes only the two texts; FormCreate reads SubscribeEnabled from the same switches in its first
// step.
void TQVO_MainDesktopForm::ReadCommandLine() {
  const TDesktopSwitches switches = ReadDesktopSwitches(CommandLine);
  launch_->LinkSuffix = switches.LinkSuffix;
  launch_->CommandLineServer = switches.CommandLineServer;
}

// The order matters: the controls and texts come first because later lines hand them to the
// contacts part, and the startup timer is started last, so its first tick finds the fields,
// settings and switches in place.
void TQVO_MainDesktopForm::FormCreate() {
  // 1. Fields.
  CreateDesignedControls();
  Calls().CallPortrait = std::make_unique<ui::Bitmap>();
  login_->LastReloginTick = platform::GetTickCount();
  // Takes the same tick as the relogin, so both intervals count from one moment.
  login_->ImRestartTick = login_->LastReloginTick;
  // A time of day as a fraction of a day: 14400 s is 04:00, and the draw adds 0 to 7199 s, so the
  // result lies between 04:00 and just before 06:00. A draw of 3600 gives 18000 / 86400, about
  // 0.208, which is 05:00.
  login_->RestartTimeOfDay = (RandomBelow(7200) + 14400) / 86400.0;
  Contacts().SubscribeEnabled = ReadDesktopSwitches(CommandLine).SubscribeEnabled;
  Duties().CpuTestStart = platform::GetTickCount();
  Duties().DiagnosticWarning = {"Diagnostic mode is on", "", 1000, 5000, 0};
  // A format text: "%d" takes the number and "%%" leaves one percent sign, so 93 would show as
  // "(93%)".
  Duties().HighLoadWarning = {"WARNING: Insufficient CPU resources (%d%%)", "", 500, 5000, 0};
  Duties().SipOverdueWarning = {"WARNING: Registration to telephony server temporarily unavailable", "", 410, 1000, 0};
  Duties().ImOverdueWarning = {"WARNING: Registration to messaging server temporarily unavailable", "", 400, 1000, 0};
  Duties().ProviderWarning = {"", "", 300, 1000, 0};
  Strings = StringResource->Strings;
  Contacts().NewOwnContact();
  Contacts().GroupFilter = "*";
  // The contacts part gets the form's own list controls, so CreateDesignedControls must have run
  // before.
  Contacts().ContactTree = QVO_TreeViewContacts;
  Contacts().CallListView = QVO_ListViewCallList;
  // A folder set beforehand is kept; the program's folder is only the fallback.
  // LoadTerminalPlugins later searches this folder.
  if (launch_->PluginFolder.empty()) launch_->PluginFolder = platform::ProgramFolder();
  // 2. Settings variables, then the default greeting.
  CreateSettingsVariables();
  // 3. Command line.
  ReadCommandLine();
  // 4. The last variable.
  const std::string user = "hkcu" + base::RegistryBasePath();
  // The empty default means that no choice has been made yet; the duties host's BandwidthChosen
  // tests for just that.
  login_->LowBandwidth = std::make_unique<base::tIniString>("Options\\LowBandwidth", "", user);
  // 5. The form's texts are prepared by the text helpers' section.
  // 6. The main window refreshes its contact list.
  SendMainWindowCommand("LISTBOXCONTACTS", "CHANGE");
  // 7.
  launch_->QVO_StartupTimer->start();
}

// Reads a library's controller number from the settings section named after its file. Without a
// library or a file name, or when reading fails, the form's ControllerId is returned.
int32_t TQVO_MainDesktopForm::RetrieveLibraryProfile(TVKR_Library* Library) {
  int32_t controller = ControllerId;
  if (Library == nullptr || Library->FileNames().empty()) return controller;
  try {
    std::string section = Library->FileNames();
    // Cuts at the last slash of either kind, so "plugins/abc.dll" becomes the section "abc.dll"
    // and doesn't depend on the install folder.
    if (const size_t slash = section.find_last_of("/\\"); slash != std::string::npos) section.erase(0, slash + 1);
    auto settings = base::AppRegIniFile();
    controller = settings->ReadInteger(section, "ControllerID", ControllerId);
    // Writing the value back creates the entry on first use, so that it can be found and edited.
    // If the write throws, the value already read is still returned.
    settings->WriteInteger(section, "ControllerID", controller);
  } catch (const std::exception& e) {
    Log(1, "", {"RETRIEVE_LIBRARY_PROFILE", "EXCEPTION", "TVKR_Library", base::ExceptionMessage(e)});
  }
  return controller;
}

void TQVO_MainDesktopForm::FormDestroy() {
  if (destroyed_) return;
  // Set before any release, so a second call returns at once and the duties host's Ending()
  // reports true throughout the tear-down.
  destroyed_ = true;
  launch_->QVO_StartupTimer->stop();
  Contacts().EndCallListWait();
  // Runs one release and logs whatever it throws under its label, so a failing step doesn't keep
  // the following ones from running.
  auto step = [](const char* label, const std::function<void()>& body) {
    try {
      body();
    } catch (const std::exception& e) {
      Log(1, "", {"FORM_DESTROY", "EXCEPTION", label, base::ExceptionMessage(e)});
    } catch (...) {
      Log(1, "", {"FORM_DESTROY", "EXCEPTION", label, "unknown error"});
    }
  };
  // Logging off comes first, while the libraries are still loaded.
  step("QVO_LOGOFF", [this] { login_->LogOffForDestroy(); });
  step("QVO_IM_LIBRARY", [this] { SetupReleaseImLibrary(); });
  step("QVO_LIBRARY", [this] { SetupReleaseVkrLibrary(); });
  step("RNQ_LIBRARY", [this] { FreeMonitorLibrary(); });
  step("KZT_LibList", [this] { launch_->FreeTerminals(); });
  step("QVO_ZRX_DownloadDialogs", [this] {
    std::vector<ui::Form*> forms;
    // The list is emptied into a local before the deletes, so a form that touches ReceiveForms
    // while being destroyed can't disturb this loop.
    forms.swap(fileTransfer_->ReceiveForms);
    for (ui::Form* form : forms) delete form;
    // The windows of ended transfers the user left open.
    std::vector<QPointer<ui::Form>> ended;
    ended.swap(fileTransfer_->EndedTransferWindows);
    // A QPointer turns null when its window has already been deleted, and deleting null does
    // nothing, so windows closed earlier are harmless here.
    for (const QPointer<ui::Form>& window : ended) delete window.data();
  });
  try {
    // The work queue and its lock belong to the login sequence's section and go with the form.
    login_->VerboseLogging.reset();
    // The settings go only after the guarded steps, so they still exist while logging off and
    // releasing the libraries.
    login_->ImEnabled.reset();
    login_->ImRestartInterval.reset();
    presence_->FreeSettings();
    calls_->FreeSettings();
    login_->LowBandwidth.reset();
    ClearContacts();
    Contacts().OwnContact.reset();
    Calls().CallPortrait.reset();
  } catch (const std::exception& e) {
    Log(1, "", {"FORM_DESTROY", "EXCEPTION", base::ExceptionMessage(e)});
  }
}

// Does nothing while there is no main window or it has no skin engine, so it may be called early
// in creation and late in tear-down.
void TQVO_MainDesktopForm::SendMainWindowCommand(const std::string& Control, const std::string& Command) {
  TMainWindowView* main = MainWindowView();
  if (main != nullptr && main->SkinEngine() != nullptr) main->SkinEngine()->DoCommand(Control, Command);
}

// Closing the form only logs off; Close1Click is what ends the program.
void TQVO_MainDesktopForm::FormClose() { QVO_MenuLogOffClick(); }

void TQVO_MainDesktopForm::Close1Click() { ui::Application::Terminate(); }

// The set-up's view of the login sequence and the call operations.
bool TQVO_MainDesktopForm::SetupLoggedIn() const { return login_->LoggedIn; }
std::string TQVO_MainDesktopForm::SetupServiceValue(const std::string& Name) const {
  return login_->ServiceValues.Values(Name);
}
// A borrowed pointer: the login part keeps ownership, and the result is null when no library is
// loaded.
TVKR_Library* TQVO_MainDesktopForm::SetupVkrLibrary() const { return login_->VkrLibrary.get(); }
TVKR_ChannelHandle TQVO_MainDesktopForm::SetupVkrChannel() const { return login_->VkrChannel; }
void TQVO_MainDesktopForm::SetupReleaseImLibrary() { login_->FreeImLibrary(); }
void TQVO_MainDesktopForm::SetupReleaseVkrLibrary() { login_->FreeVkrLibrary(); }
// Null when no call is active; QVO_PageControlChange relies on that to choose between the call
// menu and the idle one.
TQVO_Call* TQVO_MainDesktopForm::SetupActiveCall() { return FIND_ACTIVE_CALL(); }
// QVO_PageControlChange passes 0 without an active call, 3 while the sheet's label shows the
// calling text, and 2 for other active calls.
void TQVO_MainDesktopForm::SetupCallMenu(int Kind) { CallMenu(Kind); }

}  // namespace app
