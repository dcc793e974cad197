// libFuzzer target: the path every received datagram or stream frame takes before it meets a transaction.
#include <cstddef>
#include <cstdint>

#include "sipstack/MessageCheck.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (int level = 0; level < END_TRACE_LEVEL; ++level)
    osip_trace_disable_level(static_cast<osip_trace_level_t>(level));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  size_t length = 0;
  // The whole input is passed as a head, so bytes after a blank line are scanned as header lines
  // too.
  sipua::contentLengthOf(text, size, &length);
  osip_event_t* ev = nullptr;
  sipua::parseChecked(text, size, &ev, nullptr);
  if (ev) {
    if (ev->sip) {
      char* out = nullptr;
      size_t outLen = 0;
      // Printing and cloning walk the parsed structure, which exercises pointers that parsing
      // alone leaves untouched; each result is freed only when its call returned 0.
      if (osip_message_to_str(ev->sip, &out, &outLen) == 0) osip_free(out);
      osip_message_t* copy = nullptr;
      if (osip_message_clone(ev->sip, &copy) == 0) osip_message_free(copy);
    }
    osip_event_free(ev);
  }
  return 0;
}
