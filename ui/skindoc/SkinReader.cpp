#include "ui/skindoc/SkinReader.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui/controls/FancyButton.h"
#include "ui/controls/Label.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/scroll/FancyScrollBar.h"
#include "ui/scroll/WindowRegion.h"
#include "ui/skin/SkinException.h"
#include "ui/skindoc/SkinPictures.h"
#include "ui/skindoc/SkinValues.h"
#include "ui/standard/Buttons.h"
#include "ui/standard/ClassRegistry.h"
#include "ui/standard/Edit.h"
#include "ui/standard/Image.h"
#include "ui/standard/Lists.h"
#include "ui/standard/Menus.h"
#include "ui/standard/Panel.h"
#include "ui/standard/Shapes.h"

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

  template <class T, class Set>
  void Refer(const pugi::xml_node& e, const char* attr, Set set) {
    if (!HasSkinValue(e, attr)) return;
    references.push_back([this, name = SkinText(e, attr), set] {
      Component* found = form.FindComponentDeep(name);
      T* typed = dynamic_cast<T*>(found);
      if (rules.strictReferences) {
        if (found == nullptr) throw EQelSkinException("Component not found: " + name);
        if (typed == nullptr) throw EInvalidCast("Invalid class typecast");
      }
      set(typed);
    });
  }
  void ResolveReferences() {
    for (const auto& resolve : references) resolve();
    references.clear();
  }
};

// Edit and combo box colours of this value stand for "not given".
constexpr int kAbsentColor = 666;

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

void ReadFont(Control& control, const pugi::xml_node& element) {
  const pugi::xml_node node = FindSkinChild(element, "font");
  if (!node) return;
  FontSpec font = control.Font();
  ReadFontElement(node, font);
  control.SetFont(font);
}

// "parentFont" (default 0) and, when the font is not the parent's, the "font" sub-element.
void ReadParentFont(Control& control, const pugi::xml_node& e) {
  const bool parentFont = SkinBool(e, "parentFont", false);
  control.SetParentFont(parentFont);
  if (!parentFont) ReadFont(control, e);
}

// "parentColor" (default `def`) and, when the colour is not the parent's, "color".
void ReadParentColor(Control& control, const pugi::xml_node& e, bool def) {
  if (SkinBool(e, "parentColor", def)) {
    control.SetParentColor(true);
  } else {
    control.SetColor(SkinColor(e, "color", control.Color()));
  }
}

// The edit and combo box form: each only when given; a colour of 666 counts as not given.
void ReadOptionalColor(Control& control, const pugi::xml_node& e) {
  if (HasSkinValue(e, "parentColor")) control.SetParentColor(SkinBool(e, "parentColor", true));
  if (HasSkinValue(e, "color")) {
    const TColor color = SkinColor(e, "color", control.Color());
    if (color != kAbsentColor) control.SetColor(color);
  }
}

// The panel and push button form: the parent's colour first, then what the element gives.
void ReadTakenColor(Control& control, const pugi::xml_node& e) {
  control.SetParentColor(true);
  if (HasSkinValue(e, "color")) control.SetColor(SkinColor(e, "color", control.Color()));
  control.SetParentColor(SkinBool(e, "parentColor", control.ParentColor()));
}

// Bevels were written with lower-case "shape" and "style"; both spellings are read.
const char* BevelAttr(const pugi::xml_node& e, const char* exact, const char* lower) {
  return HasSkinValue(e, exact) ? exact : lower;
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

void ReadForm(Form& form, const pugi::xml_node& e) {
  form.SetCaption(SkinText(e, "caption"));
  form.SetBorderStyle(static_cast<TBorderStyle>(SkinEnum(e, "borderStyle", 1, 6)));
  TBorderIcons icons = biSystemMenu | biMinimize;
  if (const pugi::xml_node b = FindSkinChild(e, "borderIcons")) {
    if (!SkinBool(b, "systemMenu", true)) icons &= static_cast<TBorderIcons>(~biSystemMenu);
    if (!SkinBool(b, "minimize", true)) icons &= static_cast<TBorderIcons>(~biMinimize);
    if (SkinBool(b, "maximize", false)) icons |= biMaximize;
    if (SkinBool(b, "help", false)) icons |= biHelp;
  }
  form.SetBorderIcons(icons);
  form.SetColor(SkinColor(e, "color", clBtnFace));
  ReadFont(form, e);
}

void ReadShape(TShape& shape, const pugi::xml_node& e) {
  shape.SetShape(static_cast<TShapeType>(SkinEnum(e, "type", 0, 6)));
  TShapeBrush brush = shape.Brush();
  brush.Style = TShapeBrushStyle::bsClear;
  if (const pugi::xml_node b = FindSkinChild(e, "brush")) {
    brush.Style = static_cast<TShapeBrushStyle>(SkinEnum(b, "style", 0, 8));
    brush.Color = SkinColor(b, "color", brush.Color);
  }
  shape.SetBrush(brush);
  TShapePen pen = shape.Pen();
  pen.Style = TShapePenStyle::psClear;
  if (const pugi::xml_node p = FindSkinChild(e, "pen")) {
    pen.Style = static_cast<TShapePenStyle>(SkinEnum(p, "style", 0, 9));
    pen.Width = SkinInt(p, "width", 1);
    pen.Color = SkinColor(p, "color", pen.Color);
  }
  shape.SetPen(pen);
}

void ReadLabel(TLabel& label, const pugi::xml_node& e) {
  label.SetAutoSize(SkinBool(e, "autoSize", false));
  label.SetCaption(SkinText(e, "caption"));
  label.SetCommand(SkinText(e, "command"));
  label.SetWordWrap(SkinBool(e, "wordWrap", false));
  label.SetAlignment(static_cast<TAlignment>(SkinEnum(e, "alignment", 0, 3)));
  ReadParentColor(label, e, true);
  label.SetShowAccelChar(SkinBool(e, "showAccelChar", false));
  label.SetTransparent(SkinBool(e, "transparent", false));
  ReadParentFont(label, e);
}

void ReadEdit(TEdit& edit, const pugi::xml_node& e) {
  edit.SetText(SkinText(e, "text"));
  edit.SetAutoSize(SkinBool(e, "autoSize", false));
  edit.SetAutoSelect(SkinBool(e, "autoSelect", true));
  edit.SetBorderStyle(static_cast<TEditBorderStyle>(SkinEnum(e, "borderStyle", 1, 2)));
  ReadOptionalColor(edit, e);
  ReadParentFont(edit, e);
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

void ReadImageList(TImageList& list, const pugi::xml_node& e, Reading& r) {
  list.SetSize(SkinInt(e, "width", list.Width()), SkinInt(e, "height", list.Height()));
  list.DrawingStyle = TDrawingStyle::dsTransparent;
  if (const std::string src = SkinText(e, "src"); !src.empty()) LoadImageListStrip(list, r.package, src);
}

void ReadPicture(TImage& image, const pugi::xml_node& e, Reading& r) {
  if (auto* image2 = dynamic_cast<tImage2*>(&image)) image2->ImageListName = SkinText(e, "imgList");
  image.SetCommand(SkinText(e, "command"));
  image.SetAutoSize(SkinBool(e, "autoSize", false));
  image.SetProportional(SkinBool(e, "proportional", false));
  image.SetCenter(SkinBool(e, "center", false));
  image.SetStretch(SkinBool(e, "stretch", false));
  image.SetTransparent(SkinBool(e, "transparent", false));
  ReadBitmap(e, nullptr, false, image.Picture(), r, [&image](const Bitmap& b) { image.SetPicture(b); });
}

void ReadPanel(TPanel& panel, const pugi::xml_node& e) {
  panel.SetCaption(SkinText(e, "caption"));
  panel.SetBevelInner(static_cast<TPanelBevel>(SkinEnum(e, "bevelInner", static_cast<int>(panel.BevelInner()), 4)));
  panel.SetBevelOuter(static_cast<TPanelBevel>(SkinEnum(e, "bevelOuter", static_cast<int>(panel.BevelOuter()), 4)));
  panel.SetBevelWidth(SkinInt(e, "bevelWidth", panel.BevelWidth()));
  ReadTakenColor(panel, e);
  ReadParentFont(panel, e);
}

void ReadPushButton(TButton& button, const pugi::xml_node& e) {
  button.SetCommand(SkinText(e, "command"));
  button.SetCancel(SkinBool(e, "cancel", false));
  button.SetDefault(SkinBool(e, "default", false));
  ReadTakenColor(button, e);
  ReadParentFont(button, e);
}

void ReadPopupMenu(TPopupMenu& menu, const pugi::xml_node& e, Reading& r) {
  menu.OwnerDraw = SkinBool(e, "drawStyle", false);
  menu.AutoHotKeys = static_cast<TMenuAutoFlag>(SkinEnum(e, "autoHotKeys", 0, 3));
  r.Refer<TImageList>(e, "imageListName", [&menu](TImageList* images) { menu.SetImages(images); });
}

void ReadMenuItem(TMenuItem& item, const pugi::xml_node& e) {
  if (item.IsLine()) return;
  item.Caption = SkinText(e, "caption");
  item.Hint = SkinText(e, "command");
  item.Checked = SkinBool(e, "checked", false);
  item.Default = SkinBool(e, "default", false);
  item.ImageIndex = SkinInt(e, "imageIndex", -1);
  item.Enabled = SkinBool(e, "enabled", true);
  item.Visible = SkinBool(e, "visible", true);
}

void ReadFancyButton(TQelFancyButton& button, const pugi::xml_node& e, Reading& r) {
  button.SetCaption(SkinText(e, "caption"));
  const TRect cur = button.TextRect();
  const int x = SkinInt(e, "captionX", cur.Left), y = SkinInt(e, "captionY", cur.Top);
  const int w = SkinInt(e, "captionW", cur.Width()), h = SkinInt(e, "captionH", cur.Height());
  button.SetTextRect(TRect{x, y, x + w, y + h});
  button.SetCommand(SkinText(e, "command"));
  TQelFancyButtonStyles style = 0;
  if (const pugi::xml_node s = FindSkinChild(e, "style")) {
    if (SkinBool(s, "solid", false)) style |= fbsSolid;
    if (SkinBool(s, "raised", false)) style |= fbsRaised;
    if (SkinBool(s, "pressed", false)) style |= fbsPressed;
  }
  button.SetStyle(style);
  ReadParentColor(button, e, true);
  ReadParentFont(button, e);
  ReadBitmap(e, "normal", true, button.BmpNormal(), r, [&button](const Bitmap& b) { button.SetBmpNormal(b); });
  ReadBitmap(e, "focused", true, button.BmpFocused(), r, [&button](const Bitmap& b) { button.SetBmpFocused(b); });
  ReadBitmap(e, "pressed", true, button.BmpPressed(), r, [&button](const Bitmap& b) { button.SetBmpPressed(b); });
  ReadBitmap(e, "disabled", true, button.BmpDisabled(), r, [&button](const Bitmap& b) { button.SetBmpDisabled(b); });
}

// The bar's own buttons, each from its "Button" sub-element by the fancy button's row; "name" renames the button (it
// belongs to the bar, not to the form). The bar places them itself, so position and size are not read.
void ReadScrollBarButtons(TQelFancyScrollBar& bar, const pugi::xml_node& e, Reading& r) {
  const std::pair<const char*, TQelFancyButton*> buttons[] = {
      {"position", bar.PosButton()}, {"decrease", bar.DecButton()}, {"increase", bar.IncButton()}};
  for (const auto& [name, button] : buttons) {
    const pugi::xml_node b = FindSkinChild(e, "Button", name);
    if (!b || button == nullptr) continue;
    button->SetName(SkinText(b, "name"));
    button->SetTag(SkinInt(b, "tag", 0));
    ReadFancyButton(*button, b, r);
  }
}

void ReadScrollBar(TQelFancyScrollBar& bar, const pugi::xml_node& e, Reading& r) {
  bar.SetKind(static_cast<TQelFancyScrollBarKind>(SkinEnum(e, "kind", 1, 3)));
  ReadParentColor(bar, e, true);
  TQelFancyScrollBarStyle style = 0;
  if (const pugi::xml_node s = FindSkinChild(e, "style")) {
    if (SkinBool(s, "noDecBtn", false)) style |= sbsNoDecBtn;
    if (SkinBool(s, "noIncBtn", false)) style |= sbsNoIncBtn;
    if (SkinBool(s, "noPosBtn", false)) style |= sbsNoPosBtn;
    if (SkinBool(s, "noMiddleLine", false)) style |= sbsNoMiddleLine;
  }
  bar.SetStyle(style);
  if (bar.Kind() == TQelFancyScrollBarKind::sbkCustom) {
    if (HasSkinValue(e, "customButtonSize")) bar.SetCustomBtnSize(SkinInt(e, "customButtonSize", 0));
    bar.SetCustomFnX(SkinText(e, "customFunctionX"));
    bar.SetCustomFnY(SkinText(e, "customFunctionY"));
  }
  ReadScrollBarButtons(bar, e, r);
  bar.SetMin(SkinInt(e, "min", bar.Min()));
  bar.SetMax(SkinInt(e, "max", bar.Max()));
  bar.SetPageSize(SkinInt(e, "pageSize", bar.PageSize()));
  bar.SetPosition(SkinInt(e, "position", bar.Position()));
}

void ReadFancyListBox(TQelFancyListBox& list, const pugi::xml_node& e, Reading& r) {
  list.SetSelColorFrom(SkinColor(e, "selColorFrom", list.SelColorFrom()));
  list.SetSelColorTo(SkinColor(e, "selColorTo", list.SelColorTo()));
  ReadParentFont(list, e);
  r.Refer<Control>(e, "templatePanel", [&list](Control* c) { list.SetTemplatePanel(c); });
  r.Refer<Control>(e, "selectedTemplatePanel", [&list](Control* c) { list.SetSelectedTemplatePanel(c); });
}

// A named "Font" sub-element over `font`; false when there is none.
bool ReadNamedFont(const pugi::xml_node& e, const char* name, FontSpec& font) {
  const pugi::xml_node node = FindSkinChild(e, "Font", name);
  if (!node) return false;
  ReadFontElement(node, font);
  return true;
}

void ReadPageControl(TQelFancyPageControl& pages, const pugi::xml_node& e, Reading& r) {
  pages.SetTabWidth(SkinInt(e, "tabWidth", pages.TabWidth()));
  pages.SetTabHeight(SkinInt(e, "tabHeight", pages.TabHeight()));
  pages.SetTabOffset(SkinInt(e, "tabOffset", pages.TabOffset()));
  const pugi::xml_node style = FindSkinChild(e, "style");
  pages.SetStyle(style && SkinBool(style, "wireFrame", false) ? qfpcsWireFrame : 0);
  FontSpec font = pages.TabFontNormal();
  if (ReadNamedFont(e, "tabFontNormal", font)) pages.SetTabFontNormal(font);
  font = pages.TabFontSelected();
  if (ReadNamedFont(e, "tabFontSelected", font)) pages.SetTabFontSelected(font);
  ReadBitmap(e, "normal", true, pages.PictureNormal(), r, [&pages](const Bitmap& b) { pages.SetPictureNormal(b); });
  ReadBitmap(e, "selected", true, pages.PictureSelected(), r,
             [&pages](const Bitmap& b) { pages.SetPictureSelected(b); });
}

void ReadTabSheet(TQelFancyTabSheet& sheet, const pugi::xml_node& e, Reading& r) {
  sheet.SetCaption(SkinText(e, "caption"));
  sheet.SetUseControlPictures(SkinBool(e, "parentPictures", true));
  if (sheet.UseControlPictures()) return;
  ReadBitmap(e, "normal", true, sheet.TabPictureNormal(), r,
             [&sheet](const Bitmap& b) { sheet.SetTabPictureNormal(b); });
  ReadBitmap(e, "selected", true, sheet.TabPictureSelected(), r,
             [&sheet](const Bitmap& b) { sheet.SetTabPictureSelected(b); });
}

// The class-specific attributes: the first class of the list that the component is.
void ReadClass(Component& c, const pugi::xml_node& e, Reading& r) {
  if (auto* p = dynamic_cast<TImage*>(&c)) return ReadPicture(*p, e, r);
  if (auto* p = dynamic_cast<TImageList*>(&c)) return ReadImageList(*p, e, r);
  if (auto* p = dynamic_cast<TPanel*>(&c)) return ReadPanel(*p, e);
  if (auto* p = dynamic_cast<TListBox*>(&c)) {
    ReadParentColor(*p, e, true);
    return ReadParentFont(*p, e);
  }
  if (auto* p = dynamic_cast<TLabel*>(&c)) return ReadLabel(*p, e);
  if (auto* p = dynamic_cast<TEdit*>(&c)) return ReadEdit(*p, e);
  if (auto* p = dynamic_cast<TCheckBox*>(&c)) return ReadParentFont(*p, e);
  if (auto* p = dynamic_cast<TRadioButton*>(&c)) return ReadParentFont(*p, e);
  if (auto* p = dynamic_cast<TComboBox*>(&c)) {
    ReadOptionalColor(*p, e);
    return ReadParentFont(*p, e);
  }
  if (auto* p = dynamic_cast<TShape*>(&c)) return ReadShape(*p, e);
  if (auto* p = dynamic_cast<TBevel*>(&c)) {
    p->SetShape(static_cast<TBevelShape>(SkinEnum(e, BevelAttr(e, "Shape", "shape"), 2, 7)));
    p->SetStyle(static_cast<TBevelStyle>(SkinEnum(e, BevelAttr(e, "Style", "style"), 0, 2)));
    return;
  }
  if (auto* p = dynamic_cast<TButton*>(&c)) return ReadPushButton(*p, e);
  if (auto* p = dynamic_cast<TPopupMenu*>(&c)) return ReadPopupMenu(*p, e, r);
  if (auto* p = dynamic_cast<TMenuItem*>(&c)) return ReadMenuItem(*p, e);
  if (auto* p = dynamic_cast<TQelFancyButton*>(&c)) return ReadFancyButton(*p, e, r);
  if (auto* p = dynamic_cast<TQelFancyScrollBar*>(&c)) return ReadScrollBar(*p, e, r);
  if (auto* p = dynamic_cast<TQelFancyListBox*>(&c)) return ReadFancyListBox(*p, e, r);
  if (auto* p = dynamic_cast<TQelFancyPageControl*>(&c)) return ReadPageControl(*p, e, r);
  if (auto* p = dynamic_cast<TQelFancyTabSheet*>(&c)) return ReadTabSheet(*p, e, r);
  if (auto* p = dynamic_cast<TQelWindowRegion*>(&c)) return p->SetRegion(SkinText(e, "region"));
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
    const std::string_view className = SkinClassOfTag(child.name());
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
void CheckWindowSize(const Control& control, const pugi::xml_node& element) {
  if (control.Width() <= kMaxSkinWindowSide && control.Height() <= kMaxSkinWindowSide) return;
  std::string name = SkinText(element, "name");
  if (name.empty()) name = control.Name();
  throw EQelSkinException("skin element \"" + name + "\" (" + element.name() + ") is " +
                          std::to_string(control.Width()) + "x" + std::to_string(control.Height()) +
                          " pixels, larger than the " + std::to_string(kMaxSkinWindowSide) + "x" +
                          std::to_string(kMaxSkinWindowSide) + " a window may be");
}

void ApplyElement(Component& component, const pugi::xml_node& element, Reading& r, int depth) {
  component.SetTag(SkinInt(element, "tag", 0));
  auto* control = dynamic_cast<Control*>(&component);
  if (control != nullptr) ReadControl(*control, element, r, false);
  ReadClass(component, element, r);
  if (control != nullptr) CheckWindowSize(*control, element);
  if (control != nullptr) control->SetVisible(SkinBool(element, "visible", true));
  ReadChildren(component, element, r, depth);
}

}  // namespace

std::string_view SkinClassOfTag(std::string_view tag) {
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
      {"DragWindowArea", "TDragWindowArea"},
  };
  for (const auto& [t, c] : kCatalogue) {
    if (t == tag) return c;
  }
  return {};
}

void ApplySkinElement(Component& component, const pugi::xml_node& element, Form& form, const SkinPackage* package,
                      SkinBuildRules rules) {
  Reading r{form, package, rules, {}};
  ApplyElement(component, element, r, 0);
  r.ResolveReferences();
}

void ApplySkinToForm(Form& form, const pugi::xml_node& skin, const SkinPackage* package, SkinBuildRules rules) {
  form.SetTag(SkinInt(skin, "tag", 0));
  Reading r{form, package, rules, {}};
  ReadControl(form, skin, r, true);
  CheckWindowSize(form, skin);
  ReadForm(form, skin);
  ReadChildren(form, skin, r, 0);
  r.ResolveReferences();
}

}  // namespace ui
