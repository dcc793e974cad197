// The check of changed contact numbers: a contact whose directory entry names a new number ("VoipChanged") moves
// to a contact under that number, and the user is told once.
#include <QString>

#include <string>
#include <vector>

#include "app/desktop/DesktopTexts.h"
#include "app/duties/DesktopDuties.h"
#include "base/Exceptions.h"
#include "base/FormatText.h"

namespace app {
namespace {

struct TNumberChange {
  std::string OldKey;
  std::string NewNumber;
  std::string Name;  // the contact's name with its alias
};

bool SameKey(const std::string& A, const std::string& B) {
  return QString::fromStdString(A).compare(QString::fromStdString(B), Qt::CaseInsensitive) == 0;
}

}  // namespace

// Step 14. The changes are collected under the contact list's lock and carried out after it: the message box
// runs a message loop in which the directory's messages change the list. A change is handled once, also when
// storing it through the directory fails; the busy flag is cleared on every path.
void TDesktopDuties::MiscStep14_ChangedNumbers() {
  const uint32_t now = Now();
  if (NumberCheckBusy || !host_.LoggedIn() || now - ContactNumberCheckTick <= 60000) return;
  NumberCheckBusy = true;
  struct TBusyReset {
    bool& Busy;
    ~TBusyReset() { Busy = false; }
  } busyReset{NumberCheckBusy};

  std::vector<TNumberChange> changes;
  host_.ForEachContact([&](TQVO_Contact& Contact) {
    const std::string changed = Contact.Properties.Values("VoipChanged");
    if (changed.empty() || changed == Contact.ContactID()) return false;
    changes.push_back({Contact.ContactID(), changed, Contact.ContactNameWithAlias()});
    // Handled now: the same change never comes back, even when the steps below fail.
    Contact.Properties.SetValue("VoipChanged", "");
    return false;
  });
  if (changes.empty()) {
    ContactNumberCheckTick = now;
    return;
  }

  for (const TNumberChange& change : changes) {
    try {
      // The names and numbers are the text's arguments only; the text itself comes from the language file.
      const std::string text = base::Format(
          host_.CallText(50, "%0:s has a new phone number %2:s. Your contact's information will be updated "
                             "automatically."),
          {change.Name, change.OldKey, change.NewNumber});
      host_.ShowMessageBox(text);
      Log(7, "", {"MiscTimerTimer", host_.CallText(49, "Info"), text});

      TQVO_Contact* renamed = host_.ContactForKey(change.NewNumber);
      host_.ForEachContact([&](TQVO_Contact& Contact) {
        if (&Contact == renamed || !SameKey(Contact.ContactID(), change.OldKey)) return false;
        renamed->AssignProperties(Contact);
        return true;
      });
      renamed->Properties.SetValue("VoipChanged", "");
      try {
        renamed->Save();
      } catch (...) {
        Log(1, "", {"MiscTimerTimer", "EXCEPTION", "Save", base::CurrentExceptionClassName(),
                    base::CurrentExceptionMessage()});
      }
      renamed->UpdateListItem(false);
      if (!change.OldKey.empty() && !SameKey(change.OldKey, change.NewNumber))
        host_.DeleteContact(change.OldKey, true);
    } catch (...) {
      Log(1, "", {"MiscTimerTimer", "EXCEPTION", "NumberChanged", base::CurrentExceptionClassName(),
                  base::CurrentExceptionMessage()});
    }
  }
}

}  // namespace app
