#pragma once
// Checks on raw and parsed SIP messages for what RFC 3261 forbids and libosip2 lets through.
#include <cstddef>
#include <string>

#include <osip2/osip.h>

#include "sipstack/Parser.h"

namespace sipua {

// Content-Length of a raw header block (up to the blank line). Returns false for a duplicate, negative, oversized
// or non-numeric value; *length is 0 when the header is absent.
bool contentLengthOf(const char* head, size_t headLen, size_t* length);

enum class CheckResult {
  Ok,
  BadRequest,  // a request that can still be answered 400
  BadVersion,  // a request of another SIP version, to be answered 505
  Drop,        // nothing sensible can be answered
};

// Parses one message into an incoming-message event. On Ok, *ev holds it; on BadRequest and BadVersion *ev holds
// what could be parsed (to answer 400 or 505: at least a Via), else null. The caller frees *ev (osip_event_free). A body longer than Content-Length is
// cut; a shorter one is refused.
CheckResult parseChecked(const char* data, size_t len, osip_event_t** ev, std::string* why);

}  // namespace sipua
