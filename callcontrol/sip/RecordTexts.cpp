/*
 * Turns an engine record's fixed-size fields into strings, reading no further than the field's
 * limit even where no zero byte ends the text.
 */
#include "callcontrol/sip/RecordTexts.h"

#include <cstring>

namespace callcontrol::callevents {

std::string RecordText(const uint8_t* Field) {
  size_t n = Field[0];
  // A length byte of 255 marks a cut value, and no more than 254 characters follow it, so 255 is
  // read as 254.
  if (n > SIP_UA_SHORT_TEXT_BYTES - 2) n = SIP_UA_SHORT_TEXT_BYTES - 2;
  const char* chars = reinterpret_cast<const char*>(Field + 1);
  return std::string(chars, strnlen(chars, n));
}

bool RecordTextCut(const uint8_t* Field) { return Field[0] > SIP_UA_SHORT_TEXT_BYTES - 2; }

std::string RecordBody(const SIP_UA_EVENT& Record) {
  return std::string(Record.Body, strnlen(Record.Body, SIP_UA_BODY_MAX));
}

std::string RecordNumbers(const SIP_UA_EVENT& Record) {
  return "TID: " + std::to_string(Record.Tid) + ", DID: " + std::to_string(Record.Did) +
         ", CID: " + std::to_string(Record.Cid);
}

std::string RecordIds(const SIP_UA_EVENT& Record, bool WithRid) {
  return RecordNumbers(Record) + (WithRid ? ", RID: " + std::to_string(Record.Rid) : std::string());
}

TVKR_Event ZeroedEvent() {
  TVKR_Event event;
  std::memset(&event, 0, sizeof event);
  return event;
}

}  // namespace callcontrol::callevents
