#pragma once
// The presence menu's pieces that other texts need: the caption of a presence code as the skin's presence menu
// shows it, and the translator's hook that keeps the menu's presence texts.
#include <string>

namespace ui {
class Component;
}

namespace app {

// The caption of the first item of the main window's "PopupMenuPresence" whose hint has Code (ignoring case) as
// its third ";"-separated field; Code itself when there is no such item, menu or main window.
std::string PresenceCaption(const std::string& Code);

// The translator's property hook (ui::TTranslatePropertyEvent): the hint of a menu item (the property name in any
// case) is left as it is, Handled set and Text unchanged, since the hints of the presence menu carry presence
// texts and those of the skin's menus their commands, which no language changes. Other properties are left to the
// translator.
void MenuHintFilter(std::string& Text, std::string& Key, bool& Handled, ui::Component& Component,
                    const std::string& PropertyName);

}  // namespace app
