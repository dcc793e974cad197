#pragma once
// TEdit: a single-line edit box. OnChange comes after every change of the text, typed or set; AutoSize keeps the
// height at one line of the font; AutoSelect selects the whole text when the box takes the focus; the border
// style is none or single.
#include <QLineEdit>
#include <string>

#include "ui/standard/HostedControl.h"
#include "ui/core/SkinProperty.h"

namespace ui {

enum class TEditBorderStyle { bsNone, bsSingle };

class TEdit : public HostedControl {
 public:
  explicit TEdit(Component* owner);
  static std::vector<SkinProperty> SkinProperties();

  std::string Text() const;
  void SetText(const std::string& text);
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool autoSize);
  bool AutoSelect() const { return autoSelect_; }
  void SetAutoSelect(bool autoSelect) { autoSelect_ = autoSelect; }
  TEditBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TEditBorderStyle style);
  bool ReadOnly() const { return line_->isReadOnly(); }
  void SetReadOnly(bool readOnly) { line_->setReadOnly(readOnly); }

  // The Qt widget behind the box, for input in tests and for the selection.
  QLineEdit* LineEdit() const { return line_; }

  TNotifyEvent OnChange;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void AdjustHeight();

  QLineEdit* line_;
  bool autoSize_ = true;
  bool autoSelect_ = true;
  TEditBorderStyle borderStyle_ = TEditBorderStyle::bsSingle;
};

}  // namespace ui
