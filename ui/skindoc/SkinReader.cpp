#include "ui/skindoc/SkinReader.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/graphics/ImageList.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/standard/PageControl.h"
#include "ui/scroll/FancyScrollBar.h"
#include "ui/skin/SkinException.h"
#include "ui/skindoc/SkinPictures.h"
#include "ui/skindoc/SkinValues.h"
#include "ui/standard/ClassRegistry.h"
#include "ui/standard/Image.h"
#include "ui/standard/Menus.h"

namespace ui {

namespace {

// Deeper nesting than any form has is refused rather than followed (each level is a widget and a stack frame).
constexpr int kMaxDepth = 64;

// One reading: the form, and the component references, set once the whole element has been read so that a
// reference may name a component further down the document.
struct Reading {
  Form& form;
  const SkinPackage* package;
  SkinBuildRules rules;
  std::vector<std::function<void()>> references;

  // `typed` gives the component found as the kind the reference takes (null for another kind).
  void Refer(const pugi::xml_node& e, const char* attr, std::function<Component*(Component*)> typed,
             std::function<void(Component*)> set) {
    if (!HasSkinValue(e, attr)) return;
    references.push_back([this, name = SkinText(e, attr), typed = std::move(typed), set = std::move(set)] {
      Component* found = form.FindComponentDeep(name);
      Component* kind = found != nullptr ? typed(found) : nullptr;
      if (rules.strictReferences) {
        if (found == nullptr) throw EQelSkinException("Component not found: " + name);
        if (kind == nullptr) throw EInvalidCast("Invalid class typecast");
      }
      set(kind);
    });
  }
  template <class T, class Set>
  void Refer(const pugi::xml_node& e, const char* attr, Set set) {
    Refer(
        e, attr, [](Component* c) -> Component* { return dynamic_cast<T*>(c); },
        [set](Component* c) { set(dynamic_cast<T*>(c)); });
  }
  void ResolveReferences() {
    for (const auto& resolve : references) resolve();
    references.clear();
  }
};

// The "font" element over `font`: face, size and colour when given, the style as given.
void ReadFontElement(const pugi::xml_node& node, FontSpec& font) {
  if (HasSkinValue(node, "face")) font.Name = SkinText(node, "face");
  font.Size = SkinInt(node, "size", font.Size);
  font.Color = SkinColor(node, "color", font.Color);
  font.Style = 0;
  if (SkinBool(node, "bold", false)) font.Style |= fsBold;
  if (SkinBool(node, "italic", false)) font.Style |= fsItalic;
  if (SkinBool(node, "underline", false)) font.Style |= fsUnderline;
  if (SkinBool(node, "strikeOut", false)) font.Style |= fsStrikeOut;
}

void ReadAnchors(Control& control, const pugi::xml_node& e) {
  TAnchors anchors = akLeft | akTop;
  if (const pugi::xml_node a = FindSkinChild(e, "anchors")) {
    if (!SkinBool(a, "left", true)) anchors &= static_cast<TAnchors>(~akLeft);
    if (!SkinBool(a, "top", true)) anchors &= static_cast<TAnchors>(~akTop);
    if (SkinBool(a, "right", false)) anchors |= akRight;
    if (SkinBool(a, "bottom", false)) anchors |= akBottom;
  }
  control.SetAnchors(anchors);
}

void ReadControl(Control& control, const pugi::xml_node& e, Reading& r, bool isForm) {
  int left = control.Left(), top = control.Top();
  if (!isForm) {
    left = SkinInt(e, "x", left);
    top = SkinInt(e, "y", top);
  }
  control.SetBounds(left, top, SkinInt(e, "width", control.Width()), SkinInt(e, "height", control.Height()));
  r.Refer<PopupMenuBase>(e, "popupMenu", [&control](PopupMenuBase* menu) { control.SetPopupMenu(menu); });
  if (!isForm) {
    // The custom alignment has no layout of its own here: such a control is placed like an unaligned one.
    const int ordinal = SkinEnum(e, "align", 0, 7);
    const TAlign align = ordinal == 6 ? TAlign::alNone : static_cast<TAlign>(ordinal);
    control.SetAlign(align);
    if (align == TAlign::alNone) ReadAnchors(control, e);
  }
  control.SetEnabled(SkinBool(e, "enabled", true));
  control.SetCursor(SkinInt(e, "cursor", crDefault));
  const std::string hint = SkinText(e, "hint");
  control.SetHint(hint);
  control.SetShowHint(SkinBool(e, "showHint", !hint.empty()));
}

// The "Bitmap" sub-element named `name` (the first of any name when `name` is null) over `current`, handed to `set`.
// Without one, nothing is set. A plain picture loads the package entry "src" names. A picture of the fancy controls
// (`cut`) that names a source ("srcName", "srcObjName") is cut from it instead: "srcName" is read as a flag only and
// binds nothing, so such a picture stays as it is; "srcObjName" names a picture control whose picture, once the
// whole element is read, is cut by ("srcX", "srcY", "srcW", "srcH").
void ReadBitmap(const pugi::xml_node& e, const char* name, bool cut, const Bitmap& current, Reading& r,
                std::function<void(const Bitmap&)> set) {
  const pugi::xml_node b = FindSkinChild(e, "Bitmap", name);
  if (!b) return;
  Bitmap picture = current;
  const bool transparent = SkinBool(b, "transparent", false);
  const bool fromName = cut && !SkinText(b, "srcName").empty();
  const bool fromObject = cut && !fromName && !SkinText(b, "srcObjName").empty();
  if (fromName || fromObject) {
    const int x = SkinInt(b, "srcX", 0), y = SkinInt(b, "srcY", 0);
    const int64_t right = int64_t{x} + SkinInt(b, "srcW", 0), bottom = int64_t{y} + SkinInt(b, "srcH", 0);
    if (right > INT32_MAX || bottom > INT32_MAX || right < INT32_MIN || bottom < INT32_MIN) {
      throw EQelSkinException("picture rectangle of \"Bitmap\" element is out of range");
    }
    const TRect rect{x, y, static_cast<int>(right), static_cast<int>(bottom)};
    if (fromObject) {
      r.Refer<TImage>(b, "srcObjName", [rect, transparent, set](TImage* source) {
        Bitmap cutPicture = CutPicture(source != nullptr ? &source->Picture() : nullptr, rect);
        cutPicture.Transparent = transparent;
        set(cutPicture);
      });
      return;
    }
  } else if (const std::string src = SkinText(b, "src"); !src.empty()) {
    LoadSkinPicture(picture, r.package, src);
  }
  picture.Transparent = transparent;
  set(picture);
}


void ReadClass(Component& c, const pugi::xml_node& e, Reading& r);

// An element as the skin properties read it.
class ElementIn final : public SkinIn {
 public:
  ElementIn(pugi::xml_node e, Reading& r) : e_(e), r_(r) {}

  bool Has(const char* attr) const override { return HasSkinValue(e_, attr); }
  std::string Text(const char* attr) const override { return SkinText(e_, attr); }
  int Int(const char* attr, int def) const override { return SkinInt(e_, attr, def); }
  bool Bool(const char* attr, bool def) const override { return SkinBool(e_, attr, def); }
  TColor Color(const char* attr, TColor def) const override { return SkinColor(e_, attr, def); }
  int Enum(const char* attr, int def, int count) const override { return SkinEnum(e_, attr, def, count); }
  std::unique_ptr<SkinIn> Child(std::string_view tag, const char* name) const override {
    const pugi::xml_node child = FindSkinChild(e_, tag, name);
    return child ? std::make_unique<ElementIn>(child, r_) : nullptr;
  }
  void ReadFont(FontSpec& font) const override { ReadFontElement(e_, font); }
  void Picture(const char* name, bool cut, const Bitmap& current,
               std::function<void(const Bitmap&)> set) override {
    ReadBitmap(e_, name, cut, current, r_, std::move(set));
  }
  void Refer(const char* attr, std::function<Component*(Component*)> typed,
             std::function<void(Component*)> set) override {
    r_.Refer(e_, attr, std::move(typed), std::move(set));
  }
  void ImageStrip(const char* attr, Component& imageList) override {
    if (auto* list = dynamic_cast<TImageList*>(&imageList)) LoadImageListStrip(*list, r_.package, SkinText(e_, attr));
  }
  // "name" renames the part (it belongs to its control, not to the form); its place is its control's to make.
  void Part(const SkinIn& child, Component& part) override {
    const pugi::xml_node node = static_cast<const ElementIn&>(child).e_;
    part.SetName(SkinText(node, "name"));
    part.SetTag(SkinInt(node, "tag", 0));
    ReadClass(part, node, r_);
  }

 private:
  pugi::xml_node e_;
  Reading& r_;
};

// The properties of the component's class, in their reading order.
void ReadClass(Component& c, const pugi::xml_node& e, Reading& r) {
  const std::shared_ptr<const SkinClassInfo> info = SkinClassOf(c);
  if (info == nullptr) return;
  ElementIn in(e, r);
  for (const SkinProperty* p : InPhaseOrder(info->properties, &SkinProperty::readPhase)) {
    if (p->read) p->read(c, in);
  }
}

// The nearest tab sheet from `object` up its owners to the form (the object counts); null when there is none.
TQelFancyTabSheet* OwningTabSheet(Component* object, const Form& form) {
  for (Component* c = object; c != nullptr && c != &form; c = c->Owner()) {
    if (auto* sheet = dynamic_cast<TQelFancyTabSheet*>(c)) return sheet;
  }
  return nullptr;
}

Component* MakeChild(const pugi::xml_node& e, std::string_view className, Component* parent, Reading& r) {
  Form& form = r.form;
  const std::string name = SkinText(e, "name");
  const bool menuItem = className == "tCMenuItem";
  Component* owner = &form;
  if (r.rules.tabSheetOwners) {
    if (TQelFancyTabSheet* sheet = OwningTabSheet(parent, form)) owner = sheet;
  }
  Component* c = nullptr;
  if (!menuItem && !name.empty()) c = r.rules.tabSheetOwners ? owner->FindComponent(name) : form.FindComponentDeep(name);
  if (c == nullptr) {
    c = CreateComponent(className, menuItem ? &form : owner);
    try {
      if (std::string_view(e.name()) == "MenuSeparator") static_cast<TMenuItem*>(c)->Caption = std::string(1, '-');
      c->SetName(name);
    } catch (...) {
      delete c;
      throw;
    }
  }
  if (auto* control = dynamic_cast<Control*>(c)) {
    auto* parentControl = dynamic_cast<Control*>(parent);
    if (parentControl == control || (parentControl && control->isAncestorOf(parentControl))) {
      throw EQelSkinException("skin element \"" + name + "\" would be placed inside itself");
    }
    control->SetParent(parentControl != nullptr ? parentControl : &form);
  } else if (auto* sheet = dynamic_cast<TQelFancyTabSheet*>(c)) {
    if (auto* pages = dynamic_cast<TQelFancyPageControl*>(parent)) {
      sheet->SetPageControl(pages);
    } else if (r.rules.strictReferences) {
      throw EInvalidCast("Invalid class typecast");
    }
  } else if (auto* item = dynamic_cast<TMenuItem*>(c); item && menuItem) {
    if (auto* menu = dynamic_cast<TPopupMenu*>(parent)) {
      menu->Items().Add(item);
    } else if (auto* parentItem = dynamic_cast<TMenuItem*>(parent)) {
      parentItem->Add(item);
    }
  }
  return c;
}

void ApplyElement(Component& component, const pugi::xml_node& element, Reading& r, int depth);

// A control a tab sheet owns is moved from the page control's client area onto the form.
void ShiftIntoPage(Component& c) {
  auto* control = dynamic_cast<Control*>(&c);
  auto* sheet = dynamic_cast<TQelFancyTabSheet*>(c.Owner());
  if (control == nullptr || sheet == nullptr || sheet->PageControl() == nullptr) return;
  const TQelFancyPageControl& pages = *sheet->PageControl();
  const TRect client = pages.ClientRect();
  control->SetBounds(control->Left() + pages.Left() + client.Left, control->Top() + pages.Top() + client.Top,
                     control->Width(), control->Height());
}

void ReadChildren(Component& component, const pugi::xml_node& element, Reading& r, int depth) {
  Form& form = r.form;
  if (dynamic_cast<TQelFancyScrollBar*>(&component) != nullptr) return;
  if (depth > kMaxDepth) throw EQelSkinException("skin document nested too deeply");
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    const std::string className = SkinClassOfTag(child.name());
    if (className.empty()) {
      ReadChildren(form, child, r, depth + 1);
      continue;
    }
    Component* c = MakeChild(child, className, &component, r);
    ApplyElement(*c, child, r, depth + 1);
    if (r.rules.tabSheetOwners) ShiftIntoPage(*c);
  }
}

// A window of the skin's size is drawn into memory of that size: an oversized one is refused by name.
void CheckWindowSize(const Control& control, const pugi::xml_node& element, int width, int height) {
  if (width <= kMaxSkinWindowSide && height <= kMaxSkinWindowSide) return;
  std::string name = SkinText(element, "name");
  if (name.empty()) name = control.Name();
  throw EQelSkinException("skin element \"" + name + "\" (" + element.name() + ") is " + std::to_string(width) +
                          "x" + std::to_string(height) + " pixels, larger than the " +
                          std::to_string(kMaxSkinWindowSide) + "x" + std::to_string(kMaxSkinWindowSide) +
                          " a window may be");
}

// The size the element asks for is refused before the control takes it: a window of that size costs its memory
// as soon as it is sized. What the class's own properties make of it is checked again once they are read.
void CheckRequestedSize(const Control& control, const pugi::xml_node& element) {
  CheckWindowSize(control, element, SkinInt(element, "width", control.Width()),
                  SkinInt(element, "height", control.Height()));
}

void CheckWindowSize(const Control& control, const pugi::xml_node& element) {
  CheckWindowSize(control, element, control.Width(), control.Height());
}

void ApplyElement(Component& component, const pugi::xml_node& element, Reading& r, int depth) {
  component.SetTag(SkinInt(element, "tag", 0));
  auto* control = dynamic_cast<Control*>(&component);
  if (control != nullptr) {
    CheckRequestedSize(*control, element);
    ReadControl(*control, element, r, false);
  }
  ReadClass(component, element, r);
  if (control != nullptr) CheckWindowSize(*control, element);
  if (control != nullptr) control->SetVisible(SkinBool(element, "visible", true));
  // A plain page control shows only its active sheet, whatever the sheet's element said.
  if (auto* sheet = dynamic_cast<TTabSheet*>(&component); sheet && sheet->PageControl())
    sheet->PageControl()->SetActivePageIndex(sheet->PageControl()->ActivePageIndex());
  ReadChildren(component, element, r, depth);
}

}  // namespace

std::string SkinClassOfTag(std::string_view tag) {
  static constexpr std::pair<std::string_view, std::string_view> kCatalogue[] = {
      {"Label", "TQelFancyLabel"},       {"Edit", "TEdit"},
      {"CheckBox", "TCheckBox"},         {"ComboBox", "TComboBox"},
      {"Image", "tImage2"},              {"ImageList", "TImageList"},
      {"Shape", "TShape"},               {"Bevel", "TBevel"},
      {"Panel", "TPanel"},               {"PopupMenu", "TPopupMenu"},
      {"MenuItem", "tCMenuItem"},        {"MenuSeparator", "tCMenuItem"},
      {"ListBox", "TQelFancyListBox"},   {"ScrollBar", "TQelFancyScrollBar"},
      {"Button", "TQelFancyButton"},     {"PageControl", "TQelFancyPageControl"},
      {"TabSheet", "TQelFancyTabSheet"}, {"WindowRegion", "TQelWindowRegion"},
      {"DragWindowArea", "TDragWindowArea"}, {"PlainPageControl", "TPageControl"},
      {"PlainTabSheet", "TTabSheet"},    {"ProgressBar", "TProgressBar"},
  };
  for (const auto& [t, c] : kCatalogue) {
    if (t == tag) return std::string(c);
  }
  if (const auto registered = SkinClassOfRegisteredTag(tag)) return registered->className;
  return {};
}

void ApplySkinElement(Component& component, const pugi::xml_node& element, Form& form, const SkinPackage* package,
                      SkinBuildRules rules) {
  Reading r{form, package, rules, {}};
  ApplyElement(component, element, r, 0);
  r.ResolveReferences();
}

void ApplySkinToForm(Form& form, const pugi::xml_node& skin, const SkinPackage* package, SkinBuildRules rules) {
  GraphicStackingBatch stacking;  // the labels of a form stacked at the end, each parent's at once
  form.SetTag(SkinInt(skin, "tag", 0));
  Reading r{form, package, rules, {}};
  CheckRequestedSize(form, skin);
  ReadControl(form, skin, r, true);
  ReadClass(form, skin, r);
  CheckWindowSize(form, skin);
  ReadChildren(form, skin, r, 0);
  r.ResolveReferences();
}

}  // namespace ui
