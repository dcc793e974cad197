#include "ui/forms/SkinWriter.h"

#include <cxxabi.h>

#include <QImage>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "base/SysUtils.h"
#include "base/TextHelpers.h"
#include "ui/controls/FancyButton.h"
#include "ui/controls/FancyLabel.h"
#include "ui/forms/SkinEngine.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/pages/QelBtn.h"
#include "ui/scroll/DragWindowArea.h"
#include "ui/scroll/FancyScrollBar.h"
#include "ui/scroll/WindowRegion.h"
#include "ui/skin/SkinException.h"
#include "ui/skindoc/SkinValues.h"
#include "ui/standard/Buttons.h"
#include "ui/standard/Edit.h"
#include "ui/standard/Image.h"
#include "ui/standard/Lists.h"
#include "ui/standard/Menus.h"
#include "ui/standard/Panel.h"
#include "ui/standard/Shapes.h"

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

void WriteNamedFont(pugi::xml_node parent, const char* name, const FontSpec& font) {
  pugi::xml_node e = parent.append_child("Font");
  Set(e, "name", name);
  WriteFontElement(e, font);
}

// "parentColor" "0" and "color" when the colour is not the parent's.
void WriteParentColor(pugi::xml_node e, const Control& control) {
  if (control.ParentColor()) {
    e.remove_attribute("parentColor");
    e.remove_attribute("color");
    return;
  }
  SetBool(e, "parentColor", false);
  SetColor(e, "color", control.Color());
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
  // Most derived classes first.
  if (dynamic_cast<const tImage2*>(&c)) return "tImage2";
  if (dynamic_cast<const TImage*>(&c)) return "TImage";
  if (dynamic_cast<const TImageList*>(&c)) return "TImageList";
  if (dynamic_cast<const TPanel*>(&c)) return "TPanel";
  if (dynamic_cast<const TQelFancyLabel*>(&c)) return "TQelFancyLabel";
  if (dynamic_cast<const TLabel*>(&c)) return "TLabel";
  if (dynamic_cast<const TEdit*>(&c)) return "TEdit";
  if (dynamic_cast<const TCheckBox*>(&c)) return "TCheckBox";
  if (dynamic_cast<const TRadioButton*>(&c)) return "TRadioButton";
  if (dynamic_cast<const TComboBox*>(&c)) return "TComboBox";
  if (dynamic_cast<const TListBox*>(&c)) return "TListBox";
  if (dynamic_cast<const TButton*>(&c)) return "TButton";
  if (dynamic_cast<const TShape*>(&c)) return "TShape";
  if (dynamic_cast<const TBevel*>(&c)) return "TBevel";
  if (dynamic_cast<const TPopupMenu*>(&c)) return "TPopupMenu";
  if (dynamic_cast<const tCMenuItem*>(&c)) return "tCMenuItem";
  if (dynamic_cast<const TMenuItem*>(&c)) return "TMenuItem";
  if (dynamic_cast<const TQelFancyButton*>(&c)) return "TQelFancyButton";
  if (dynamic_cast<const TQelFancyScrollBar*>(&c)) return "TQelFancyScrollBar";
  if (dynamic_cast<const TQelFancyListBox*>(&c)) return "TQelFancyListBox";
  if (dynamic_cast<const TQelFancyPageControl*>(&c)) return "TQelFancyPageControl";
  if (dynamic_cast<const TQelFancyTabSheet*>(&c)) return "TQelFancyTabSheet";
  if (dynamic_cast<const TQelWindowRegion*>(&c)) return "TQelWindowRegion";
  if (dynamic_cast<const TDragWindowArea*>(&c)) return "TDragWindowArea";
  if (dynamic_cast<const TQelBtn*>(&c)) return "TQelBtn";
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
  const std::string elementName = SkinElementNameOf(SkinClassNameOf(*object));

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

void SkinWriter::WriteFontOf(pugi::xml_node e, const Control& control) {
  WriteFontElement(e.append_child("font"), control.Font());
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

void SkinWriter::WriteClass(pugi::xml_node e, Component& c) {
  auto parentFont = [&](const Control& control) {
    SetBool(e, "parentFont", control.ParentFont());
    if (!control.ParentFont()) WriteFontOf(e, control);
  };
  if (auto* form = dynamic_cast<Form*>(&c)) {
    Set(e, "caption", form->Caption());
    SetIf(e, "borderStyle", form->BorderStyle() != TBorderStyle::bsSingle,
          std::to_string(static_cast<int>(form->BorderStyle())));
    if (form->BorderIcons() != (biSystemMenu | biMinimize)) {
      pugi::xml_node b = e.append_child("borderIcons");
      SetBool(b, "systemMenu", form->BorderIcons() & biSystemMenu);
      SetBool(b, "minimize", form->BorderIcons() & biMinimize);
      SetBool(b, "maximize", form->BorderIcons() & biMaximize);
      SetBool(b, "help", form->BorderIcons() & biHelp);
    }
    SetIf(e, "color", form->Color() != clBtnFace, FormatSkinColor(form->Color()));
    SetIf(e, "helpUri", !form->Command().empty(), form->Command());
    WriteFontOf(e, *form);
  } else if (auto* image = dynamic_cast<TImage*>(&c)) {
    SetBool(e, "autoSize", image->AutoSize());
    SetBool(e, "proportional", image->Proportional());
    SetBool(e, "center", image->Center());
    SetBool(e, "stretch", image->Stretch());
    SetBool(e, "transparent", image->Transparent());
    if (auto* image2 = dynamic_cast<tImage2*>(image); image2 && !image2->ImageListName.empty())
      Set(e, "imgList", image2->ImageListName);
    Set(e, "command", image->Command());
    WriteBitmap(e, "picture_" + image->Name(), image->Picture(), false);
  } else if (auto* list = dynamic_cast<TImageList*>(&c)) {
    SetInt(e, "width", list->Width());
    SetInt(e, "height", list->Height());
    if (list->Count() > 0) {
      QImage strip(list->Width() * list->Count(), list->Height(), QImage::Format_RGB32);
      strip.fill(ToQColor(0x00FE00));
      {
        Canvas canvas(strip);
        for (int i = 0; i < list->Count(); ++i) list->Draw(canvas, i * list->Width(), 0, i, true);
      }
      const Bitmap picture(strip, TPixelFormat::pf24bit);
      Set(e, "src", AddPicture(list->Name().empty() ? "ImageList" : list->Name(), picture.SaveToBmp()));
    }
    if (list->BkColor != clNone) SetColor(e, "bkColor", list->BkColor);
    if (list->ImageType != TImageType::itImage) SetInt(e, "imageType", static_cast<int>(list->ImageType));
    if (list->DrawingStyle != TDrawingStyle::dsNormal)
      SetInt(e, "drawingStyle", static_cast<int>(list->DrawingStyle));
  } else if (auto* panel = dynamic_cast<TPanel*>(&c)) {
    if (!panel->Caption().empty()) Set(e, "caption", panel->Caption());
    // The reader keeps a panel's current bevels when these are missing, so they are always written.
    SetInt(e, "bevelInner", static_cast<int>(panel->BevelInner()));
    SetInt(e, "bevelOuter", static_cast<int>(panel->BevelOuter()));
    SetInt(e, "bevelWidth", panel->BevelWidth());
    if (!panel->ParentColor()) SetColor(e, "color", panel->Color());
    parentFont(*panel);
  } else if (auto* listBox = dynamic_cast<TListBox*>(&c)) {
    WriteParentColor(e, *listBox);
    parentFont(*listBox);
  } else if (auto* label = dynamic_cast<TLabel*>(&c)) {
    Set(e, "caption", label->Caption());
    if (!label->Command().empty()) Set(e, "command", label->Command());
    if (label->AutoSize()) SetBool(e, "autoSize", true);
    WriteParentColor(e, *label);
    SetBool(e, "wordWrap", label->WordWrap());
    if (label->Alignment() != TAlignment::taLeftJustify)
      SetInt(e, "alignment", static_cast<int>(label->Alignment()));
    if (label->ShowAccelChar()) SetBool(e, "showAccelChar", true);
    if (label->Transparent()) SetBool(e, "transparent", true);
    parentFont(*label);
  } else if (auto* edit = dynamic_cast<TEdit*>(&c)) {
    Set(e, "text", edit->Text());
    if (edit->AutoSize()) SetBool(e, "autoSize", true);
    if (!edit->AutoSelect()) SetBool(e, "autoSelect", false);
    if (edit->BorderStyle() != TEditBorderStyle::bsSingle)
      SetInt(e, "borderStyle", static_cast<int>(edit->BorderStyle()));
    if (!edit->ParentColor()) SetColor(e, "color", edit->Color());
    parentFont(*edit);
  } else if (auto* check = dynamic_cast<TCheckBox*>(&c)) {
    parentFont(*check);
  } else if (auto* radio = dynamic_cast<TRadioButton*>(&c)) {
    parentFont(*radio);
  } else if (auto* combo = dynamic_cast<TComboBox*>(&c)) {
    if (!combo->ParentColor()) SetColor(e, "color", combo->Color());
    parentFont(*combo);
  } else if (auto* shape = dynamic_cast<TShape*>(&c)) {
    SetInt(e, "type", static_cast<int>(shape->Shape()));
    if (shape->Brush().Style != TShapeBrushStyle::bsClear) {
      pugi::xml_node b = e.append_child("brush");
      if (shape->Brush().Style != TShapeBrushStyle::bsSolid)
        SetInt(b, "style", static_cast<int>(shape->Brush().Style));
      SetColor(b, "color", shape->Brush().Color);
    }
    if (shape->Pen().Style != TShapePenStyle::psClear) {
      pugi::xml_node p = e.append_child("pen");
      if (shape->Pen().Style != TShapePenStyle::psSolid) SetInt(p, "style", static_cast<int>(shape->Pen().Style));
      if (shape->Pen().Width != 1) SetInt(p, "width", shape->Pen().Width);
      SetColor(p, "color", shape->Pen().Color);
    }
  } else if (auto* bevel = dynamic_cast<TBevel*>(&c)) {
    // The spelling the reader takes first.
    SetInt(e, "Shape", static_cast<int>(bevel->Shape()));
    SetInt(e, "Style", static_cast<int>(bevel->Style()));
  } else if (auto* button = dynamic_cast<TButton*>(&c)) {
    if (!button->Command().empty()) Set(e, "command", button->Command());
    if (button->Cancel()) SetBool(e, "cancel", true);
    if (button->Default()) SetBool(e, "default", true);
    if (!button->ParentColor()) SetColor(e, "color", button->Color());
    parentFont(*button);
  } else if (auto* menu = dynamic_cast<TPopupMenu*>(&c)) {
    if (menu->OwnerDraw) SetBool(e, "drawStyle", true);
    if (menu->AutoHotKeys != TMenuAutoFlag::maAutomatic)
      SetInt(e, "autoHotKeys", static_cast<int>(menu->AutoHotKeys));
    if (menu->Images() != nullptr && !menu->Images()->Name().empty())
      Set(e, "imageListName", menu->Images()->Name());
  } else if (auto* item = dynamic_cast<TMenuItem*>(&c)) {
    Set(e, "caption", item->Caption);
    if (item->Count() == 0 || !item->Hint.empty()) Set(e, "command", item->Hint);
    if (item->Checked) SetBool(e, "checked", true);
    if (item->Default) SetBool(e, "default", true);
    if (item->ImageIndex != -1) SetInt(e, "imageIndex", item->ImageIndex);
    if (!item->Enabled) SetBool(e, "enabled", false);
    if (!item->Visible) SetBool(e, "visible", false);
  } else if (auto* fancy = dynamic_cast<TQelFancyButton*>(&c)) {
    const TRect& r = fancy->TextRect();
    if (!fancy->Caption().empty() || r.Width() != 0) Set(e, "caption", fancy->Caption());
    if (r.Width() != 0) {
      SetInt(e, "captionX", r.Left);
      SetInt(e, "captionY", r.Top);
      SetInt(e, "captionW", r.Width());
      SetInt(e, "captionH", r.Height());
    }
    if (!fancy->Command().empty()) Set(e, "command", fancy->Command());
    if (fancy->Style() != 0) {
      pugi::xml_node s = e.append_child("style");
      SetBool(s, "solid", fancy->Style() & fbsSolid);
      SetBool(s, "raised", fancy->Style() & fbsRaised);
      SetBool(s, "pressed", fancy->Style() & fbsPressed);
    }
    WriteParentColor(e, *fancy);
    parentFont(*fancy);
    WriteBitmap(e, "normal", fancy->BmpNormal());
    WriteBitmap(e, "focused", fancy->BmpFocused());
    WriteBitmap(e, "pressed", fancy->BmpPressed());
    WriteBitmap(e, "disabled", fancy->BmpDisabled());
  } else if (auto* bar = dynamic_cast<TQelFancyScrollBar*>(&c)) {
    SetInt(e, "kind", static_cast<int>(bar->Kind()));
    SetInt(e, "min", bar->Min());
    SetInt(e, "max", bar->Max());
    SetInt(e, "position", bar->Position());
    SetInt(e, "pageSize", bar->PageSize());
    WriteParentColor(e, *bar);
    if (bar->Style() != 0) {
      pugi::xml_node s = e.append_child("style");
      SetBool(s, "noDecBtn", bar->Style() & sbsNoDecBtn);
      SetBool(s, "noIncBtn", bar->Style() & sbsNoIncBtn);
      SetBool(s, "noPosBtn", bar->Style() & sbsNoPosBtn);
      SetBool(s, "noMiddleLine", bar->Style() & sbsNoMiddleLine);
    }
    if (bar->Kind() == TQelFancyScrollBarKind::sbkCustom) {
      SetInt(e, "customButtonSize", bar->CustomBtnSize());
      Set(e, "customFunctionX", bar->CustomFnX());
      Set(e, "customFunctionY", bar->CustomFnY());
    }
    WriteSkinElement(e, bar->PosButton(), 0, 0, "position", false);
    WriteSkinElement(e, bar->DecButton(), 0, 0, "decrease", false);
    WriteSkinElement(e, bar->IncButton(), 0, 0, "increase", false);
  } else if (auto* fancyList = dynamic_cast<TQelFancyListBox*>(&c)) {
    SetColor(e, "selColorFrom", fancyList->SelColorFrom());
    SetColor(e, "selColorTo", fancyList->SelColorTo());
    parentFont(*fancyList);
    if (Control* t = fancyList->TemplatePanel(); t && !t->Name().empty()) Set(e, "templatePanel", t->Name());
    if (Control* t = fancyList->SelectedTemplatePanel(); t && !t->Name().empty())
      Set(e, "selectedTemplatePanel", t->Name());
  } else if (auto* pages = dynamic_cast<TQelFancyPageControl*>(&c)) {
    SetInt(e, "tabWidth", pages->TabWidth());
    SetInt(e, "tabHeight", pages->TabHeight());
    SetInt(e, "tabOffset", pages->TabOffset());
    if (pages->Style() != 0) SetBool(e.append_child("style"), "wireFrame", pages->Style() & qfpcsWireFrame);
    WriteNamedFont(e, "tabFontNormal", pages->TabFontNormal());
    WriteNamedFont(e, "tabFontSelected", pages->TabFontSelected());
    WriteBitmap(e, "normal", pages->PictureNormal());
    WriteBitmap(e, "selected", pages->PictureSelected());
  } else if (auto* sheet = dynamic_cast<TQelFancyTabSheet*>(&c)) {
    Set(e, "caption", sheet->Caption());
    SetBool(e, "parentPictures", sheet->UseControlPictures());
    if (!sheet->UseControlPictures()) {
      WriteBitmap(e, "normal", sheet->TabPictureNormal());
      WriteBitmap(e, "selected", sheet->TabPictureSelected());
    }
  } else if (auto* region = dynamic_cast<TQelWindowRegion*>(&c)) {
    Set(e, "region", region->Region());
  }
}

void SkinWriter::WriteChildren(pugi::xml_node e, Component& object, int xOffset, int yOffset) {
  auto* sheet = dynamic_cast<TQelFancyTabSheet*>(&object);
  const TQelFancyTabSheet* ownSheet = SheetOf(&object);
  // 1. Owned components: all of a tab sheet's that lie on it directly (those inside one of its panels go with
  //    the panel); otherwise the non-visual ones. Tab sheets go with their page control, and the engine (with its
  //    own popup menu) is no part of the skin.
  for (int i = 0; i < object.ComponentCount(); ++i) {
    Component* owned = object.Components(i);
    if (dynamic_cast<TQelSkinEngine*>(owned) || dynamic_cast<TQelFancyTabSheet*>(owned)) continue;
    if (engine_ != nullptr && owned == engine_->MenuPopup()) continue;
    if (auto* control = dynamic_cast<Control*>(owned)) {
      if (sheet == nullptr || SheetOf(control->Parent()) == sheet) continue;
    } else if (dynamic_cast<TMenuItem*>(owned) && sheet == nullptr) {
      continue;
    }
    WriteSkinElement(e, owned, xOffset, yOffset, {}, false);
  }
  if (auto* control = dynamic_cast<Control*>(&object)) {
    // 2. Child controls in their order. Parts of other controls (no owner: a scroll bar's buttons, the tabs of a
    //    page control) are not written, nor controls of a tab sheet other than this control's own.
    //    The reader makes controls in document order and then keeps windowless ones below windowed ones, so any
    //    merge of the two groups that keeps each group's stacking order reads back the same; the merge that
    //    follows the order the controls were made in keeps a loaded form's document order.
    if (!dynamic_cast<TQelFancyScrollBar*>(control)) {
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
        WriteSkinElement(e, takeGraphic ? graphic[g++] : windowed[w++], xOffset, yOffset, {}, false);
      }
    }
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
