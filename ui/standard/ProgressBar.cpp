/*
 * Wraps a QProgressBar that itself holds the range and the position, so the getters ask it and
 * just the step is stored here.
 */
#include "ui/standard/ProgressBar.h"

#include <algorithm>

namespace ui {

TProgressBar::TProgressBar(Component* owner) : HostedControl(owner), bar_(new QProgressBar) {
  SetBounds(0, 0, 150, 17);
  bar_->setRange(0, 100);
  bar_->setValue(0);
  bar_->setTextVisible(false);
  Host(bar_);
  SetTabStop(false);
}

std::vector<SkinProperty> TProgressBar::SkinProperties() {
  using namespace skinprop;
  // Max is read in an earlier phase than position because SetPosition clamps to the current
  // limits: under the initial 0 to 100, a position of 150 read before a max of 200 would end at
  // 100.
  return {
      Value<TProgressBar, int>("min", &TProgressBar::Min, &TProgressBar::SetMin, 0, SkinWrite::UnlessDefault),
      ReadPhase(Value<TProgressBar, int>("max", &TProgressBar::Max, &TProgressBar::SetMax, 100,
                                         SkinWrite::UnlessDefault),
                0),
      ReadPhase(Value<TProgressBar, int>("position", &TProgressBar::Position, &TProgressBar::SetPosition, 0,
                                         SkinWrite::UnlessDefault),
                1),
      Value<TProgressBar, int>("step", &TProgressBar::Step, &TProgressBar::SetStep, 10, SkinWrite::UnlessDefault),
  };
}

// A minimum above the maximum takes the maximum with it: 0 to 100 becomes 120 to 120 after
// SetMin(120).
void TProgressBar::SetMin(int value) { bar_->setRange(value, std::max(value, bar_->maximum())); }

void TProgressBar::SetMax(int value) { bar_->setRange(std::min(value, bar_->minimum()), value); }

void TProgressBar::SetPosition(int value) { bar_->setValue(std::clamp(value, Min(), Max())); }

void TProgressBar::StepIt() {
  int next = Position() + step_;
  // The overshoot is kept: in 0 to 100 with step 10, 95 leads to 105 and wraps to 5. The lower
  // bound of 1 avoids a division by zero when Min equals Max.
  if (next > Max()) next = Min() + (next - Max()) % std::max(1, Max() - Min());
  bar_->setValue(next);
}

}  // namespace ui
