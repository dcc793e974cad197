/*
 * Turns a presence code into the caption of the matching item in the skin's presence menu,
 * searched afresh on each call, so a caption the translator has changed is the one returned.
 */
#include "app/desktop/PresenceCaption.h"

#include <QString>

#include "app/desktop/MainWindowView.h"
#include "base/Fields.h"
#include "ui/forms/SkinEngine.h"
#include "ui/standard/Menus.h"

namespace app {

std::string PresenceCaption(const std::string& Code) {
  const TMainWindowView* view = MainWindowView();
  if (view == nullptr || view->SkinEngine() == nullptr) return Code;
  auto* menu = dynamic_cast<ui::TPopupMenu*>(view->SkinEngine()->FindComponentR("PopupMenuPresence"));
  if (menu == nullptr) return Code;
  const QString code = QString::fromStdString(Code);
  ui::TMenuItem& items = menu->Items();
  for (int i = 0; i < items.Count(); ++i) {
    const ui::TMenuItem* item = items.Items(i);
    if (item == nullptr) continue;
    // Fields count from 0: in "QVO_PRESENCE:inactive;away;Away" field 2 is "Away", which matches
    // the code "away".
    const std::string field = base::GetField(';', item->Hint, 2);
    if (QString::fromStdString(field).compare(code, Qt::CaseInsensitive) == 0) return item->Caption;
  }
  return Code;
}

}  // namespace app
