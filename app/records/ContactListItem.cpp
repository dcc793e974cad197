// A contact's line in the main window's contact list.
#include <QString>

#include "app/desktop/DesktopTexts.h"
#include "app/desktop/MainWindowView.h"
#include "app/desktop/PresenceCaption.h"
#include "app/records/ContactRecord.h"
#include "base/Fields.h"
#include "ui/forms/SkinEngine.h"
#include "ui/listbox/FancyListBox.h"

namespace app {

namespace {

constexpr char kListFieldSeparator = '\x01';
// Zero-based place of the ContactID, the last field; the static_assert in ListItemText fails the
// build when the number of fields changes without it.
constexpr int kListKeyField = 13;

// Values come from the directory server: a control byte would shift the fields after it and lose the key.
std::string ListFieldValue(const std::string& value) {
  // Bytes are compared as unsigned: as a signed char, a UTF-8 byte from 0x80 up would be negative
  // and be dropped, losing accented letters. Tabs and line breaks go too.
  std::string clean;
  clean.reserve(value.size());
  for (char c : value)
    if (static_cast<unsigned char>(c) >= 0x20) clean += c;
  return clean;
}

}  // namespace

// Joins the values in a fixed order that the list reads by position, so an empty value still takes
// its place.
std::string TQVO_Contact::ListItemText() const {
  std::string states;
  for (const TQVO_Contact_CallStatus& entry : CallStatus()) {
    if (!states.empty()) states += ", ";
    states += entry.Text;
  }
  std::string name = ContactName();
  // A contact without a name shows its ID with the domain stripped; field 13 keeps the full ID, as
  // it is the key.
  if (name.empty()) name = StripDomain(ContactID());
  const bool hasAlias = !Properties.Values("IMAlias").empty();
  std::string caption;
  // Presence is "basic;note;text", counted from 0: "inactive;away;Away" gives "Away" from field 2,
  // and "away" from field 1 if the text is empty. Without an IMAlias both the image index and the
  // caption stay empty.
  if (hasAlias) {
    caption = base::GetField(';', Presence, 2);
    if (caption.empty()) caption = base::GetField(';', Presence, 1);
    caption = PresenceCaption(caption);
  }
  std::string portrait = Properties.Values("portrait");
  if (portrait.empty()) portrait = "x";
  const std::string fields[] = {name,
                                Properties.Values("VoipPhone"),
                                hasAlias ? std::to_string(PresenceCode) : std::string(),
                                caption,
                                states,
                                name,
                                {},
                                {},
                                Properties.Values("homePhone"),
                                Properties.Values("workPhone"),
                                Properties.Values("mobilePhone"),
                                portrait,
                                {},
                                ContactID()};
  static_assert(std::size(fields) == kListKeyField + 1);
  std::string line;
  for (const std::string& field : fields) {
    // Comparing addresses finds the first element, so the separator stands between fields and not
    // in front: 14 fields give 13 separators.
    if (&field != &fields[0]) line += kListFieldSeparator;
    line += ListFieldValue(field);
  }
  return line;
}

// Finds the list in the main window's skin and hands over to the overload below; without a window
// or skin engine it does nothing.
void TQVO_Contact::UpdateListItem(bool Select) {
  const TMainWindowView* view = MainWindowView();
  if (IsMyProfile || view == nullptr || view->SkinEngine() == nullptr) return;
  UpdateListItem(Select, dynamic_cast<ui::TQelFancyListBox*>(view->SkinEngine()->FindComponentR("ListBoxContacts")));
}

void TQVO_Contact::UpdateListItem(bool Select, ui::TQelFancyListBox* list) {
  if (IsMyProfile || list == nullptr) return;
  const std::string text = ListItemText();
  // The key is cleaned like field 13 of the line; an ID holding a control byte would otherwise not
  // match its own line.
  const QString key = QString::fromStdString(ListFieldValue(ContactID()));
  ui::TListBoxItems& items = list->Items();
  auto isOwnLine = [&](int i) {
    const std::string itemKey = base::GetField(kListFieldSeparator, items.Strings(i), kListKeyField);
    return QString::fromStdString(itemKey).compare(key, Qt::CaseInsensitive) == 0;
  };
  auto update = [&](int i) {
    // Unchanged text is not written again, but the selection is still made.
    if (items.Strings(i) != text) items.SetStrings(i, text);
    if (Select) list->SetItemIndex(i);
  };
  // A contact has one line: where it was last found, when it is still there, else looked for in the whole list
  // (a list of thousands would be read through once per contact added).
  if (ListRowHint >= 0 && ListRowHint < items.Count() && isOwnLine(ListRowHint)) {
    update(ListRowHint);
    return;
  }
  for (int i = 0; i < items.Count(); ++i) {
    if (!isOwnLine(i)) continue;
    // Remembered so that the next update can try this row first; a contact without a line leaves
    // the list and the hint as they were.
    ListRowHint = i;
    update(i);
  }
}

}  // namespace app
