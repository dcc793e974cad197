#pragma once
// TQelFancyLabel: a label that cuts its caption to its width (ShortenTextToWidth) and then shows the full caption as
// its hint. Forms swap their ordinary labels for it with ReplaceLabel.
#include <string>

#include "ui/controls/Label.h"

namespace ui {

class TQelFancyLabel : public TLabel {
 public:
  using TLabel::TLabel;

  // Copies the look, place and handlers of another label; never its caption. The parent only when this label has
  // none, the name only when the two have different owners.
  void Assign(const TLabel& source);
  // Puts a fancy label in place of `label`: same owner, same name, everything Assign copies; the old label is freed
  // and `label` points to the new one.
  static void ReplaceLabel(TLabel*& label);

 protected:
  // Without word wrap and auto-size: the caption cut to the width; the hint is the full caption exactly when it was
  // cut, and shows exactly when there is one.
  std::string GetLabelText() override;
};

}  // namespace ui
