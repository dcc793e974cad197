#pragma once
// TQelFancyLabel: a label that cuts its caption to its width (ShortenTextToWidth) and then shows the full caption as
// its hint. Forms swap their ordinary labels for it with ReplaceLabel.
//
// With word wrap a caption that fits the label's box shows whole, and the hint is left to its owner. One that does
// not fit is never cut off mid-line: a word wider than the label is shortened with "..", and the text ends with
// ".." after the last of it that fits; the hint is then the whole caption.
#include <string>

#include "ui/controls/Label.h"
#include "ui/graphics/Drawing.h"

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

  // Where a caption too wide is cut: at its end (the default) or in its middle (file names keep their extension).
  TShortenAt ShortenAt() const { return shortenAt_; }
  void SetShortenAt(TShortenAt at);

 protected:
  // Without word wrap and auto-size: the caption cut to the width; the hint is the full caption exactly when it was
  // cut, and shows exactly when there is one.
  std::string GetLabelText() override;

 private:
  // With word wrap: the caption as it fits the label's box.
  std::string WrappedText();
  TShortenAt shortenAt_ = TShortenAt::End;
  bool hintIsCaption_ = false;  // the hint was set to the whole of a wrapped caption that did not fit
};

}  // namespace ui
