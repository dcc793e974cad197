#pragma once
// Small readers of message parts that every usage needs.
#include <cstddef>
#include <cstdlib>
#include <string>

#include <osipparser2/osip_message.h>

#include "sipstack/Event.h"

namespace sipua {

// Lower-case hex of n bytes: tags, branches, Call-IDs and digests.
inline std::string hexOf(const unsigned char* bytes, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

inline bool hasToTag(osip_message_t* msg) {
  osip_generic_param_t* tag = nullptr;
  return msg && msg->to && osip_to_get_tag(msg->to, &tag) == 0 && tag && tag->gvalue;
}

inline int cseqOf(osip_message_t* m) { return m && m->cseq && m->cseq->number ? atoi(m->cseq->number) : 0; }

// The event for an answer of class 1xx to 6xx, for a ladder of six events in that order from `provisional` on.
inline EventType eventForStatus(EventType provisional, int status) {
  int step = status < 200 ? 0 : status < 300 ? 1 : status < 400 ? 2 : status < 500 ? 3 : status < 600 ? 4 : 5;
  return static_cast<EventType>(provisional + step);
}
static_assert(CALL_MESSAGE_GLOBALFAILURE - CALL_MESSAGE_PROCEEDING == 5 && MESSAGE_GLOBALFAILURE - MESSAGE_PROCEEDING == 5 &&
              SUBSCRIPTION_GLOBALFAILURE - SUBSCRIPTION_PROCEEDING == 5 && CALL_GLOBALFAILURE - CALL_RINGING == 5);

// Answers to our INVITE: 180 rings, other 1xx proceed, then the ladder from CALL_ANSWERED.
inline EventType callEventFor(int status) {
  if (status == 180) return CALL_RINGING;
  return status < 200 ? CALL_PROCEEDING : eventForStatus(CALL_RINGING, status);
}

}  // namespace sipua
