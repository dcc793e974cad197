// The translator's hook that keeps the hints of menu items as they are.
#include <QString>

#include "app/desktop/PresenceCaption.h"
#include "ui/standard/Menus.h"

namespace app {

void MenuHintFilter(std::string& Text, std::string& Key, bool& Handled, ui::Component& Component,
                    const std::string& PropertyName) {
  (void)Text;
  (void)Key;
  if (dynamic_cast<ui::TMenuItem*>(&Component) != nullptr &&
      QString::fromStdString(PropertyName).toLower() == QStringLiteral("hint"))
    Handled = true;
}

}  // namespace app
