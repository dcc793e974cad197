/*
 * Resolves a skin control's name afresh on each call through the context's window source, so
 * nothing is cached here.
 */
#include "app/forms/DesktopComponent.h"

#include "app/forms/MainWindow.h"
#include "ui/forms/SkinEngine.h"

namespace app {

ui::Component* TDesktopComponent::MainSkinComponent(const std::string& Name) const {
  TQVO_Form_Main* main = MainWindow();
  if (main == nullptr || main->SkinEngine() == nullptr) return nullptr;
  return main->SkinEngine()->FindComponentR(Name);
}

}  // namespace app
