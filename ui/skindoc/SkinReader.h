#pragma once
// Reading a form's "Skin" element into the form and its components.
//
// Attributes go on in a fixed order: the component's ("name", "tag"), the control's (position, size, popup menu,
// alignment, anchors, enabled, cursor, hint), those of the component's class, then "visible", then the control
// elements among the children. A child whose tag is in the catalogue (SkinClassOfTag, compared exactly) finds the
// form's component of its name or makes one of the catalogue's class, owned by the form and shown in the parent
// element's control; "MenuItem" and "MenuSeparator" are always made anew and join the menu or item of the parent
// element, if any. Other children build nothing, but their own children are still read with the form as parent;
// the children of a "ScrollBar" build nothing at all.
//
// A component that already exists keeps its class and is read by the rules of that class. Component references
// ("popupMenu", "imageListName", "templatePanel", "selectedTemplatePanel") are set once the whole element has been
// read, so they may name a component further down; a name that finds nothing, or a component of the wrong kind,
// sets none.
//
// Forms the writer keeps to so that a saved skin reads back the same: bevels as "Shape" and "Style" (the lower-case
// "shape" and "style" of older skins are read too), "autoHotKeys" as the mode's ordinal (0 automatic, 1 manual,
// 2 from the parent), colours as FormatSkinColor gives them.
//
// Bad documents raise: base::EConvertError for a number or ordinal that cannot be read, EComponentError for a bad
// or duplicate name, EClassNotFound when a catalogue class is not registered, EQelSkinException for elements nested
// deeper than 64 levels or a control that would be placed inside itself. What was read before stays applied.
#include <pugixml.hpp>
#include <string_view>

#include "ui/core/Form.h"

namespace ui {

class SkinPackage;

// How strictly a form is built. The defaults read leniently, as above. A form built by its skin engine takes both:
struct SkinBuildRules {
  // A reference that finds nothing raises EQelSkinException "Component not found: " + name, one of the wrong kind
  // (or a "TabSheet" outside a "PageControl") raises EInvalidCast.
  bool strictReferences = false;
  // A control element inside a "TabSheet" belongs to the nearest tab sheet up its owners (so the sheet shows and
  // hides it) and a named element finds only a component that owner owns directly. A control a tab sheet owns lies
  // on the form, so its position is taken relative to the page control's client area and moved by it.
  bool tabSheetOwners = false;
};

// The class made for a control element's tag: the catalogue's, else a class registered with that tag; empty for
// a tag that is neither.
std::string SkinClassOfTag(std::string_view tag);

// The widest and tallest a form or control of a skin may be: a larger one raises EQelSkinException naming its
// element, before anything is drawn at that size.
constexpr int kMaxSkinWindowSide = 8192;

// Reads the "Skin" element into the form (caption, border, colour, font, size ...) and builds its controls. Pictures
// are loaded from `package`; a document that names one while `package` is null raises EQelSkinException.
void ApplySkinToForm(Form& form, const pugi::xml_node& skin, const SkinPackage* package = nullptr,
                     SkinBuildRules rules = {});
// Reads one control element into `component` (a component of `form`) and builds its children.
void ApplySkinElement(Component& component, const pugi::xml_node& element, Form& form,
                      const SkinPackage* package = nullptr, SkinBuildRules rules = {});

}  // namespace ui
