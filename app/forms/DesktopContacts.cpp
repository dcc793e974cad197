// The desktop form's side of the contacts (TDesktopContactList): its entry points forwarded to the component and
// what the component reaches of the rest of the desktop; and the audio-settings and chat buttons.
#include <QApplication>

#include "app/desktop/DesktopTexts.h"
#include "app/messaging/ChatForm.h"
#include "app/forms/DesktopForm.h"
#include "base/Exceptions.h"
#include "ui/core/Application.h"

namespace app {

// Opens the library's own audio settings window on top of this form's window handle and, when the
// call answers non-zero, copies the chosen speaker and microphone names into the device variables
// of Calls(). An answer of 0 leaves both variables as they were.
void TQVO_MainDesktopForm::QVO_ToolButtonProfileClick() {
  TVKR_Library* library = SetupVkrLibrary();
  if (library == nullptr) return;
  // Set only after the null check, so the early return has nothing to undo. It stays set for as
  // long as the settings call runs.
  TerminalEventsSuspended = true;
  try {
    const auto channel = static_cast<TVKR_Library::Channel_t>(SetupVkrChannel());
    if (library->OpenAudioSettingsForm(channel, Handle()) != 0) {
      std::string value;
      library->RTP_GetProperty(channel, "pkr_speaker_device_name", value);
      Calls().VoiceOutDevice->SetValue(value);
      // The same string serves both reads. Without the clear, a microphone read that wrote nothing
      // would store the speaker's name as the microphone.
      value.clear();
      library->RTP_GetProperty(channel, "pkr_microphone_device_name", value);
      Calls().VoiceInDevice->SetValue(value);
    }
  } catch (const std::exception& e) {
    Log(1, "", {"ProfileClick", "EXCEPTION", base::ExceptionClassName(e), base::ExceptionMessage(e)});
  }
  // Stands behind the catch so that a logged std::exception resumes the terminal events just as a
  // normal end does.
  TerminalEventsSuspended = false;
}

// Settles on one alias in steps: the dial box text, else the selected contact's "IMAlias", then
// the "IMAlias" of whatever contact that text finds, and last its short form. Typing a known
// contact's number therefore opens the chat of that contact's alias, while text that finds no
// contact is used as typed.
void TQVO_MainDesktopForm::QVO_ToolButtonChatClick() {
  try {
    std::string alias = QVO_ComboBox_Dial->Text();
    if (alias.empty()) {
      if (TQVO_Contact* selected = SelectedContact()) alias = selected->Properties.Values("IMAlias");
    }
    // Runs before ShortAlias so that the lookup sees the whole text. A contact found without an
    // "IMAlias" leaves the alias unchanged.
    if (TQVO_Contact* found = FindContact(alias, false, false)) {
      const std::string imAlias = found->Properties.Values("IMAlias");
      if (!imAlias.empty()) alias = imAlias;
    }
    alias = ShortAlias(alias);
    // With an empty dial box and no usable selection nothing is left to address, and no chat
    // window is selected or shown.
    if (alias.empty()) return;
    const int index = QVO_SelectChatForm(alias, "");
    // The index is used without a range check, so QVO_SelectChatForm has to answer a valid,
    // non-negative position in ChatForms.
    ChatForms[static_cast<size_t>(index)]->Show();
    // The window is looked up again after Show instead of reusing the earlier index. Tag 1 is the
    // mark by which a chat window counts as a message conversation, so it is set only when
    // messages are supported.
    if (ImMessageSupported()) ChatForms[static_cast<size_t>(QVO_SelectChatForm(alias, ""))]->SetTag(1);
  } catch (const std::exception& e) {
    Log(1, "", {"ChatClick", "EXCEPTION", base::ExceptionMessage(e)});
  }
}

// ---- the contacts' entry points, forwarded to the component ----

TQVO_Contact* TQVO_MainDesktopForm::ContactForKey(const std::string& Key) { return contacts_->ContactForKey(Key); }
// The user and password are ignored here and in GetCallList; the component is asked without them.
void TQVO_MainDesktopForm::GetContacts(const std::string&, const std::string&) { contacts_->GetContacts(); }
void TQVO_MainDesktopForm::GetCallList(const std::string&, const std::string&) { contacts_->GetCallList(); }
void TQVO_MainDesktopForm::QVO_ToolButtonAddContactClick() { contacts_->AddContactClick(); }
// Renaming is done in the profile view. The call goes through the virtual ViewProfile1Click, so a
// derived form that replaces it handles both menu items.
void TQVO_MainDesktopForm::Rename1Click() { ViewProfile1Click(); }
// Passes an empty key and asks for the remote deletion too. It uses the virtual DeleteContact, so
// a replacement in a derived form also sees deletions started from the menu.
void TQVO_MainDesktopForm::RemoveFromContacts1Click() { DeleteContact("", true); }
void TQVO_MainDesktopForm::ViewProfile1Click() { contacts_->ViewProfile1Click(); }
void TQVO_MainDesktopForm::DeleteContact(const std::string& Key, bool Remote) {
  // The last argument of RemoveContact is fixed to false on this path; code that needs the other
  // setting has to call the component itself.
  contacts_->RemoveContact(Key, Remote, false);
}
TQVO_Contact* TQVO_MainDesktopForm::FindContact(const std::string& Key, bool Loose, bool Strict) {
  return contacts_->FindContact(Key, Loose, Strict);
}
TQVO_Contact* TQVO_MainDesktopForm::FindNotifiedContact(const std::string& Entity) {
  return contacts_->FindNotifiedContact(Entity);
}
TQVO_Contact* TQVO_MainDesktopForm::SelectedContact() { return contacts_->SelectedContact(); }
void TQVO_MainDesktopForm::ClearContacts() { contacts_->ClearContacts(); }
void TQVO_MainDesktopForm::HandleWatcherRequest(const std::string& Watcher, const std::string& DisplayName,
                                                const std::string& TransactionId, const std::string& Event) {
  contacts_->HandleWatcherRequest(Watcher, DisplayName, TransactionId, Event);
}
void TQVO_MainDesktopForm::WBQ_ContactAddedHandler(const char* Name, const char* Data) {
  contacts_->WBQ_ContactAddedHandler(Name, Data);
}
void TQVO_MainDesktopForm::WBQ_ContactDeletedHandler(const char* Name) { contacts_->WBQ_ContactDeletedHandler(Name); }
void TQVO_MainDesktopForm::TakeDirectoryContacts() { contacts_->TakeDirectoryContacts(); }
void TQVO_MainDesktopForm::YMT_CallAddedHandler(const char* Key, const char* Data) {
  contacts_->YMT_CallAddedHandler(Key, Data);
}
void TQVO_MainDesktopForm::YMT_CallDeletedHandler(const char* Key) { contacts_->YMT_CallDeletedHandler(Key); }
std::string TQVO_MainDesktopForm::SelectedNumber() { return contacts_->SelectedNumber(); }
void TQVO_MainDesktopForm::RefreshContactLines() { contacts_->RefreshContactLines(); }
void TQVO_MainDesktopForm::SetGroupFilter(const std::string& Name) { contacts_->SetGroupFilter(Name); }
void TQVO_MainDesktopForm::AddContactGroup(const std::string& Name, bool Select) {
  contacts_->AddContactGroup(Name, Select);
}
void TQVO_MainDesktopForm::QVO_RemoveContactGroup(const std::string& Name) { contacts_->QVO_RemoveContactGroup(Name); }
void TQVO_MainDesktopForm::AssignContactToGroup(const std::string& Key, const std::string& Groups) {
  contacts_->AssignContactToGroup(Key, Groups);
}
void TQVO_MainDesktopForm::RemoveContactFromGroup(const std::string& Key, const std::string& Groups) {
  contacts_->RemoveContactFromGroup(Key, Groups);
}
void TQVO_MainDesktopForm::ManageBlockedUsers1Click() { contacts_->ManageBlockedUsers1Click(); }
void TQVO_MainDesktopForm::BlockThisUser1Click() { contacts_->BlockThisUser1Click(); }
void TQVO_MainDesktopForm::MyProfile1Click() { contacts_->MyProfile1Click(); }
void TQVO_MainDesktopForm::QVO_CallListAdd(const std::string& Number, int Kind, double Start, double End,
                                           double Duration, const std::string& Key, const std::string& Display,
                                           const std::string& FileName, const std::string& Data,
                                           const std::string& ContactId) {
  contacts_->QVO_CallListAdd(Number, Kind, Start, End, Duration, Key, Display, FileName, Data, ContactId);
}
std::string TQVO_MainDesktopForm::CallListLine(const std::string& Number, int Kind, double Start, double Duration,
                                               const std::string& Key, const std::string& Display,
                                               const std::string& FileName, const std::string& Data) const {
  return contacts_->CallListLine(Number, Kind, Start, Duration, Key, Display, FileName, Data);
}
void TQVO_MainDesktopForm::DeleteCallListLine(int Index) { contacts_->DeleteCallListLine(Index); }
void TQVO_MainDesktopForm::ClearCallList() { contacts_->ClearCallList(); }

// ---- what the contacts reach of the rest of the desktop ----

std::unique_ptr<TDesktopContactList> TQVO_MainDesktopForm::MakeContacts() {
  // Runs as the initialiser of contacts_, while the form is still being built. login_ and calls_
  // exist by then, but presence_, duties_, messaging_ and the other parts declared later do not,
  // so the component's constructor must not reach them through the host reference.
  return std::make_unique<TDesktopContactList>(ComponentContext(), *this);
}
// Takes the way through the virtual FindContact so that a derived form's replacement also serves
// the component. Since the form's own version forwards to the component's FindContact, that method
// must not call this one, or the two would recurse without end.
TQVO_Contact* TQVO_MainDesktopForm::DesktopFindContact(const std::string& Key, bool Loose, bool Strict) {
  return FindContact(Key, Loose, Strict);
}
TQVO_Contact* TQVO_MainDesktopForm::DesktopSelectedContact() { return SelectedContact(); }
// The same round trip as DesktopFindContact: it ends in the component's RemoveContact, which
// therefore must not call back here.
void TQVO_MainDesktopForm::DesktopDeleteContact(const std::string& Key, bool Remote) { DeleteContact(Key, Remote); }
void TQVO_MainDesktopForm::DesktopRefreshLineSlots() { RefreshLineSlots(); }
void TQVO_MainDesktopForm::AddContactsMessage(platform::UINT Msg, TMessageHandler Handler) {
  // An empty Handler removes the message's entry, and a second one for the same message replaces
  // the first.
  SetMessageHandler(Msg, std::move(Handler));
}
bool TQVO_MainDesktopForm::ContactsLoggedIn() const { return login_->LoggedIn; }
// The library stays owned by login_; the pointer is null while login_ holds none.
TWBQ_Library* TQVO_MainDesktopForm::DirectoryLibrary() const { return login_->WbqLibrary.get(); }
// Hands back the stored text as it is, without the TextWithoutComment step that CallText applies.
// StringResource has to be set before this is called.
std::string TQVO_MainDesktopForm::DesktopStoredText(int Index) const { return StringResource->Text(Index); }
std::string TQVO_MainDesktopForm::ContactsServiceValue(const std::string& Name) const {
  // Asks through the virtual SetupServiceValue, so values that a test form supplies reach the
  // contacts as well.
  return SetupServiceValue(Name);
}
void TQVO_MainDesktopForm::ShowContactsMessage(const std::string& Text) {
  // ShowMessageBox is filled in the constructor's body, after the contacts are made, and may be
  // replaced or emptied. Calling an empty std::function would throw, so without one the message is
  // dropped.
  if (ShowMessageBox) ShowMessageBox(Text);
}
TQVO_Call* TQVO_MainDesktopForm::DesktopSelectedCall() { return FIND_SELECTED_CALL(""); }
void TQVO_MainDesktopForm::SetDesktopEnabled(bool Enabled) { SetEnabled(Enabled); }

}  // namespace app
