#pragma once
// TDesktopComponent: one part of the desktop (calls, messaging, contacts and presence, log-in, file transfer, menus
// and commands, periodic duties). Each owns its state, adds the rows of the call-control events it handles to the
// desktop's event table and the handlers of its own window messages. The desktop form (the face) makes its
// components as it is made and owns them. A component in a folder of its own below the forms sees neither the face
// nor another component: what it needs of the rest of the desktop is an interface it declares (its host), which
// the face implements by forwarding.
#include <functional>
#include <string>

#include "app/desktop/DesktopEventTable.h"

namespace ui {
class Component;
class Form;
}  // namespace ui

namespace app {

class TMainWindowView;

// What a component is given of the program around the desktop: the application's main window, null while there
// is none (the start-up makes it first, tests may have none).
struct TDesktopContext {
  std::function<TMainWindowView*()> MainWindow;
  std::function<ui::Form*()> MainWindowForm;
};

class TDesktopComponent {
 public:
  explicit TDesktopComponent(const TDesktopContext& Context) : context_(Context) {}
  virtual ~TDesktopComponent() = default;
  TDesktopComponent(const TDesktopComponent&) = delete;
  TDesktopComponent& operator=(const TDesktopComponent&) = delete;

  // The component's rows of the call-control events, each for codes no other component adds.
  virtual void AddEventRows(TDesktopEventTable& Events) { (void)Events; }

 protected:
  TMainWindowView* MainWindow() const { return context_.MainWindow ? context_.MainWindow() : nullptr; }
  ui::Form* MainWindowForm() const { return context_.MainWindowForm ? context_.MainWindowForm() : nullptr; }
  // The control of that name in the main window's skin; null without one (or without the main window).
  ui::Component* MainSkinComponent(const std::string& Name) const;

 private:
  TDesktopContext context_;
};

}  // namespace app
