#pragma once
// TDesktopComponent: one part of the desktop form (calls, messaging, contacts and presence, log-in, file transfer,
// menus and commands, periodic duties). Each owns its state, adds the rows of the call-control events it handles
// to the form's event table and the handlers of its own window messages. The form makes its components as it is
// made and owns them; a component reaches the others only through the form's operations (its entry points), which
// it is given with the context at construction.
#include <functional>
#include <string>

#include "app/forms/DesktopEventTable.h"

namespace ui {
class Component;
}

namespace app {

class TQVO_Form_Main;
class TQVO_MainDesktopForm;

// What a component is given: the form it is part of, and what of the program around the form it needs.
struct TDesktopContext {
  TQVO_MainDesktopForm& Form;
  // The application's main window; null while there is none (the start-up makes it first, tests may have none).
  std::function<TQVO_Form_Main*()> MainWindow;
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
  TQVO_MainDesktopForm& Form() const { return context_.Form; }
  TQVO_Form_Main* MainWindow() const { return context_.MainWindow ? context_.MainWindow() : nullptr; }
  // The control of that name in the main window's skin; null without one (or without the main window).
  ui::Component* MainSkinComponent(const std::string& Name) const;

 private:
  TDesktopContext context_;
};

}  // namespace app
