// Messaging's call-control events: instant messages (chats, system messages, the
// message-waiting summary), watcher requests, presence and dialog notifications, and the message conversations'
// user information and failures. Senders on the block list reach no chat, dialog or file offer.
#include "app/desktop/DesktopTexts.h"
#include "app/messaging/DesktopMessaging.h"
#include "app/records/CallEventTexts.h"
#include "app/records/ContactRecord.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "ui/core/Control.h"
#include "ui/forms/SkinEngine.h"

namespace app {

namespace {

// The subscription's address as the event names it, in the form a document's entity is compared in.
std::string SubscriptionEntity(const std::string& Address) {
  std::string address = Address;
  if (address.size() >= 4 && base::SameText(address.substr(0, 4), "sip:")) address = address.substr(4);
  return PresenceEntityKey(DocumentEntity(address));
}

}  // namespace

// Instant messages, watcher requests, subscriptions and the message conversations' information and failures.
// The subscription steps the form does not act on are logged only.
void TDesktopMessaging::AddEventRows(TDesktopEventTable& Events) {
  Events.Add(VKE_INFO_USER, "VKE_INFO_USER", "INFO_USER", [this](const TVKR_EventMessage& Message) {
    if (host_.EventLoggedIn(Message.Event, false)) OnUserInformation(Message.Event);
  });
  Events.Add(VKE_INSTANT_MESSAGE, "VKE_INSTANT_MESSAGE", "INSTANT_MESSAGE", [this](const TVKR_EventMessage& Message) {
    if (host_.EventLoggedIn(Message.Event, false)) OnInstantMessage(Message);
  });
  Events.Add(VKE_WATCHER_NEW, "VKE_WATCHER_NEW", "WATCHER_NEW", [this](const TVKR_EventMessage& Message) {
    Log(7, "", {"VKR_Event", "VKE_WATCHER_NEW", "uui=" + ReadShortText(Message.Event.InformationText)});
    if (host_.EventLoggedIn(Message.Event, false)) OnWatcherRequest(Message.Event);
  });
  Events.Add(VKE_SUBSCRIPTION_UPDATE, "VKE_SUBSCRIPTION_UPDATE", "SUBSCRIPTION_UPDATE");
  Events.Add(VKE_SUBSCRIPTION_CLOSED, "VKE_SUBSCRIPTION_CLOSED", "SUBSCRIPTION_CLOSED");
  Events.Add(VKE_SUBSCRIPTION_NO_ANSWER, "VKE_SUBSCRIPTION_NO_ANSWER", "SUBSCRIPTION_NO_ANSWER");
  Events.Add(VKE_SUBSCRIPTION_PROCEEDING, "VKE_SUBSCRIPTION_PROCEEDING", "SUBSCRIPTION_PROCEEDING");
  Events.Add(VKE_SUBSCRIPTION_ANSWERED, "VKE_SUBSCRIPTION_ANSWERED", "SUBSCRIPTION_ANSWERED",
             [this](const TVKR_EventMessage& Message) {
               if (host_.EventLoggedIn(Message.Event, false))
                 host_.SubscriptionAnswered(ReadShortText(Message.Event.CALLING_PARTY_ADDRESS));
             });
  Events.Add(VKE_SUBSCRIPTION_REDIRECTED, "VKE_SUBSCRIPTION_REDIRECTED", "SUBSCRIPTION_REDIRECTED");
  Events.Add(VKE_SUBSCRIPTION_REQUEST_FAILURE, "VKE_SUBSCRIPTION_REQUEST_FAILURE", "SUBSCRIPTION_REQUEST_FAILURE",
             [this](const TVKR_EventMessage& Message) {
               if (host_.EventLoggedIn(Message.Event, false)) OnSubscriptionFailure(Message.Event);
             });
  Events.Add(VKE_SUBSCRIPTION_SERVER_FAILURE, "VKE_SUBSCRIPTION_SERVER_FAILURE", "SUBSCRIPTION_SERVER_FAILURE");
  Events.Add(VKE_SUBSCRIPTION_GLOBAL_FAILURE, "VKE_SUBSCRIPTION_GLOBAL_FAILURE", "SUBSCRIPTION_GLOBAL_FAILURE");
  Events.Add(VKE_SUBSCRIPTION_NOTIFY, "VKE_SUBSCRIPTION_NOTIFY", "SUBSCRIPTION_NOTIFY",
             [this](const TVKR_EventMessage& Message) {
               if (host_.EventLoggedIn(Message.Event, false)) OnSubscriptionNotify(Message);
             });
  Events.Add(VKE_SUBSCRIPTION_RELEASED, "VKE_SUBSCRIPTION_RELEASED", "SUBSCRIPTION_RELEASED");
  Events.Add(VKE_MESSAGE_NEW, "VKE_MESSAGE_NEW", "MESSAGE_NEW");
  Events.Add(VKE_MESSAGE_PROCEEDING, "VKE_MESSAGE_PROCEEDING", "MESSAGE_PROCEEDING");
  Events.Add(VKE_MESSAGE_ANSWERED, "VKE_MESSAGE_ANSWERED", "MESSAGE_ANSWERED",
             [this](const TVKR_EventMessage& Message) { host_.EventLoggedIn(Message.Event, false); });
  Events.Add(VKE_MESSAGE_FAILURE, "VKE_MESSAGE_FAILURE", "MESSAGE_FAILURE", [this](const TVKR_EventMessage& Message) {
    if (host_.EventLoggedIn(Message.Event, false)) OnMessageFailure(Message.Event);
  });
}

bool TDesktopMessaging::BlockedSender(const TVKR_Event& Event, const char* What) {
  const std::string from = ReadShortText(Event.CALLING_PARTY_ADDRESS);
  if (!host_.IsBlockedSender(from, ReadShortText(Event.CallingPartyDisplay))) return false;
  Log(7, "", {"VKR_Event", What, "WARNING: sender blacklisted; message ignored", from});
  return true;
}

void TDesktopMessaging::OnInstantMessage(const TVKR_EventMessage& Message) {
  const TVKR_Event& event = Message.Event;
  const std::string from = ShortAlias(ReadShortText(event.CALLING_PARTY_ADDRESS));
  const std::string guid = ReadShortText(event.CALL_GUID);
  // The library writes the request's Event header first and its Content-Type second.
  const TMessageInfo info = ParseMessageInfo(ReadShortText(event.InformationText));
  bool cut = false;
  std::string text = MessageText(Message, cut);

  if (base::SameText(info.EventType, "message-summary") ||
      base::SameText(info.MediaType, "application/simple-message-summary")) {
    auto* button = dynamic_cast<ui::Control*>(MainSkinComponent("B_MessageWaiting"));
    if (button == nullptr) return;
    // The hint is the peer's text, shown as plain text.
    button->SetShowHint(true);
    if (!text.empty()) {
      while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
      button->SetHint(text);
      button->SetEnabled(base::LowerCase(text).find("messages-waiting: yes") != std::string::npos);
      button->SetVisible(true);
    } else {
      button->SetHint(host_.CallText(6, "You have no messages waiting"));
      button->SetEnabled(false);
      button->SetVisible(false);
    }
    return;
  }
  if (base::SameText(info.EventType, "dialog") || base::SameText(info.EventType, "presence")) return;
  if (BlockedSender(event, "VKE_INSTANT_MESSAGE")) return;
  // A copy of a request already received (never a text equal to an earlier one: people say "ok" twice).
  if (SeenBefore(from, ReadShortText(event.MessageKey))) {
    Log(7, "", {"VKR_Event", "VKE_INSTANT_MESSAGE", "copy of a message received before dropped", from});
    return;
  }

  if (text.size() >= 13 && base::LowerCase(text.substr(0, 13)) == "type: system\r") {
    const size_t split = text.find("\r\n\r\n");
    host_.HandleSystemMessage(from, split == std::string::npos ? text : text.substr(0, split),
                        split == std::string::npos ? std::string() : text.substr(split + 4));
    return;
  }
  ReceiveChatMessage(from, guid, text, cut);
}

std::string TDesktopMessaging::MessageText(const TVKR_EventMessage& Message, bool& Cut) {
  const TVKR_Event& event = Message.Event;
  Cut = event.TextCut != 0;
  if (event.TextLength == 0) return ReadMessageText(Message);
  std::string whole;
  if (event.TextId != 0 && host_.WholeMessageText(Message, whole)) return whole;
  // All that is to be had is the text field's part.
  Cut = true;
  return ReadMessageText(Message);
}

bool TDesktopMessaging::SeenBefore(const std::string& Sender, const std::string& Key) {
  if (Key.empty()) return false;
  std::string identity = base::LowerCase(Sender) + "\t" + Key;
  if (!recentMessageSet_.insert(identity).second) return true;
  recentMessages_.push_back(std::move(identity));
  if (recentMessages_.size() > kRecentMessages) {
    recentMessageSet_.erase(recentMessages_.front());
    recentMessages_.pop_front();
  }
  return false;
}

void TDesktopMessaging::OnWatcherRequest(const TVKR_Event& Event) {
  const std::string info = ReadShortText(Event.InformationText);
  const size_t at = info.find("$WATCHER:");
  if (at == std::string::npos) return;
  if (BlockedSender(Event, "VKE_WATCHER_NEW")) return;
  const std::string rest = info.substr(at + 9);
  // The instant-messaging library answers watchers, and a question is asked only for the library that takes its
  // answer. With a library of its own beside the main one (both registered the account, so a proxy forks a
  // SUBSCRIBE to both), the main library, which publishes no presence, refuses its copy itself.
  if (!host_.ImLibraryLoaded() || (host_.ImLibraryOwn() && !host_.EventFromImLibrary())) {
    Log(7, "", {"VKE_WATCHER_NEW", "not the instant-messaging library's; not asked",
                ShortAlias(ReadShortText(Event.CALLING_PARTY_ADDRESS))});
    return;
  }
  std::string name = base::Trim(ReadShortText(Event.CallingPartyDisplay));
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  host_.HandleWatcherRequest(ShortAlias(ReadShortText(Event.CALLING_PARTY_ADDRESS)), name, base::GetField(',', rest, 0),
                       base::GetField(',', rest, 2));
}

void TDesktopMessaging::OnSubscriptionFailure(const TVKR_Event& Event) {
  TQVO_Contact* contact = host_.SubscriptionFailed(ReadShortText(Event.CALLING_PARTY_ADDRESS));
  if (contact == nullptr) return;
  contact->Presence = "inactive;offline;Offline";
  contact->PresenceCode = 0;
  contact->UpdateListItem(false);
}

void TDesktopMessaging::OnSubscriptionNotify(const TVKR_EventMessage& Message) {
  const TVKR_Event& event = Message.Event;
  const std::string notify = TextAfterMarker(ReadShortText(event.InformationText), "$notify:");
  const std::string contentType = base::GetField(',', notify, 3);
  const std::string body = ReadMessageText(Message);
  // A document speaks only for the subscription it came on: its entity must be the address the event carries.
  const std::string subscribed = SubscriptionEntity(ReadShortText(event.CALLING_PARTY_ADDRESS));
  auto foreign = [&](const std::string& Entity, const char* Kind) {
    if (base::SameText(PresenceEntityKey(Entity), subscribed)) return false;
    Log(3, "", {"VKE_SUBSCRIPTION_NOTIFY", Kind, "WARNING: entity is not the subscription's; ignored", Entity,
                subscribed});
    return true;
  };
  if (base::SameText(contentType, "application/dialog-info+xml")) {
    TDialogNotice notice;
    if (!ParseDialogInfo(body, notice) || foreign(notice.Entity, "CallStatus")) return;
    TQVO_Contact* contact = host_.FindNotifiedContact(notice.Entity);
    if (contact == nullptr) {
      Log(7, "", {"VKE_SUBSCRIPTION_NOTIFY", "CallStatus", "Contact not found"});
      return;
    }
    Log(7, "", {"VKE_SUBSCRIPTION_NOTIFY", "CallStatus", "updating contact", notice.State});
    contact->SetCallStatus(notice.DialogId, notice.Status, notice.State);
    contact->UpdateListItem(false);
    // Only a contact on a line slot shows there (thousands of contacts notify at the log-in).
    if (!contact->Properties.Values("LinesSlot").empty()) host_.RefreshLineSlots();
  } else if (base::SameText(contentType, "application/xpidf+xml")) {
    TPresenceNotice notice;
    if (!ParsePresenceDocument(body, notice) || foreign(notice.Entity, "Presence")) return;
    TQVO_Contact* contact = host_.FindNotifiedContact(notice.Entity);
    if (contact == nullptr) {
      Log(7, "", {"VKE_SUBSCRIPTION_NOTIFY", "Presence", "Contact not found"});
      return;
    }
    contact->Presence = notice.Presence;
    contact->PresenceCode = host_.PresenceImageIndex(notice.Presence);
    contact->UpdateListItem(false);
    if (!contact->Properties.Values("LinesSlot").empty()) host_.RefreshLineSlots();
    Log(7, "", {"VKE_SUBSCRIPTION_NOTIFY", "Presence", "Contact update", notice.Presence});
  }
}

void TDesktopMessaging::OnUserInformation(const TVKR_Event& Event) {
  if (!host_.ImMessageSupported()) return;
  const std::string guid = ReadShortText(Event.CALL_GUID);
  std::string text = base::GetField('\t', ReadShortText(Event.InformationText), 0);
  if (!text.empty()) text.pop_back();
  if (!text.empty()) ChatUserInformation(text, guid);
  // The information ends a message conversation. A peer may also send a message inside a voice call's dialog, which
  // the library reports the same way: that call is the user's to end, not the peer's.
  if (IsMessageConversation(guid)) host_.ReleaseCall(guid);
}

void TDesktopMessaging::OnMessageFailure(const TVKR_Event& Event) {
  const std::string alias = ShortAlias(ReadShortText(Event.CALLED_PARTY_ADDRESS));
  if (!alias.empty()) ChatDeliveryFailed(alias, ReadShortText(Event.CALL_GUID));
}

}  // namespace app
