#pragma once
// TVKRD_SIP_AccountSettingsForm: the dialog in which the user edits the SIP account (proxy, user name, password,
// domain, whether to register, whether the settings apply to all users of the machine).
#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

namespace callcontrol {

class TVKRD_SIP_AccountSettingsForm : public QDialog {
 public:
  static constexpr int kClientWidth = 305;
  static constexpr int kClientHeight = 278;

  explicit TVKRD_SIP_AccountSettingsForm(QWidget* Owner = nullptr);

  // Enables or disables a control; the coloured form paints an edit with the window colour when enabled and
  // with the button-face colour when disabled.
  static void EnableControl(QWidget* Control, bool Enabled);
  static void EnableColorControl(QWidget* Control, bool Enabled);

  QTabWidget* VKR_PageControl;
  QWidget* VKR_TabSheet_Properties;
  QLabel* VKR_Label_GatekeeperAddress;
  QLineEdit* VKR_Edit_ProxyAddress;
  QLabel* VKR_Label_AccountName;
  QLineEdit* VKR_Edit_UserName;
  QLabel* VKR_Label_Password;
  QLineEdit* VKR_Edit_UserPassword;  // masked
  QLabel* VKR_Label_PhoneNumber;
  QLineEdit* VKR_Edit_UserDomain;
  QCheckBox* VKR_CheckBox_DisableProxyRegistration;
  QCheckBox* VKR_CheckBox_LocalMachine;
  QFrame* VKR_Bevel_UserProperties;
  QFrame* VKR_Bevel_DeviceProperties;
  QPushButton* VKR_Button_OK;
  QPushButton* VKR_Button_Cancel;

 protected:
  void showEvent(QShowEvent* Event) override;
};

}  // namespace callcontrol
