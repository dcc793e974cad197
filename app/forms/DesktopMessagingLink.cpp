// The desktop form's side of messaging: its entry points forwarded to the component, and the form as the
// component's host.
#include "app/forms/DesktopMessagingLink.h"

#include "app/desktop/DesktopTexts.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"
#include "app/globals/Globals.h"
#include "app/records/CallEventTexts.h"
#include "base/sys/AppSound.h"

namespace app {

// The component takes the form's link as its host by reference, so messagingLink_ must already
// exist when this runs. Its event rows go into eventTable_ before it is handed over, and the
// caller becomes the owner through the returned unique_ptr.
std::unique_ptr<TDesktopMessaging> TQVO_MainDesktopForm::MakeMessaging() {
  auto component = std::make_unique<TDesktopMessaging>(ComponentContext(), *messagingLink_);
  component->AddEventRows(eventTable_);
  return component;
}

int TQVO_MainDesktopForm::QVO_SelectChatForm(const std::string& Alias, const std::string& ChatId) {
  return messaging_->QVO_SelectChatForm(Alias, ChatId);
}
// The answer is a flag kept in the component itself. When the component asks its host the same
// question, the call goes through the link to this method and back to that flag, so messaging_
// must be set before either route is used.
bool TQVO_MainDesktopForm::ImMessageSupported() const { return messaging_->ImMessagesAnnounced; }
void TQVO_MainDesktopForm::StartMessageConversation(const std::string& Alias, const std::string& CallGUID) {
  messaging_->StartMessageConversation(Alias, CallGUID);
}
bool TQVO_MainDesktopForm::IsMessageConversation(const std::string& CallGUID) {
  return messaging_->IsMessageConversation(CallGUID);
}
void TQVO_MainDesktopForm::ReceiveChatMessage(const std::string& From, const std::string& CallGUID,
                                              const std::string& Text) {
  messaging_->ReceiveChatMessage(From, CallGUID, Text);
}
void TQVO_MainDesktopForm::ChatDeliveryFailed(const std::string& Alias, const std::string& CallGUID) {
  messaging_->ChatDeliveryFailed(Alias, CallGUID);
}
void TQVO_MainDesktopForm::ChatUserInformation(const std::string& Text, const std::string& CallGUID) {
  messaging_->ChatUserInformation(Text, CallGUID);
}
void TQVO_MainDesktopForm::SendChatText(const std::string& Recipients, const std::string& Text) {
  messaging_->SendChatText(Recipients, Text);
}

// ---- the form as messaging's host ----

bool TDesktopMessagingLink::EventLoggedIn(const TVKR_Event& Event, bool Release) {
  return form_.EventLoggedIn(Event, Release);
}
bool TDesktopMessagingLink::ImMessageSupported() { return form_.ImMessageSupported(); }
bool TDesktopMessagingLink::EventFromImLibrary() { return form_.EventFromImLibrary; }
// Tests ImLibraryOwn, a different pointer from the ImLibrary that ImLibraryLoaded tests and
// MessageSend uses, so the two answers are not interchangeable.
bool TDesktopMessagingLink::ImLibraryOwn() { return form_.Login().ImLibraryOwn != nullptr; }
// Both the address and the display name are passed to the check against the contacts'
// BlockedUsers.
bool TDesktopMessagingLink::IsBlockedSender(const std::string& Address, const std::string& Display) {
  return IsBlockedParty(form_.Contacts().BlockedUsers, Address, Display);
}
void TDesktopMessagingLink::HandleSystemMessage(const std::string& From, const std::string& Header,
                                                const std::string& Body) {
  form_.HandleSystemMessage(From, Header, Body);
}
void TDesktopMessagingLink::HandleWatcherRequest(const std::string& Watcher, const std::string& DisplayName,
                                                 const std::string& TransactionId, const std::string& Event) {
  form_.HandleWatcherRequest(Watcher, DisplayName, TransactionId, Event);
}
void TDesktopMessagingLink::ReleaseCall(const std::string& CallGUID) { form_.RELEASE_CALL(CallGUID, ""); }
TQVO_Contact* TDesktopMessagingLink::FindContact(const std::string& Alias) {
  return form_.FindContact(Alias, false, false);
}
TQVO_Contact* TDesktopMessagingLink::FindNotifiedContact(const std::string& Entity) {
  return form_.FindNotifiedContact(Entity);
}
// Tries two lookups in order: the contacts' own record of the subscription, given the form's
// current time, and then a search by alias. The second runs only when the first yields null, so a
// contact found by the watch takes precedence.
TQVO_Contact* TDesktopMessagingLink::SubscriptionFailed(const std::string& Address) {
  if (TQVO_Contact* contact = form_.Contacts().SubscriptionFailed(Address, form_.Now())) return contact;
  // Not a subscription of the watch (none holds that address now): the contact the desktop finds for it.
  return form_.FindContact(ShortAlias(Address), false, false);
}
// Unlike SubscriptionFailed, this has no second lookup by alias: the result of the contacts'
// search is returned as it is.
TQVO_Contact* TDesktopMessagingLink::SubscriptionAnswered(const std::string& Address) {
  return form_.Contacts().SubscriptionAnswered(Address);
}
// The visitor receives const references, so it can read the contacts but not change them through
// its parameter.
void TDesktopMessagingLink::VisitContacts(const std::function<void(const TQVO_Contact&)>& Visit) {
  form_.Contacts().VisitContacts(Visit);
}
// The pointer is borrowed: the contacts keep ownership, and the result is null while OwnContact is
// empty.
TQVO_Contact* TDesktopMessagingLink::OwnContact() { return form_.Contacts().OwnContact.get(); }
int TDesktopMessagingLink::PresenceImageIndex(const std::string& Presence) {
  return form_.PresenceImageIndex(Presence);
}
void TDesktopMessagingLink::RefreshLineSlots() { form_.RefreshLineSlots(); }
// The text is fetched by the channel, id and length carried in the event, so the request must go
// to the library that raised it. With EventFromImLibrary set that is ImLibraryOwn, otherwise
// VkrLibrary. The choice follows the form's current flag, not the message, so call this while the
// event is still being handled.
bool TDesktopMessagingLink::WholeMessageText(const TVKR_EventMessage& Message, std::string& Text) {
  // The library that sent the event being handled holds its text while the handling runs.
  TVKR_Library* library =
      form_.EventFromImLibrary ? form_.Login().ImLibraryOwn.get() : form_.Login().VkrLibrary.get();
  // With no library the && stops before the call, so the result is false and Text keeps whatever
  // the caller had in it.
  return library != nullptr &&
         library->GetMessageText(Message.Event.Channel, Message.Event.TextId, Message.Event.TextLength, Text);
}
bool TDesktopMessagingLink::ImLibraryLoaded() { return form_.Login().ImLibrary != nullptr; }
// ImLibrary is used without a null test, so callers must have a true answer from ImLibraryLoaded
// first. The sender is the global gImUsername, not a parameter. The strings cross as C strings, so
// a text with an embedded zero character is seen only up to that character.
void TDesktopMessagingLink::MessageSend(const std::string& To, const std::string& Text) {
  // The library's entry takes the recipient, the sender and then the text.
  form_.Login().ImLibrary->MessageSend(form_.Login().ImChannel, To.c_str(), gImUsername.c_str(), Text.c_str());
}
void TDesktopMessagingLink::StartUpload(const std::string& FileName, const std::string& Recipient) {
  form_.StartUpload(FileName, Recipient);
}
// Without YmtLibrary the entry is dropped silently, and the caller gets no sign of it.
void TDesktopMessagingLink::AddCallListEntry(const std::string& CallId, const std::string& Text) {
  if (form_.Login().YmtLibrary) form_.Login().YmtLibrary->AddCall(CallId.c_str(), Text.c_str());
}
std::string TDesktopMessagingLink::CallText(int Index, const char* Default) { return form_.CallText(Index, Default); }
// Both the main window and its sound may be absent, in which case nothing plays. The window is
// tested first because the sound is reached through it.
void TDesktopMessagingLink::PlayChatMessageSound() {
  TQVO_Form_Main* main = form_.Main();
  if (main != nullptr && main->ChatMessageSound) main->ChatMessageSound->Play();
}
// The app:: qualifier is needed: inside this method the bare name DebugMode would find the member
// function instead of the namespace's setting.
bool TDesktopMessagingLink::DebugMode() { return app::DebugMode; }

}  // namespace app
