/*
 * Keeps one process-wide table of component classes and answers lookups by class name, by C++ type
 * and by element tag. The table is built with the toolkit's own classes on first use; later
 * registrations add to it or replace entries by name. The three indexes share the same immutable
 * records, and one lock guards them all. Lookups hand out shared pointers, so a record a caller
 * holds outlives its replacement. Creating a component copies the factory out under the lock and
 * runs it after the lock is released.
 */
#include "ui/standard/ClassRegistry.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "ui/controls/FancyButton.h"
#include "ui/controls/FancyLabel.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/core/Form.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/pages/QelBtn.h"
#include "ui/scroll/DragWindowArea.h"
#include "ui/scroll/FancyScrollBar.h"
#include "ui/scroll/WindowRegion.h"
#include "ui/standard/Buttons.h"
#include "ui/standard/Edit.h"
#include "ui/standard/Image.h"
#include "ui/standard/Lists.h"
#include "ui/standard/Menus.h"
#include "ui/standard/PageControl.h"
#include "ui/standard/Panel.h"
#include "ui/standard/ProgressBar.h"
#include "ui/standard/Shapes.h"
#include "ui/standard/TemplateReaders.h"
#include "platform/ThreadSafety.h"

namespace ui {

namespace {

// Orders names by their lowered bytes, so TPanel and tpanel are one key in the map. When one name
// is the start of the other, the shorter sorts first. The casts to unsigned char are needed
// because tolower is undefined for negative values, which bytes above 127 become where char is
// signed.
struct NoCaseLess {
  bool operator()(std::string_view a, std::string_view b) const {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      const int x = std::tolower(static_cast<unsigned char>(a[i]));
      const int y = std::tolower(static_cast<unsigned char>(b[i]));
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

// The toolkit's own classes.
std::vector<SkinClassInfo> BuiltInClasses() {
  // The order of the rows counts. SkinClassOf falls back on the first record whose isA accepts the
  // component, so if TImage stood before tImage2, an unregistered class derived from tImage2 would
  // be taken as a plain TImage.
  return {
      ComponentClass<tImage2>("tImage2"),
      ComponentClass<TImage>("TImage"),
      ComponentClass<TImageList>("TImageList"),
      ComponentClass<TPanel>("TPanel"),
      ComponentClass<TPageControl>("TPageControl"),
      ComponentClass<TTabSheet>("TTabSheet"),
      ComponentClass<TProgressBar>("TProgressBar"),
      ComponentClass<TQelFancyLabel>("TQelFancyLabel"),
      ComponentClass<TLabel>("TLabel"),
      ComponentClass<TEdit>("TEdit"),
      ComponentClass<TCheckBox>("TCheckBox"),
      // The skin catalogue has no element of its own for radio buttons: a skin places them as check boxes.
      ComponentClass<TRadioButton>("TRadioButton", "CheckBox"),
      ComponentClass<TComboBox>("TComboBox"),
      ComponentClass<TListBox>("TListBox"),
      ComponentClass<TButton>("TButton"),
      ComponentClass<TShape>("TShape"),
      ComponentClass<TBevel>("TBevel"),
      ComponentClass<TPopupMenu>("TPopupMenu"),
      ComponentClass<tCMenuItem>("tCMenuItem"),
      ComponentClass<TMenuItem>("TMenuItem"),
      ComponentClass<TQelFancyButton>("TQelFancyButton"),
      ComponentClass<TQelFancyScrollBar>("TQelFancyScrollBar"),
      ComponentClass<TQelFancyListBox>("TQelFancyListBox"),
      ComponentClass<TQelFancyPageControl>("TQelFancyPageControl"),
      ComponentClass<TQelFancyTabSheet>("TQelFancyTabSheet"),
      ComponentClass<TQelWindowRegion>("TQelWindowRegion"),
      ComponentClass<TDragWindowArea>("TDragWindowArea"),
      ComponentClass<TQelBtn>("TQelBtn"),
      // Forms go by their own class names and are not made by name.
      ComponentClass<Form>("", "", false),
  };
}

using ClassPtr = std::shared_ptr<const SkinClassInfo>;

// byName leaves out records without a name and byType those without a C++ type, but ordered holds
// both kinds, so the searches by tag and by base class walk that list.
struct Registry {
  platform::Mutex lock;
  std::map<std::string, ClassPtr, NoCaseLess> byName TS_GUARDED_BY(lock);
  std::unordered_map<std::type_index, ClassPtr> byType TS_GUARDED_BY(lock);
  std::vector<ClassPtr> ordered TS_GUARDED_BY(lock);  // in registration order: derived classes before their bases

  Registry() {
    // No lock is taken here: the object is still being built inside TheRegistry's static, so no
    // other thread can reach it yet.
    for (SkinClassInfo& info : BuiltInClasses()) Add(std::move(info));
  }

  // A record that replaces another of the same name takes over its place in ordered, which keeps
  // its rank against its base classes. Any other record goes to the end.
  void Add(SkinClassInfo info) TS_REQUIRES(lock) {
    auto added = std::make_shared<const SkinClassInfo>(std::move(info));
    const std::string& name = added->className;
    ClassPtr replaced;
    if (!name.empty()) {
      // The old record has to be fetched before the next assignment overwrites it, since it is
      // what the search in ordered looks for.
      if (auto it = byName.find(name); it != byName.end()) replaced = it->second;
      byName[name] = added;
    }
    if (added->type != typeid(void)) byType[added->type] = added;
    const auto at = std::find(ordered.begin(), ordered.end(), replaced);
    if (replaced != nullptr && at != ordered.end())
      *at = added;
    else
      ordered.push_back(added);
  }
};

Registry& TheRegistry() {
  // The static's initialiser runs once even when several threads arrive together. The returned
  // Registry is built directly in r, with no copy or move of the mutex.
  static Registry r = [] {
    // The list box's templates read the picture and shape controls made here.
    InstallStandardTemplateReaders();
    return Registry();
  }();
  return r;
}

}  // namespace

void RegisterComponentClass(SkinClassInfo info) {
  Registry& r = TheRegistry();
  platform::Lock guard(r.lock);
  r.Add(std::move(info));
}

// Fills in only the name and the factory, so such a class can be made by name but brings no type
// test, tag or properties of its own.
void RegisterComponentClass(const std::string& className, ComponentFactory factory) {
  SkinClassInfo info;
  info.className = className;
  info.factory = std::move(factory);
  RegisterComponentClass(std::move(info));
}

std::shared_ptr<const SkinClassInfo> SkinClassOf(const Component& component) {
  Registry& r = TheRegistry();
  platform::Lock guard(r.lock);
  // The exact type is tried first, so the order of registration matters only for components whose
  // own class is not registered.
  if (auto it = r.byType.find(std::type_index(typeid(component))); it != r.byType.end()) return it->second;
  for (const ClassPtr& c : r.ordered) {
    if (c->isA && c->isA(component)) return c;
  }
  return nullptr;
}

std::shared_ptr<const SkinClassInfo> SkinClassOfRegisteredTag(std::string_view tag) {
  // Classes registered without a tag hold an empty one, so an empty search would otherwise match
  // the first of them, tImage2.
  if (tag.empty()) return nullptr;
  Registry& r = TheRegistry();
  platform::Lock guard(r.lock);
  for (const ClassPtr& c : r.ordered) {
    // Records that cannot be made are passed over, and the first match in order wins. Among the
    // built-in classes, CheckBox finds TRadioButton.
    if (c->tag == tag && c->factory) return c;
  }
  return nullptr;
}

bool IsComponentClassRegistered(std::string_view className) {
  Registry& r = TheRegistry();
  platform::Lock guard(r.lock);
  // Form is registered under an empty name and so never enters byName; asking for it by name gives
  // false.
  return r.byName.find(std::string(className)) != r.byName.end();
}

Component* CreateComponent(std::string_view className, Component* owner) {
  // The factory is copied so that it can run outside the lock. A constructor may create or look up
  // further components, which would need the same lock again.
  ComponentFactory factory;
  {
    Registry& r = TheRegistry();
    platform::Lock guard(r.lock);
    auto it = r.byName.find(std::string(className));
    // A class that is registered but has no factory raises the same error as an unknown name.
    if (it == r.byName.end() || !it->second->factory)
      throw EClassNotFound("Class " + std::string(className) + " not found");
    factory = it->second->factory;
  }
  return factory(owner);
}

std::string CommandOf(const Component& component) {
  if (const auto* c = dynamic_cast<const Control*>(&component)) return c->Command();
  if (const auto* item = dynamic_cast<const TMenuItem*>(&component)) return item->Hint;
  return {};
}

}  // namespace ui
