// The texts of a form as it is made: brand words, translation and the skinned controls.
#include "app/desktop/FormTexts.h"

#include "app/desktop/DesktopTexts.h"
#include "app/desktop/PresenceCaption.h"
#include "base/translate/Language.h"
#include "ui/controls/FancyButton.h"
#include "ui/controls/Label.h"
#include "ui/core/Form.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/scroll/FancyScrollBar.h"
#include "ui/standard/Buttons.h"
#include "ui/translate/FormTranslator.h"

namespace app {

namespace {

std::string TranslatedText(const std::string& text, const std::string& key) {
  return base::translate::LngTranslateText(text, key);
}

}  // namespace

// Works down the ownership tree and passes FormName on unchanged, so a nested component's key
// holds the form's name and its own, without the owners between.
void TranslateSkinControls(ui::Component& Owner, const std::string& FormName) {
  using Part = ui::TQelFancyScrollBarPart;
  static constexpr std::pair<Part, const char*> kParts[] = {
      {Part::Decrease, ".Decrease.Hint"}, {Part::Position, ".Position.Hint"}, {Part::Increase, ".Increase.Hint"}};
  for (int i = 0; i < Owner.ComponentCount(); ++i) {
    ui::Component* c = Owner.Components(i);
    // For the form "F" and the button "B" this gives "F.B", and the caption's key is
    // "F.B.Caption".
    const std::string prefix = c->Name().empty() ? std::string() : FormName + "." + c->Name();
    auto key = [&prefix](const char* property) { return prefix.empty() ? prefix : prefix + property; };
    if (auto* button = dynamic_cast<ui::TQelFancyButton*>(c)) {
      // An empty caption is left alone, so a button without text does not gain one.
      if (!button->Caption().empty())
        button->SetCaption(FoldToCyrillic(TranslatedText(button->Caption(), key(".Caption"))));
    } else if (auto* sheet = dynamic_cast<ui::TQelFancyTabSheet*>(c)) {
      sheet->SetCaption(TranslatedText(sheet->Caption(), key(".Caption")));
    } else if (auto* bar = dynamic_cast<ui::TQelFancyScrollBar*>(c)) {
      for (const auto& [part, property] : kParts)
        bar->SetPartHint(part, TranslatedText(bar->PartHint(part), key(property)));
    }
    // Owned components are visited whatever the type of their owner, so controls inside unskinned
    // containers are reached too.
    if (c->ComponentCount() > 0) TranslateSkinControls(*c, FormName);
  }
}

// The brand words go in first, so a tab sheet's caption already holds the provider's words when it
// is handed on as the default text. This pass covers directly owned components, whereas
// TranslateSkinControls also goes deeper.
void PrepareFormTexts(ui::Form& Form) {
  Form.SetCaption(ReplaceBrandWords(Form.Caption()));
  for (int i = 0; i < Form.ComponentCount(); ++i) {
    ui::Component* c = Form.Components(i);
    if (auto* label = dynamic_cast<ui::TLabel*>(c))
      label->SetCaption(ReplaceBrandWords(label->Caption()));
    else if (auto* box = dynamic_cast<ui::TCheckBox*>(c))
      box->SetCaption(ReplaceBrandWords(box->Caption()));
    else if (auto* sheet = dynamic_cast<ui::TQelFancyTabSheet*>(c))
      sheet->SetCaption(ReplaceBrandWords(sheet->Caption()));
  }
  ui::LngTranslateComponent(Form, MenuHintFilter);
  TranslateSkinControls(Form, Form.Name());
}

}  // namespace app
