// Building a form by copying the components of a template form, in place of reading the skin document.
#include <cxxabi.h>

#include <QImage>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>
#include <unordered_map>
#include <vector>

#include "ui/controls/FancyButton.h"
#include "ui/controls/FancyLabel.h"
#include "ui/controls/Label.h"
#include "ui/core/Canvas.h"
#include "ui/forms/SkinEngine.h"
#include "ui/graphics/Bitmap.h"
#include "ui/graphics/ImageList.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/pages/QelBtn.h"
#include "ui/scroll/DragWindowArea.h"
#include "ui/scroll/FancyScrollBar.h"
#include "ui/scroll/WindowRegion.h"
#include "ui/skin/SkinException.h"
#include "ui/standard/Buttons.h"
#include "ui/standard/ClassRegistry.h"
#include "ui/standard/Edit.h"
#include "ui/standard/HostedControl.h"
#include "ui/standard/Image.h"
#include "ui/standard/Lists.h"
#include "ui/standard/Menus.h"
#include "ui/standard/Panel.h"
#include "ui/standard/Shapes.h"

namespace ui {

// References between copies, resolved by name once the whole form is copied: up to four names per new component
// (which names mean what depends on its class, see Resolve).
struct TQelSkinEngine::CloneRebind {
  Component* component;
  std::string names[4];
};

namespace {

std::string TypeName(const Component& c) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(c).name(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? name.get() : typeid(c).name();
}

template <class T>
std::pair<const std::type_index, std::function<Component*(Component*)>> Maker() {
  return {std::type_index(typeid(T)), [](Component* owner) -> Component* { return new T(owner); }};
}

// A new component of the source's own class. A class the toolkit cannot make raises EClassNotFound.
Component* MakeLike(const Component& source, Component* owner) {
  static const std::unordered_map<std::type_index, std::function<Component*(Component*)>> makers{
      Maker<TLabel>(),           Maker<TQelFancyLabel>(),       Maker<TQelFancyButton>(),   Maker<TEdit>(),
      Maker<TCheckBox>(),        Maker<TRadioButton>(),         Maker<TComboBox>(),         Maker<TListBox>(),
      Maker<TButton>(),          Maker<TImage>(),               Maker<tImage2>(),           Maker<TImageList>(),
      Maker<TShape>(),           Maker<TBevel>(),               Maker<TPanel>(),            Maker<TPopupMenu>(),
      Maker<TQelFancyScrollBar>(), Maker<TQelFancyListBox>(),   Maker<TQelFancyPageControl>(),
      Maker<TQelFancyTabSheet>(), Maker<TQelWindowRegion>(),    Maker<TDragWindowArea>(),   Maker<TQelBtn>(),
  };
  const auto it = makers.find(std::type_index(typeid(source)));
  if (it == makers.end()) throw EClassNotFound("Class " + TypeName(source) + " not found");
  return it->second(owner);
}

// The copy keeps ParentColor and ParentFont as the source has them: setting a colour or font clears them.
template <class C>
void CopyColorAndFont(const C& from, C& to) {
  to.SetColor(from.Color());
  to.SetParentColor(from.ParentColor());
  to.SetFont(from.Font());
  to.SetParentFont(from.ParentFont());
}

void CopyFancyButton(const TQelFancyButton& from, TQelFancyButton& to) {
  to.SetCaption(from.Caption());
  to.SetTextRect(from.TextRect());
  to.SetStyle(from.Style());
  CopyColorAndFont(from, to);
  to.SetBmpNormal(from.BmpNormal());
  to.SetBmpFocused(from.BmpFocused());
  to.SetBmpPressed(from.BmpPressed());
  to.SetBmpDisabled(from.BmpDisabled());
}

// The cells as they are, alpha included, on no background.
void CopyImages(const TImageList& from, TImageList& to) {
  to.SetSize(from.Width(), from.Height());
  for (int i = 0; i < from.Count(); ++i) {
    QImage cell(from.Width(), from.Height(), QImage::Format_ARGB32);
    cell.fill(Qt::transparent);
    {
      Canvas canvas(cell);
      from.Draw(canvas, 0, 0, i);
    }
    to.Add(Bitmap(cell, TPixelFormat::pf32bit));
  }
  to.BkColor = from.BkColor;
  to.DrawingStyle = from.DrawingStyle;
  to.ImageType = from.ImageType;
}

std::string NameOf(const Component* c) { return c != nullptr ? c->Name() : std::string(); }

// The properties of the source's class; the names of the components it refers to go into `names`.
void CopyProperties(const Component& source, Component& dest, std::string (&names)[4]) {
  auto* to = dynamic_cast<Control*>(&dest);
  if (const auto* from = dynamic_cast<const Control*>(&source); from && to) {
    to->SetAlign(from->Align());
    to->SetEnabled(from->Enabled());
    to->SetAnchors(from->Anchors());
    to->SetCursor(from->Cursor());
    to->SetHint(from->Hint());
    to->SetShowHint(from->ShowHint());
    to->SetCommand(from->Command());
    if (auto* form = dynamic_cast<Form*>(to))
      form->resize(from->Width(), from->Height());
    else
      to->SetBounds(from->Left(), from->Top(), from->Width(), from->Height());
  }
  if (const auto* from = dynamic_cast<const HostedControl*>(&source)) {
    if (auto* h = dynamic_cast<HostedControl*>(&dest)) h->SetTabStop(from->TabStop());
  }
  if (const auto* from = dynamic_cast<const Form*>(&source)) {
    auto& form = dynamic_cast<Form&>(dest);
    form.SetCaption(from->Caption());
    form.SetBorderStyle(from->BorderStyle());
    form.SetBorderIcons(from->BorderIcons());
    form.SetColor(from->Color());
  } else if (const auto* from = dynamic_cast<const TImage*>(&source)) {
    auto& image = dynamic_cast<TImage&>(dest);
    if (const auto* from2 = dynamic_cast<const tImage2*>(from))
      dynamic_cast<tImage2&>(dest).ImageListName = from2->ImageListName;
    image.SetAutoSize(from->AutoSize());
    image.SetProportional(from->Proportional());
    image.SetCenter(from->Center());
    image.SetStretch(from->Stretch());
    image.SetPicture(from->Picture());
    image.SetTransparent(from->Transparent());
    names[0] = NameOf(from->PopupMenu());
  } else if (const auto* from = dynamic_cast<const TImageList*>(&source)) {
    CopyImages(*from, dynamic_cast<TImageList&>(dest));
  } else if (const auto* from = dynamic_cast<const TPanel*>(&source)) {
    auto& panel = dynamic_cast<TPanel&>(dest);
    panel.SetCaption(from->Caption());
    CopyColorAndFont<Control>(*from, panel);
    panel.SetBevelInner(from->BevelInner());
    panel.SetBevelOuter(from->BevelOuter());
    panel.SetBevelWidth(from->BevelWidth());
  } else if (const auto* from = dynamic_cast<const TLabel*>(&source)) {
    auto& label = dynamic_cast<TLabel&>(dest);
    label.SetAutoSize(from->AutoSize());
    label.SetAlignment(from->Alignment());
    CopyColorAndFont<Control>(*from, label);
    label.SetWordWrap(from->WordWrap());
    label.SetShowAccelChar(from->ShowAccelChar());
    label.SetCaption(from->Caption());
    label.SetTransparent(from->Transparent());
    names[0] = NameOf(from->PopupMenu());
  } else if (const auto* from = dynamic_cast<const TEdit*>(&source)) {
    auto& edit = dynamic_cast<TEdit&>(dest);
    edit.SetAutoSize(from->AutoSize());
    edit.SetAutoSelect(from->AutoSelect());
    edit.SetBorderStyle(from->BorderStyle());
    CopyColorAndFont<Control>(*from, edit);
    edit.SetText(from->Text());
  } else if (const auto* from = dynamic_cast<const TButton*>(&source)) {
    auto& button = dynamic_cast<TButton&>(dest);
    button.SetCaption(from->Caption());
    button.SetCancel(from->Cancel());
    button.SetDefault(from->Default());
    button.SetParentFont(from->ParentFont());
  } else if (const auto* from = dynamic_cast<const TPopupMenu*>(&source)) {
    dynamic_cast<TPopupMenu&>(dest).OwnerDraw = from->OwnerDraw;
    dynamic_cast<TPopupMenu&>(dest).AutoHotKeys = from->AutoHotKeys;
    names[0] = NameOf(from->Images());
  } else if (const auto* from = dynamic_cast<const TQelFancyButton*>(&source)) {
    CopyFancyButton(*from, dynamic_cast<TQelFancyButton&>(dest));
  } else if (const auto* from = dynamic_cast<const TQelFancyScrollBar*>(&source)) {
    auto& bar = dynamic_cast<TQelFancyScrollBar&>(dest);
    bar.SetColor(from->Color());
    bar.SetParentColor(from->ParentColor());
    bar.SetStyle(from->Style());
    bar.SetKind(from->Kind());
    bar.SetCustomBtnSize(from->CustomBtnSize());
    bar.SetCustomFnX(from->CustomFnX());
    bar.SetCustomFnY(from->CustomFnY());
    // The bar's own three buttons take the looks; their handlers stay the bar's.
    CopyFancyButton(*from->DecButton(), *bar.DecButton());
    CopyFancyButton(*from->IncButton(), *bar.IncButton());
    CopyFancyButton(*from->PosButton(), *bar.PosButton());
    bar.SetMin(from->Min());
    bar.SetMax(from->Max());
    bar.SetPageSize(from->PageSize());
    bar.SetPosition(from->Position());
    bar.Layout();
  } else if (const auto* from = dynamic_cast<const TQelFancyListBox*>(&source)) {
    auto& list = dynamic_cast<TQelFancyListBox&>(dest);
    list.Items().Assign(from->Items().List());
    list.SetTopIndex(from->TopIndex());
    list.SetItemIndex(from->ItemIndex());
    list.SetSelColorFrom(from->SelColorFrom());
    list.SetSelColorTo(from->SelColorTo());
    CopyColorAndFont<Control>(*from, list);
    names[0] = NameOf(from->PopupMenu());
    names[1] = NameOf(from->TemplatePanel());
    names[2] = NameOf(from->SelectedTemplatePanel());
  } else if (const auto* from = dynamic_cast<const TQelWindowRegion*>(&source)) {
    dynamic_cast<TQelWindowRegion&>(dest).SetRegion(from->Region());
  } else if (const auto* from = dynamic_cast<const TQelFancyPageControl*>(&source)) {
    auto& pages = dynamic_cast<TQelFancyPageControl&>(dest);
    pages.SetTabWidth(from->TabWidth());
    pages.SetTabHeight(from->TabHeight());
    pages.SetTabOffset(from->TabOffset());
    pages.SetTabFontNormal(from->TabFontNormal());
    pages.SetTabFontSelected(from->TabFontSelected());
    pages.SetStyle(from->Style());
    pages.SetPictureNormal(from->PictureNormal());
    pages.SetPictureSelected(from->PictureSelected());
  } else if (const auto* from = dynamic_cast<const TQelFancyTabSheet*>(&source)) {
    auto& sheet = dynamic_cast<TQelFancyTabSheet&>(dest);
    sheet.SetCaption(from->Caption());
    sheet.SetVisible(from->Visible());
    sheet.SetUseControlPictures(from->UseControlPictures());
    if (!from->UseControlPictures()) {
      sheet.SetTabPictureNormal(from->TabPictureNormal());
      sheet.SetTabPictureSelected(from->TabPictureSelected());
    }
    names[2] = NameOf(from->PageControl());
  }
}

}  // namespace

void TQelSkinEngine::LoadSkinFromForm(Form* templateForm) {
  if (Owner() == nullptr) throw EQelSkinException("TQelSkinEngine.Create: owner is nil");
  auto* form = dynamic_cast<Form*>(Owner());
  if (form == nullptr) throw EInvalidCast("Invalid class typecast");
  ownerForm_ = form;
  if (templateForm == nullptr || templateForm == form)
    throw EQelSkinException("TQelSkinEngine.LoadSkinFromForm: no template form");
  if (!form->OnHelp)
    form->OnHelp = [this, alive = AliveToken()](uint16_t command, intptr_t data, bool& callHelp) {
      return !alive.expired() && HandleHelp(command, data, callHelp);
    };

  struct Loading {
    bool& flag;
    explicit Loading(bool& f) : flag(f) { flag = true; }
    ~Loading() { flag = false; }
  } loading(loading_);
  CloneComponent(*templateForm, *form);
}

void TQelSkinEngine::CloneComponent(Component& source, Component& dest) {
  if (ownerForm_ == nullptr) ownerForm_ = dynamic_cast<Form*>(Owner());
  if (ownerForm_ == nullptr) throw EQelSkinException("TQelSkinEngine.Create: owner is nil");
  // The template: the source when it is a form, else the form up its owners.
  Component* templateForm = &source;
  while (dynamic_cast<Form*>(templateForm) == nullptr && templateForm->Owner() != nullptr)
    templateForm = templateForm->Owner();
  std::vector<CloneRebind> rebinds;
  CloneInto(source, dest, *templateForm, rebinds);

  // The references, now that every copy exists; a name that finds nothing leaves the reference unset.
  auto find = [this](const std::string& name) { return FindComponentR(name); };
  for (const CloneRebind& r : rebinds) {
    Component* c = r.component;
    if (auto* list = dynamic_cast<TQelFancyListBox*>(c)) {
      list->SetPopupMenu(dynamic_cast<PopupMenuBase*>(find(r.names[0])));
      list->SetTemplatePanel(dynamic_cast<Control*>(find(r.names[1])));
      list->SetSelectedTemplatePanel(dynamic_cast<Control*>(find(r.names[2])));
    } else if (auto* menu = dynamic_cast<TPopupMenu*>(c)) {
      menu->SetImages(dynamic_cast<TImageList*>(find(r.names[0])));
    } else if (auto* sheet = dynamic_cast<TQelFancyTabSheet*>(c)) {
      sheet->SetPageControl(dynamic_cast<TQelFancyPageControl*>(find(r.names[2])));
    } else if (auto* control = dynamic_cast<Control*>(c)) {
      control->SetPopupMenu(dynamic_cast<PopupMenuBase*>(find(r.names[0])));
    }
  }
}

void TQelSkinEngine::CloneInto(Component& source, Component& dest, Component& templateForm,
                               std::vector<CloneRebind>& rebinds) {
  if (dest.Name() != source.Name()) dest.SetName(source.Name());
  dest.SetTag(source.Tag());
  CloneRebind rebind{&dest, {}};
  CopyProperties(source, dest, rebind.names);
  if (!rebind.names[0].empty() || !rebind.names[1].empty() || !rebind.names[2].empty() ||
      !rebind.names[3].empty())
    rebinds.push_back(rebind);
  if (auto* menu = dynamic_cast<TPopupMenu*>(&dest)) {
    auto& from = dynamic_cast<TPopupMenu&>(source);
    for (int i = 0; i < from.Items().Count(); ++i) {
      auto* item = new tCMenuItem(ownerForm_);
      menu->Items().Add(item);
      CloneMenuItem(*from.Items().Items(i), *item);
    }
  }
  ConnectCloned(dest);

  // What the source owns, but for the template's controls (copied below as children) and menu items (copied with
  // their menus). The template's own skin engine is not copied: the form has this one.
  for (int i = 0; i < source.ComponentCount(); ++i) {
    Component* child = source.Components(i);
    auto* control = dynamic_cast<Control*>(child);
    if ((control && child->Owner() == &templateForm) || dynamic_cast<TMenuItem*>(child) ||
        dynamic_cast<TQelSkinEngine*>(child))
      continue;
    Component* copy = MakeLike(*child, &dest);
    if (auto* c = dynamic_cast<Control*>(copy)) {
      // Shown on the form, or in the copy of its parent when that is a sibling made before it (a panel on a tab
      // sheet keeps its controls).
      Control* parent = ownerForm_;
      if (auto* p = dynamic_cast<Control*>(control->parentWidget()); p && p != &templateForm && !p->Name().empty())
        if (auto* copied = dynamic_cast<Control*>(dest.FindComponent(p->Name())); copied && copied != c)
          parent = copied;
      c->SetParent(parent);
    }
    CloneInto(*child, *copy, templateForm, rebinds);
  }
  // The child controls of a windowed source that the template owns, shown in the copy.
  if (auto* from = dynamic_cast<Control*>(&source); from && !from->IsGraphic()) {
    for (QObject* object : from->children()) {
      auto* child = dynamic_cast<Control*>(object);
      if (child == nullptr || child->Owner() != &templateForm) continue;
      auto* copy = dynamic_cast<Control*>(MakeLike(*child, ownerForm_));
      copy->SetParent(dynamic_cast<Control*>(&dest));
      CloneInto(*child, *copy, templateForm, rebinds);
    }
  }
  if (auto* from = dynamic_cast<const Control*>(&source); from && dynamic_cast<Form*>(&dest) == nullptr) {
    if (auto* to = dynamic_cast<Control*>(&dest)) to->SetVisible(from->Visible());
  }
}

void TQelSkinEngine::CloneMenuItem(const TMenuItem& source, TMenuItem& dest) {
  dest.Caption = source.Caption;
  dest.SetTag(source.Tag());
  dest.Enabled = source.Enabled;
  dest.Checked = source.Checked;
  dest.Default = source.Default;
  dest.Hint = source.Hint;
  dest.ImageIndex = source.ImageIndex;
  dest.Visible = source.Visible;
  const std::weak_ptr<void> alive = AliveToken();
  dest.OnAdvancedDrawItem = [this, alive](Component& s, Canvas& canvas, TRect rect, TOwnerDrawState state) {
    if (!alive.expired()) HandleDrawMenuItem(s, canvas, rect, state);
  };
  dest.OnMeasureItem = [this, alive](Component& s, Canvas& canvas, int& width, int& height) {
    if (!alive.expired()) HandleMeasureMenuItem(s, canvas, width, height);
  };
  dest.OnClick = [this, alive](Component& s) {
    if (!alive.expired()) HandleClickMenu(s);
  };
  for (int i = 0; i < source.Count(); ++i) {
    auto* item = new tCMenuItem(dest.Owner() != nullptr ? dest.Owner() : ownerForm_);
    dest.Add(item);
    CloneMenuItem(*source.Items(i), *item);
  }
}

// The engine's handlers on a copy, in place of what it had.
void TQelSkinEngine::ConnectCloned(Component& c) {
  const std::weak_ptr<void> alive = AliveToken();
  auto click = [this, alive](Component& s) {
    if (!alive.expired()) HandleClick(s);
  };
  auto dblClick = [this, alive](Component& s) {
    if (!alive.expired()) HandleDblClick(s);
  };
  auto change = [this, alive](Component& s) {
    if (!alive.expired()) HandleChange(s);
  };
  if (dynamic_cast<Form*>(&c) != nullptr) return;
  if (auto* menu = dynamic_cast<TPopupMenu*>(&c)) {
    menu->OnPopup = [this, alive](Component& s) {
      if (!alive.expired()) HandlePopup(s);
    };
  } else if (dynamic_cast<TImage*>(&c) || dynamic_cast<TLabel*>(&c) || dynamic_cast<TQelFancyButton*>(&c)) {
    auto& control = dynamic_cast<Control&>(c);
    control.OnClick = click;
    control.OnDblClick = dblClick;
  } else if (auto* button = dynamic_cast<TButton*>(&c)) {
    button->OnClick = click;
  } else if (auto* edit = dynamic_cast<TEdit*>(&c)) {
    edit->OnChange = change;
  } else if (auto* bar = dynamic_cast<TQelFancyScrollBar*>(&c)) {
    bar->OnChange = change;
    bar->OnClick = click;
    bar->OnDblClick = dblClick;
  } else if (auto* pages = dynamic_cast<TQelFancyPageControl*>(&c)) {
    pages->OnChange = change;
    pages->OnClick = click;
    pages->OnDblClick = dblClick;
  } else if (auto* list = dynamic_cast<TQelFancyListBox*>(&c)) {
    list->OnClick = click;
    list->OnDblClick = dblClick;
    list->OnChange = change;
    list->OnSubitemClick = click;
  }
}

}  // namespace ui
