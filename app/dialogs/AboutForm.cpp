#include "app/dialogs/AboutForm.h"

#include "base/sys/VersionInfo.h"

namespace app {

const char* const kCopyrightNotice = "Copyright (C) The Quillet developers. All rights reserved.";

namespace {

// "Version: %s" with the version put in place of the first "%s"; a caption without one is kept.
std::string FormatVersion(const std::string& caption, const std::string& version) {
  const size_t at = caption.find("%s");
  if (at == std::string::npos) return caption;
  return caption.substr(0, at) + version + caption.substr(at + 2);
}

}  // namespace

TQVO_AboutForm::TQVO_AboutForm(ui::Component* owner)
    : TQVO_DialogFrame(owner, "QVO_AboutForm", TDialogCommands::Global, true) {
  SetCaption("About");
  SetBounds(0, 0, 340, 200);
  L_Title = MakeControl<ui::TLabel>("L_Title", 16, 12, 300, 16);
  L_Title->SetCaption("About");
  L_Version = MakeControl<ui::TLabel>("L_Version", 16, 44, 300, 16);
  L_Version->SetCaption("Version: %s");
  L_Copyright = MakeControl<ui::TLabel>("L_Copyright", 16, 72, 300, 40);
  L_Copyright->SetWordWrap(true);
  B_Close = MakeControl<ui::TButton>("B_Close", 130, 150, 80, 25);
  B_Close->SetCaption("Close");
  B_Close->SetDefault(true);
  B_Close->SetCancel(true);
  B_Close->OnClick = [this](ui::Component&) { SetModalResult(ui::mrOk); };

  L_Copyright->SetCaption(kCopyrightNotice);
  FormCreate();
  // A skin that gives the label no text of its own keeps the notice.
  if (L_Copyright->Caption().empty()) L_Copyright->SetCaption(kCopyrightNotice);
  L_Version->SetShowAccelChar(false);
  L_Version->SetCaption(FormatVersion(L_Version->Caption(), base::GetAppVersion()));
}

}  // namespace app
