// The command chain in its order, and its matching.
#include "app/forms/CommandTable.h"

#include <QGuiApplication>
#include <cctype>
#include <iterator>

#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"

namespace app {

namespace {

// std::toupper is undefined for negative values other than EOF, and bytes above 127 are negative
// where char is signed; hence the cast to unsigned char.
std::string UpperAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// An entry that only calls a handler of the desktop form (nothing without the form).
template <void (TQVO_MainDesktopForm::*Handler)()>
void OnDesktop(TCommandContext& C) {
  // The handler is a template argument, so each use in the table yields an ordinary function
  // taking only the context, which is what an entry's Action has to be.
  if (C.Desktop() != nullptr) (C.Desktop()->*Handler)();
}

void Minimize(TCommandContext& C) { C.Main.showMinimized(); }
// showNormal takes the window out of the minimized state, and activateWindow then asks for the
// input focus.
void Restore(TCommandContext& C) {
  C.Main.Show();
  C.Main.showNormal();
  C.Main.activateWindow();
}
// Only sends the window to the tray; ending it is left to Quit.
void Close(TCommandContext& C) { C.Main.GoToTray(); }
// The tray icon is removed before the window is closed.
void Quit(TCommandContext& C) {
  C.Main.DeleteTrayIcon();
  C.Main.close();
}
// Gives a command an entry without an effect: DispatchCommand then reports it as handled, whereas
// a command without an entry makes it return false.
void Nothing(TCommandContext&) {}
void MainPage(TCommandContext& C) { C.Main.MainPageChanged(); }
// Passes true where AssignToGroup passes false; that action sets the group filter itself once the
// contact is assigned.
void AddGroup(TCommandContext& C) {
  if (C.Desktop() != nullptr) C.Desktop()->AddContactGroup("", true);
}
void RemoveGroup(TCommandContext& C) {
  if (C.Desktop() != nullptr) C.Desktop()->QVO_RemoveContactGroup(C.Arg);
}
// Shared by the two removal commands: "*" stands for all groups, any other text is one group's
// name. Without a selected contact nothing happens.
void RemoveFromGroup(TCommandContext& C, const std::string& Group) {
  if (C.Desktop() == nullptr) return;
  if (TQVO_Contact* contact = C.Desktop()->SelectedContact())
    C.Desktop()->RemoveContactFromGroup(contact->ContactID(), Group);
}
void RemoveFromAllGroups(TCommandContext& C) { RemoveFromGroup(C, "*"); }
void RemoveFromNamedGroup(TCommandContext& C) { RemoveFromGroup(C, C.Arg); }
// Sends QVO_TRANSFER_TO through the dispatcher again, so both commands end in the same entry and
// its handler.
void Transfer(TCommandContext& C) { C.Again("QVO_TRANSFER_TO"); }
void AlwaysOnTop(TCommandContext& C) {
  const bool onTop = C.Main.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
  // Read before the flag changes, because setWindowFlag hides the window and isVisible would then
  // say false. A window that was already hidden stays hidden.
  const bool visible = C.Main.isVisible();
  C.Main.setWindowFlag(Qt::WindowStaysOnTopHint, !onTop);
  if (visible) C.Main.show();  // changing the flags hides a shown window
}
// Flips the flag on each command, so sending it twice restores the earlier state; AnsweringMachine
// works the same way.
void AutoAnswer(TCommandContext& C) {
  if (C.Desktop() != nullptr) C.Desktop()->Calls().AutoAnswerOn = !C.Desktop()->Calls().AutoAnswerOn;
}
void AnsweringMachine(TCommandContext& C) {
  if (C.Desktop() != nullptr)
    C.Desktop()->Calls().AnsweringMachineOn = !C.Desktop()->Calls().AnsweringMachineOn;
}
void Presence(TCommandContext& C) {
  if (C.Desktop() != nullptr) C.Desktop()->SetPresence(C.Arg);
}

using M = TCommandMatch;
using D = TQVO_MainDesktopForm;
namespace A = command_actions;

// The first matching entry wins, so order matters where two could match: a control-only entry
// takes whatever its control sends unless an earlier entry does. Names must be in capitals, since
// control names and the command up to its colon are upper-cased before matching. The leading
// number is not used in matching and repeats for related commands, such as 38 for the three that
// reach MakeCall. A prefix normally ends in a colon; the two without one, entries 48 and 82, also
// accept the bare command.
const TCommandEntry kChain[] = {
    {1, M::Cmd, "", "MINIMIZE", Minimize},
    {2, M::Cmd, "", "RESTORE", Restore},
    {3, M::Cmd, "", "CLOSE", Close},
    {4, M::Cmd, "", "QUIT", Quit},
    {5, M::Cmd, "", "ABOUT", OnDesktop<&D::About1Click>},
    {6, M::Cmd, "", "LINES", OnDesktop<&D::Lines1Click>},
    {7, M::Prefix, "", "LINE:", A::LineSlot},
    {8, M::Ctrl, "SCROLLBARCONTACTS", "", A::ContactsScroll},
    {9, M::CtrlCmd, "LISTBOXCONTACTS", "CHANGE", A::ContactsChange},
    {10, M::CtrlCmd, "LISTBOXCONTACTS", "CLICK", A::ContactsClick},
    {11, M::CtrlCmd, "LISTBOXCONTACTS", "DBLCLICK", A::ContactsDblClick},
    {12, M::CtrlCmd, "EDIT_PHONENUM", "CHANGE", A::NumberChange},
    {13, M::Prefix, "", "QVO_CONTACTS_DIAL:", A::ContactsDial},
    {14, M::Ctrl, "SCROLLBARCALLS", "", A::CallsScroll},
    {15, M::CtrlCmd, "LISTBOXCALLS", "CHANGE", A::CallsChange},
    {16, M::CtrlCmd, "LISTBOXCALLS", "CLICK", A::CallsClick},
    {17, M::CtrlCmd, "LISTBOXCALLS", "DBLCLICK", A::CallsDblClick},
    {18, M::CtrlCmd, "MAINMENU", "POPUP", A::MainMenuPopup},
    {19, M::CtrlCmd, "POPUPMENUCONTACTS", "POPUP", A::ContactsMenuPopup},
    {20, M::CtrlCmd, "POPUPMENUCALLLIST", "POPUP", A::CallListMenuPopup},
    {21, M::Prefix, "", "QVO_SORT_CALLLIST_BY:", A::SortCallList},
    {22, M::Prefix, "", "QVO_SORT_CONTACTS_BY:", A::SortContacts},
    {23, M::Cmd, "", "SPEEDDIALLIST", A::SpeedDialList},
    {24, M::Cmd, "", "QVO_MESSAGE_WAITING", Nothing},
    {25, M::Cmd, "", "QVO_CONTACTS_GROUPLIST", A::GroupList},
    {26, M::Cmd, "", "QVO_ADD_CONTACT_GROUP", AddGroup},
    {27, M::Prefix, "", "QVO_REMOVE_CONTACT_GROUP:", RemoveGroup},
    {28, M::Cmd, "", "QVO_REMOVE_CONTACT_FROM_ALL_GROUPS", RemoveFromAllGroups},
    {29, M::Prefix, "", "QVO_REMOVE_CONTACT_FROM_GROUP:", RemoveFromNamedGroup},
    {30, M::Prefix, "", "QVO_ASSIGN_CONTACT_TO_GROUP:", A::AssignToGroup},
    {31, M::Cmd, "", "PRESENCELIST", A::PresenceList},
    {32, M::CtrlCmd, "QVO_MAINPAGECONTROL", "CHANGE", MainPage},
    {33, M::Prefix, "", "SPEEDDIAL:", A::SpeedDial},
    {34, M::Prefix, "", "QVO_CONTACT_GROUP:", A::ContactGroup},
    {35, M::Prefix, "", "QVO_NUMPAD:", A::NumPad},
    {36, M::Prefix, "", "QVO_DIAL_NUMBER:", A::DialNumber},
    {37, M::Cmd, "", "QVO_ANSWER_CALL", A::AnswerCall},
    {38, M::Cmd, "", "QVO_MAKE_CALL", A::MakeCall},
    {38, M::Cmd, "", "QVO_ENTER", A::MakeCall},
    {38, M::Cmd, "", "QVO_MAKE_CALL_CLIRS", A::MakeCall},
    {39, M::Prefix, "", "CHANGE_LANGUAGE:", A::ChangeLanguage},
    {40, M::Cmd, "", "QVO_DISCONNECT", A::HangUp},
    {40, M::Cmd, "", "QVO_ESC", A::HangUp},
    {41, M::Cmd, "", "QVO_HOLD", OnDesktop<&D::Hold1Click>},
    {42, M::Cmd, "", "QVO_RESUME", OnDesktop<&D::Resume1Click>},
    {43, M::Cmd, "", "QVO_ADD_CONTACT", OnDesktop<&D::QVO_ToolButtonAddContactClick>},
    {44, M::Cmd, "", "QVO_ADD_CONTACT_FROM_CALL_LIST", A::AddContactFromCallList},
    {45, M::Prefix, "", "QVO_ADD_CONTACT_FROM_URL:", A::AddContactFromUrl},
    {46, M::Cmd, "", "QVO_RENAME_CONTACT", OnDesktop<&D::Rename1Click>},
    {47, M::Cmd, "", "QVO_REMOVE_CONTACT", A::RemoveContact},
    {48, M::Prefix, "", "QVO_TRANSFER_TO_CONTACT", A::TransferToContact},
    {49, M::Cmd, "", "QVO_TRANSFER", Transfer},
    {50, M::Cmd, "", "QVO_LDAP_SEARCH", OnDesktop<&D::QVO_ToolButtonSearchClick>},
    {51, M::Cmd, "", "QVO_SEND_FILE", A::SendFile},
    {52, M::Cmd, "", "QVO_START_CHAT", A::StartChat},
    {53, M::Cmd, "", "QVO_ALWAYS_ON_TOP", AlwaysOnTop},
    {54, M::Cmd, "", "QVO_BLOCK_CONTACT", OnDesktop<&D::BlockThisUser1Click>},
    {55, M::Cmd, "", "QVO_CONFERENCE", OnDesktop<&D::QVO_ToolButtonConferenceClick>},
    {56, M::Cmd, "", "QVO_PROFILE", OnDesktop<&D::QVO_ToolButtonProfileClick>},
    {57, M::Cmd, "", "QVO_MY_PROFILE", OnDesktop<&D::MyProfile1Click>},
    {58, M::Cmd, "", "QVO_VIEW_PROFILE", OnDesktop<&D::ViewProfile1Click>},
    {59, M::Cmd, "", "QVO_OPTIONS", OnDesktop<&D::QVO_ToolButtonProfileClick>},
    {60, M::Cmd, "", "QVO_CHANGE_PASSWORD", OnDesktop<&D::QVO_MenuLoginAsNewUserClick>},
    {61, M::Cmd, "", "QVO_LOGIN_NEW_USER", OnDesktop<&D::QVO_MenuLoginAsNewUserClick>},
    {62, M::Cmd, "", "QVO_LOGOUT", OnDesktop<&D::QVO_MenuLogOffClick>},
    {63, M::Cmd, "", "QVO_RELOGIN", OnDesktop<&D::QVO_InternalRelogin>},
    {64, M::Cmd, "", "QVO_CFU", OnDesktop<&D::Unconditional1Click>},
    {64, M::Cmd, "", "QVO_CFB", OnDesktop<&D::Busy1Click>},
    {64, M::Cmd, "", "QVO_CFNR", OnDesktop<&D::NoAnswer1Click>},
    {65, M::Cmd, "", "QVO_DND", OnDesktop<&D::DND1Click>},
    {65, M::Cmd, "", "QVO_CW", OnDesktop<&D::CW1Click>},
    {65, M::Cmd, "", "QVO_CLIP", OnDesktop<&D::CLIP1Click>},
    {65, M::Cmd, "", "QVO_CLIR", OnDesktop<&D::CLIR1Click>},
    {66, M::Cmd, "", "QVO_DEFLECT", OnDesktop<&D::Deflect1Click>},
    {67, M::Cmd, "", "QVO_TRANSFER_TO", OnDesktop<&D::Deflect1Click>},
    {68, M::Cmd, "", "QVO_DEBUG", A::Debug},
    {69, M::Cmd, "", "QVO_AUTO_ANSWER", AutoAnswer},
    {70, M::Prefix, "", "QVO_PRESENCE:", Presence},
    {71, M::Cmd, "", "QVO_OFFLINE", OnDesktop<&D::Of1Click>},
    {71, M::Cmd, "", "QVO_ONLINE", OnDesktop<&D::Online1Click>},
    {71, M::Cmd, "", "QVO_CALL_ME", OnDesktop<&D::CallMeClick>},
    {71, M::Cmd, "", "QVO_AWAY", OnDesktop<&D::AwayClick>},
    {71, M::Cmd, "", "QVO_NA", OnDesktop<&D::NotAvailable1Click>},
    {72, M::Cmd, "", "QVO_IGNORE", OnDesktop<&D::Ignore1Click>},
    {73, M::Cmd, "", "QVO_MANAGE_BLOCKED_USERS", OnDesktop<&D::ManageBlockedUsers1Click>},
    {74, M::Ctrl, "SB_MICROPHONEVOLUME", "", A::MicrophoneVolume},
    {75, M::Ctrl, "SB_HEADPHONEVOLUME", "", A::HeadphoneVolume},
    {76, M::Cmd, "", "QVO_MUTE", A::Mute},
    {77, M::Prefix, "", "QVO_AUTO_ANSWER_FILE:", A::AutoAnswerFile},
    {78, M::Cmd, "", "QVO_AUTO_ANSWER_SELECT_FILE", A::AutoAnswerSelectFile},
    {79, M::Cmd, "", "QVO_ANSWERING_MACHINE", AnsweringMachine},
    {80, M::Prefix, "", "QVO_ANSWERING_MACHINE_FILE:", A::AnsweringMachineFile},
    {81, M::Cmd, "", "QVO_ANSWERING_MACHINE_SELECT_FILE", A::AnsweringMachineSelectFile},
    {82, M::Prefix, "", "QVO_CALL_LIST_REPLAY", A::CallListReplay},
    {83, M::Prefix, "", "QVO_REPLAYCONVERSATION:", A::ReplayConversation},
    {84, M::Prefix, "", "QVO_RINGTONE:", A::Ringtone},
    {85, M::Prefix, "", "QVO_RINGTONE_PLAY:", A::RingtonePlay},
    {86, M::Prefix, "", "QVO_CLEAR_HISTORY:", A::ClearHistory},
    {87, M::Prefix, "", "QVO_SET_CONNECTION:", A::SetConnection},
    {88, M::Cmd, "", "QVO_VERBOSE_LOGGING", A::VerboseLogging},
};

// Each kind looks only at its own fields, so an entry leaves the others empty: a command entry
// applies whichever control sent it.
bool Matches(const TCommandEntry& entry, const std::string& Ctrl, const std::string& Cmd) {
  switch (entry.Match) {
    case M::Cmd:
      return Cmd == entry.Cmd;
    case M::Ctrl:
      // The command is not looked at, so every event of a scroll bar or volume bar reaches its
      // action.
      return Ctrl == entry.Ctrl;
    case M::CtrlCmd:
      // Both are needed because the command alone is ambiguous: "CHANGE" is sent by the two lists,
      // the number field and the page control.
      return Ctrl == entry.Ctrl && Cmd == entry.Cmd;
    case M::Prefix:
      // What follows the prefix becomes Arg in DispatchCommand. With "LINE:" and the command
      // "LINE:3:x", Arg is "3:x", which LineSlot cuts to "3".
      return Cmd.starts_with(entry.Cmd);
  }
  return false;
}

}  // namespace

// Makes control names match in any case: "Edit_PhoneNum" becomes "EDIT_PHONENUM", as the table
// writes it.
std::string CommandCtrl(const std::string& ControlName) { return UpperAscii(ControlName); }

// Only the part up to the first colon is upper-cased, so "qvo_contact_group:Sales" becomes
// "QVO_CONTACT_GROUP:Sales" and the group name keeps its spelling. Upper-casing the rest would
// spoil arguments such as names and file paths. Without a colon the whole command is converted.
std::string CommandCmd(const std::string& Command) {
  const size_t colon = Command.find(':');
  if (colon == std::string::npos) return UpperAscii(Command);
  return UpperAscii(Command.substr(0, colon + 1)) + Command.substr(colon + 1);
}

// Expects Ctrl and Cmd as CommandCtrl and CommandCmd return them; raw text in small letters would
// find nothing. The result points into the constant table, so it stays valid while the program
// runs and must not be deleted. Null means that no entry matches.
const TCommandEntry* FindCommandEntry(const std::string& Ctrl, const std::string& Cmd) {
  for (const TCommandEntry& entry : kChain)
    if (Matches(entry, Ctrl, Cmd)) return &entry;
  return nullptr;
}

// Runs another command from inside an action, with the same sender and control name. Response and
// Handled are the references of the outer command, so what the inner one writes there reaches the
// original caller. An action must not send a command that leads back to itself without a
// condition, or the calls would not end.
void TCommandContext::Again(const std::string& NewCommand) const {
  Main.HandleCommand(Sender, ControlName, NewCommand, Response, Handled);
}

// Asks the main window on each call instead of keeping a pointer. The result can be null, which is
// why the actions test it before use.
TQVO_MainDesktopForm* TCommandContext::Desktop() const { return Main.Desktop(); }

}  // namespace app
