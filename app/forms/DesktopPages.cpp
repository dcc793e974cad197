// The desktop form's pages and views: the page change (the call list's wait is the contacts'), the contact tree,
// and the toolbar, status bar and lines window toggles.
#include "app/desktop/DesktopTexts.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/LinesWindow.h"
#include "app/forms/MainWindow.h"
#include "ui/controls/Label.h"
#include "ui/forms/SkinEngine.h"
#include "ui/listbox/FancyListBox.h"

namespace app {
namespace {

// The caption of a sheet's label; empty for other controls.
std::string LabelText(QObject* control) {
  if (auto* label = dynamic_cast<ui::TLabel*>(control)) return label->Caption();
  return {};
}

// The controls placed on the sheet, in the order they were placed.
std::vector<ui::Control*> SheetControls(ui::TTabSheet& sheet) {
  std::vector<ui::Control*> out;
  for (QObject* child : sheet.children())
    if (auto* control = dynamic_cast<ui::Control*>(child)) out.push_back(control);
  return out;
}

}  // namespace

void TQVO_MainDesktopForm::QVO_PageControlChange(ui::Component*) {
  ui::TTabSheet* sheet = QVO_PageControl->ActivePage();
  if (SetupActiveCall() != nullptr) {
    std::string status;
    if (sheet != nullptr) {
      const std::vector<ui::Control*> controls = SheetControls(*sheet);
      if (controls.size() >= 2) status = LabelText(controls[1]);
    }
    SetupCallMenu(status == CallText(8, "Calling...") ? 3 : 2);
    return;
  }
  SetupCallMenu(0);
  if (sheet != nullptr && sheet->Caption() == "Call List") contacts_->StartCallListWait(*sheet);
}

void TQVO_MainDesktopForm::QVO_TreeViewContactsChange() { QVO_TreeViewContactsClick(); }

void TQVO_MainDesktopForm::QVO_TreeViewContactsClick() {
  const int node = QVO_TreeViewContacts->ItemIndex();
  if (node > 0) QVO_ComboBox_Dial->SetText(QVO_TreeViewContacts->Item(node));
}

void TQVO_MainDesktopForm::QVO_TreeViewContactsCollapsed() { QVO_ComboBox_Dial->SetText(""); }

void TQVO_MainDesktopForm::ViewToolbar1Click() {
  ViewToolbar1->Checked = !ViewToolbar1->Checked;
  QVO_PanelUpper->SetVisible(ViewToolbar1->Checked);
}

void TQVO_MainDesktopForm::ViewStatusbar1Click() {
  ViewStatusbar1->Checked = !ViewStatusbar1->Checked;
  QVO_StatusBar->SetVisible(ViewStatusbar1->Checked);
}

void TQVO_MainDesktopForm::Lines1Click() {
  TQVO_LinesForm* lines = Main() != nullptr ? Main()->LinesForm() : nullptr;
  if (lines != nullptr) lines->SetVisible(!lines->Visible());
}

void TQVO_MainDesktopForm::LloginClick() { QVO_MenuLoginAsNewUserClick(); }

}  // namespace app
