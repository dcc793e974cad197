// The dispatcher's actions on the lists, the number field, line slots, speed dial and groups.
#include <algorithm>
#include <vector>

#include "app/desktop/DesktopTexts.h"
#include "app/forms/CommandHelpers.h"
#include "app/forms/CommandTable.h"
#include "app/forms/DesktopForm.h"
#include "app/records/ContactRecord.h"
#include "base/SysUtils.h"
#include "ui/pages/FancyPageControl.h"
#include "ui/scroll/FancyScrollBar.h"
#include "ui/standard/Lists.h"

namespace app::command_actions {

namespace {

// Carries the bar's position to the list; ListInLine does the reverse. A skin lacking either
// component makes it do nothing.
void ScrollList(TCommandContext& C, const char* ListName, const char* BarName) {
  auto* list = SkinFind<ui::TQelFancyListBox>(C.Main, ListName);
  auto* bar = SkinFind<ui::TQelFancyScrollBar>(C.Main, BarName);
  if (list != nullptr && bar != nullptr) list->SetTopIndex(bar->Position());
}

// The list and its scroll bar in line: range, position, page, and the bar shown only on its page.
void ListInLine(TCommandContext& C, const char* ListName, const char* BarName, const char* PageName) {
  auto* list = SkinFind<ui::TQelFancyListBox>(C.Main, ListName);
  auto* bar = SkinFind<ui::TQelFancyScrollBar>(C.Main, BarName);
  if (list == nullptr || bar == nullptr) return;
  const int count = list->Items().Count();
  bar->SetMax(count + 1);
  bar->SetPageSize(list->PageSize());
  bar->SetPosition(list->TopIndex());
  auto* pages = SkinFind<ui::TQelFancyPageControl>(C.Main, "QVO_MainPageControl");
  // Without a page control or an active page this is false, so the bar is hidden.
  const bool onPage = pages != nullptr && pages->ActivePage() != nullptr &&
                      base::SameText(pages->ActivePage()->Name(), PageName);
  // A list exactly one page long already shows the bar: with a page size of 10, ten lines show it
  // and nine hide it.
  bar->SetVisible(count >= list->PageSize() && onPage);
}

// A list click: the selected line's number into the number field. Click writes it without the field's change
// reaction (the list already shows the selection); a double click lets the reaction run and dials.
bool ListNumber(TCommandContext& C, const char* ListName, bool DoubleClick, std::string& Number) {
  // Returns false, with Number untouched, while SelectingContact is set or no line is selected.
  // Otherwise Number is the line's field 1 as stored; StripDomain is applied only to what goes
  // into the number field.
  if (C.Main.SelectingContact) return false;
  auto& list = SkinGet<ui::TQelFancyListBox>(C.Main, ListName);
  if (list.ItemIndex() < 0) return false;
  Number = SelectedField(list, 1);
  if (DoubleClick) {
    PutNumber(C.Main, StripDomain(Number));
    ClickDial(C.Main);
    return true;
  }
  // NumberChange returns at once while this flag is set. PutNumber can throw when the skin lacks
  // the field, so the flag is cleared on that path too; left set, it would keep typed numbers from
  // selecting their contact.
  C.Main.EditingNumber = true;
  try {
    PutNumber(C.Main, StripDomain(Number));
  } catch (...) {
    C.Main.EditingNumber = false;
    throw;
  }
  C.Main.EditingNumber = false;
  return true;
}

}  // namespace

// Acts on the contact assigned to a line slot according to its lines. With none in use the number
// is entered or dialled, with one ringing the call is picked up, and with lines in use but none
// ringing nothing happens.
void LineSlot(TCommandContext& C) {
  if (C.Desktop() == nullptr) return;
  // Only the text before the first colon names the slot; without a colon the whole argument does.
  const std::string slot = C.Arg.substr(0, C.Arg.find(':'));
  bool found = false, ringing = false;
  int used = 0;
  std::string number;
  {
    // Only read under the list's lock: writing the number field runs its change reaction, which searches the
    // contacts again.
    platform::Lock guard(C.Desktop()->Contacts().List.Lock);
    // The first contact with this slot decides and the search stops there. Its number and line
    // states are copied out, so nothing after the block needs the list or its lock.
    for (const auto& contact : C.Desktop()->Contacts().List.Items) {
      if (!base::SameText(contact->Properties.Values("LinesSlot"), slot)) continue;
      found = true;
      number = contact->Properties.Values("VoipPhone");
      for (const TQVO_Contact_CallStatus& status : contact->CallStatus()) {
        // State 0 does not count as a line in use; state 1 is the one treated as ringing.
        if (status.LineState() == 0) continue;
        ++used;
        ringing = ringing || status.LineState() == 1;
      }
      break;
    }
  }
  if (!found) return;
  // The first click on an idle slot with number 100 writes "100" into the field; a second click
  // finds it there and sends "SPEEDDIAL:100", which dials.
  if (used == 0) {
    auto& field = SkinGet<ui::TEdit>(C.Main, "Edit_PhoneNum");
    if (base::SameText(field.Text(), number))
      C.Again("SPEEDDIAL:" + number);
    else
      field.SetText(number);
  } else if (ringing) {
    C.Again("SPEEDDIAL:**" + number);  // pick-up
  }
}

void ContactsScroll(TCommandContext& C) { ScrollList(C, "ListBoxContacts", "ScrollBarContacts"); }
void CallsScroll(TCommandContext& C) { ScrollList(C, "ListBoxCalls", "ScrollBarCalls"); }

void ContactsChange(TCommandContext& C) {
  ListInLine(C, "ListBoxContacts", "ScrollBarContacts", "TabSheet_Contacts");
  C.Main.UpdateContactsTitle();
}
void CallsChange(TCommandContext& C) { ListInLine(C, "ListBoxCalls", "ScrollBarCalls", "TabSheet_CallList"); }

// After the number field is filled, the same contact is selected in the desktop form's own list,
// if that exists.
void ContactsClick(TCommandContext& C) {
  std::string number;
  if (!ListNumber(C, "ListBoxContacts", false, number) || C.Desktop() == nullptr) return;
  ui::TListBox* tree = C.Desktop()->QVO_TreeViewContacts;
  if (tree == nullptr) return;
  // Item 0 is left out of the search. The comparison uses the number as the list line stores it,
  // not the form put into the number field.
  for (int i = 1; i < tree->Count(); ++i) {
    if (tree->Item(i) == number) {
      tree->SetItemIndex(i);
      break;
    }
  }
}
void ContactsDblClick(TCommandContext& C) {
  std::string number;
  ListNumber(C, "ListBoxContacts", true, number);
}
void CallsClick(TCommandContext& C) {
  std::string number;
  ListNumber(C, "ListBoxCalls", false, number);
}
void CallsDblClick(TCommandContext& C) {
  std::string number;
  ListNumber(C, "ListBoxCalls", true, number);
}

// Typing or writing a number selects the matching contact in the list. ListNumber sets
// EditingNumber to keep its own write from coming back here.
void NumberChange(TCommandContext& C) {
  if (C.Main.EditingNumber) return;
  auto* list = SkinFind<ui::TQelFancyListBox>(C.Main, "ListBoxContacts");
  if (list == nullptr) return;
  // Stays -1 for an empty field, an unknown number or a contact that has no line in the list, and
  // is passed on as such below.
  int index = -1;
  const std::string text = SkinGet<ui::TEdit>(C.Main, "Edit_PhoneNum").Text();
  if (!text.empty() && C.Desktop() != nullptr) {
    if (TQVO_Contact* contact = C.Desktop()->FindContact(text, false, false)) {
      for (int i = 0; i < list->Items().Count(); ++i) {
        if (ItemField(list->Items().Strings(i), 13) == contact->ContactID()) {
          index = i;
          break;
        }
      }
      // A match also brings up the first page of both windows, even when the contact has no line
      // in the list.
      if (C.Desktop()->QVO_PageControl != nullptr && C.Desktop()->QVO_PageControl->PageCount() > 0)
        C.Desktop()->QVO_PageControl->SetActivePageIndex(0);
      if (auto* pages = SkinFind<ui::TQelFancyPageControl>(C.Main, "QVO_MainPageControl"))
        if (!pages->Pages().empty()) pages->SetActivePageIndex(0);
    }
  }
  C.Main.SelectContactIndex(index);
}

void ContactsDial(TCommandContext& C) {
  auto* list = SkinFind<ui::TQelFancyListBox>(C.Main, "ListBoxContacts");
  if (list == nullptr || list->ItemIndex() < 0) return;
  // The argument picks the field of the contact line: home 8, work 9, mobile 10. Any other word
  // leaves -1 and nothing is dialled.
  int field = -1;
  if (base::SameText(C.Arg, "home")) field = 8;
  if (base::SameText(C.Arg, "work")) field = 9;
  if (base::SameText(C.Arg, "mobile")) field = 10;
  if (field < 0) return;
  const std::string number = SelectedField(*list, field);
  if (number.empty()) return;
  PutNumber(C.Main, StripDomain(number));
  ClickDial(C.Main);
}

// Also reached from LineSlot through Again, with either a plain number or one led by "**".
void SpeedDial(TCommandContext& C) {
  if (C.Arg.empty()) return;
  PutNumber(C.Main, StripDomain(C.Arg));
  ClickDial(C.Main);
}

void ContactGroup(TCommandContext& C) {
  if (C.Desktop() == nullptr) return;
  // The two display texts are turned into the filter's own values: "*" for all contacts and an
  // empty string for those without a group. Other names pass unchanged.
  std::string group = C.Arg;
  if (base::SameText(group, AllContactsText))
    group = "*";
  else if (base::SameText(group, UngroupedText))
    group.clear();
  C.Desktop()->SetGroupFilter(group);
}

void AssignToGroup(TCommandContext& C) {
  if (C.Desktop() == nullptr) return;
  // The contact is fetched before a new group is asked for, so without a selection the question
  // does not appear.
  TQVO_Contact* contact = C.Desktop()->SelectedContact();
  if (contact == nullptr) return;
  std::string group = C.Arg;
  if (group == "?") {
    // A new group: its name is asked first (the filter stays); the group is the name that came new.
    const std::string before = "\t" + C.Desktop()->Contacts().ContactGroups + "\t";
    C.Desktop()->AddContactGroup("", false);
    // Cleared so that "?" is not taken for a name: if no new group turns up, the empty name ends
    // the action below.
    group.clear();
    const std::string& after = C.Desktop()->Contacts().ContactGroups;
    for (size_t start = 0; start <= after.size();) {
      const size_t end = std::min(after.find('\t', start), after.size());
      const std::string name = after.substr(start, end - start);
      // Tabs on both sides make this a whole-name comparison, so a new "Work" is not mistaken for
      // part of "Workshop". With "A" and "B" before and "A", "B" and "C" after, only "C" is
      // missing from the earlier text and becomes the group.
      if (!name.empty() && before.find("\t" + name + "\t") == std::string::npos) group = name;
      start = end + 1;
    }
  }
  if (group.empty()) return;
  C.Desktop()->AssignContactToGroup(contact->ContactID(), group);
  // The filter moves to the group just assigned, which also applies when an existing group was
  // named.
  C.Desktop()->SetGroupFilter(group);
}

}  // namespace app::command_actions
