/*
 * Asks a registered function for the main window afresh each time; the form is reached by a
 * cross-cast that passes null through.
 */
#include "app/desktop/MainWindowView.h"

#include "ui/core/Form.h"

namespace app {
namespace {

TMainWindowView* (*gMainWindowLookup)() = nullptr;

}  // namespace

TMainWindowView* MainWindowView() { return gMainWindowLookup ? gMainWindowLookup() : nullptr; }

ui::Form* MainWindowForm() { return dynamic_cast<ui::Form*>(MainWindowView()); }

void SetMainWindowLookup(TMainWindowView* (*Lookup)()) { gMainWindowLookup = Lookup; }

}  // namespace app
