#pragma once
// Owners for libosip2's objects: each frees its object with the matching libosip2 call.
#include <memory>

#include <osip2/osip_dialog.h>
#include <osipparser2/osip_message.h>

namespace sipua {

struct MessageFree {
  void operator()(osip_message_t* m) const { osip_message_free(m); }
};
struct DialogFree {
  void operator()(osip_dialog_t* d) const { osip_dialog_free(d); }
};

using MessagePtr = std::unique_ptr<osip_message_t, MessageFree>;
using DialogPtr = std::unique_ptr<osip_dialog_t, DialogFree>;

// A copy of `m` in its own owner (empty when m is null or the copy fails).
inline MessagePtr cloneMessage(const osip_message_t* m) {
  osip_message_t* copy = nullptr;
  if (m) osip_message_clone(m, &copy);
  return MessagePtr(copy);
}

}  // namespace sipua
