#include "ui/standard/Buttons.h"

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>

#include "ui/core/Form.h"

namespace ui {

TButtonControl::TButtonControl(Component* owner, QAbstractButton* button) : HostedControl(owner), button_(button) {
  Host(button_);
}

std::string TButtonControl::Caption() const { return button_->text().toStdString(); }

void TButtonControl::SetCaption(const std::string& caption) { button_->setText(QString::fromStdString(caption)); }

// ---- push button

TButton::TButton(Component* owner) : TButtonControl(owner, new QPushButton) {
  SetBounds(0, 0, 75, 25);
  static_cast<QPushButton*>(button_)->setAutoDefault(false);
  QObject::connect(button_, &QAbstractButton::clicked, this, [this] { GuardedCall([this] { Click(); }); });
}

void TButton::SetDefault(bool value) {
  default_ = value;
  Register();
}

void TButton::SetCancel(bool value) {
  cancel_ = value;
  Register();
}

void TButton::showEvent(QShowEvent* event) {
  TButtonControl::showEvent(event);
  Register();  // the button may have been given its form after the flags
}

void TButton::Register() {
  static_cast<QPushButton*>(button_)->setDefault(default_);
  Form* form = nullptr;
  for (QWidget* w = parentWidget(); w && !form; w = w->parentWidget()) form = dynamic_cast<Form*>(w);
  if (!form) return;
  if (default_) form->SetDefaultControl(this);
  if (cancel_) form->SetCancelControl(this);
}

// ---- check box

TCheckBox::TCheckBox(Component* owner) : TButtonControl(owner, new QCheckBox) {
  SetBounds(0, 0, 97, 17);
  KeepIndicatorLight();
  SetParentColor(true);
  QObject::connect(static_cast<QCheckBox*>(button_), &QCheckBox::stateChanged, this, [this](int) {
    if (!setting_) GuardedCall([this] { Click(); });
  });
}

TCheckBoxState TCheckBox::State() const {
  switch (static_cast<QCheckBox*>(button_)->checkState()) {
    case Qt::Checked: return TCheckBoxState::cbChecked;
    case Qt::PartiallyChecked: return TCheckBoxState::cbGrayed;
    default: return TCheckBoxState::cbUnchecked;
  }
}

void TCheckBox::SetState(TCheckBoxState state) {
  if (state == State()) return;
  const Qt::CheckState qt = state == TCheckBoxState::cbChecked  ? Qt::Checked
                            : state == TCheckBoxState::cbGrayed ? Qt::PartiallyChecked
                                                                : Qt::Unchecked;
  setting_ = true;
  static_cast<QCheckBox*>(button_)->setCheckState(qt);
  setting_ = false;
  Click();
}

bool TCheckBox::AllowGrayed() const { return static_cast<QCheckBox*>(button_)->isTristate(); }

void TCheckBox::SetAllowGrayed(bool allow) { static_cast<QCheckBox*>(button_)->setTristate(allow); }

// ---- radio button

TRadioButton::TRadioButton(Component* owner) : TButtonControl(owner, new QRadioButton) {
  SetBounds(0, 0, 113, 17);
  KeepIndicatorLight();
  SetParentColor(true);
  // Each radio button sits in a control of its own, so Qt's grouping by parent does not apply; ours does.
  button_->setAutoExclusive(false);
  QObject::connect(button_, &QAbstractButton::toggled, this, [this](bool on) {
    if (setting_) return;
    if (!on) {
      // A click on a checked radio button leaves it checked.
      setting_ = true;
      button_->setChecked(true);
      setting_ = false;
      return;
    }
    UncheckSiblings();
    GuardedCall([this] { Click(); });
  });
}

void TRadioButton::SetChecked(bool checked) {
  if (checked == Checked()) return;
  setting_ = true;
  button_->setChecked(checked);
  setting_ = false;
  if (checked) {
    UncheckSiblings();
    Click();
  }
}

void TRadioButton::UncheckSiblings() {
  QWidget* parent = parentWidget();
  if (!parent) return;
  for (QObject* o : parent->children()) {
    auto* other = dynamic_cast<TRadioButton*>(o);
    if (other && other != this) other->SetChecked(false);
  }
}

std::vector<SkinProperty> TButton::SkinProperties() {
  using namespace skinprop;
  return {
      Value<TButton, std::string>("command", &TButton::Command, &TButton::SetCommand, std::string(),
                                  SkinWrite::UnlessDefault),
      Value<TButton, bool>("cancel", &TButton::Cancel, &TButton::SetCancel, false, SkinWrite::UnlessDefault),
      Value<TButton, bool>("default", &TButton::Default, &TButton::SetDefault, false, SkinWrite::UnlessDefault),
      // A copy takes whether the font is the parent's, not the colour or the font itself.
      NotCopied(TakenColorGroup()),
      NotCopied(FontGroup()),
      CopyOnly<TButton>("parentFont", &TButton::ParentFont, &TButton::SetParentFont),
      // The designed caption goes with a copy; a skin does not carry it.
      CopyOnly<TButton>("caption", &TButton::Caption, &TButton::SetCaption),
  };
}

// The standard boxes keep their own font and colour in a copy.
std::vector<SkinProperty> TCheckBox::SkinProperties() { return {skinprop::NotCopied(FontGroup())}; }
std::vector<SkinProperty> TRadioButton::SkinProperties() { return {skinprop::NotCopied(FontGroup())}; }

}  // namespace ui
