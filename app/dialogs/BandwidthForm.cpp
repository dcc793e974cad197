#include "app/dialogs/BandwidthForm.h"

#include "app/dialogs/DesktopHost.h"

namespace app {

TQVO_BandwidthForm::TQVO_BandwidthForm(ui::Component* owner)
    : TQVO_DialogFrame(owner, "QVO_BandwidthForm", TDialogCommands::Global, true) {
  SetCaption("Internet connection type");
  SetBounds(0, 0, 320, 180);
  L_Title = MakeControl<ui::TLabel>("L_Title", 12, 10, 290, 16);
  L_Title->SetCaption("Internet connection type");
  L_Notice = MakeControl<ui::TLabel>("L_Notice", 12, 32, 290, 32);
  L_Notice->SetWordWrap(true);
  L_Notice->SetCaption(
      "In order to achieve optimal voice quality, please choose the type of your Internet connection:");
  RB_Broadband = MakeControl<ui::TRadioButton>("RB_Broadband", 24, 72, 270, 20);
  RB_Broadband->SetCaption("Broadband (ADSL, cable, LAN, \u2026)");
  RB_Dialup = MakeControl<ui::TRadioButton>("RB_Dialup", 24, 96, 270, 20);
  RB_Dialup->SetCaption("Dial-up (analog, ISDN, \u2026)");
  B_OK = MakeControl<ui::TButton>("B_OK", 144, 136, 76, 25);
  B_OK->SetCaption("OK");
  B_OK->SetDefault(true);
  B_Cancel = MakeControl<ui::TButton>("B_Cancel", 228, 136, 76, 25);
  B_Cancel->SetCaption("Cancel");
  B_Cancel->SetCancel(true);

  StoreLowBandwidth = [](const std::string& Value) {
    if (TDesktopHost* desktop = DesktopHost()) desktop->StoreLowBandwidth(Value);
  };
  UpdateCodecs = [] {
    if (TDesktopHost* desktop = DesktopHost()) desktop->UpdateCodecs();
  };
  RB_Broadband->OnClick = [this](ui::Component&) { RB_Click(); };
  RB_Dialup->OnClick = [this](ui::Component&) { RB_Click(); };
  B_OK->OnClick = [this](ui::Component&) { B_OKClick(); };
  B_Cancel->OnClick = [this](ui::Component&) { B_CancelClick(); };
  OnShow = [this](ui::Component&) { FormShow(); };
  FormCreate();
  // Broadband, what the program uses while no kind is chosen, is the answer OK gives unless the user picks another.
  RB_Broadband->SetChecked(true);
  RB_Click();
}

void TQVO_BandwidthForm::FormShow() {
  answered_ = false;
  RB_Click();
}

void TQVO_BandwidthForm::RB_Click() { B_OK->SetEnabled(RB_Broadband->Checked() || RB_Dialup->Checked()); }

void TQVO_BandwidthForm::B_OKClick() {
  answered_ = true;
  if (StoreLowBandwidth) StoreLowBandwidth(RB_Dialup->Checked() ? "1" : "0");
  if (UpdateCodecs) UpdateCodecs();
  Close();
}

void TQVO_BandwidthForm::B_CancelClick() { Close(); }

void TQVO_BandwidthForm::DialogClose(ui::TCloseAction&) {
  // Cancel, Escape and the close box keep broadband, the kind already in use, and store it, so that the question
  // does not come back at every start; the connection menu changes it later. The codecs stay as they are.
  if (answered_) return;
  answered_ = true;
  if (StoreLowBandwidth) StoreLowBandwidth("0");
}

}  // namespace app
