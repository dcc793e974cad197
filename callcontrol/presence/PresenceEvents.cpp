// The SIP channel's presence events: parties that subscribe to the user's presence (watchers) and the answers
// and notifications of the user's own subscriptions. Each becomes a call-control event without a call, with a
// tagged information text.
#include <exception>
#include <string>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "callcontrol/presence/PresenceComponent.h"
#include "callcontrol/presence/PresenceLists.h"
#include "callcontrol/sip/RecordTexts.h"

namespace callcontrol {

namespace {

using callevents::RecordBody;
using callevents::RecordIds;
using callevents::RecordText;
using callevents::ZeroedEvent;

constexpr const char* kModule = "MESSAGE_NOTIFY_HANDLER";

// The names stand in the order of the engine's codes, and the distance from
// EVENT_SUBSCRIPTION_UPDATE is the index: a code 3 above it gives PROCEEDING. The code must lie
// between UPDATE and RELEASED, the range for which RegisterHandlers registers SubscriptionEvent.
const char* subscriptionLogName(int32_t Code) {
  static const char* const kNames[] = {"UPDATE",   "CLOSED",          "NO_ANSWER",      "PROCEEDING",
                                       "ANSWERED", "REDIRECTED",      "REQUEST_FAILURE", "SERVER_FAILURE",
                                       "GLOBAL_FAILURE", "NOTIFY",    "RELEASED"};
  return kNames[Code - EVENT_SUBSCRIPTION_UPDATE];
}

}  // namespace

// The handlers keep this component or its channel by reference, so both must live as long as the
// dispatcher may call them.
void TSIP_PresenceComponent::RegisterHandlers(TSIP_EventDispatcher& Dispatcher) {
  using Group = TSIP_EventDispatcher::Group;
  // Capturing ch by reference binds a handler to the channel itself, not to this local name, so it
  // stays valid after the return.
  TVKR_SIP_Channel& ch = channel_;
  Dispatcher.Register(Group::Information, EVENT_WATCHER_NEW, {}, [this](const SIP_UA_EVENT& R) { WatcherNew(R); });
  // Only logged: this handler leaves the watcher list as it is.
  Dispatcher.Register(Group::Information, EVENT_WATCHER_REMOVED, {}, [&ch](const SIP_UA_EVENT& R) {
    ch.LOG(5, "", {kModule, "EVENT_SUBSCRIPTION_RELEASED",
                   RecordIds(R, false) + ", STATUS: " + std::to_string(R.Status) + ", EVENT: " +
                       RecordText(R.Event) + ", ACCEPT: " + RecordText(R.Accept)});
  });
  // A failed notification is logged too, without a change to the watcher's state.
  Dispatcher.Register(Group::Information, EVENT_NOTIFICATION_REQUEST_FAILURE, {}, [&ch](const SIP_UA_EVENT& R) {
    ch.LOG(5, "", {kModule, "EVENT_NOTIFICATION_REQUEST_FAILURE",
                   RecordIds(R, false) + ", STATUS: " + std::to_string(R.Status)});
  });
  // One handler serves the whole run of codes. A code added within the run also needs its entry,
  // at the same position, in kNames and in kPosted.
  for (int32_t code = EVENT_SUBSCRIPTION_UPDATE; code <= EVENT_SUBSCRIPTION_RELEASED; ++code)
    Dispatcher.Register(Group::Information, code, {}, [this](const SIP_UA_EVENT& R) { SubscriptionEvent(R); });
}

void TSIP_PresenceComponent::WatcherNew(const SIP_UA_EVENT& R) {
  TVKR_SIP_Channel& ch = channel_;
  const std::string from = RecordText(R.From), event = RecordText(R.Event), accept = RecordText(R.Accept);
  // Logged before the handling, so the request shows in the log even when WatcherRequest throws.
  ch.LOG(5, "", {kModule, "EVENT_WATCHER_NEW",
                 RecordIds(R, false) + ", SENDER: " + from + ", STATUS: " + std::to_string(R.Status) +
                     ", EVENT: " + event + ", ACCEPT: " + accept});
  // No exception leaves the handler: it ends in the log and the dispatcher goes on.
  try {
    WatcherRequest(R, from, event, accept);
  } catch (...) {
    ch.LOG(0, "", {kModule, "EXCEPTION", "EVENT_WATCHER_NEW", base::ExceptionMessage(std::current_exception())});
  }
}

void TSIP_PresenceComponent::SubscriptionEvent(const SIP_UA_EVENT& R) {
  TVKR_SIP_Channel& ch = channel_;
  const std::string from = RecordText(R.From), to = RecordText(R.To), event = RecordText(R.Event);
  const std::string accept = RecordText(R.Accept);
  // Built outside the try block because the catch below logs it too.
  const std::string name = std::string("EVENT_SUBSCRIPTION_") + subscriptionLogName(R.Code);
  const std::string tail = ", STATUS: " + std::to_string(R.Status) + ", EVENT: " + event + ", ACCEPT: " + accept;
  if (R.Code == EVENT_SUBSCRIPTION_GLOBAL_FAILURE || R.Code == EVENT_SUBSCRIPTION_RELEASED)
    ch.LOG(5, "", {kModule, name, RecordIds(R, false) + tail});
  else
    ch.LOG(5, "", {kModule, name, "TID: " + std::to_string(R.Tid) + ", DID: " + std::to_string(R.Did) +
                                      "; RECIPIENT: " + to + tail});
  try {
    OwnSubscriptionEvent(R, from, to, event);
  } catch (...) {
    ch.LOG(0, "", {kModule, "EXCEPTION", name, base::ExceptionMessage(std::current_exception())});
  }
}

void TSIP_PresenceComponent::WatcherRequest(const SIP_UA_EVENT& R, const std::string& From,
                                            const std::string& Event, const std::string& Accept) {
  // Without the engine no answer can be sent, so the watcher list is left untouched.
  if (!channel_.EngineLibrary) return;
  // A watcher is known by its address: a From that names none, or one too long to be carried whole, is refused.
  if (callevents::RecordTextCut(R.From) || channel_.DECODE_ADDRESS(From).empty()) {
    channel_.LOG(1, "", {kModule, "WARNING", "EVENT_WATCHER_NEW", "NO_WATCHER_ADDRESS", "ANSWER 400", From});
    channel_.EngineLibrary->UA_SUBSCRIBE_ANSWER(R.Tid, 400);
    return;
  }
  // The result is the state under which the watcher was listed, and it picks the answer: 3
  // blocked, 2 allowed, 1 pending, any other value a new watcher. Cases 2 and 1 list the watcher
  // again in the same state, now with this request's transaction and dialog, so later
  // notifications go to the current dialog.
  const uint16_t previous = channel_.REMOVE_WATCHER(From, Event, R.Did);
  switch (previous) {
    case 3:  // blocked: refused at once, and the application is not asked again
      // The request itself is answered with a success; the refusal is told by the NOTIFY that
      // follows, with state 3 and reason 2.
      channel_.EngineLibrary->UA_SUBSCRIBE_ANSWER(R.Tid, 200);
      channel_.SEND_WATCHER_STATE_NOTIFY(R.Did, 3, 2);
      return;
    case 2:
      // Allowed earlier: accepted without asking the application, and the presence last published
      // follows at once.
      if (auto watcher = channel_.ADD_WATCHER(From, Event, Accept, R.Tid, R.Did, 2)) {
        channel_.EngineLibrary->UA_SUBSCRIBE_ANSWER(R.Tid, 202);
        // The text is split at its tabs: "open<TAB>busy<TAB>Lunch" gives the status "open", the
        // sub-status "busy" and the note "Lunch".
        const std::string& last = lastPresence_;
        channel_.SEND_WATCHER_NOTIFY(watcher.get(), base::GetField('\t', last, 0), base::GetField('\t', last, 1),
                                     base::GetField('\t', last, 2));
      }
      return;
    case 1:  // asked already: a refresh, or a new subscription of the same party, stays pending
      if (channel_.ADD_WATCHER(From, Event, Accept, R.Tid, R.Did, 1)) {
        channel_.EngineLibrary->UA_SUBSCRIBE_ANSWER(R.Tid, 202);
        channel_.SEND_WATCHER_STATE_NOTIFY(R.Did, 1, 0);
      } else {
        channel_.EngineLibrary->UA_SUBSCRIBE_ANSWER(R.Tid, 400);
      }
      return;
    default: {
      // Tested before ADD_WATCHER, so a watcher refused here gets no list entry. Watchers already
      // listed as allowed or pending are not held to this test.
      if (lastPresence_.empty()) {
        channel_.LOG(1, "", {kModule, "WARNING", "EVENT_WATCHER_NEW", "NO_PRESENCE_PUBLISHED", From});
        channel_.EngineLibrary->UA_SUBSCRIBE_ANSWER(R.Tid, 480);
        return;
      }
      if (!channel_.ADD_WATCHER(From, Event, Accept, R.Tid, R.Did, 1)) {
        channel_.EngineLibrary->UA_SUBSCRIBE_ANSWER(R.Tid, 400);  // no address to list it under
        return;
      }
      // Accepted at once as pending: the watcher waits for the user's decision in its subscription, not in an
      // unanswered request.
      channel_.EngineLibrary->UA_SUBSCRIBE_ANSWER(R.Tid, 202);
      // The NOTIFY comes after the 202, since it belongs to the subscription which that answer
      // accepts.
      channel_.SEND_WATCHER_STATE_NOTIFY(R.Did, 1, 0);
      TVKR_Event e = ZeroedEvent();
      WriteShortText(e.CALLING_PARTY_ADDRESS, channel_.DECODE_ADDRESS(From));
      WriteShortText(e.CallingPartyDisplay, base::Trim(channel_.DECODE_DISPLAY_NAME(From)));
      // With Tid 12 and Nid 3 the text reads "$WATCHER:12,3,presence,application/pidf+xml". Accept
      // stands last because a SIP Accept value may hold commas of its own.
      WriteShortText(e.InformationText, "$WATCHER:" + std::to_string(R.Tid) + "," + std::to_string(R.Nid) + "," +
                                            Event + "," + Accept);
      // Posted last, when the watcher is already listed, so the application's decision can find
      // it.
      channel_.POST_MESSAGE(nullptr, VKE_WATCHER_NEW, &e, nullptr);
      return;
    }
  }
}

// Works in a fixed order: drop what the engine handles itself, find the subscription, post the
// event, then change the state. Events other than NOTIFY are posted even when no subscription is
// found; only the state change needs one.
void TSIP_PresenceComponent::OwnSubscriptionEvent(const SIP_UA_EVENT& R, const std::string& From,
                                                  const std::string& To, const std::string& Event) {
  // Runs parallel to the engine's codes, like kNames: the entry at distance 9 from UPDATE is the
  // NOTIFY event.
  static constexpr uint16_t kPosted[] = {VKE_SUBSCRIPTION_UPDATE,          VKE_SUBSCRIPTION_CLOSED,
                                         VKE_SUBSCRIPTION_NO_ANSWER,       VKE_SUBSCRIPTION_PROCEEDING,
                                         VKE_SUBSCRIPTION_ANSWERED,        VKE_SUBSCRIPTION_REDIRECTED,
                                         VKE_SUBSCRIPTION_REQUEST_FAILURE, VKE_SUBSCRIPTION_SERVER_FAILURE,
                                         VKE_SUBSCRIPTION_GLOBAL_FAILURE,  VKE_SUBSCRIPTION_NOTIFY,
                                         VKE_SUBSCRIPTION_RELEASED};
  const uint16_t posted = kPosted[R.Code - EVENT_SUBSCRIPTION_UPDATE];
  const std::string body = RecordBody(R);
  // A refusal that the engine answers itself (credentials) or follows (redirection) changes nothing.
  if (R.Code == EVENT_SUBSCRIPTION_REQUEST_FAILURE &&
      (R.Status == 401 || R.Status == 407 || (R.Status >= 300 && R.Status <= 399)))
    return;

  // The subscription the record belongs to, by the engine's ids: a NOTIFY speaks only for its own subscription,
  // whatever its From names.
  const bool notify = R.Code == EVENT_SUBSCRIPTION_NOTIFY;
  // The contact sends a NOTIFY, so its address is in From; the other events concern the user's own
  // request, where the contact is in To.
  auto subscription = channel_.FIND_SUBSCRIPTION(R, notify ? From : To);
  if (notify && !subscription) {
    // The return comes before the post, so the application never hears of a NOTIFY that matches no
    // subscription.
    channel_.LOG(1, "", {kModule, "WARNING", "EVENT_SUBSCRIPTION_NOTIFY", "SUBSCRIPTION_NOT_FOUND", From, R.Sid, R.Did});
    return;
  }
  // The address held by the subscription is preferred, so the application gets the contact as it
  // was subscribed, even if the record spells it differently.
  const std::string contact = subscription ? subscription->Target : To;

  TVKR_Event e = ZeroedEvent();
  // For these two codes the text pointer is null; the others pass the body, even an empty one.
  const bool withText = R.Code != EVENT_SUBSCRIPTION_PROCEEDING && R.Code != EVENT_SUBSCRIPTION_ANSWERED;
  if (R.Code == EVENT_SUBSCRIPTION_ANSWERED || R.Code == EVENT_SUBSCRIPTION_REDIRECTED ||
      R.Code == EVENT_SUBSCRIPTION_REQUEST_FAILURE || notify)
    WriteShortText(e.CALLING_PARTY_ADDRESS, channel_.DECODE_ADDRESS(contact));
  // With Tid 7 and Nid 2 the text reads "$NOTIFY:7,2,presence,application/pidf+xml"; the body
  // travels separately as the event's text.
  if (notify)
    WriteShortText(e.InformationText, "$NOTIFY:" + std::to_string(R.Tid) + "," + std::to_string(R.Nid) + "," +
                                          Event + "," + RecordText(R.ContentType));
  channel_.POST_MESSAGE(nullptr, posted, &e, withText ? body.c_str() : nullptr);

  if (!subscription) {
    // The comparison relies on the order of the codes: it covers the provisional and final answers
    // to a request. The remaining codes return without a warning.
    if (R.Code >= EVENT_SUBSCRIPTION_PROCEEDING && R.Code <= EVENT_SUBSCRIPTION_GLOBAL_FAILURE)
      channel_.LOG(1, "", {kModule, "WARNING", "SUBSCRIPTION_NOT_FOUND", To, R.Sid, R.Did});
    return;
  }
  const std::string& target = subscription->Target;
  const std::string& kind = subscription->Event;
  // Only the answer to a presence subscription may release the dialog subscription that waits for
  // it; the answer to a dialog subscription must not.
  const bool presence = base::SameText(base::Trim(kind), "presence");
  switch (R.Code) {
    case EVENT_SUBSCRIPTION_PROCEEDING:
    // A redirected request is followed by the engine and so is still under way, like a provisional
    // answer: both set state 1.
    case EVENT_SUBSCRIPTION_REDIRECTED: channel_.SET_BUDDY_STATE(target, kind, R.Tid, R.Did, 1); break;
    case EVENT_SUBSCRIPTION_ANSWERED: {
      const std::string answered = target;  // the subscription may go with the dialog's subscription below
      channel_.SET_BUDDY_STATE(answered, kind, R.Tid, R.Did, 2);
      // A success is passed on as 200 even if the record carries another success code such as 202,
      // because PresenceAnswered takes 200 alone as success.
      if (presence) PresenceAnswered(answered, 200);
      break;
    }
    case EVENT_SUBSCRIPTION_REQUEST_FAILURE:
    case EVENT_SUBSCRIPTION_SERVER_FAILURE:
    case EVENT_SUBSCRIPTION_GLOBAL_FAILURE: {
      // Copied because the address is still needed after REMOVE_BUDDY.
      const std::string failed = target;
      // The failed state is set first, while the subscription is still listed; after REMOVE_BUDDY
      // there would be no entry to set it on.
      channel_.SET_BUDDY_STATE(failed, kind, R.Tid, R.Did, 4);
      channel_.REMOVE_BUDDY(failed, kind, R.Status);
      // The failure's code makes the waiting dialog subscription be given up instead of sent.
      if (presence) PresenceAnswered(failed, R.Status);
      break;
    }
    // The stored transaction and state are passed back unchanged, so only the dialog is new: with
    // DialogId 0 and Did 42, a subscription in state 1 stays in state 1 and is bound to dialog 42.
    case EVENT_SUBSCRIPTION_NOTIFY:
      // A NOTIFY that came before the answer binds the subscription to its dialog.
      if (subscription->DialogId <= 0 && R.Did > 0)
        channel_.SET_BUDDY_STATE(target, kind, subscription->TransactionId, R.Did, subscription->State);
      // The NOTIFY's own event name decides here, trimmed and in any letter case, while the state
      // is reported for the contact as subscribed.
      if (base::UpperCase(base::Trim(Event)) == "DIALOG") channel_.PROCESS_DIALOG_STATE_EVENT(target, Event, body);
      break;
    // UPDATE, CLOSED, NO_ANSWER and RELEASED were posted above and leave the subscription's state
    // alone.
    default: break;
  }
}

}  // namespace callcontrol
