#pragma once
// Every form's texts as it is made: the product word in its captions, the translation of its components, and the
// texts of the skinned controls, which the translator does not know.
#include <string>

namespace ui {
class Component;
class Form;
}  // namespace ui

namespace app {

// For every component owned by Owner, and by the components it owns in turn, under the key
// "<FormName>.<component name>": a skinned button with a caption takes the translation of ".Caption" (its caption
// as the default) spelled by FoldToCyrillic; a skinned tab sheet takes the translation of ".Caption"; a skinned
// scroll bar takes those of ".Decrease.Hint", ".Position.Hint" and ".Increase.Hint" for the hints of its parts.
// A component without a name has no key: it takes its text's default variant only.
void TranslateSkinControls(ui::Component& Owner, const std::string& FormName);

// Called by every form of the program when it is made. ReplaceBrandWords goes over the form's caption and the
// captions of the labels, check boxes and tab sheets the form owns; then the form is translated with
// MenuHintFilter as the translator's property hook, and then TranslateSkinControls (Form, the form's name) runs.
void PrepareFormTexts(ui::Form& Form);

}  // namespace app
