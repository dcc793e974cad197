#pragma once
// Making components by class name, as a skin or a form file names them, and each class's skin properties (see
// ui/core/SkinProperty.h), which the skin reader, writer and copier walk. The standard controls and the toolkit's
// own controls (labels, buttons, scroll bar, list box, page control and tab sheet, window region, drag area) are
// known from the start, and forms (by their skin properties only); other libraries add their classes with
// RegisterComponentClass(ComponentClass<T>("TName")). Class names compare ignoring ASCII case.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/Exceptions.h"
#include "ui/core/Component.h"
#include "ui/core/SkinProperty.h"

namespace ui {

BASE_EXCEPTION_CLASS(EClassNotFound, base::Exception);

using ComponentFactory = std::function<Component*(Component* owner)>;

// The class T under `className`, built from skin elements named `tag` (when given): made by name unless `makeable`
// is false, with T::SkinProperties() when T (or a base) declares them. A new control is its own file and one line:
// RegisterComponentClass(ComponentClass<TMyControl>("TMyControl", "MyControl")).
template <class T>
SkinClassInfo ComponentClass(std::string className, std::string tag = {}, bool makeable = true) {
  SkinClassInfo info;
  info.type = typeid(T);
  info.isA = [](const Component& c) { return dynamic_cast<const T*>(&c) != nullptr; };
  info.className = std::move(className);
  info.tag = std::move(tag);
  if (makeable) info.factory = [](Component* owner) -> Component* { return new T(owner); };
  if constexpr (requires { T::SkinProperties(); }) info.properties = T::SkinProperties();
  return info;
}

// Adds or replaces a class (by name). A class goes before the classes it derives from: a component of a class
// that is not registered itself is taken as the first registered class it is.
void RegisterComponentClass(SkinClassInfo info);
// A class made by name that has no skin properties.
void RegisterComponentClass(const std::string& className, ComponentFactory factory);
// The class the component is taken as: its own when registered, else the first registered class it is; null when
// there is none.
std::shared_ptr<const SkinClassInfo> SkinClassOf(const Component& component);
// The class registered for the element tag (compared exactly); null when there is none.
std::shared_ptr<const SkinClassInfo> SkinClassOfRegisteredTag(std::string_view tag);
bool IsComponentClassRegistered(std::string_view className);
// A new component of the class, owned by `owner`. An unknown class raises EClassNotFound
// ("Class <name> not found").
Component* CreateComponent(std::string_view className, Component* owner);

// The command a component's use reports: a control's command, a menu item's hint; empty for anything else.
std::string CommandOf(const Component& component);

}  // namespace ui
