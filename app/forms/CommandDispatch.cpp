// The main window's command dispatcher: the first entry of the chain that matches carries the command out; an
// exception of an entry ends the command, logged, and never reaches the skin engine.
#include "app/desktop/DesktopTexts.h"
#include "app/forms/CommandTable.h"
#include "app/forms/MainWindow.h"
#include "base/Exceptions.h"

namespace app {

bool TQVO_Form_Main::DispatchCommand(ui::Component* Sender, const std::string& ControlName,
                                     const std::string& Command, std::string& Response) {
  bool handled = true;
  TCommandContext context{*this, Sender, ControlName, Command, CommandCtrl(ControlName), CommandCmd(Command), {},
                          Response, handled};
  try {
    const TCommandEntry* entry = FindCommandEntry(context.Ctrl, context.Cmd);
    if (entry == nullptr || entry->Action == nullptr) return false;
    if (entry->Match == TCommandMatch::Prefix) context.Arg = context.Cmd.substr(std::char_traits<char>::length(entry->Cmd));
    entry->Action(context);
  } catch (const std::exception& e) {
    Log(1, "", {"MainForm.HandleCommand", "EXCEPTION", base::ExceptionClassName(e), base::ExceptionMessage(e)});
  }
  return true;
}

}  // namespace app
