#pragma once
// The texts of an engine event record, as the channel's event cases and its presence read them.
#include <cstdint>
#include <string>

#include "callcontrol/EventRecord.h"
#include "engine/SipUaEvent.h"

namespace callcontrol::callevents {

// A short text of the record (length byte, at most 254 characters, stopped at a zero byte).
std::string RecordText(const uint8_t* Field);
// True when the engine had to cut the field's value (its length byte says 255): what is left is no whole header,
// and no address is read from it.
bool RecordTextCut(const uint8_t* Field);
// The record's body, at most its 2047 characters, stopped at the first zero byte.
std::string RecordBody(const SIP_UA_EVENT& Record);
// A record's body as its handling reads it: Whole false when Text is not all of it (the engine told of more, and
// it was not to be had).
struct TRecordBody {
  std::string Text;
  bool Whole = true;
};
// "TID: %d, DID: %d, CID: %d" of the record.
std::string RecordNumbers(const SIP_UA_EVENT& Record);
// RecordNumbers, and ", RID: %d" when WithRid is set.
std::string RecordIds(const SIP_UA_EVENT& Record, bool WithRid);
// A call-control event with every byte zero: the template of an event that belongs to no call.
TVKR_Event ZeroedEvent();

}  // namespace callcontrol::callevents
