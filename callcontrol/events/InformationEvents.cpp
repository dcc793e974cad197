// The SIP channel's events that belong to no call: registration answers, instant messages outside calls, parties
// that subscribe to the user's presence (watchers), and the answers and notifications of the user's own
// subscriptions. Each becomes a call-control event without a call, with a tagged information text.
#include <cstring>
#include <exception>
#include <string>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "callcontrol/events/CallEventCases.h"
#include "callcontrol/presence/PresenceLists.h"
#include "callcontrol/sip/SipChannel.h"

namespace callcontrol {

namespace {

using callevents::RecordBody;
using callevents::RecordNumbers;
using callevents::RecordText;

// Sorts one engine record by its code, logs it, and turns it into a call-control event posted with
// a null call. Registration and message codes are dealt with inside the main switch; a watcher's
// request and the subscription codes go to their own handlers, which also keep the watcher and
// buddy lists in step with the engine's ids. Lists, registration state and the engine library
// belong to the channel and are shared by these paths. Exceptions from the handling steps are
// caught and logged there, and the record still counts as handled.
constexpr const char* kModule = "MESSAGE_NOTIFY_HANDLER";
// The registrar product whose dialect the channel switches to.
constexpr const char* kDialectRegistrar = "LUMOX VoIP PBX";

std::string ids(const SIP_UA_EVENT& R, bool WithRid) {
  return RecordNumbers(R) + (WithRid ? ", RID: " + std::to_string(R.Rid) : std::string());
}

// Indexes by distance from EVENT_SUBSCRIPTION_UPDATE, so the names must stand in the order of the
// consecutive codes. There is no bounds check here: the caller has to rule out codes outside
// UPDATE to RELEASED first.
const char* subscriptionLogName(int32_t Code) {
  static const char* const kNames[] = {"UPDATE",   "CLOSED",          "NO_ANSWER",      "PROCEEDING",
                                       "ANSWERED", "REDIRECTED",      "REQUEST_FAILURE", "SERVER_FAILURE",
                                       "GLOBAL_FAILURE", "NOTIFY",    "RELEASED"};
  return kNames[Code - EVENT_SUBSCRIPTION_UPDATE];
}

// Text fields carry their own length, so zeroing the whole record makes each field that a case
// does not fill read as empty. This needs TVKR_Event to stay a plain struct without constructors
// or owning members.
TVKR_Event zeroedEvent() {
  TVKR_Event event;
  std::memset(&event, 0, sizeof event);
  return event;
}

}  // namespace

// Returns true for a code that belongs here, even when its handling threw and was logged, and
// false only for a code outside this group, so the result says who owns the record and not whether
// it succeeded.
bool TVKR_SIP_Channel::HandleInformationEvent(const SIP_UA_EVENT& R) {
  const std::string from = RecordText(R.From), to = RecordText(R.To), event = RecordText(R.Event);
  const std::string accept = RecordText(R.Accept);
  auto detail = [&](const char* Name, const std::string& Text) { LOG(5, "", {kModule, Name, Text}); };
  // Reads the exception in flight, so it may be called only from inside a catch block.
  auto error = [&](const char* Name) {
    LOG(0, "", {kModule, "EXCEPTION", Name, base::ExceptionMessage(std::current_exception())});
  };
  switch (R.Code) {
    case EVENT_REGISTRATION_NEW: detail("EVENT_REGISTRATION_NEW", ids(R, true)); return true;
    case EVENT_REGISTRATION_REFRESHED: detail("EVENT_REGISTRATION_REFRESHED", ids(R, true)); return true;
    case EVENT_REGISTRATION_TERMINATED: detail("EVENT_REGISTRATION_TERMINATED", ids(R, true)); return true;

    case EVENT_REGISTRATION_SUCCESS: {
      const std::string via = RecordText(R.Via), allow = RecordText(R.Allow);
      detail("EVENT_REGISTRATION_SUCCESS", "RID: " + std::to_string(R.Rid) + ", Via: " + via + ", Allow: " + allow);
      try {
        TVKR_Event e = zeroedEvent();
        // For registration 7 accepted for an hour the text reads "$REGISTER:7,200,3600," followed
        // by the Allow list. That list may hold commas itself, so it has to stay the last field.
        WriteShortText(e.InformationText, "$REGISTER:" + std::to_string(R.Rid) + "," + std::to_string(R.Status) +
                                              "," + std::to_string(R.Expires) + "," + allow);
        POST_MESSAGE(nullptr, VKE_ACCOUNT_REGISTERED, &e, nullptr);
        if (!via.empty()) {
          std::string locals;
          GET_LOCAL_NETWORK_ADDRESS_LIST(locals);
          // The last Via entry (protocol, blank, host:port;parameters) that names one of our own addresses.
          for (int i = base::CountChar(',', via); i >= 0; --i) {
            const std::string entry = base::GetField(';', base::Trim(base::GetField(',', via, i)), 0);
            const std::string host = base::GetField(':', base::GetField(' ', entry, 1), 0);
            if (!host.empty() && locals.find(host) != std::string::npos) {
              ExternalAddress = host;
              break;
            }
          }
        }
        // Success is posted for whichever registration the record names, but only the channel's
        // own one marks the channel as registered.
        if (R.Rid == RegistrationId) Registered = true;
        const std::string agent = RecordText(R.UserAgent);
        // Any other agent, or none, leaves the protocol mode as it was; nothing here switches it
        // back.
        if (!agent.empty() && base::SameText(base::Trim(agent), kDialectRegistrar)) SET_PROTOCOL_MODE("ASTERISK");
      } catch (...) {
        error("EVENT_REGISTRATION_SUCCESS");
      }
      return true;
    }

    case EVENT_REGISTRATION_FAILURE: {
      detail("EVENT_REGISTRATION_FAILURE", "RID: " + std::to_string(R.Rid) + ", Via: " + RecordText(R.Via) +
                                               ", STATUS: " + std::to_string(R.Status));
      try {
        TVKR_Event e = zeroedEvent();
        // A refusal carries two fields only, for example "$REGISTER:7,403". It is posted for a
        // challenge too, before the check below decides whether the registration is given up.
        WriteShortText(e.InformationText, "$REGISTER:" + std::to_string(R.Rid) + "," + std::to_string(R.Status));
        POST_MESSAGE(nullptr, VKE_ACCOUNT_REGISTERING, &e, nullptr);
      } catch (...) {
        error("EVENT_REGISTRATION_FAILURE");
      }
      // A challenge (401 from a registrar, 407 from a proxy) is answered by the engine with the credentials.
      if (R.Rid == RegistrationId && R.Status != 401 && R.Status != 407) {
        // Has its own try block so that a failing unregister is logged and the application still
        // hears, through the call after it, that the account is not registered.
        try {
          SIP_UNREGISTER();
        } catch (...) {
          LOG(0, "", {kModule, "EXCEPTION", "EVENT_REGISTRATION_FAILURE", "UNREGISTER",
                      base::ExceptionMessage(std::current_exception())});
        }
        LIBRARY_RESET_HANDLER();
      }
      return true;
    }

    case EVENT_MESSAGE_NEW: {
      // The body travels as the separate text argument of the post, because the event's short text
      // fields are limited in length. InformationText holds just the event and content type.
      const std::string body = RecordBody(R);
      detail("EVENT_MESSAGE_NEW", "FROM: " + from + ", EVENT: " + event + ", ACCEPT: " + accept + ", TEXT: " + body);
      detail("EVENT_MESSAGE_NEW", ids(R, true));
      try {
        TVKR_Event e = zeroedEvent();
        WriteShortText(e.CALLING_PARTY_ADDRESS, DECODE_ADDRESS(from));
        WriteShortText(e.InformationText, "$MESSAGE:" + event + "," + RecordText(R.ContentType));
        POST_MESSAGE(nullptr, VKE_INSTANT_MESSAGE, &e, body.c_str());
      } catch (...) {
        error("EVENT_MESSAGE_NEW");
      }
      // Stands outside the try block, so the sender gets its 200 even when decoding the address or
      // posting threw. A SIP request left without a final answer would be sent again over UDP.
      if (EngineLibrary) EngineLibrary->UA_MESSAGE_ANSWER(R.Tid, 200);
      return true;
    }

    case EVENT_MESSAGE_PROCEEDING:
    case EVENT_MESSAGE_ANSWERED:
    case EVENT_MESSAGE_FAILURE: {
      const char* name = R.Code == EVENT_MESSAGE_PROCEEDING ? "EVENT_MESSAGE_PROCEEDING"
                         : R.Code == EVENT_MESSAGE_ANSWERED ? "EVENT_MESSAGE_ANSWERED"
                                                            : "EVENT_MESSAGE_FAILURE";
      detail(name, ids(R, false));
      try {
        TVKR_Event e = zeroedEvent();
        // Proceeding is the default and carries no addresses; only the two final outcomes name
        // both parties, so the application can tell whose message was delivered or failed.
        uint16_t id = VKE_MESSAGE_PROCEEDING;
        if (R.Code != EVENT_MESSAGE_PROCEEDING) {
          WriteShortText(e.CALLING_PARTY_ADDRESS, DECODE_ADDRESS(from));
          WriteShortText(e.CALLED_PARTY_ADDRESS, DECODE_ADDRESS(to));
          id = R.Code == EVENT_MESSAGE_ANSWERED ? VKE_MESSAGE_ANSWERED : VKE_MESSAGE_FAILURE;
        }
        POST_MESSAGE(nullptr, id, &e, nullptr);
      } catch (...) {
        error(name);
      }
      return true;
    }

    case EVENT_MESSAGE_NEW_OPTIONS:
      detail("EVENT_MESSAGE_NEW_OPTIONS", "FROM: " + from + ", TO: " + to);
      StatusCount = 0;  // the status events of a registration that is switched off are sent again
      return true;

    case EVENT_WATCHER_NEW:
      detail("EVENT_WATCHER_NEW", ids(R, false) + ", SENDER: " + from + ", STATUS: " + std::to_string(R.Status) +
                                      ", EVENT: " + event + ", ACCEPT: " + accept);
      try {
        HandleWatcherRequest(R, from, event, accept);
      } catch (...) {
        error("EVENT_WATCHER_NEW");
      }
      return true;

    case EVENT_WATCHER_REMOVED:
      detail("EVENT_SUBSCRIPTION_RELEASED", ids(R, false) + ", STATUS: " + std::to_string(R.Status) +
                                                ", EVENT: " + event + ", ACCEPT: " + accept);
      return true;

    case EVENT_NOTIFICATION_REQUEST_FAILURE:
      detail("EVENT_NOTIFICATION_REQUEST_FAILURE", ids(R, false) + ", STATUS: " + std::to_string(R.Status));
      return true;

    default:
      break;
  }
  // Codes that no case took arrive here. The range check is what makes both table lookups by code
  // valid, the one for the log name below and the one in HandleSubscriptionEvent.
  if (R.Code < EVENT_SUBSCRIPTION_UPDATE || R.Code > EVENT_SUBSCRIPTION_RELEASED) return false;

  const std::string name = std::string("EVENT_SUBSCRIPTION_") + subscriptionLogName(R.Code);
  const std::string tail = ", STATUS: " + std::to_string(R.Status) + ", EVENT: " + event + ", ACCEPT: " + accept;
  if (R.Code == EVENT_SUBSCRIPTION_GLOBAL_FAILURE || R.Code == EVENT_SUBSCRIPTION_RELEASED)
    detail(name.c_str(), ids(R, false) + tail);
  else
    detail(name.c_str(), "TID: " + std::to_string(R.Tid) + ", DID: " + std::to_string(R.Did) + "; RECIPIENT: " +
                             to + tail);
  try {
    HandleSubscriptionEvent(R, from, to, event);
  } catch (...) {
    error(name.c_str());
  }
  return true;
}

// The value remembered for this sender and event decides the answer. A known watcher in state 1 or
// 2 is listed again with the same state under the new transaction and dialog ids, without asking
// the application; a value other than 1, 2 or 3 makes it a new watcher that the application is
// told about.
void TVKR_SIP_Channel::HandleWatcherRequest(const SIP_UA_EVENT& R, const std::string& From, const std::string& Event,
                                            const std::string& Accept) {
  if (!EngineLibrary) return;
  // Removing the old entry also yields its state, so this must come before any ADD_WATCHER: the
  // new entry then replaces the old one instead of standing beside it with outdated ids.
  const uint16_t previous = REMOVE_WATCHER(From, Event);
  switch (previous) {
    case 3:  // blocked: refused at once, and the application is not asked again
      EngineLibrary->UA_SUBSCRIBE_ANSWER(R.Tid, 200);
      SEND_WATCHER_STATE_NOTIFY(R.Did, 3, 2);
      return;
    case 2:
      if (auto watcher = ADD_WATCHER(From, Event, Accept, R.Tid, R.Did, 2)) {
        EngineLibrary->UA_SUBSCRIBE_ANSWER(R.Tid, 202);
        // LastPresence holds its parts separated by tabs, and the first three go to the watcher.
        // The request is answered before this, so the notification follows the acceptance.
        SEND_WATCHER_NOTIFY(watcher.get(), base::GetField('\t', LastPresence, 0),
                            base::GetField('\t', LastPresence, 1), base::GetField('\t', LastPresence, 2));
      }
      return;
    case 1:
      // State 1 is what the default branch stores for a new watcher, so a repeated request that
      // comes while the state is unchanged lands here and raises no second VKE_WATCHER_NEW.
      if (ADD_WATCHER(From, Event, Accept, R.Tid, R.Did, 1)) {
        EngineLibrary->UA_SUBSCRIBE_ANSWER(R.Tid, 100);
        SEND_WATCHER_STATE_NOTIFY(R.Did, 1, 0);
      }
      return;
    default: {
      TVKR_Event e = zeroedEvent();
      WriteShortText(e.CALLING_PARTY_ADDRESS, DECODE_ADDRESS(From));
      WriteShortText(e.CallingPartyDisplay, base::Trim(base::GetField('<', base::GetField(';', From, 0), 0)));
      // Transaction 12 and notification id 3 give, for example,
      // "$WATCHER:12,3,presence,application/pidf+xml". Accept comes last because it may itself be
      // a comma-separated list.
      WriteShortText(e.InformationText, "$WATCHER:" + std::to_string(R.Tid) + "," + std::to_string(R.Nid) + "," +
                                            Event + "," + Accept);
      EngineLibrary->UA_SUBSCRIBE_ANSWER(R.Tid, 100);
      // The watcher is listed before the event goes out, so an application that reacts at once
      // finds the entry. If it cannot be listed, the application is not told.
      if (ADD_WATCHER(From, Event, Accept, R.Tid, R.Did, 1)) POST_MESSAGE(nullptr, VKE_WATCHER_NEW, &e, nullptr);
      return;
    }
  }
}

// Works in a fixed order: drop refusals the engine deals with, find the subscription, post the
// event, then update the buddy list. The code must lie between UPDATE and RELEASED, which the
// caller has checked.
void TVKR_SIP_Channel::HandleSubscriptionEvent(const SIP_UA_EVENT& R, const std::string& From, const std::string& To,
                                               const std::string& Event) {
  // Runs parallel to the log names in subscriptionLogName: a new or moved subscription code needs
  // the same change in both tables, or events go out under the wrong id.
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
  auto subscription = FIND_SUBSCRIPTION(R, base::GetField(';', notify ? From : To, 0));
  // An unmatched NOTIFY ends here, before the post, so its body reaches neither the application
  // nor the dialog state handling. Other codes go on without a subscription and fall back to the
  // address in To.
  if (notify && !subscription) {
    LOG(1, "", {kModule, "WARNING", "EVENT_SUBSCRIPTION_NOTIFY", "SUBSCRIPTION_NOT_FOUND", From, R.Sid, R.Did});
    return;
  }
  const std::string contact = subscription ? subscription->Target : base::GetField(';', To, 0);

  TVKR_Event e = zeroedEvent();
  // Proceeding and answered pass a null text; the other codes pass the body, which may be an empty
  // string.
  const bool withText = R.Code != EVENT_SUBSCRIPTION_PROCEEDING && R.Code != EVENT_SUBSCRIPTION_ANSWERED;
  if (R.Code == EVENT_SUBSCRIPTION_ANSWERED || R.Code == EVENT_SUBSCRIPTION_REDIRECTED ||
      R.Code == EVENT_SUBSCRIPTION_REQUEST_FAILURE || notify)
    WriteShortText(e.CALLING_PARTY_ADDRESS, DECODE_ADDRESS(contact));
  if (notify)
    WriteShortText(e.InformationText, "$NOTIFY:" + std::to_string(R.Tid) + "," + std::to_string(R.Nid) + "," +
                                          Event + "," + RecordText(R.ContentType));
  // Posted before the buddy list changes, and also when no subscription was found; the check below
  // stops only the list update.
  POST_MESSAGE(nullptr, posted, &e, withText ? body.c_str() : nullptr);

  if (!subscription) {
    // By the order of the tables this range covers proceeding, answered, redirected and the three
    // failures, which expect a known subscription. Update, closed, no answer and released pass
    // without a warning.
    if (R.Code >= EVENT_SUBSCRIPTION_PROCEEDING && R.Code <= EVENT_SUBSCRIPTION_GLOBAL_FAILURE)
      LOG(1, "", {kModule, "WARNING", "SUBSCRIPTION_NOT_FOUND", To, R.Sid, R.Did});
    return;
  }
  // These are references into the subscription, and they are still in use while REMOVE_BUDDY takes
  // the entry out, so the local handle has to live until the end of the method.
  const std::string& target = subscription->Target;
  const std::string& kind = subscription->Event;
  switch (R.Code) {
    case EVENT_SUBSCRIPTION_PROCEEDING:
    case EVENT_SUBSCRIPTION_REDIRECTED: SET_BUDDY_STATE(target, kind, R.Tid, R.Did, 1); break;
    case EVENT_SUBSCRIPTION_ANSWERED: SET_BUDDY_STATE(target, kind, R.Tid, R.Did, 2); break;
    case EVENT_SUBSCRIPTION_REQUEST_FAILURE:
    case EVENT_SUBSCRIPTION_SERVER_FAILURE:
    case EVENT_SUBSCRIPTION_GLOBAL_FAILURE:
      // The state is set while the buddy still exists, then the buddy is removed with the status
      // as reason. A 404 takes both steps; a 401 returned near the top and keeps its buddy.
      SET_BUDDY_STATE(target, kind, R.Tid, R.Did, 4);
      REMOVE_BUDDY(target, kind, R.Status);
      break;
    // Only a subscription without a dialog id is bound, and only to a positive one. Its stored
    // transaction id and state are passed back unchanged, so a later NOTIFY cannot move it to
    // another dialog.
    case EVENT_SUBSCRIPTION_NOTIFY:
      // A NOTIFY that came before the answer binds the subscription to its dialog.
      if (subscription->DialogId <= 0 && R.Did > 0)
        SET_BUDDY_STATE(target, kind, subscription->TransactionId, R.Did, subscription->State);
      // The name is trimmed and put in upper case for the comparison only;
      // PROCESS_DIALOG_STATE_EVENT receives Event as it came.
      if (base::UpperCase(base::Trim(Event)) == "DIALOG") PROCESS_DIALOG_STATE_EVENT(target, Event, body);
      break;
    default: break;
  }
}

// Resets nothing itself: it logs and posts VKE_ACCOUNT_NOT_REGISTERED with an empty event. The
// registration failure case calls it after giving up the channel's own registration.
void TVKR_SIP_Channel::LIBRARY_RESET_HANDLER() {
  LOG(5, "", {"LIBRARY_RESET_HANDLER"});
  TVKR_Event event = zeroedEvent();
  POST_MESSAGE(nullptr, VKE_ACCOUNT_NOT_REGISTERED, &event, nullptr);
}

}  // namespace callcontrol
