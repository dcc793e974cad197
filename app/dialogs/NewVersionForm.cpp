/*
 * Shows a modal notice that a newer build can be downloaded. The constructor lays out the controls
 * and gives the link its target, and the version texts are filled in when the dialog shows,
 * because LatestVersion is assigned between construction and ShowModal. Closing stores that same
 * text in the settings if the box is ticked.
 */
#include "app/dialogs/NewVersionForm.h"

#include "base/settings/RegSettings.h"
#include "base/sys/VersionInfo.h"
#include "ui/core/Application.h"

namespace app {

namespace {
constexpr const char* kDefaultDownloadHost = "https://www.quillet.example";
constexpr const char* kDownloadPath = "/orvela/user/download.php";
}  // namespace

// Cutting at the first colon drops the old version, so repeated calls don't pile up: "Latest
// version available is: 1.0" with "2.3" gives "Latest version available is: 2.3".
std::string RebuildVersionCaption(const std::string& caption, const std::string& value) {
  const size_t colon = caption.find(':');
  if (colon == std::string::npos) return caption;
  return caption.substr(0, colon) + ": " + value;
}

std::string DownloadPageAddress() {
  // Trailing slashes are stripped below because kDownloadPath starts with one; a setting ending in
  // "//" would otherwise put three in a row.
  std::string host = base::AppRegIniFile()->ReadString("Options", "DownloadHost", kDefaultDownloadHost);
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host + kDownloadPath;
}

TQVO_NewVersionForm::TQVO_NewVersionForm(ui::Component* owner)
    : TQVO_DialogFrame(owner, "QVO_NewVersionForm", TDialogCommands::Global, true) {
  SetCaption("New version available");
  SetBounds(0, 0, 380, 220);
  L_Title = MakeControl<ui::TLabel>("L_Title", 16, 12, 340, 16);
  L_Title->SetCaption("New version available");
  L_Version = MakeControl<ui::TLabel>("L_Version", 16, 40, 340, 16);
  L_Version->SetCaption("Your current version is: 1.0");
  L_Notice = MakeControl<ui::TLabel>("L_Notice", 16, 64, 340, 16);
  L_Notice->SetCaption("A new version of Quillet is available for download.");
  L_VersionNew = MakeControl<ui::TLabel>("L_VersionNew", 16, 88, 340, 16);
  L_VersionNew->SetCaption("Latest version available is: 1.0");
  L_DownloadLink = MakeControl<ui::TLabel>("L_DownloadLink", 16, 116, 340, 16);
  L_DownloadLink->SetCaption("Click here to open the Quillet download page");
  CB_DoNotShowAgain = MakeControl<ui::TCheckBox>("CB_DoNotShowAgain", 16, 144, 340, 20);
  CB_DoNotShowAgain->SetCaption("Do not show this message again");
  B_Close = MakeControl<ui::TButton>("B_Close", 150, 180, 80, 25);
  B_Close->SetCaption("Close");
  B_Close->SetDefault(true);
  B_Close->SetCancel(true);
  B_Close->OnClick = [this](ui::Component&) { B_CloseClick(); };
  OnShow = [this](ui::Component&) { FormShow(); };
  FormCreate();
  // The link's target is the service's, not the skin's.
  L_DownloadLink->SetCommand("START:" + DownloadPageAddress());
  // The versions come from the build and from the service: shown as they are.
  L_Version->SetShowAccelChar(false);
  L_VersionNew->SetShowAccelChar(false);
}

// Works on the captions as they stand at show time, so wording changed since construction is kept
// up to its colon.
void TQVO_NewVersionForm::FormShow() {
  L_Version->SetCaption(RebuildVersionCaption(L_Version->Caption(), base::GetAppVersion()));
  L_VersionNew->SetCaption(RebuildVersionCaption(L_VersionNew->Caption(), LatestVersion));
}

// Without the tick nothing is written, and an earlier LastVerChecked stays as it was.
void TQVO_NewVersionForm::B_CloseClick() {
  if (CB_DoNotShowAgain->Checked()) base::AppRegIniFile()->WriteString("Options", "LastVerChecked", LatestVersion);
  SetModalResult(ui::mrOk);
}

void RunNewVersionDialog(const std::string& VersionText) {
  TQVO_NewVersionForm form(ui::Application::MainForm());
  form.LatestVersion = VersionText;
  form.ShowModal();
}

}  // namespace app
