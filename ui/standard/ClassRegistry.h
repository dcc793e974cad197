#pragma once
// Making components by class name, as a skin or a form file names them. The standard controls and the toolkit's
// own controls (labels, buttons, scroll bar, list box, page control and tab sheet, window region, drag area) are
// known from the start; other libraries add their classes with RegisterComponentClass.
// Class names compare ignoring ASCII case.
#include <functional>
#include <string>
#include <string_view>

#include "base/Exceptions.h"
#include "ui/core/Component.h"

namespace ui {

BASE_EXCEPTION_CLASS(EClassNotFound, base::Exception);

using ComponentFactory = std::function<Component*(Component* owner)>;

// Adds or replaces a class.
void RegisterComponentClass(const std::string& className, ComponentFactory factory);
bool IsComponentClassRegistered(std::string_view className);
// A new component of the class, owned by `owner`. An unknown class raises EClassNotFound
// ("Class <name> not found").
Component* CreateComponent(std::string_view className, Component* owner);

// The command a component's use reports: a control's command, a menu item's hint; empty for anything else.
std::string CommandOf(const Component& component);

}  // namespace ui
