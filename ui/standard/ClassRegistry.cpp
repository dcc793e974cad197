#include "ui/standard/ClassRegistry.h"

#include <map>
#include <mutex>

#include "ui/controls/FancyButton.h"
#include "ui/controls/FancyLabel.h"
#include "ui/listbox/FancyListBox.h"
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
#include "ui/standard/Panel.h"
#include "ui/standard/Shapes.h"
#include "ui/standard/TemplateReaders.h"
#include "platform/ThreadSafety.h"

namespace ui {

namespace {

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

template <class T>
ComponentFactory Make() {
  return [](Component* owner) -> Component* { return new T(owner); };
}

struct Registry {
  platform::Mutex lock;
  std::map<std::string, ComponentFactory, NoCaseLess> classes TS_GUARDED_BY(lock){
      {"TLabel", Make<TLabel>()},
      {"TQelFancyLabel", Make<TQelFancyLabel>()},
      {"TQelFancyButton", Make<TQelFancyButton>()},
      {"TEdit", Make<TEdit>()},
      {"TCheckBox", Make<TCheckBox>()},
      {"TRadioButton", Make<TRadioButton>()},
      {"TComboBox", Make<TComboBox>()},
      {"TListBox", Make<TListBox>()},
      {"TButton", Make<TButton>()},
      {"TImage", Make<TImage>()},
      {"tImage2", Make<tImage2>()},
      {"TImageList", Make<TImageList>()},
      {"TShape", Make<TShape>()},
      {"TBevel", Make<TBevel>()},
      {"TPanel", Make<TPanel>()},
      {"TPopupMenu", Make<TPopupMenu>()},
      {"TMenuItem", Make<TMenuItem>()},
      {"tCMenuItem", Make<tCMenuItem>()},
      {"TQelFancyScrollBar", Make<TQelFancyScrollBar>()},
      {"TQelFancyListBox", Make<TQelFancyListBox>()},
      {"TQelFancyPageControl", Make<TQelFancyPageControl>()},
      {"TQelFancyTabSheet", Make<TQelFancyTabSheet>()},
      {"TQelWindowRegion", Make<TQelWindowRegion>()},
      {"TDragWindowArea", Make<TDragWindowArea>()},
      {"TQelBtn", Make<TQelBtn>()},
  };
};

Registry& TheRegistry() {
  static Registry r = [] {
    // The list box's templates read the picture and shape controls made here.
    InstallStandardTemplateReaders();
    return Registry();
  }();
  return r;
}

}  // namespace

void RegisterComponentClass(const std::string& className, ComponentFactory factory) {
  Registry& r = TheRegistry();
  platform::Lock guard(r.lock);
  r.classes[className] = std::move(factory);
}

bool IsComponentClassRegistered(std::string_view className) {
  Registry& r = TheRegistry();
  platform::Lock guard(r.lock);
  return r.classes.find(std::string(className)) != r.classes.end();
}

Component* CreateComponent(std::string_view className, Component* owner) {
  ComponentFactory factory;
  {
    Registry& r = TheRegistry();
    platform::Lock guard(r.lock);
    auto it = r.classes.find(std::string(className));
    if (it == r.classes.end()) throw EClassNotFound("Class " + std::string(className) + " not found");
    factory = it->second;
  }
  return factory(owner);
}

std::string CommandOf(const Component& component) {
  if (const auto* c = dynamic_cast<const Control*>(&component)) return c->Command();
  if (const auto* item = dynamic_cast<const TMenuItem*>(&component)) return item->Hint;
  return {};
}

}  // namespace ui
