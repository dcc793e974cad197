/*
 * Builds the modal dialog in which the user edits the SIP account, and leaves reading and storing
 * the values to its caller. The constructor creates the widgets, lays them out on one tab page and
 * connects the buttons to accept and reject, so the caller fills the fields, runs the dialog and
 * reads them back only when it was accepted. Qt's parent links own the widgets, so the member
 * pointers are valid only while the form lives. Centring and the initial focus wait until the form
 * is shown.
 */
#include "callcontrol/account/AccountSettingsForm.h"

#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPalette>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

namespace callcontrol {

namespace {

// The line belongs to its parent, which deletes it; the caller only places it in a layout.
QFrame* bevel(QWidget* parent, const char* name) {
  auto* line = new QFrame(parent);
  line->setObjectName(name);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

}  // namespace

// CustomizeWindowHint drops the default title bar buttons and only the title is asked for again,
// so the form is left through OK, Cancel or the Escape key, which QDialog treats as a rejection.
TVKRD_SIP_AccountSettingsForm::TVKRD_SIP_AccountSettingsForm(QWidget* Owner)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("VKRD_SIP_AccountSettingsForm");
  setWindowTitle("VoIP SIP Account Settings");
  QFont font("MS Sans Serif");
  font.setPointSize(8);
  setFont(font);
  setFixedSize(kClientWidth, kClientHeight);

  auto* outer = new QVBoxLayout(this);
  VKR_PageControl = new QTabWidget(this);
  VKR_PageControl->setObjectName("VKR_PageControl");
  VKR_TabSheet_Properties = new QWidget(VKR_PageControl);
  VKR_TabSheet_Properties->setObjectName("VKR_TabSheet_Properties");
  VKR_PageControl->addTab(VKR_TabSheet_Properties, "Account Settings");
  outer->addWidget(VKR_PageControl);

  auto* page = VKR_TabSheet_Properties;
  auto* grid = new QGridLayout(page);
  // Takes the member pointers by reference and sets them, so each is usable only after its row
  // call. The buddy link makes the caption's '&' letter move the focus to the edit field.
  auto row = [&](QLabel*& label, const char* labelName, const char* caption, QLineEdit*& edit,
                 const char* editName, int at) {
    label = new QLabel(caption, page);
    label->setObjectName(labelName);
    edit = new QLineEdit(page);
    edit->setObjectName(editName);
    label->setBuddy(edit);
    grid->addWidget(label, at, 0);
    grid->addWidget(edit, at, 1);
  };
  row(VKR_Label_GatekeeperAddress, "VKR_Label_GatekeeperAddress", "Proxy &Address:", VKR_Edit_ProxyAddress,
      "VKR_Edit_ProxyAddress", 0);
  VKR_Bevel_UserProperties = bevel(page, "VKR_Bevel_UserProperties");
  grid->addWidget(VKR_Bevel_UserProperties, 1, 0, 1, 2);
  row(VKR_Label_AccountName, "VKR_Label_AccountName", "User &Name:", VKR_Edit_UserName, "VKR_Edit_UserName", 2);
  row(VKR_Label_Password, "VKR_Label_Password", "&Password:", VKR_Edit_UserPassword, "VKR_Edit_UserPassword", 3);
  VKR_Edit_UserPassword->setEchoMode(QLineEdit::Password);
  row(VKR_Label_PhoneNumber, "VKR_Label_PhoneNumber", "User &Domain:", VKR_Edit_UserDomain, "VKR_Edit_UserDomain",
      4);
  VKR_CheckBox_DisableProxyRegistration = new QCheckBox("Disable Proxy Registration", page);
  VKR_CheckBox_DisableProxyRegistration->setObjectName("VKR_CheckBox_DisableProxyRegistration");
  grid->addWidget(VKR_CheckBox_DisableProxyRegistration, 5, 0, 1, 2);
  VKR_Bevel_DeviceProperties = bevel(page, "VKR_Bevel_DeviceProperties");
  grid->addWidget(VKR_Bevel_DeviceProperties, 6, 0, 1, 2);
  VKR_CheckBox_LocalMachine = new QCheckBox("Apply Account &Settings to all Users", page);
  VKR_CheckBox_LocalMachine->setObjectName("VKR_CheckBox_LocalMachine");
  // Stays disabled until the caller has found that the machine-wide store can be opened.
  VKR_CheckBox_LocalMachine->setEnabled(false);
  grid->addWidget(VKR_CheckBox_LocalMachine, 7, 0, 1, 2);
  // The empty row 8 takes the spare height, which keeps the rows above together at the top.
  grid->setRowStretch(8, 1);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  VKR_Button_OK = new QPushButton("OK", this);
  VKR_Button_OK->setObjectName("VKR_Button_OK");
  VKR_Button_OK->setDefault(true);
  VKR_Button_Cancel = new QPushButton("Cancel", this);
  VKR_Button_Cancel->setObjectName("VKR_Button_Cancel");
  buttons->addWidget(VKR_Button_OK);
  buttons->addWidget(VKR_Button_Cancel);
  outer->addLayout(buttons);
  connect(VKR_Button_OK, &QPushButton::clicked, this, &QDialog::accept);
  connect(VKR_Button_Cancel, &QPushButton::clicked, this, &QDialog::reject);

  // Each call puts its second widget right after its first, so the chain has to be built from
  // front to back.
  setTabOrder(VKR_Edit_ProxyAddress, VKR_Edit_UserName);
  setTabOrder(VKR_Edit_UserName, VKR_Edit_UserPassword);
  setTabOrder(VKR_Edit_UserPassword, VKR_Edit_UserDomain);
  setTabOrder(VKR_Edit_UserDomain, VKR_CheckBox_DisableProxyRegistration);
  setTabOrder(VKR_CheckBox_DisableProxyRegistration, VKR_CheckBox_LocalMachine);
  setTabOrder(VKR_CheckBox_LocalMachine, VKR_Button_OK);
  setTabOrder(VKR_Button_OK, VKR_Button_Cancel);
}

void TVKRD_SIP_AccountSettingsForm::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // Both centres are relative to their own rectangle, so their difference is the top left corner:
  // a 400 by 300 form on a 1920 by 1040 area at the origin goes to (760, 370).
  if (QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
  VKR_Edit_ProxyAddress->setFocus();
}

void TVKRD_SIP_AccountSettingsForm::EnableControl(QWidget* Control, bool Enabled) {
  if (Control != nullptr) Control->setEnabled(Enabled);
}

// Besides enabling or disabling the control, gives its background a matching colour, so a disabled
// field looks like part of the form. Null is ignored.
void TVKRD_SIP_AccountSettingsForm::EnableColorControl(QWidget* Control, bool Enabled) {
  if (Control == nullptr) return;
  Control->setEnabled(Enabled);
  // The window colour and the button-face colour of the application's palette, not of the control's own.
  QPalette palette = Control->palette();
  QColor colour = QPalette().color(QPalette::Active, Enabled ? QPalette::Base : QPalette::Button);
  // Set for all colour groups, because a disabled control is painted from the Disabled group and
  // would not show a change made to the Active one alone.
  palette.setColor(QPalette::All, QPalette::Base, colour);
  Control->setPalette(palette);
}

}  // namespace callcontrol
