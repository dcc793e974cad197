/*
 * Changes a parsed osip message in place: old elements are unlinked and freed, and new ones are
 * built with osip's own allocator, since the message owns them. Each public edit ends by forcing
 * an update, because osip may otherwise print the text it cached before the edit.
 */
#include "engine/sip/MessageEdit.h"

#include <cstring>

#include <osipparser2/osip_parser.h>
#include <osipparser2/osip_port.h>

namespace engine::sip {
namespace {

// Takes the pointer by reference so the message's own field is replaced; an empty value keeps the
// current host.
void setHost(char*& host, const std::string& value) {
  if (value.empty()) return;
  osip_free(host);
  host = osip_strdup(value.c_str());
}

}  // namespace

void setHeader(osip_message_t* message, const char* name, const char* value) {
  for (int pos = 0; pos < osip_list_size(&message->headers);) {
    auto* header = static_cast<osip_header_t*>(osip_list_get(&message->headers, pos));
    if (header != nullptr && header->hname != nullptr && osip_strcasecmp(header->hname, name) == 0) {
      // Removal only unlinks the header, so it is freed separately; the next one slides into
      // `pos`, which therefore must not advance.
      osip_list_remove(&message->headers, pos);
      osip_header_free(header);
    } else {
      ++pos;
    }
  }
  osip_message_set_header(message, name, value);
  osip_message_force_update(message);
}

void setBody(osip_message_t* message, const char* contentType, const char* body) {
  while (osip_list_size(&message->bodies) > 0) {
    auto* old = static_cast<osip_body_t*>(osip_list_get(&message->bodies, 0));
    osip_list_remove(&message->bodies, 0);
    osip_body_free(old);
  }
  // osip refuses to set a Content-Type while one is present, so the old one is freed and the
  // pointer cleared first.
  if (message->content_type != nullptr) {
    osip_content_type_free(message->content_type);
    message->content_type = nullptr;
  }
  // The length comes from strlen, so `body` must be non-null and ends at its first zero byte.
  osip_message_set_body(message, body, std::strlen(body));
  osip_message_set_content_type(message, contentType);
  osip_message_force_update(message);
}

void setContact(osip_message_t* message, const std::string& contact, bool all) {
  while (osip_list_size(&message->contacts) > 0) {
    auto* old = static_cast<osip_contact_t*>(osip_list_get(&message->contacts, 0));
    osip_list_remove(&message->contacts, 0);
    osip_contact_free(old);
    if (!all) break;
  }
  osip_contact_t* parsed = nullptr;
  if (osip_contact_init(&parsed) == 0) {
    if (osip_contact_parse(parsed, contact.c_str()) == 0) {
      // Goes in at the front: contacts A, B with `all` false become C, B. The list then owns
      // `parsed`.
      osip_list_add(&message->contacts, parsed, 0);
    } else {
      osip_contact_free(parsed);
    }
  }
  osip_message_force_update(message);
}

void forceHosts(osip_message_t* message, const std::string& routeHost, const std::string& viaHost,
                const std::string& contactHost) {
  // A missing header yields null and is skipped; ports and parameters stay as they were.
  if (auto* route = static_cast<osip_route_t*>(osip_list_get(&message->routes, 0)); route && route->url)
    setHost(route->url->host, routeHost);
  if (auto* via = static_cast<osip_via_t*>(osip_list_get(&message->vias, 0)))
    setHost(via->host, viaHost);
  if (auto* contact = static_cast<osip_contact_t*>(osip_list_get(&message->contacts, 0)); contact && contact->url)
    setHost(contact->url->host, contactHost);
  osip_message_force_update(message);
}

}  // namespace engine::sip
