#pragma once
// The command dispatcher's ordered chain: each control event of the skin arrives as a control name and a command
// text, and the first entry of the chain that matches carries it out. Matching works on two derived texts:
// CTRL, the control name in upper case, and CMD, the command upper-cased up to and including its first ":" with
// the argument after it kept as it is. An entry compares CMD or CTRL exactly, both, or the start of CMD with a
// prefix (the whole prefix is needed).
//
// Files: CommandTable.cpp (the chain and the matching), CommandDispatch.cpp (the main window's dispatcher),
// CommandActionsLists.cpp, CommandActionsCalls.cpp, CommandActionsContacts.cpp (the entries' actions).
#include <string>

namespace ui {
class Component;
}

namespace app {

class TQVO_Form_Main;
class TQVO_MainDesktopForm;

// What an entry's action works with: the command as it arrived and its derived texts.
struct TCommandContext {
  TQVO_Form_Main& Main;
  ui::Component* Sender;
  const std::string& ControlName;
  const std::string& Command;
  std::string Ctrl;
  std::string Cmd;
  std::string Arg;  // a prefix entry's argument: CMD after the prefix
  std::string& Response;
  bool& Handled;
  // Runs another command through the whole dispatcher with the same sender, control, response and flag.
  void Again(const std::string& NewCommand) const;
  // The main window's desktop form; null while it has none (the action then leaves out what needs it).
  TQVO_MainDesktopForm* Desktop() const;
};

enum class TCommandMatch { Cmd, Ctrl, CtrlCmd, Prefix };

struct TCommandEntry {
  int Number;  // the entry's place in the chain, 1-based; several keys may share one number
  TCommandMatch Match;
  const char* Ctrl;  // CTRL compared (Ctrl, CtrlCmd)
  const char* Cmd;   // CMD compared (Cmd, CtrlCmd) or its prefix (Prefix)
  // A null action leaves the command to the global handler.
  void (*Action)(TCommandContext& Context);
};

std::string CommandCtrl(const std::string& ControlName);
std::string CommandCmd(const std::string& Command);
// The first entry of the chain matching CTRL and CMD; nullptr when none does.
const TCommandEntry* FindCommandEntry(const std::string& Ctrl, const std::string& Cmd);

// The actions (one per entry kind), in their files.
namespace command_actions {
// CommandActionsLists.cpp
void LineSlot(TCommandContext& C);
void ContactsScroll(TCommandContext& C);
void ContactsChange(TCommandContext& C);
void ContactsClick(TCommandContext& C);
void ContactsDblClick(TCommandContext& C);
void NumberChange(TCommandContext& C);
void ContactsDial(TCommandContext& C);
void CallsScroll(TCommandContext& C);
void CallsChange(TCommandContext& C);
void CallsClick(TCommandContext& C);
void CallsDblClick(TCommandContext& C);
void SpeedDial(TCommandContext& C);
void ContactGroup(TCommandContext& C);
void AssignToGroup(TCommandContext& C);
// CommandActionsCalls.cpp
void NumPad(TCommandContext& C);
void DialNumber(TCommandContext& C);
void AnswerCall(TCommandContext& C);
void MakeCall(TCommandContext& C);
void HangUp(TCommandContext& C);
void TransferToContact(TCommandContext& C);
void SendFile(TCommandContext& C);
void StartChat(TCommandContext& C);
void MicrophoneVolume(TCommandContext& C);
void HeadphoneVolume(TCommandContext& C);
void Mute(TCommandContext& C);
void Debug(TCommandContext& C);
// CommandActionsContacts.cpp
void AddContactFromCallList(TCommandContext& C);
void AddContactFromUrl(TCommandContext& C);
void RemoveContact(TCommandContext& C);
// The menu and settings commands (MenuCommands.h names their files).
void MainMenuPopup(TCommandContext& C);
void ContactsMenuPopup(TCommandContext& C);
void CallListMenuPopup(TCommandContext& C);
void SortCallList(TCommandContext& C);
void SortContacts(TCommandContext& C);
void SpeedDialList(TCommandContext& C);
void GroupList(TCommandContext& C);
void PresenceList(TCommandContext& C);
void ChangeLanguage(TCommandContext& C);
void AutoAnswerFile(TCommandContext& C);
void AutoAnswerSelectFile(TCommandContext& C);
void AnsweringMachineFile(TCommandContext& C);
void AnsweringMachineSelectFile(TCommandContext& C);
void CallListReplay(TCommandContext& C);
void ReplayConversation(TCommandContext& C);
void Ringtone(TCommandContext& C);
void RingtonePlay(TCommandContext& C);
void ClearHistory(TCommandContext& C);
void SetConnection(TCommandContext& C);
void VerboseLogging(TCommandContext& C);
}  // namespace command_actions

}  // namespace app
