/*
 * Builds a modal dialog for two pairs of credentials and keeps the web pair a copy of the SIP pair
 * while the check box is ticked. The constructor creates the controls in a default layout, lets
 * FormCreate apply the skin and then moves the buttons below whatever the skin placed. Changes to
 * the SIP fields, clicks on the box and the showing of the form all end in ApplySameSettings. The
 * opener fills the fields before ShowModal and reads them back after OK, so nothing is stored
 * here.
 */
#include "app/forms/AccountAdvancedForm.h"

#include <algorithm>

#include "ui/core/Colors.h"

namespace app {

namespace {
constexpr ui::TColor kMirroredFace = 0xC8C0B8;
}  // namespace

TQVO_AccountAdvancedForm::TQVO_AccountAdvancedForm(ui::Component* owner)
    : TQVO_DialogFrame(owner, "QVO_AccountAdvancedForm", TDialogCommands::Global, true) {
  SetCaption("Advanced Account Options");
  SetBounds(0, 0, 380, 312);
  Ltitle = MakeControl<ui::TLabel>("L_Title", 16, 14, 348, 20);
  Ltitle->SetCaption("Advanced Account Options");
  auto group = [this](ui::TBevel*& frame, ui::TLabel*& caption, const char* frameName, const char* captionName,
                      const char* text, int top, int height) {
    frame = MakeControl<ui::TBevel>(frameName, 16, top, 348, height);
    frame->SetShape(ui::TBevelShape::bsFrame);
    caption = MakeControl<ui::TLabel>(captionName, 28, top + 8, 324, 16);
    caption->SetCaption(text);
  };
  auto field = [this](ui::TLabel*& label, ui::TEdit*& edit, const char* labelName, const char* editName,
                      const char* text, int top) {
    label = MakeControl<ui::TLabel>(labelName, 28, top + 4, 80, 16);
    label->SetCaption(text);
    edit = MakeControl<ui::TEdit>(editName, 112, top, 240, 24);
  };
  group(GB_SIP, L_SIP, "GB_SIP", "L_SIP", "SIP Server Account", 44, 88);
  field(L_SIP_Username, E_SIP_Username, "L_SIP_Username", "E_SIP_Username", "User name:", 74);
  field(L_SIP_Password, E_SIP_Password, "L_SIP_Password", "E_SIP_Password", "Password:", 102);
  // The skin does not decide this: the password fields hide their text from the moment they are
  // made.
  E_SIP_Password->LineEdit()->setEchoMode(QLineEdit::Password);
  group(GB_WEB, L_WEB, "GB_WEB", "L_WEB", "WEB Server Account", 142, 114);
  CB_WEB_Same = MakeControl<ui::TCheckBox>("CB_WEB_Same", 28, 170, 324, 20);
  CB_WEB_Same->SetCaption("Use same settings as SIP Server");
  field(L_WEB_Username, E_WEB_Username, "L_WEB_Username", "E_WEB_Username", "User name:", 196);
  field(L_WEB_Password, E_WEB_Password, "L_WEB_Password", "E_WEB_Password", "Password:", 224);
  E_WEB_Password->LineEdit()->setEchoMode(QLineEdit::Password);
  // Set before OnClick is connected below, so this first tick runs no handler; FormShow applies
  // the rule.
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
  // The skin has no place for the buttons of its own design: they sit at the bottom, under everything it placed.
  int bottom = 0, right = 0;
  // isVisibleTo is asked because the form itself is not shown yet and isVisible would be false for
  // each child. The + 1 is there because QRect's bottom and right name the last pixel inside.
  for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (w == B_OK || w == B_Cancel || !w->isVisibleTo(this)) continue;
    bottom = std::max(bottom, w->geometry().bottom() + 1);
    right = std::max(right, w->geometry().right() + 1);
  }
  // With the default layout the web frame ends at 142 + 114 = 256, so the buttons go to 268. The
  // right edge is 16 + 348 = 364, which puts OK at 196 and Cancel at 284, and the form needs a
  // height of 268 + 44 = 312.
  bottom += 12;
  B_OK->SetBounds(right - 168, bottom, 80, 28);
  B_Cancel->SetBounds(right - 80, bottom, 80, 28);
  if (Height() < bottom + 44) SetBounds(Left(), Top(), Width(), bottom + 44);
  // Read after FormCreate, so that a field which becomes editable again gets the colour the skin
  // gave it.
  editable_ = E_WEB_Username->Color();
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
  // Unticking the box leaves the copied text in the web fields as a start for editing.
  if (same) {
    E_WEB_Username->SetText(E_SIP_Username->Text());
    E_WEB_Password->SetText(E_SIP_Password->Text());
  }
}

}  // namespace app
