#pragma once
// TProgressBar: the standard progress bar over Qt's, a position between Min and Max that StepIt advances by Step
// (back to Min once it passes Max).
#include <QProgressBar>
#include <vector>

#include "ui/core/SkinProperty.h"
#include "ui/standard/HostedControl.h"

namespace ui {

class TProgressBar : public HostedControl {
 public:
  explicit TProgressBar(Component* owner);
  static std::vector<SkinProperty> SkinProperties();

  int Min() const { return bar_->minimum(); }
  void SetMin(int value);
  int Max() const { return bar_->maximum(); }
  void SetMax(int value);
  int Position() const { return bar_->value(); }
  // Kept between Min and Max.
  void SetPosition(int value);
  int Step() const { return step_; }
  void SetStep(int step) { step_ = step; }
  void StepIt();
  QProgressBar* BarWidget() const { return bar_; }

 private:
  QProgressBar* bar_;
  int step_ = 10;
};

}  // namespace ui
