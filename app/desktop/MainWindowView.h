#pragma once
// The main window as the code below the forms sees it: its window, its skin (where the contact list and the
// presence menu are), and its handler of the commands that the dialogs' skins leave to it. The main window
// implements it; the start-up, which makes the main window, hands in the way to it (SetMainWindowLookup). While
// there is none (before it is made, after it goes) each user leaves out what needs it.
//
// GUI thread only.
#include <string>

namespace ui {
class Form;
class TQelSkinEngine;
}  // namespace ui

namespace app {

class TMainWindowView {
 public:
  virtual ui::TQelSkinEngine* SkinEngine() const = 0;
  virtual void HandleCommand_Global(ui::TQelSkinEngine* Sender, const std::string& ControlName,
                                    const std::string& Command, std::string& Response, bool& Handled) = 0;

 protected:
  ~TMainWindowView() = default;
};

// The main window, and the same as its window; null while there is none.
TMainWindowView* MainWindowView();
ui::Form* MainWindowForm();
void SetMainWindowLookup(TMainWindowView* (*Lookup)());

}  // namespace app
