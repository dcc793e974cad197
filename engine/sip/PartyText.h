#pragma once
// The text of a From or To header for a short text field of the event record. A header that fits is printed as it
// stands. A longer one (a long display name, long URI or header parameters) keeps what the client reads it for:
// the address (scheme, user, host and port) and the tag whole, and as much of the display name as the rest leaves
// room for; URI parameters, URI headers and the other header parameters are left out. When even the address and
// the tag do not fit, the whole header is returned, which the field then cuts and marks as cut: its address is
// never read from a shortened text.
#include <cstddef>
#include <string>

typedef struct osip_from osip_from_t;

namespace engine::sip {

std::string PartyText(const osip_from_t* party, size_t room);

}  // namespace engine::sip
