#pragma once
// The base of the standard windowed controls that show a Qt widget of their own (edit, check box, radio button,
// combo box, list box, push button). The inner widget fills the control, takes the control's font through Qt's
// font propagation, and is painted on the control's colour: the colour fills the widget's background (Base for
// text and list widgets, Window and Button for the others). A disabled control shows its widget disabled; a
// control that is enabled itself but sits in a disabled parent looks enabled and takes no input, as every
// control does.
#include <QWidget>

#include "ui/core/Control.h"

namespace ui {

class HostedControl : public Control {
 public:
  explicit HostedControl(Component* owner);

  // Reachable by the Tab key (on by default); without it the control still takes the focus by a click.
  bool TabStop() const { return tabStop_; }
  void SetTabStop(bool tabStop);

 protected:
  // Takes `inner` as the shown widget; the control owns it as a Qt child.
  void Host(QWidget* inner);
  QWidget* Inner() const { return inner_; }
  // Brings the inner widget's palette in line with the control's colour and font colour.
  void SyncLook();
  // For widgets that draw a mark in a box of their own (check box, radio button): the box keeps a light face and a
  // dark mark whatever the control's colour, so it stands out on a dark form; the caption keeps the font colour.
  void KeepIndicatorLight() { lightIndicator_ = true; }
  // Keeps mouse and key input from `w` and the widgets in it while the control is not effectively enabled. Host
  // does this for the inner widget; widgets made later inside it (an edit line of a combo box) need it again.
  void WatchInput(QWidget* w);

  bool eventFilter(QObject* watched, QEvent* event) override;

  void Paint(Canvas& canvas) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* inner_ = nullptr;
  bool tabStop_ = true;
  bool lightIndicator_ = false;
};

}  // namespace ui
