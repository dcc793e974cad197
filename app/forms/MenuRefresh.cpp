// The menus refreshed just before they open: the main menu (service ticks, connection, language, greetings,
// ringtones), the contact menu (groups) and the call-list menu (replay, sort ticks).
#include <algorithm>

#include "app/forms/CommandHelpers.h"
#include "app/forms/CommandTable.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MenuCommands.h"
#include "base/SysUtils.h"
#include "ui/forms/SkinEngine.h"
#include "ui/standard/Menus.h"

namespace app {

// Brings the main, contact and call-list menus in line with current state. Three popup handlers
// reread the desktop form, the account's services and the selected contact or call, then set ticks
// and enabled states, so menus show no leftovers from an earlier opening. Items are looked up by
// name and skipped when absent, and a missing desktop form reads as everything off. Changing
// sub-menus are emptied with TrimMenuItems, then refilled with AddMenuItem, which stores the
// command in the item's Hint.
ui::TMenuItem* AddMenuItem(TQVO_Form_Main& Main, ui::TMenuItem& Parent, const std::string& Caption,
                           const std::string& Command, bool Checked, intptr_t Tag) {
  auto* item = new ui::tCMenuItem(&Main);
  item->Caption = Caption;
  item->Hint = Command;
  item->Checked = Checked;
  item->SetTag(Tag);
  // The handlers keep the bare engine pointer, so the engine must outlive the item. Without an
  // engine the item is still added, but gets no click, drawing or measuring handler.
  if (ui::TQelSkinEngine* engine = Main.SkinEngine()) {
    item->OnClick = [engine](ui::Component& s) { engine->HandleClickMenu(s); };
    item->OnAdvancedDrawItem = [engine](ui::Component& s, ui::Canvas& canvas, ui::TRect rect,
                                        ui::TOwnerDrawState state) {
      engine->HandleDrawMenuItem(s, canvas, rect, state);
    };
    item->OnMeasureItem = [engine](ui::Component& s, ui::Canvas& canvas, int& width, int& height) {
      engine->HandleMeasureMenuItem(s, canvas, width, height);
    };
  }
  Parent.Add(item);
  return item;
}

// Deletes from the end, so the kept items hold their positions: with 5 items and Keep 2, indexes
// 4, 3 and 2 go. Keep must not be negative, or the loop would run on past an empty list.
void TrimMenuItems(ui::TMenuItem& Item, int Keep) {
  while (Item.Count() > Keep) delete Item.Items(Item.Count() - 1);  // a freed item leaves its list
}

namespace command_actions {

namespace {

// Only an exact "Y" counts; any other value, or no desktop form, means the service is not
// available.
bool HasService(const TQVO_Form_Main& Main, const std::string& Name) {
  return Main.Desktop() != nullptr && Main.Desktop()->Login().ServiceValues.Values(Name) == "Y";
}

// A setting whose variable has not been created reads as off here, and as empty text in the
// overload below.
bool Setting(const std::unique_ptr<base::tIniBoolean>& Variable) { return Variable && Variable->Value(); }
std::string Setting(const std::unique_ptr<base::tIniString>& Variable) {
  return Variable ? Variable->Value() : std::string();
}

// The service items: ticked from the settings, enabled by the account's services.
void RefreshServiceItems(TQVO_Form_Main& Main) {
  TQVO_MainDesktopForm* desk = Main.Desktop();
  // The ticks are worked out while the table is built, so each row tests desk before using it. The
  // three forwarding items have no on/off flag: a non-empty target is what ticks them.
  const struct {
    const char* item;
    const char* service;
    bool ticked;
  } services[] = {
      {"M_Call_DND", "MSK_DND", desk != nullptr && Setting(desk->Presence().DndEnabled)},
      {"M_Call_CW", "MSK_CallWaiting", desk != nullptr && Setting(desk->Presence().CallWaitingEnabled)},
      {"M_Call_CLIP", "MSK_CLIP", desk != nullptr && Setting(desk->Presence().ClipEnabled)},
      {"M_Call_CLIR", "MSK_CLIR", desk != nullptr && Setting(desk->Presence().ClirEnabled)},
      {"M_Call_CFU", "MSK_CFU", desk != nullptr && !desk->Presence().CfuTarget.empty()},
      {"M_Call_CFB", "MSK_CFB", desk != nullptr && !desk->Presence().CfbTarget.empty()},
      {"M_Call_CFNR", "MSK_CFNR", desk != nullptr && !desk->Presence().CfnrTarget.empty()},
  };
  for (const auto& s : services) {
    if (auto* item = SkinFind<ui::TMenuItem>(Main, s.item)) {
      // Tick and enabled state are independent: a setting left on stays ticked even when the
      // account lacks the service and the item is greyed.
      item->Checked = s.ticked;
      item->Enabled = HasService(Main, s.service);
    }
  }
  for (const char* name : {"M_Call_ConferenceCall", "M_Call_ConferenceCall2"})
    if (auto* item = SkinFind<ui::TMenuItem>(Main, name)) item->Enabled = HasService(Main, "MSK_CallConference");
}

}  // namespace

void MainMenuPopup(TCommandContext& C) {
  TQVO_Form_Main& main = C.Main;
  TQVO_MainDesktopForm* desk = C.Desktop();
  RefreshServiceItems(main);
  // Only the stored value "1" means dial-up. An unset variable, any other text or no desktop form
  // ticks broadband, so exactly one of the two is chosen.
  const bool dialup = desk != nullptr && Setting(desk->Login().LowBandwidth) == "1";
  if (auto* item = SkinFind<ui::TMenuItem>(main, "M_Connection_Dialup")) item->Checked = dialup;
  if (auto* item = SkinFind<ui::TMenuItem>(main, "M_Connection_Broadband")) item->Checked = !dialup;
  if (auto* item = SkinFind<ui::TMenuItem>(main, "M_AlwaysOnTop"))
    item->Checked = main.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
  if (auto* item = SkinFind<ui::TMenuItem>(main, "M_VerboseLogging"))
    item->Checked = desk != nullptr && Setting(desk->Login().VerboseLogging);
  if (auto* item = SkinFind<ui::TMenuItem>(main, "M_ChangeLanguage")) RefreshLanguageMenu(main, *item);
  if (auto* item = SkinFind<ui::TMenuItem>(main, "M_Call_AutoAnswer"))
    item->Checked = desk != nullptr && desk->Calls().AutoAnswerOn;
  if (auto* item = SkinFind<ui::TMenuItem>(main, "M_Call_AutoAnswerMessage")) RefreshAutoAnswerMenu(main, *item);
  const bool answering = HasService(main, "MSK_Avtomatska_tajnica");
  if (auto* item = SkinFind<ui::TMenuItem>(main, "M_AnsweringMachine")) {
    item->Checked = desk != nullptr && desk->Calls().AnsweringMachineOn;
    item->Enabled = answering;
  }
  if (auto* item = SkinFind<ui::TMenuItem>(main, "M_AnsweringMachineMessage")) {
    item->Enabled = answering;
    RefreshAnsweringMachineMenu(main, *item);
  }
  if (auto* item = SkinFind<ui::TMenuItem>(main, "M_Ringtones")) RefreshRingtoneMenu(main, *item);
}

void ContactsMenuPopup(TCommandContext& C) {
  TQVO_Form_Main& main = C.Main;
  TQVO_Contact* contact = C.Desktop() != nullptr ? C.Desktop()->SelectedContact() : nullptr;
  std::vector<std::string> own;
  if (contact != nullptr) {
    for (const std::string& group : SplitList(contact->GetCategories(), ','))
      if (!group.empty()) own.push_back(group);
  }
  // Exact comparison, so group names differing in case count as different groups.
  auto inOwn = [&](const std::string& group) { return std::find(own.begin(), own.end(), group) != own.end(); };

  if (auto* item = SkinFind<ui::TMenuItem>(main, "M_Contacts_CallWithCLIRS"))
    item->Enabled = HasService(main, "MSK_CLIR");
  if (auto* assign = SkinFind<ui::TMenuItem>(main, "MContacts_AssignGroups")) {
    // Emptied even when no contact is selected, so entries built for an earlier contact do not
    // remain.
    TrimMenuItems(*assign, 0);
    assign->Enabled = contact != nullptr;
    if (contact != nullptr) {
      bool any = false;
      // A selected contact implies a desktop form, so it is used here without another test. Groups
      // are separated by TAB here, but by commas in the contact's own categories.
      for (const std::string& group : SplitList(C.Desktop()->GetContactGroups(), '\t')) {
        if (group.empty()) continue;
        any = true;
        const bool ticked = inOwn(group);
        AddMenuItem(main, *assign, group,
                    (ticked ? "QVO_REMOVE_CONTACT_FROM_GROUP:" : "QVO_ASSIGN_CONTACT_TO_GROUP:") + group, ticked);
      }
      // The separator is added only when a group precedes it; the new-group entry below always
      // follows, with "?" where the others carry a group name.
      if (any) AddMenuItem(main, *assign, "-");
      AddMenuItem(main, *assign, main.Text(8), "QVO_ASSIGN_CONTACT_TO_GROUP:?");
    }
  }
  if (auto* item = SkinFind<ui::TMenuItem>(main, "MContacts_RemoveFromAllGroups"))
    item->Enabled = contact != nullptr && !own.empty();
  if (auto* remove = SkinFind<ui::TMenuItem>(main, "MContacts_RemoveFromGroup")) {
    TrimMenuItems(*remove, 0);
    remove->Enabled = false;
    if (contact != nullptr) {
      // Built from the contact's own groups, not the desktop's list, so a group missing from that
      // list can still be removed.
      for (const std::string& group : own) AddMenuItem(main, *remove, group, "QVO_REMOVE_CONTACT_FROM_GROUP:" + group);
      remove->Enabled = remove->Count() > 0;
    }
  }
}

void CallListMenuPopup(TCommandContext& C) {
  TQVO_Form_Main& main = C.Main;
  if (auto* replay = SkinFind<ui::TMenuItem>(main, "MCallList_ReplayConversation")) {
    std::string recording;
    if (auto* calls = SkinFind<ui::TQelFancyListBox>(main, "ListBoxCalls")) recording = SelectedField(*calls, 6);
    replay->Enabled = !recording.empty();
    // The command is rewritten only for a call with a recording; otherwise the old Hint stays, but
    // the item is disabled.
    if (!recording.empty()) replay->Hint = "QVO_REPLAYCONVERSATION:" + recording;
  }
  // Without a desktop form the mode is 0, which ticks the "DATE" item.
  const uint8_t mode = C.Desktop() != nullptr ? C.Desktop()->Contacts().CallListSortMode : 0;
  TickCallListSortItems(main, [mode](const std::string& key) {
    uint8_t keyMode = 0;
    int field = 0;
    // An unknown key is never ticked. With mode 3, "TYPE" yields keyMode 3 and is ticked, while
    // "CALLER" yields 1 and is not; the field is not needed here.
    return CallListSortKey(key, keyMode, field) && keyMode == mode;
  });
}

}  // namespace command_actions
}  // namespace app
