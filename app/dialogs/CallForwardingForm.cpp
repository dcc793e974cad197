/*
 * Shows one of three forwarding services in a modal dialog and sends the entered number through
 * the SetService callback. RunForwardingDialog fills the address before showing the form, since
 * FormShow derives the tick and the comparison text from it. FormShow also picks the texts and
 * puts the service code into the global CallForwardingService, which B_OKClick reads back. Closing
 * without OK sends nothing.
 */
#include "app/dialogs/CallForwardingForm.h"

#include <memory>

#include "app/desktop/DesktopTexts.h"
#include "app/dialogs/DesktopHost.h"

namespace app {

std::string CallForwardingService;

namespace {

// The dialog's texts: titles 0-2 and explanations 3-5, by kind.
const char* const kForwardingTexts[] = {
    "Call Forwarding - Unconditional",
    "Call Forwarding - Busy",
    "Call Forwarding - No Answer",
    "Do you wish to forward all calls to another number. Enter the number on which you want to receive calls in "
    "the box and all your calls will be forwarded.",
    "You are making a call and you wish other people would receive your call in such case, and here is the "
    "solution for you: Enter the number in the box and your calls will be forwarded.",
    "You don\u2019t have time to answer the call? If you don\u2019t answer the call, it can be forwarded to the "
    "selected number. Enter that number in the box and forwarding will be activated.",
};
const char* const kServiceCodes[] = {"CFU", "CFB", "CFNR"};

}  // namespace

TQVO_CFForm::TQVO_CFForm(ui::Component* owner, int Kind)
    : TQVO_DialogFrame(owner, "QVO_CFForm", TDialogCommands::Global, true), kind_(Kind) {
  SetCaption("Call forwarding");
  SetBounds(0, 0, 360, 200);
  L_Title = MakeControl<ui::TLabel>("L_Title", 12, 10, 330, 16);
  L_Info = MakeControl<ui::TLabel>("L_Info", 12, 32, 330, 48);
  L_Info->SetWordWrap(true);
  CB_Enable = MakeControl<ui::TCheckBox>("CB_Enable", 12, 88, 330, 20);
  CB_Enable->SetCaption("Enable call forwarding to phone number:");
  E_Address = MakeControl<ui::TEdit>("E_Address", 12, 112, 200, 21);
  L_NumberExample = MakeControl<ui::TLabel>("L_NumberExample", 220, 116, 120, 16);
  L_NumberExample->SetCaption("e.g. +49 30 1234567");
  B_OK = MakeControl<ui::TButton>("B_OK", 184, 160, 76, 25);
  B_OK->SetCaption("OK");
  B_OK->SetDefault(true);
  B_Cancel = MakeControl<ui::TButton>("B_Cancel", 268, 160, 76, 25);
  B_Cancel->SetCaption("Close");
  B_Cancel->SetCancel(true);

  // While there is no desktop form this default does nothing, and OK still closes the dialog with
  // mrOk.
  SetService = [](const std::string& Service, const std::string& User, const std::string& Value,
                  const std::string& Server, const std::string& Password) {
    if (TDesktopHost* desktop = DesktopHost()) desktop->SetService(Service, User, Value, Server, Password);
  };
  E_Address->OnChange = [this](ui::Component&) { E_AddressChange(); };
  B_OK->OnClick = [this](ui::Component&) { B_OKClick(); };
  B_Cancel->OnClick = [this](ui::Component&) { SetModalResult(ui::mrCancel); };
  OnShow = [this](ui::Component&) { FormShow(); };
  FormCreate();
}

void TQVO_CFForm::FormShow() {
  E_Address->setFocus();
  // Kind counts from 1 and the tables from 0: kind 2 takes title 1, explanation 4 and the code
  // "CFB".
  if (kind_ >= 1 && kind_ <= 3) {
    L_Title->SetCaption(kForwardingTexts[kind_ - 1]);
    L_Info->SetCaption(kForwardingTexts[kind_ + 2]);
    CallForwardingService = kServiceCodes[kind_ - 1];
  }
  SetCaption(L_Title->Caption());
  // The text present at showing becomes the baseline, so the first edit is compared with the
  // prefilled address.
  PreviousAddress = E_Address->Text();
  CB_Enable->SetChecked(!PreviousAddress.empty());
}

// Only a change between empty and filled moves the tick. Typing "0" into an empty box sets it, but
// going from "030" to "03" leaves it alone, so a user who has unticked it can go on editing the
// number.
void TQVO_CFForm::E_AddressChange() {
  const std::string address = E_Address->Text();
  if (PreviousAddress.empty() && !address.empty()) CB_Enable->SetChecked(true);
  if (!PreviousAddress.empty() && address.empty()) CB_Enable->SetChecked(false);
  PreviousAddress = address;
}

void TQVO_CFForm::B_OKClick() {
  // The box itself is emptied because the call below reads the address from it again.
  if (!CB_Enable->Checked()) E_Address->SetText("");
  if (SetService) SetService(CallForwardingService, gLoginUsername, E_Address->Text(), gLoginServer, "");
  SetModalResult(ui::mrOk);
}

void RunForwardingDialog(int Kind, const std::string& Address) {
  auto form = std::make_unique<TQVO_CFForm>(nullptr, Kind);
  form->E_Address->SetText(Address);
  form->ShowModal();
}

}  // namespace app
