#pragma once
// TQVO_AboutForm: the program's name, its version (from the build) and the notice of rights.
#include "app/dialogs/DialogFrame.h"
#include "ui/controls/Label.h"
#include "ui/standard/Buttons.h"

namespace app {

class TQVO_AboutForm : public TQVO_DialogFrame {
 public:
  // The desktop form's about command makes it with the application's main form as owner, shows it modally and
  // frees it.
  explicit TQVO_AboutForm(ui::Component* owner);

  ui::TLabel* L_Title;
  ui::TLabel* L_Version;
  ui::TLabel* L_Copyright;
  ui::TButton* B_Close;
};

// The notice of rights the about dialog shows.
extern const char* const kCopyrightNotice;

}  // namespace app
