// The popup menus that open at a placeholder of the skin: speed dial, the group filter and the own presence.
#include <QCursor>

#include "app/desktop/DesktopTexts.h"
#include "app/forms/CommandHelpers.h"
#include "app/forms/CommandTable.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MenuCommands.h"
#include "base/CodePage.h"
#include "base/FormatText.h"
#include "ui/standard/Menus.h"

namespace app::command_actions {

namespace {

// The tags the skin engine sizes items by.
constexpr intptr_t kSpeedDialTag = 2;
// This tag goes on every item that GroupList adds, those of its submenus included.
constexpr intptr_t kGroupListTag = 4;

// Opens Menu at the top-left corner of the skin's Placeholder, at the cursor when the skin has none.
void PopupAt(TQVO_Form_Main& Main, ui::TPopupMenu& Menu, const char* Placeholder) {
  QPoint pos = QCursor::pos();
  // The cursor position read above is in screen coordinates, so the placeholder's corner is mapped
  // to the screen too before either reaches Popup.
  if (auto* place = SkinFind<ui::Control>(Main, Placeholder)) pos = place->mapToGlobal(QPoint(0, 0));
  Menu.Popup(pos);
}

}  // namespace

// The menu is emptied and refilled from the rows of the contact list box on each call, so it
// follows what that list holds at the moment. A skin without the list box opens the menu with no
// entries.
void SpeedDialList(TCommandContext& C) {
  auto& menu = SkinGet<ui::TPopupMenu>(C.Main, "PopupMenuSpeedDial");
  TrimMenuItems(menu.Items(), 0);
  if (auto* contacts = SkinFind<ui::TQelFancyListBox>(C.Main, "ListBoxContacts")) {
    for (int i = 0; i < contacts->Items().Count(); ++i) {
      // Field 1 of the row serves as both the caption and the argument: 123 becomes the command
      // "SPEEDDIAL:123".
      const std::string number = ItemField(contacts->Items().Strings(i), 1);
      AddMenuItem(C.Main, menu.Items(), number, "SPEEDDIAL:" + number, false, kSpeedDialTag);
    }
  }
  PopupAt(C.Main, menu, "SpeedDialListPlaceholder");
}

// Rebuilds the whole menu before opening it, since the groups and the filter may have changed.
// Without a desktop form the filter counts as "*" and there are no groups, which leaves the entry
// for all contacts and the submenu for managing groups.
void GroupList(TCommandContext& C) {
  auto& menu = SkinGet<ui::TPopupMenu>(C.Main, "PopupMenuContactGroupList");
  ui::TMenuItem& root = menu.Items();
  TrimMenuItems(root, 0);
  TQVO_Form_Main& main = C.Main;
  const std::string filter = C.Desktop() != nullptr ? C.Desktop()->Contacts().GroupFilter : std::string("*");
  const std::vector<std::string> groups =
      C.Desktop() != nullptr ? SplitList(C.Desktop()->GetContactGroups(), '\t') : std::vector<std::string>();

  auto add = [&](ui::TMenuItem& parent, const std::string& caption, const std::string& command, bool ticked = false) {
    return AddMenuItem(main, parent, caption, command, ticked, kGroupListTag);
  };
  auto entry = [&](const std::string& group) {
    std::string caption = group;
    if (group == "*") caption = AllContactsText;
    if (group.empty()) caption = UngroupedText;
    // The command carries the caption, not the group's key: "*" and the empty group send their
    // display texts, so changing those texts changes the commands as well. The tick compares the
    // key itself with the filter.
    ui::TMenuItem* item = add(root, caption, "QVO_CONTACT_GROUP:" + caption, base::AnsiSameText(group, filter));
    item->Default = group == "*";
  };
  entry("*");
  // The entry for contacts without a group appears only when there is at least one group to tell
  // them from.
  if (!groups.empty()) {
    entry("");
    add(root, "-", {});
    for (const std::string& group : groups) entry(group);
  }
  add(root, "-", {});

  ui::TMenuItem* manage = add(root, main.Text(9), {});
  add(*manage, main.Text(8), "QVO_ADD_CONTACT_GROUP");
  // Removing the current group is offered only when the filter names exactly one: "*" and the
  // empty filter name none, and a tab separates several groups.
  if (!filter.empty() && filter != "*" && filter.find('\t') == std::string::npos)
    add(*manage, base::Format(main.Text(10), {filter}), "QVO_REMOVE_CONTACT_GROUP:" + filter);
  ui::TMenuItem* remove = add(*manage, main.Text(11), {});
  // With no groups the submenu stays visible but disabled.
  remove->Enabled = !groups.empty();
  for (const std::string& group : groups) add(*remove, group, "QVO_REMOVE_CONTACT_GROUP:" + group);

  PopupAt(main, menu, "ContactGroupListPlaceholder");
}

void PresenceList(TCommandContext& C) {
  PopupAt(C.Main, SkinGet<ui::TPopupMenu>(C.Main, "PopupMenuPresence"), "PresenceListPlaceholder");
}

}  // namespace app::command_actions
