#include "app/forms/AccountAdvancedForm.h"

#include "ui/core/Colors.h"

namespace app {

namespace {
constexpr ui::TColor kMirroredFace = 0xC8C0B8;
}  // namespace

TQVO_AccountAdvancedForm::TQVO_AccountAdvancedForm(ui::Component* owner)
    : TQVO_DialogFrame(owner, "QVO_AccountAdvancedForm", TDialogCommands::Global, true) {
  SetCaption("Advanced Account Options");
  SetBounds(0, 0, 380, 272);
  Ltitle = MakeControl<ui::TLabel>("L_Title", 16, 14, 348, 20);
  Ltitle->SetCaption("Advanced Account Options");
  E_SIP_Username = MakeControl<ui::TEdit>("E_SIP_Username", 16, 48, 348, 24);
  E_SIP_Password = MakeControl<ui::TEdit>("E_SIP_Password", 16, 80, 348, 24);
  E_SIP_Password->LineEdit()->setEchoMode(QLineEdit::Password);
  E_WEB_Username = MakeControl<ui::TEdit>("E_WEB_Username", 16, 122, 348, 24);
  E_WEB_Password = MakeControl<ui::TEdit>("E_WEB_Password", 16, 154, 348, 24);
  E_WEB_Password->LineEdit()->setEchoMode(QLineEdit::Password);
  CB_WEB_Same = MakeControl<ui::TCheckBox>("CB_WEB_Same", 16, 194, 348, 20);
  CB_WEB_Same->SetCaption("Use same settings as SIP Server");
  CB_WEB_Same->SetChecked(true);
  B_OK = MakeControl<ui::TButton>("B_OK", 196, 230, 80, 28);
  B_OK->SetCaption("OK");
  B_OK->SetDefault(true);
  B_Cancel = MakeControl<ui::TButton>("B_Cancel", 284, 230, 80, 28);
  B_Cancel->SetCaption("Cancel");
  B_Cancel->SetCancel(true);

  auto sipChanged = [this](ui::Component&) { ApplySameSettings(); };
  E_SIP_Username->OnChange = sipChanged;
  E_SIP_Password->OnChange = sipChanged;
  CB_WEB_Same->OnClick = [this](ui::Component&) { ApplySameSettings(); };
  B_OK->OnClick = [this](ui::Component&) { SetModalResult(ui::mrOk); };
  B_Cancel->OnClick = [this](ui::Component&) { SetModalResult(ui::mrCancel); };
  OnShow = [this](ui::Component&) { FormShow(); };
  FormCreate();
  // The skin has no place for the buttons of its own design: they sit at the bottom, under the check box.
  const int bottom = CB_WEB_Same->Top() + CB_WEB_Same->Height() + 12;
  const int right = E_SIP_Username->Left() + E_SIP_Username->Width();
  B_OK->SetBounds(right - 168, bottom, 80, 28);
  B_Cancel->SetBounds(right - 80, bottom, 80, 28);
  if (Height() < bottom + 44) SetBounds(Left(), Top(), Width(), bottom + 44);
  editable_ = E_WEB_Username->Color();
  E_SIP_Username->LineEdit()->setPlaceholderText("SIP user name");
  E_SIP_Password->LineEdit()->setPlaceholderText("SIP password");
  E_WEB_Username->LineEdit()->setPlaceholderText("Web user name");
  E_WEB_Password->LineEdit()->setPlaceholderText("Web password");
  if (CB_WEB_Same->Caption().empty()) CB_WEB_Same->SetCaption("Use same settings as SIP Server");
}

void TQVO_AccountAdvancedForm::FormShow() {
  SetCaption(Ltitle->Caption());
  ApplySameSettings();
}

void TQVO_AccountAdvancedForm::ApplySameSettings() {
  const bool same = CB_WEB_Same->Checked();
  for (ui::TEdit* edit : {E_WEB_Username, E_WEB_Password}) {
    edit->SetReadOnly(same);
    // The dialog's own face is dark and the fields' text is dark: a read-only field gets a muted light face, so
    // the mirrored text stays readable.
    edit->SetColor(same ? kMirroredFace : editable_);
  }
  if (same) {
    E_WEB_Username->SetText(E_SIP_Username->Text());
    E_WEB_Password->SetText(E_SIP_Password->Text());
  }
}

}  // namespace app
