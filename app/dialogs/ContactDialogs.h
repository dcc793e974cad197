#pragma once
// The dialogs the contact handlers of the desktop form open, as those handlers use them: the profile dialog for the
// own profile and for a contact, for a new contact, and the blocked-users dialog. The dialogs are forms of their own; the desktop form
// makes them through its creation points.
#include <string>
#include <vector>

#include "app/records/ContactRecord.h"
#include "ui/core/Form.h"

class QInputDialog;

namespace ui {
class TQelFancyListBox;
}

namespace app {

// The fields of a TAB-separated list (none for the empty text).
std::vector<std::string> SplitTabs(const std::string& Text);

class TProfileDialog {
 public:
  virtual ~TProfileDialog() = default;
  // L_Title and the note under it (L_TitleInfo; empty hides it).
  virtual void SetTitle(const std::string& Title, const std::string& Note) = 0;
  // The instant-messaging alias and the VoIP number shown and not editable (the own profile).
  virtual void ShowReadOnly(const std::string& IMAlias, const std::string& VoipPhone) = 0;
  // CB_Presence ticked or not.
  virtual void SetPresenceAllowed(bool Allowed) = 0;
  virtual void LoadFromContact(const TQVO_Contact& Contact) = 0;
  virtual ui::TModalResult ShowModal() = 0;
  virtual std::string GetMasterId() = 0;
  virtual void SaveToContact(TQVO_Contact& Contact) = 0;
  virtual std::string IMAlias() = 0;   // the text of E_IMAlias
  virtual bool PresenceAllowed() = 0;  // CB_Presence ticked
};

// The profile dialog as the add-contact step uses it (the dialog itself is its own form).
class TAddContactDialog {
 public:
  virtual ~TAddContactDialog() = default;
  // L_Title, L_TitleInfo, L_DetailsAllUsers, the caption of B_Update; L_EmailInfo emptied, L_DetailsPrivate
  // hidden, E_IMAlias writable, CB_Presence ticked; then LoadFromContact with no contact.
  virtual void PrepareForNewContact(const std::string& Title, const std::string& TitleInfo,
                                    const std::string& DetailsAllUsers, const std::string& UpdateCaption) = 0;
  virtual ui::TModalResult ShowModal() = 0;
  virtual std::string GetMasterId() = 0;
  virtual void SaveToContact(TQVO_Contact& Contact) = 0;
  virtual std::string IMAlias() = 0;       // the text of E_IMAlias
  virtual bool PresenceAllowed() = 0;      // CB_Presence ticked
};

class TBlockedUsersDialog {
 public:
  virtual ~TBlockedUsersDialog() = default;
  // The lines of LB_BlockedUsers.
  virtual void SetLines(const std::vector<std::string>& Lines) = 0;
  virtual std::vector<std::string> Lines() = 0;
  virtual ui::TModalResult ShowModal() = 0;
};

}  // namespace app
