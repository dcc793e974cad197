// Building a form by copying the components of a template form, in place of reading the skin document.
#include <cxxabi.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "ui/controls/FancyButton.h"
#include "ui/controls/Label.h"
#include "ui/forms/SkinEngine.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/scroll/FancyScrollBar.h"
#include "ui/skin/SkinException.h"
#include "ui/standard/Buttons.h"
#include "ui/standard/ClassRegistry.h"
#include "ui/standard/Edit.h"
#include "ui/standard/HostedControl.h"
#include "ui/standard/Image.h"
#include "ui/standard/Menus.h"

namespace ui {

// A reference between copies, resolved by name once the whole form is copied.
struct TQelSkinEngine::CloneRebind {
  std::string name;
  std::function<void(Component*)> set;
};

namespace {

std::string TypeName(const Component& c) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(c).name(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? name.get() : typeid(c).name();
}

// A new component of the source's own class. A class the toolkit cannot make raises EClassNotFound.
Component* MakeLike(const Component& source, Component* owner) {
  const std::shared_ptr<const SkinClassInfo> info = SkinClassOf(source);
  if (info == nullptr || info->type != std::type_index(typeid(source)) || !info->factory)
    throw EClassNotFound("Class " + TypeName(source) + " not found");
  return info->factory(owner);
}

// The references of the copies, kept for the end of the copy.
class CopyReferences final : public SkinCopy {
 public:
  using Keep = std::function<void(const std::string& name, std::function<void(Component*)> set)>;
  explicit CopyReferences(Keep keep) : keep_(std::move(keep)) {}
  void Refer(const std::string& name, std::function<void(Component*)> set) override { keep_(name, std::move(set)); }

 private:
  Keep keep_;
};

// The properties of the class the two share (the source's, else the destination's), in their copying order.
void CopyClassProperties(const Component& source, Component& dest, SkinCopy& copy) {
  auto fits = [&](const std::shared_ptr<const SkinClassInfo>& c) {
    return c != nullptr && c->isA && c->isA(source) && c->isA(dest);
  };
  std::shared_ptr<const SkinClassInfo> info = SkinClassOf(source);
  if (!fits(info)) info = SkinClassOf(dest);
  if (!fits(info)) return;
  for (const SkinProperty* p : InPhaseOrder(info->properties, &SkinProperty::copyPhase)) {
    if (p->copy) p->copy(source, dest, copy);
  }
}

// The control's own settings, then the properties of its class.
void CopyProperties(const Component& source, Component& dest, SkinCopy& copy) {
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
  CopyClassProperties(source, dest, copy);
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
  for (const CloneRebind& r : rebinds) r.set(FindComponentR(r.name));
}

void TQelSkinEngine::CloneInto(Component& source, Component& dest, Component& templateForm,
                               std::vector<CloneRebind>& rebinds) {
  if (dest.Name() != source.Name()) dest.SetName(source.Name());
  dest.SetTag(source.Tag());
  CopyReferences references([&rebinds](const std::string& name, std::function<void(Component*)> set) {
    rebinds.push_back({name, std::move(set)});
  });
  CopyProperties(source, dest, references);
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
  CopyReferences references([](const std::string&, std::function<void(Component*)>) {});
  CopyClassProperties(source, dest, references);
  dest.SetTag(source.Tag());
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
