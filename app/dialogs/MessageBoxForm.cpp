/*
 * Shows a title and a wrapped notice with one OK button. The labels start with placeholder texts,
 * get the real ones after the form is built, and are set back right before a skin save.
 */
#include "app/dialogs/MessageBoxForm.h"

#include <memory>

namespace app {

namespace {
constexpr const char* kDesignedTitle = "MessageBox";
constexpr const char* kDesignedNotice = "Text";
}  // namespace

TQVO_MessageBoxForm::TQVO_MessageBoxForm(ui::Component* owner)
    : TQVO_DialogFrame(owner, "QVO_MessageBoxForm", TDialogCommands::Global, true) {
  SetCaption("MessageBox");
  SetBounds(0, 0, 340, 188);
  // The texts come from outside (names, numbers): shown as written, an "&" included, and cut with ".." where
  // their place ends.
  L_Title = MakeOutsideTextLabel("L_Title", 16, 12, 308, 20);
  L_Title->SetCaption(kDesignedTitle);
  L_Notice = MakeOutsideTextLabel("L_Notice", 16, 40, 308, 92);
  L_Notice->SetCaption(kDesignedNotice);
  L_Notice->SetWordWrap(true);
  B_OK = MakeControl<ui::TButton>("B_OK", 128, 144, 84, 28);
  B_OK->SetCaption("OK");
  B_OK->SetDefault(true);
  B_OK->SetCancel(true);
  // Enter and Escape press this same button, so each of them ends the modal display with mrOk.
  B_OK->OnClick = [this](ui::Component&) { SetModalResult(ui::mrOk); };
  FormCreate();
  // Repeated after FormCreate, because the skin may have set the property; with it on, "A&B" would
  // lose its "&".
  L_Title->SetShowAccelChar(false);
  L_Notice->SetShowAccelChar(false);
}

void TQVO_MessageBoxForm::BeforeSkinSave() {
  L_Title->SetCaption(kDesignedTitle);
  L_Notice->SetCaption(kDesignedNotice);
}

void ShowMessageBoxForm(const std::string& Caption, const std::string& Text) {
  // FormCreate's errors are not caught here, so a failing skin load reaches the caller and no box
  // is shown.
  auto form = std::make_unique<TQVO_MessageBoxForm>(nullptr);
  form->L_Title->SetCaption(Caption);
  form->L_Notice->SetCaption(Text);
  form->ShowModal();
}

}  // namespace app
