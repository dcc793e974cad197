#pragma once
// TQVO_NewVersionForm: tells that a newer build is out, with a link to the download page and a box to stop the
// notice for this build.
#include <string>

#include "app/dialogs/DialogFrame.h"
#include "ui/controls/Label.h"
#include "ui/standard/Buttons.h"

namespace app {

class TQVO_NewVersionForm : public TQVO_DialogFrame {
 public:
  // The work queue's new-version command makes it, sets LatestVersion, shows it modally and frees it.
  explicit TQVO_NewVersionForm(ui::Component* owner);

  // The newest build's version text, set before the dialog is shown.
  std::string LatestVersion;

  ui::TLabel* L_Title;
  ui::TLabel* L_Version;
  ui::TLabel* L_Notice;
  ui::TLabel* L_VersionNew;
  ui::TLabel* L_DownloadLink;
  ui::TCheckBox* CB_DoNotShowAgain;
  ui::TButton* B_Close;

  void FormShow();
  void B_CloseClick();
};

// The work queue's new-version command: the notice for VersionText, shown modally under the main form and freed.
void RunNewVersionDialog(const std::string& VersionText);

// The caption up to its first ":" followed by ": " and `value`; a caption without ":" is returned unchanged.
std::string RebuildVersionCaption(const std::string& caption, const std::string& value);

// The download page: the service's web host (setting "Options\DownloadHost", a deployment value) and the page's
// path.
std::string DownloadPageAddress();

}  // namespace app
