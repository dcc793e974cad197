// The desktop form's pages and views: the page change (and the call list's wait), the contact tree, and the
// toolbar, status bar and lines window toggles.
#include <QTimer>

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
  if (sheet == nullptr || sheet->Caption() != "Call List") return;
  if (TMainWindowView* main = MainWindowView(); main != nullptr && main->SkinEngine() != nullptr) {
    if (auto* calls = dynamic_cast<ui::TQelFancyListBox*>(main->SkinEngine()->FindComponentR("ListBoxCalls")))
      calls->Items().Clear();
  }
  QVO_ListViewCallList->Clear();
  // The password is accepted by the request and not passed on.
  GetCallList(gLoginUsername, "");
  // The wait: a progress bar on the call-list sheet and the form disabled, until the entries stop arriving.
  if (pbCallList == nullptr) {
    pbCallList = new ui::TProgressBar(this);
    pbCallList->SetName("pbCallList");
    pbCallList->SetParent(sheet);
    pbCallList->SetMax(20);
    pbCallList->SetStep(1);
    pbCallList->SetPosition(0);
    pbCallList->SetBounds((sheet->Width() - 150) / 2, (sheet->Height() - 17) / 2, 150, 17);
    pbCallList->SetVisible(true);
  }
  SetEnabled(false);
  if (callListQuiet_ == nullptr) {
    callListQuiet_ = new QTimer(this);
    callListQuiet_->setSingleShot(true);
    callListQuiet_->setTimerType(Qt::PreciseTimer);
    QObject::connect(callListQuiet_, &QTimer::timeout, this, [this] { EndCallListWait(); });
    callListLimit_ = new QTimer(this);
    callListLimit_->setSingleShot(true);
    callListLimit_->setTimerType(Qt::PreciseTimer);
    QObject::connect(callListLimit_, &QTimer::timeout, this, [this] { EndCallListWait(); });
  }
  callListQuiet_->stop();
  callListLimit_->start(static_cast<int>(CallListLimitMs));
}

void TQVO_MainDesktopForm::NoteCallListEntry() {
  if (pbCallList == nullptr) return;
  pbCallList->StepIt();
  callListQuiet_->start(static_cast<int>(CallListQuietMs));
}

void TQVO_MainDesktopForm::EndCallListWait() {
  if (callListQuiet_ != nullptr) {
    callListQuiet_->stop();
    callListLimit_->stop();
  }
  if (pbCallList == nullptr) return;
  delete pbCallList;
  pbCallList = nullptr;
  SetEnabled(true);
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
