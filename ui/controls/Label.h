#pragma once
// TLabel: a windowless text control. The text is laid out by Alignment and Layout; WordWrap breaks lines at the
// control's width; AutoSize fits the control to its text (not with WordWrap); an opaque label fills with its colour
// first; "&" marks a mnemonic unless ShowAccelChar is off. A disabled label draws its text in the grey text colour.
#include <string>

#include "ui/core/Canvas.h"
#include "ui/core/Control.h"
#include "ui/core/SkinProperty.h"

namespace ui {

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
enum class TTextLayout { tlTop, tlCenter, tlBottom };

class TLabel : public Control {
 public:
  explicit TLabel(Component* owner);
  static std::vector<SkinProperty> SkinProperties();

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment a);
  TTextLayout Layout() const { return layout_; }
  void SetLayout(TTextLayout l);
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool autoSize);
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool wordWrap);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool transparent);
  bool ShowAccelChar() const { return showAccelChar_; }
  void SetShowAccelChar(bool show);
  // The control that a click on the label's mnemonic would focus.
  Control* FocusControl() const { return focusControl_.Get(); }
  void SetFocusControl(Control* c) { focusControl_.Reset(c); }

  // The text as painted.
  std::string DisplayText() { return GetLabelText(); }
  // Fits the bounds to the text now (AutoSize does this on every change).
  void AdjustBounds();

 protected:
  virtual std::string GetLabelText() { return caption_; }
  void Paint(Canvas& canvas) override;
  void resizeEvent(QResizeEvent* event) override;
  // A font set on the label or taken from its parent sizes it again.
  void changeEvent(QEvent* event) override;
  // The DT_ flags the text is laid out with.
  unsigned TextFlags() const;

 private:

  std::string caption_;
  TAlignment alignment_ = TAlignment::taLeftJustify;
  TTextLayout layout_ = TTextLayout::tlTop;
  bool autoSize_ = true;
  bool wordWrap_ = false;
  bool transparent_ = false;
  bool showAccelChar_ = true;
  ComponentRef<Control> focusControl_;
};

}  // namespace ui
