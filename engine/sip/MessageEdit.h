#pragma once
// Edits of a SIP message that the stack built, before it is sent.
#include <string>

#include <osipparser2/osip_message.h>

namespace engine::sip {

// Replaces every header called `name` (any case; not one of the parsed lists) by one with `value`.
void setHeader(osip_message_t* message, const char* name, const char* value);
// Replaces the body and its Content-Type.
void setBody(osip_message_t* message, const char* contentType, const char* body);
// Replaces the first Contact (or, with `all`, every Contact) by `contact`.
void setContact(osip_message_t* message, const std::string& contact, bool all);
// Replaces the host of the first Route, Via and Contact by the given hosts where they are not empty.
void forceHosts(osip_message_t* message, const std::string& routeHost, const std::string& viaHost,
                const std::string& contactHost);

}  // namespace engine::sip
