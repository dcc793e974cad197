#include "ui/forms/SkinWriter.h"

#include <cxxabi.h>

#include <QImage>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "base/SysUtils.h"
#include "base/TextHelpers.h"
#include "ui/core/Canvas.h"
#include "ui/forms/SkinEngine.h"
#include "ui/graphics/ImageList.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/scroll/FancyScrollBar.h"
#include "ui/skin/SkinException.h"
#include "ui/skindoc/SkinValues.h"
#include "ui/standard/ClassRegistry.h"
#include "ui/standard/HostedControl.h"
#include "ui/standard/Menus.h"

namespace ui {

namespace {

bool StartsNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && base::LowerCase(text.substr(0, prefix.size())) == base::LowerCase(prefix);
}

// The demangled type name without its namespaces, for classes the list below does not know.
std::string ClassNameOf(const Component& c) {
  const char* mangled = typeid(c).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                   std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  if (const size_t colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
  return name;
}

// Attribute helpers. Setting replaces the attribute in place (an element reused from the document keeps its
// order); an attribute written only when it differs from the reader's default is removed otherwise, so a stale
// value left in a reused element cannot override the form's present state.
void Set(pugi::xml_node e, const char* name, const std::string& value) {
  pugi::xml_attribute a = e.attribute(name);
  if (!a) a = e.append_attribute(name);
  a.set_value(value.c_str());
}
void SetInt(pugi::xml_node e, const char* name, long long value) { Set(e, name, std::to_string(value)); }
void SetBool(pugi::xml_node e, const char* name, bool value) { Set(e, name, value ? "1" : "0"); }
void SetColor(pugi::xml_node e, const char* name, TColor value) { Set(e, name, FormatSkinColor(value)); }
void SetIf(pugi::xml_node e, const char* name, bool write, const std::string& value) {
  if (write)
    Set(e, name, value);
  else
    e.remove_attribute(name);
}

void WriteFontElement(pugi::xml_node e, const FontSpec& font) {
  Set(e, "face", font.Name);
  SetInt(e, "size", font.Size);
  SetColor(e, "color", font.Color);
  if (font.Style & fsBold) SetBool(e, "bold", true);
  if (font.Style & fsItalic) SetBool(e, "italic", true);
  if (font.Style & fsUnderline) SetBool(e, "underline", true);
  if (font.Style & fsStrikeOut) SetBool(e, "strikeOut", true);
}

// The nearest tab sheet up the owners of `c` (`c` counts); null when there is none.
const TQelFancyTabSheet* SheetOf(const Component* c) {
  for (; c != nullptr; c = c->Owner()) {
    if (auto* sheet = dynamic_cast<const TQelFancyTabSheet*>(c)) return sheet;
  }
  return nullptr;
}

}  // namespace

std::string SkinClassNameOf(const Component& c) {
  if (auto* form = dynamic_cast<const Form*>(&c)) return form->ClassName();
  const std::shared_ptr<const SkinClassInfo> info = SkinClassOf(c);
  if (info != nullptr && !info->className.empty()) return info->className;
  return ClassNameOf(c);
}

std::string SkinElementNameOf(const std::string& className) {
  const std::string lower = base::LowerCase(className);
  if (lower == "tqelfancybutton" || lower == "tqelbtn") return "Button";
  // The reader builds picture controls from "Image" and menu items from "MenuItem".
  if (lower == "timage2") return "Image";
  if (lower == "tcmenuitem") return "MenuItem";
  std::string name = className;
  if (!name.empty() && (name[0] == 'T' || name[0] == 't')) name.erase(0, 1);
  if (StartsNoCase(name, "qelfancy"))
    name.erase(0, 8);
  else if (StartsNoCase(name, "qel"))
    name.erase(0, 3);
  return name;
}

SkinWriter::SkinWriter(pugi::xml_node root, const TQelSkinEngine* engine) : root_(root), engine_(engine) {}

pugi::xml_node SkinWriter::WriteSkinElement(pugi::xml_node parent, Component* object, int xOffset, int yOffset,
                                            const std::string& name, bool intoParent) {
  if (object == nullptr || visited_.count(object)) return {};
  visited_.insert(object);
  // A class registered with a tag of its own is written under it.
  const std::shared_ptr<const SkinClassInfo> info = SkinClassOf(*object);
  const std::string elementName =
      info != nullptr && !info->tag.empty() ? info->tag : SkinElementNameOf(SkinClassNameOf(*object));

  pugi::xml_node e;
  if (intoParent) {
    e = parent;
  } else if (auto* item = dynamic_cast<TMenuItem*>(object); item && item->IsLine()) {
    parent.append_child("MenuSeparator");
    return parent.last_child();
  } else if (dynamic_cast<Form*>(object)) {
    e = FormElement(parent, *object, elementName);
  } else {
    e = parent.append_child(elementName.c_str());
    const std::string& given = name.empty() ? object->Name() : name;
    if (!given.empty()) Set(e, "name", given);
  }
  WriteAttributes(e, *object, xOffset, yOffset);
  WriteChildren(e, *object, xOffset, yOffset);
  return e;
}

pugi::xml_node SkinWriter::FormElement(pugi::xml_node parent, Component& form, const std::string& elementName) {
  if (parent != root_) throw EQelSkinException("Internal error - form can only be on the 1st level");
  // The element the reader finds: by the form's name, then by its class name.
  pugi::xml_node formElement;
  if (!form.Name().empty()) formElement = FindSkinChild(root_, "Form", form.Name().c_str());
  if (!formElement) formElement = FindSkinChild(root_, "Form", elementName.c_str());
  if (!formElement) {
    formElement = root_.append_child("Form");
    Set(formElement, "name", form.Name().empty() ? elementName : form.Name());
  }
  pugi::xml_node skin = FindSkinChild(formElement, "Skin", "Normal_View");
  if (skin) {
    while (pugi::xml_node child = skin.first_child()) skin.remove_child(child);
  } else {
    skin = formElement.append_child("Skin");
    Set(skin, "name", "Normal_View");
  }
  ReserveOtherEntries(root_);
  return skin;
}

// Every picture entry the document names outside this form stays as it is.
void SkinWriter::ReserveOtherEntries(pugi::xml_node node) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (const char* src = c.attribute("src").value(); *src) usedEntries_.insert(base::LowerCase(src));
    ReserveOtherEntries(c);
  }
}

std::string SkinWriter::AddPicture(const std::string& baseName, std::string bytes) {
  const std::string base = base::MakeValidFileName(baseName.empty() ? std::string("picture") : baseName);
  std::string entry = base + ".bmp";
  for (int n = 2; usedEntries_.count(base::LowerCase(entry)); ++n) entry = base + "_" + std::to_string(n) + ".bmp";
  usedEntries_.insert(base::LowerCase(entry));
  pictures_.emplace_back(entry, std::move(bytes));
  return entry;
}

// A "Bitmap" sub-element named `name`; a picture with a width and a height goes into the package under a name
// made from its owner's (see the header) and "src" names it.
void SkinWriter::WriteBitmap(pugi::xml_node owner, const std::string& name, const Bitmap& picture,
                             bool ownerQualified) {
  pugi::xml_node e = owner.append_child("Bitmap");
  Set(e, "name", name);
  if (picture.Transparent) SetBool(e, "transparent", true);
  if (picture.Width() <= 0 || picture.Height() <= 0) return;
  std::string base = name;
  if (ownerQualified) {
    std::string ownerName = owner.attribute("name").value();
    if (ownerName.empty()) ownerName = owner.name();
    // The scroll bar's buttons carry fixed names ("position" ...): their bar's name tells them apart.
    if (std::string_view(owner.parent().name()) == "ScrollBar") {
      if (const char* bar = owner.parent().attribute("name").value(); *bar)
        ownerName = std::string(bar) + "_" + ownerName;
    }
    base = ownerName + "_" + name;
  }
  Set(e, "src", AddPicture(base, picture.SaveToBmp()));
}

void SkinWriter::WriteAttributes(pugi::xml_node e, Component& object, int xOffset, int yOffset) {
  auto* control = dynamic_cast<Control*>(&object);
  const bool isForm = dynamic_cast<Form*>(&object) != nullptr;
  if (control != nullptr) WriteControl(e, *control, xOffset, yOffset, isForm);
  WriteClass(e, object);
  if (control != nullptr) {
    if (control->PopupMenu() != nullptr && !control->PopupMenu()->Name().empty())
      Set(e, "popupMenu", control->PopupMenu()->Name());
    else
      e.remove_attribute("popupMenu");
  }
  SetIf(e, "tag", object.Tag() != 0, std::to_string(object.Tag()));
}

void SkinWriter::WriteControl(pugi::xml_node e, Control& control, int xOffset, int yOffset, bool isForm) {
  if (!isForm) {
    SetInt(e, "x", control.Left() + xOffset);
    SetInt(e, "y", control.Top() + yOffset);
  }
  SetInt(e, "width", control.Width());
  SetInt(e, "height", control.Height());
  if (!isForm) {
    SetIf(e, "align", control.Align() != TAlign::alNone, std::to_string(static_cast<int>(control.Align())));
    if (control.Align() == TAlign::alNone && control.Anchors() != (akLeft | akTop)) {
      pugi::xml_node a = e.append_child("anchors");
      SetBool(a, "left", control.Anchors() & akLeft);
      SetBool(a, "top", control.Anchors() & akTop);
      SetBool(a, "right", control.Anchors() & akRight);
      SetBool(a, "bottom", control.Anchors() & akBottom);
    }
  }
  SetIf(e, "enabled", !control.Enabled(), "0");
  SetIf(e, "cursor", control.Cursor() != crDefault, std::to_string(control.Cursor()));
  SetIf(e, "hint", !control.Hint().empty(), control.Hint());
  // The reader shows a hint when there is one unless told otherwise.
  SetIf(e, "showHint", control.ShowHint() != !control.Hint().empty(), control.ShowHint() ? "1" : "0");
  if (auto* hosted = dynamic_cast<HostedControl*>(&control)) SetIf(e, "tabStop", !hosted->TabStop(), "0");
  if (!isForm) SetIf(e, "visible", !control.Visible(), "0");
}

// An element as the skin properties write it.
class SkinWriter::ElementOut final : public SkinOut {
 public:
  ElementOut(pugi::xml_node e, SkinWriter& writer) : e_(e), writer_(writer) {}

  void Text(const char* attr, const std::string& value) override { Set(e_, attr, value); }
  void Int(const char* attr, long long value) override { SetInt(e_, attr, value); }
  void Bool(const char* attr, bool value) override { SetBool(e_, attr, value); }
  void Color(const char* attr, TColor value) override { SetColor(e_, attr, value); }
  void Remove(const char* attr) override { e_.remove_attribute(attr); }
  std::unique_ptr<SkinOut> Child(const char* tag) override {
    return std::make_unique<ElementOut>(e_.append_child(tag), writer_);
  }
  void WriteFont(const FontSpec& font) override { WriteFontElement(e_, font); }
  void Picture(const std::string& name, const Bitmap& picture, bool ownerQualified) override {
    writer_.WriteBitmap(e_, name, picture, ownerQualified);
  }
  // The cells side by side on the colour key, as a 24-bit picture named after the list.
  void ImageStrip(const char* attr, const Component& imageList) override {
    const auto* list = dynamic_cast<const TImageList*>(&imageList);
    if (list == nullptr || list->Count() == 0) return;
    QImage strip(list->Width() * list->Count(), list->Height(), QImage::Format_RGB32);
    strip.fill(ToQColor(0x00FE00));
    {
      Canvas canvas(strip);
      for (int i = 0; i < list->Count(); ++i) list->Draw(canvas, i * list->Width(), 0, i, true);
    }
    const Bitmap picture(strip, TPixelFormat::pf24bit);
    Set(e_, attr, writer_.AddPicture(list->Name().empty() ? "ImageList" : list->Name(), picture.SaveToBmp()));
  }
  void Part(const Component& part, const std::string& name) override {
    writer_.WriteSkinElement(e_, const_cast<Component*>(&part), 0, 0, name, false);
  }

 private:
  pugi::xml_node e_;
  SkinWriter& writer_;
};

// The properties of the component's class, in their order.
void SkinWriter::WriteClass(pugi::xml_node e, Component& c) {
  const std::shared_ptr<const SkinClassInfo> info = SkinClassOf(c);
  if (info == nullptr) return;
  ElementOut out(e, *this);
  for (const SkinProperty& p : info->properties) {
    if (p.write) p.write(c, out);
  }
}

void SkinWriter::WriteChildren(pugi::xml_node e, Component& object, int xOffset, int yOffset) {
  auto* sheet = dynamic_cast<TQelFancyTabSheet*>(&object);
  const TQelFancyTabSheet* ownSheet = SheetOf(&object);
  // 1. Owned components: all of a tab sheet's that lie on it directly (those inside one of its panels go with
  //    the panel); otherwise the non-visual ones. Tab sheets go with their page control, and the engine (with its
  //    own popup menu) is no part of the skin.
  std::vector<Component*> owned;
  for (int i = 0; i < object.ComponentCount(); ++i) {
    Component* c = object.Components(i);
    if (dynamic_cast<TQelSkinEngine*>(c) || dynamic_cast<TQelFancyTabSheet*>(c)) continue;
    if (engine_ != nullptr && c == engine_->MenuPopup()) continue;
    if (auto* control = dynamic_cast<Control*>(c)) {
      if (sheet == nullptr || SheetOf(control->Parent()) == sheet) continue;
    } else if (dynamic_cast<TMenuItem*>(c) && sheet == nullptr) {
      continue;
    }
    owned.push_back(c);
  }
  // 2. Child controls in their order. Parts of other controls (no owner: a scroll bar's buttons, the tabs of a
  //    page control) are not written, nor controls of a tab sheet other than this control's own.
  //    The reader makes controls in document order and then keeps windowless ones below windowed ones, so any
  //    merge of the two groups that keeps each group's stacking order reads back the same; the merge that
  //    follows the order the controls were made in keeps a loaded form's document order.
  std::vector<Control*> controls;
  if (auto* control = dynamic_cast<Control*>(&object); control && !dynamic_cast<TQelFancyScrollBar*>(control)) {
    std::vector<Control*> graphic, windowed;
    for (QObject* child : control->children()) {
      auto* k = dynamic_cast<Control*>(child);
      if (k == nullptr || k->Owner() == nullptr) continue;
      if (const TQelFancyTabSheet* kSheet = SheetOf(k); kSheet != nullptr && kSheet != ownSheet) continue;
      (k->IsGraphic() ? graphic : windowed).push_back(k);
    }
    size_t g = 0, w = 0;
    while (g < graphic.size() || w < windowed.size()) {
      const bool takeGraphic = w == windowed.size() ||
                               (g < graphic.size() && graphic[g]->ComponentIndex() < windowed[w]->ComponentIndex());
      controls.push_back(takeGraphic ? graphic[g++] : windowed[w++]);
    }
  }
  // The two in the order they were made, so that a reload makes them in that order again and a look-up by name
  // or command finds what it found before the save. A control of another owner has no place among the owned
  // components: they go before it.
  size_t o = 0, k = 0;
  while (o < owned.size() || k < controls.size()) {
    const bool takeOwned = k == controls.size() ||
                           (o < owned.size() && (controls[k]->Owner() != &object ||
                                                 owned[o]->ComponentIndex() < controls[k]->ComponentIndex()));
    WriteSkinElement(e, takeOwned ? owned[o++] : controls[k++], xOffset, yOffset, {}, false);
  }
  // 3. A menu's items and an item's sub-items.
  TMenuItem* items = nullptr;
  if (auto* menu = dynamic_cast<TPopupMenu*>(&object)) items = &menu->Items();
  if (auto* item = dynamic_cast<TMenuItem*>(&object)) items = item;
  if (items != nullptr) {
    for (int i = 0; i < items->Count(); ++i) WriteSkinElement(e, items->Items(i), xOffset, yOffset, {}, false);
  }
  // 4. A page control's pages, relative to its client area.
  if (auto* pages = dynamic_cast<TQelFancyPageControl*>(&object)) {
    const TRect client = pages->ClientRect();
    for (TQelFancyTabSheet* page : pages->Pages())
      WriteSkinElement(e, page, xOffset - pages->Left() - client.Left, yOffset - pages->Top() - client.Top, {},
                       false);
  }
}

}  // namespace ui
