#pragma once
// Small readers of message parts that every usage needs.
#include <cstdlib>

#include <osipparser2/osip_message.h>

namespace sipua {

inline bool hasToTag(osip_message_t* msg) {
  osip_generic_param_t* tag = nullptr;
  return msg && msg->to && osip_to_get_tag(msg->to, &tag) == 0 && tag && tag->gvalue;
}

inline int cseqOf(osip_message_t* m) { return m && m->cseq && m->cseq->number ? atoi(m->cseq->number) : 0; }

}  // namespace sipua
