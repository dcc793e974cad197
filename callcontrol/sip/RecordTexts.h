#pragma once
// The texts of an engine event record, as the channel's event cases and its presence read them.
#include <cstdint>
#include <string>

#include "engine/SipUaEvent.h"

namespace callcontrol::callevents {

// A short text of the record (length byte, at most 254 characters, stopped at a zero byte).
std::string RecordText(const uint8_t* Field);
// The record's body, at most its 2047 characters, stopped at the first zero byte.
std::string RecordBody(const SIP_UA_EVENT& Record);
// "TID: %d, DID: %d, CID: %d" of the record.
std::string RecordNumbers(const SIP_UA_EVENT& Record);

}  // namespace callcontrol::callevents
