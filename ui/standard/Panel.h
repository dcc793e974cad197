#pragma once
// TPanel: a windowed container that fills with its colour, draws an outer and an inner bevel BevelWidth pixels
// wide (lowered, raised or a blank space of that width) and its caption centred.
#include <string>

#include "ui/core/Canvas.h"
#include "ui/core/Control.h"
#include "ui/core/SkinProperty.h"

namespace ui {

enum class TPanelBevel { bvNone, bvLowered, bvRaised, bvSpace };

class TPanel : public Control {
 public:
  explicit TPanel(Component* owner);
  static std::vector<SkinProperty> SkinProperties();
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  TPanelBevel BevelInner() const { return bevelInner_; }
  void SetBevelInner(TPanelBevel bevel);
  TPanelBevel BevelOuter() const { return bevelOuter_; }
  void SetBevelOuter(TPanelBevel bevel);
  int BevelWidth() const { return bevelWidth_; }
  void SetBevelWidth(int width);  // at least 1

 protected:
  void Paint(Canvas& canvas) override;

 private:
  std::string caption_;
  TPanelBevel bevelInner_ = TPanelBevel::bvNone;
  TPanelBevel bevelOuter_ = TPanelBevel::bvRaised;
  int bevelWidth_ = 1;
};

}  // namespace ui
