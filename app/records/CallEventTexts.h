#pragma once
// The texts the call-control events carry, read into values: the registration fields, the caller test of the
// block list, the dialog and presence documents of a notification and the call-list entry of a released call.
// Pure functions: the desktop form's event handling calls them, and they are tested on their own.
#include <cstdint>
#include <string>

#include "app/records/CallRecord.h"
#include "base/DateTime.h"
#include "callcontrol/EventRecord.h"

namespace app {

// The flags word at +10 of an event (CALL_FLAGS); the bit of value 4 marks a message conversation.
constexpr uint32_t kCallFlagMessageConversation = 4;
uint32_t EventCallFlags(const TVKR_Event& Event);
void SetEventCallFlags(TVKR_Event& Event, uint32_t Flags);

// The text after Marker when Text starts with it (ignoring case); empty otherwise.
std::string TextAfterPrefix(const std::string& Text, const std::string& Marker);
// The text after the first Marker anywhere in Text (ignoring case); empty when there is none.
std::string TextAfterMarker(const std::string& Text, const std::string& Marker);

// "$register:" id, status code, granted lifetime, allowed methods (";"-separated; a lone ";" counts as empty).
struct TRegistrationInfo {
  std::string Id, Code, Lifetime, Methods;
};
TRegistrationInfo ParseRegistrationInfo(const std::string& InfoText);
// Methods holds the field "MESSAGE" (ignoring case).
bool MethodsAllowMessages(const std::string& Methods);
// Methods names at least one method and not "MESSAGE". A registrar that sends no Allow list tells nothing about
// MESSAGE; only a list without it says that the method is refused.
bool MethodsRefuseMessages(const std::string& Methods);

// "$MESSAGE:" of a message outside calls: the request's Event header, ",", its Content-Type header; each read as
// its kind alone (the event type and the media type, trimmed, without their parameters). Empty without the prefix.
struct TMessageInfo {
  std::string EventType, MediaType;
};
TMessageInfo ParseMessageInfo(const std::string& InfoText);

// An entry of the block list (entries separated by the byte 1, each trimmed, compared ignoring case) equals the
// user part of Address (the whole address without "@") or the text in the first "(...)" of Name.
bool IsBlockedParty(const std::string& BlockedUsers, const std::string& Address, const std::string& Name);

// The part of an address before "@", at most 255 characters.
std::string AddressUserPart(const std::string& Address);

// A dialog-info document: the entity (its user part, as the subscription names it), the first dialog's id and
// state, and the state as a number (1 pending, 2 active, 3 blocked, 4 terminated, 5 early, 6 confirmed, else 0).
struct TDialogNotice {
  std::string Entity, DialogId, State;
  int32_t Status = 0;
};
// False for an empty body.
bool ParseDialogInfo(const std::string& Body, TDialogNotice& Notice);

// A presence document: the entity and the presence text "status;substatus;note" (";"-joined, parts empty when
// absent, the note left out when the body has none).
struct TPresenceNotice {
  std::string Entity, Presence;
};
// False for an empty body or one without an address.
bool ParsePresenceDocument(const std::string& Body, TPresenceNotice& Notice);

// The user part of a "sip:" address in a document, as ShortAlias gives it.
std::string DocumentEntity(const std::string& Address);
// What two presence addresses are compared by: user@host (scheme, port and parameters dropped), the user alone
// when the host is the instant-messaging server's. The library names a subscription without its server's port
// while a document names its entity with it; a short alias counts as one of the server's.
std::string PresenceEntityKey(const std::string& Address);

// "yyyy-mm-dd hh:nn:ss"; empty for 0.
std::string CallListDate(base::TDateTime Value);
// The call-list entry of a released call: key=value lines ended by CR LF; "filename" only when File is not empty.
std::string CallListEntryText(TQVO_Call& Call, const std::string& File, base::TDateTime End);

}  // namespace app
