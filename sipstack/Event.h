#pragma once
// Events that the SIP user agent reports to its user, and the ids they carry.
#include <osipparser2/osip_message.h>

namespace sipua {

enum EventType {
  EVENT_NONE = 0,

  REGISTRATION_NEW,         // never produced
  REGISTRATION_SUCCESS,     // every 2xx to our REGISTER (first and refresh)
  REGISTRATION_FAILURE,     // every final non-2xx (401/407 included) and a time-out
  REGISTRATION_REFRESHED,   // never produced
  REGISTRATION_TERMINATED,  // never produced

  CALL_INVITE,               // a new incoming INVITE (did already set)
  CALL_REINVITE,             // an INVITE inside a confirmed dialog
  CALL_NOANSWER,             // our INVITE got no answer in time
  CALL_PROCEEDING,           // 1xx other than 180
  CALL_RINGING,              // 180
  CALL_ANSWERED,             // 2xx to our INVITE or re-INVITE
  CALL_REDIRECTED,           // 3xx (followed automatically)
  CALL_REQUESTFAILURE,       // 4xx
  CALL_SERVERFAILURE,        // 5xx
  CALL_GLOBALFAILURE,        // 6xx
  CALL_ACK,                  // ACK received for our 2xx
  CALL_CANCELLED,            // incoming CANCEL
  CALL_TIMEOUT,              // transport error on the INVITE
  CALL_MESSAGE_NEW,          // other in-dialog request, left unanswered
  CALL_MESSAGE_PROCEEDING,   // answers to our in-dialog non-INVITE requests
  CALL_MESSAGE_ANSWERED,
  CALL_MESSAGE_REDIRECTED,
  CALL_MESSAGE_REQUESTFAILURE,
  CALL_MESSAGE_SERVERFAILURE,
  CALL_MESSAGE_GLOBALFAILURE,
  CALL_CLOSED,    // BYE received (answered 200 by the stack)
  CALL_RELEASED,  // the call context is gone

  MESSAGE_NEW,  // out-of-dialog request (MESSAGE, OPTIONS, NOTIFY, others), left unanswered
  MESSAGE_PROCEEDING,
  MESSAGE_ANSWERED,
  MESSAGE_REDIRECTED,
  MESSAGE_REQUESTFAILURE,
  MESSAGE_SERVERFAILURE,
  MESSAGE_GLOBALFAILURE,

  SUBSCRIPTION_UPDATE,  // never produced
  SUBSCRIPTION_CLOSED,  // never produced
  SUBSCRIPTION_NOANSWER,
  SUBSCRIPTION_PROCEEDING,
  SUBSCRIPTION_ANSWERED,
  SUBSCRIPTION_REDIRECTED,
  SUBSCRIPTION_REQUESTFAILURE,
  SUBSCRIPTION_SERVERFAILURE,
  SUBSCRIPTION_GLOBALFAILURE,
  SUBSCRIPTION_NOTIFY,    // NOTIFY in our subscription (answered 200 by the stack)
  SUBSCRIPTION_RELEASED,  // our subscription ended

  IN_SUBSCRIPTION_NEW,       // incoming SUBSCRIBE (initial or refresh), left unanswered
  IN_SUBSCRIPTION_RELEASED,  // incoming subscription expired, terminated or refused

  NOTIFICATION_REQUESTFAILURE,  // 4xx to a NOTIFY we sent in an incoming subscription
};

// Subscription-State values (ss_status) and reasons (ss_reason).
enum SubscriptionStatus { SUBSTATE_UNKNOWN = 0, SUBSTATE_PENDING = 1, SUBSTATE_ACTIVE = 2, SUBSTATE_TERMINATED = 3 };
enum SubscriptionReason {
  DEACTIVATED = 0,
  PROBATION = 1,
  REJECTED = 2,
  TIMEOUT = 3,
  GIVEUP = 4,
  NORESOURCE = 5,
  NOREASON = 6,
};

// One event. Ids are 0 when they do not apply. The event owns its messages (clones).
struct Event {
  EventType type = EVENT_NONE;
  int tid = 0;  // transaction
  int did = 0;  // dialog
  int cid = 0;  // call
  int rid = 0;  // registration
  int sid = 0;  // own subscription
  int nid = 0;  // incoming subscription
  int ss_status = 0;
  int ss_reason = 0;
  osip_message_t* request = nullptr;
  osip_message_t* response = nullptr;

  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event();
};

const char* eventTypeName(EventType type);

}  // namespace sipua
