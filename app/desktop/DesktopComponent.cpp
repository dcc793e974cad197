/*
 * Finds a main-window control afresh on each call, checking window and skin engine first, as
 * either may be null.
 */
#include "app/desktop/DesktopComponent.h"

#include "app/desktop/MainWindowView.h"
#include "ui/forms/SkinEngine.h"

namespace app {

ui::Component* TDesktopComponent::MainSkinComponent(const std::string& Name) const {
  TMainWindowView* main = MainWindow();
  if (main == nullptr || main->SkinEngine() == nullptr) return nullptr;
  return main->SkinEngine()->FindComponentR(Name);
}

}  // namespace app
