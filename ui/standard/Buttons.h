#pragma once
// The standard buttons: the push button, the check box and the radio button. Each reports a use by Click
// (OnClick). A check box or radio button also clicks when its check mark is set from code and changes, as the
// forms expect; checking a radio button unchecks the radio buttons beside it (same parent).
#include <QAbstractButton>
#include <string>

#include "ui/standard/HostedControl.h"
#include "ui/core/SkinProperty.h"

namespace ui {

class TButtonControl : public HostedControl {
 public:
  std::string Caption() const;
  void SetCaption(const std::string& caption);
  // The Qt button behind the control, for input in tests.
  QAbstractButton* QtButton() const { return button_; }

 protected:
  TButtonControl(Component* owner, QAbstractButton* button);
  QAbstractButton* button_;
};

// A push button. Default: Enter on its form clicks it; Cancel: Escape does.
class TButton : public TButtonControl {
 public:
  explicit TButton(Component* owner);
  static std::vector<SkinProperty> SkinProperties();
  bool Default() const { return default_; }
  void SetDefault(bool value);
  bool Cancel() const { return cancel_; }
  void SetCancel(bool value);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Register();
  bool default_ = false;
  bool cancel_ = false;
};

enum class TCheckBoxState { cbUnchecked, cbChecked, cbGrayed };

class TCheckBox : public TButtonControl {
 public:
  explicit TCheckBox(Component* owner);
  static std::vector<SkinProperty> SkinProperties();
  bool Checked() const { return State() == TCheckBoxState::cbChecked; }
  void SetChecked(bool checked) { SetState(checked ? TCheckBoxState::cbChecked : TCheckBoxState::cbUnchecked); }
  TCheckBoxState State() const;
  void SetState(TCheckBoxState state);
  bool AllowGrayed() const;
  void SetAllowGrayed(bool allow);

 private:
  bool setting_ = false;
};

class TRadioButton : public TButtonControl {
 public:
  explicit TRadioButton(Component* owner);
  static std::vector<SkinProperty> SkinProperties();
  bool Checked() const { return button_->isChecked(); }
  void SetChecked(bool checked);

 private:
  void UncheckSiblings();
  bool setting_ = false;
};

}  // namespace ui
