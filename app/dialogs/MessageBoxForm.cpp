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
  SetBounds(0, 0, 340, 160);
  L_Title = MakeControl<ui::TLabel>("L_Title", 16, 12, 300, 16);
  L_Title->SetCaption(kDesignedTitle);
  L_Notice = MakeControl<ui::TLabel>("L_Notice", 16, 40, 300, 60);
  L_Notice->SetCaption(kDesignedNotice);
  L_Notice->SetWordWrap(true);
  B_OK = MakeControl<ui::TButton>("B_OK", 130, 112, 80, 25);
  B_OK->SetCaption("OK");
  B_OK->SetDefault(true);
  B_OK->SetCancel(true);
  B_OK->OnClick = [this](ui::Component&) { SetModalResult(ui::mrOk); };
  FormCreate();
  // The texts come from outside (names, numbers): an "&" is a character, not an accelerator.
  L_Title->SetShowAccelChar(false);
  L_Notice->SetShowAccelChar(false);
}

void TQVO_MessageBoxForm::BeforeSkinSave() {
  L_Title->SetCaption(kDesignedTitle);
  L_Notice->SetCaption(kDesignedNotice);
}

void ShowMessageBoxForm(const std::string& Caption, const std::string& Text) {
  auto form = std::make_unique<TQVO_MessageBoxForm>(nullptr);
  form->L_Title->SetCaption(Caption);
  form->L_Notice->SetCaption(Text);
  form->ShowModal();
}

}  // namespace app
