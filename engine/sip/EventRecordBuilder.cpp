#include "engine/sip/EventRecordBuilder.h"

#include "base/log/LogHook.h"
#include "engine/sip/PartyText.h"

#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/osip_port.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace engine::sip {
namespace {

// Prints one parsed header with its osip printer, without the header name. Empty on failure.
template <typename Header>
std::string printed(int (*printer)(const Header*, char**), const Header* header) {
  if (header == nullptr) return {};
  char* text = nullptr;
  if (printer(header, &text) != 0 || text == nullptr) return {};
  std::string result(text);
  osip_free(text);
  return result;
}

// The raw value of the first header called `name` (or its compact form), if any.
const char* headerValue(const osip_message_t* message, const char* name, const char* compact = nullptr) {
  osip_header_t* header = nullptr;
  auto* msg = const_cast<osip_message_t*>(message);
  if (osip_message_header_get_byname(msg, name, 0, &header) >= 0 && header != nullptr && header->hvalue)
    return header->hvalue;
  if (compact != nullptr && osip_message_header_get_byname(msg, compact, 0, &header) >= 0 && header != nullptr &&
      header->hvalue)
    return header->hvalue;
  return nullptr;
}

std::string_view orEmpty(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// The non-empty values of the Allow headers, as a list field.
std::string allowList(const osip_message_t* message) {
  ListText list;
  for (int pos = 0; pos < osip_list_size(&message->allows); ++pos) {
    auto* allow = static_cast<const osip_allow_t*>(osip_list_get(&message->allows, pos));
    if (allow != nullptr && allow->value != nullptr && *allow->value != 0) list.append(allow->value);
  }
  return list.text();
}

template <typename Header>
std::string printedList(const osip_list_t* headers, int (*printer)(const Header*, char**)) {
  ListText list;
  for (int pos = 0; pos < osip_list_size(headers); ++pos)
    list.append(printed(printer, static_cast<const Header*>(osip_list_get(headers, pos))));
  return list.text();
}

// A decimal header value, clamped to the int32 range (an unreadable value counts as 0).
int32_t parseExpires(const char* text) {
  long long value = std::strtoll(text, nullptr, 10);
  return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

// Whether two Contact addresses name the same binding: scheme, host and port (5060 when absent) compared as
// registrars compare them, the user exactly.
bool sameContact(const osip_contact_t* a, const osip_contact_t* b) {
  const osip_uri_t* x = a != nullptr ? a->url : nullptr;
  const osip_uri_t* y = b != nullptr ? b->url : nullptr;
  if (x == nullptr || y == nullptr || x->host == nullptr || y->host == nullptr) return false;
  auto same = [](const char* p, const char* q, const char* absent, bool caseless) {
    p = p != nullptr ? p : absent;
    q = q != nullptr ? q : absent;
    return caseless ? osip_strcasecmp(p, q) == 0 : std::strcmp(p, q) == 0;
  };
  return same(x->scheme, y->scheme, "sip", true) && same(x->host, y->host, "", true) &&
         same(x->port, y->port, "5060", false) && same(x->username, y->username, "", false);
}

// The value of a Contact's expires parameter, if it has one.
const char* contactExpires(const osip_contact_t* contact) {
  osip_generic_param_t* param = nullptr;
  if (osip_contact_param_get_byname(const_cast<osip_contact_t*>(contact), const_cast<char*>("expires"), &param) < 0 ||
      param == nullptr || param->gvalue == nullptr)
    return nullptr;
  return param->gvalue;
}

// Whether our REGISTER asked to remove its bindings: "Contact: *", an expires parameter of 0 on a contact, or
// "Expires: 0".
bool removesBinding(const osip_message_t* request) {
  for (int pos = 0; pos < osip_list_size(&request->contacts); ++pos) {
    auto* contact = static_cast<const osip_contact_t*>(osip_list_get(&request->contacts, pos));
    if (contact == nullptr) continue;
    if (contact->displayname != nullptr && std::strcmp(contact->displayname, "*") == 0) return true;
    if (const char* expires = contactExpires(contact)) return parseExpires(expires) == 0;
  }
  const char* expires = headerValue(request, "expires");
  return expires != nullptr && parseExpires(expires) == 0;
}

// The lifetime the registrar granted our binding (RFC 3261, 10.2.4): the expires parameter of our own contact
// among the bindings the 2xx lists, else its Expires header. A removal whose answer lists no binding of ours
// (and gives no Expires header) left a lifetime of 0; -1 when nothing tells.
int32_t grantedExpiry(const osip_message_t* request, const osip_message_t* response) {
  if (request != nullptr) {
    for (int pos = 0; pos < osip_list_size(&response->contacts); ++pos) {
      auto* bound = static_cast<const osip_contact_t*>(osip_list_get(&response->contacts, pos));
      for (int own = 0; own < osip_list_size(&request->contacts); ++own) {
        auto* ours = static_cast<const osip_contact_t*>(osip_list_get(&request->contacts, own));
        if (!sameContact(bound, ours)) continue;
        if (const char* expires = contactExpires(bound)) return parseExpires(expires);
      }
    }
  }
  if (const char* expires = headerValue(response, "expires")) return parseExpires(expires);
  if (request != nullptr && removesBinding(request)) return 0;
  return -1;
}

bool methodIs(const osip_message_t* message, const char* method) {
  return message->sip_method != nullptr && osip_strcasecmp(message->sip_method, method) == 0;
}

}  // namespace

void ListText::add(std::string_view part) {
  size_t room = kCapacity - text_.size();
  text_.append(part.substr(0, room));
}

void ListText::append(std::string_view element) {
  add(element);
  add(",");
}

void EventRecordBuilder::reset(int32_t userTag) {
  std::memset(&record_, 0, sizeof record_);
  wholeBody_ = {};
  record_.Size = SIP_UA_EVENT_SIZE;
  record_.UserTag = userTag;
}

void EventRecordBuilder::setIds(const EventIds& ids) {
  record_.Tid = ids.tid;
  record_.Did = ids.did;
  record_.Rid = ids.rid;
  record_.Cid = ids.cid;
  record_.Sid = ids.sid;
  record_.Nid = ids.nid;
  record_.SsStatus = ids.ssStatus;
  record_.SsReason = ids.ssReason;
}

void EventRecordBuilder::setShortText(uint8_t* field, std::string_view value) {
  size_t stored = std::min<size_t>(value.size(), SIP_UA_SHORT_TEXT_BYTES - 2);
  field[0] = static_cast<uint8_t>(std::min<size_t>(value.size(), 255));
  if (stored > 0) std::memcpy(field + 1, value.data(), stored);
  field[1 + stored] = 0;
}

bool EventRecordBuilder::setBody(const char* data, size_t length) {
  if (data == nullptr) length = 0;
  size_t stored = std::min(length, SIP_UA_BODY_MAX);
  if (stored > 0) std::memcpy(record_.Body, data, stored);
  record_.Body[stored] = 0;
  // A reader of Body stops at its first zero byte: a body with one in it is no more whole there than a long one.
  const bool whole = stored == length && std::memchr(data == nullptr ? "" : data, 0, stored) == nullptr;
  record_.BodyLength = whole ? 0 : static_cast<uint32_t>(std::min<size_t>(length, UINT32_MAX));
  wholeBody_ = whole ? std::string_view() : std::string_view(data, length);
  return whole;
}

bool EventRecordBuilder::reportsIncomingRequest(int32_t code) {
  switch (code) {
    case EVENT_CALL_INVITE:
    case EVENT_CALL_REINVITE:
    case EVENT_CALL_CLOSED:
    case EVENT_CALL_ACKNOWLEDGE:
    case EVENT_CALL_REFER:
    case EVENT_CALL_MESSAGE:
    case EVENT_CALL_CANCELLED:
    case EVENT_CALL_TOUCH_TONE:
    case EVENT_CALL_NOTIFY:
    case EVENT_MESSAGE_NEW:
    case EVENT_MESSAGE_NEW_OPTIONS:
    case EVENT_WATCHER_NEW:
    case EVENT_SUBSCRIPTION_NOTIFY:
      return true;
    default:
      return false;
  }
}

bool EventRecordBuilder::carriesBody(int32_t code) {
  switch (code) {
    case EVENT_CALL_INVITE:
    case EVENT_CALL_MESSAGE:
    case EVENT_CALL_TOUCH_TONE:
    case EVENT_CALL_NOTIFY:
    case EVENT_MESSAGE_NEW:
    case EVENT_SUBSCRIPTION_NOTIFY:
      return true;
    default:
      return false;
  }
}

void EventRecordBuilder::fillCommonHeaders(const osip_message_t* message, bool fromRequest) {
  // A party that does not fit keeps its address and tag whole and gives up its display name first.
  setShortText(record_.From, PartyText(message->from, SIP_UA_SHORT_TEXT_BYTES - 2));
  setShortText(record_.To, PartyText(message->to, SIP_UA_SHORT_TEXT_BYTES - 2));
  setShortText(record_.CallId, printed(&osip_call_id_to_str, message->call_id));
  setShortText(record_.Via, printedList(&message->vias, &osip_via_to_str));
  setShortText(record_.Contact, printedList(&message->contacts, &osip_contact_to_str));
  if (message->cseq != nullptr && message->cseq->number != nullptr)
    record_.CSeq = static_cast<uint32_t>(std::clamp<long long>(std::strtoll(message->cseq->number, nullptr, 10), 0,
                                                               UINT32_MAX));
  if (!fromRequest) {
    record_.Status = message->status_code;
    return;
  }
  setShortText(record_.ContentType, printed(&osip_content_type_to_str, message->content_type));
  setShortText(record_.Accept, printedList(&message->accepts, &osip_accept_to_str));
  if (methodIs(message, "MESSAGE") || methodIs(message, "NOTIFY") || methodIs(message, "SUBSCRIBE"))
    setShortText(record_.Event, orEmpty(headerValue(message, "event", "o")));
}

void EventRecordBuilder::copyBody(const osip_message_t* message) {
  osip_body_t* body = nullptr;
  if (osip_message_get_body(message, 0, &body) < 0 || body == nullptr || body->body == nullptr) return;
  setBody(body->body, body->length);
}

void EventRecordBuilder::fillFromMessages(int32_t code, const osip_message_t* request,
                                          const osip_message_t* response) {
  bool fromRequest = reportsIncomingRequest(code) || response == nullptr;
  const osip_message_t* source = fromRequest ? request : response;
  if (source != nullptr) fillCommonHeaders(source, fromRequest);

  if (request != nullptr) {
    if (code == EVENT_CALL_INVITE) {
      setShortText(record_.Subject, orEmpty(headerValue(request, "subject", "s")));
      setShortText(record_.CallInfo, printedList(&request->call_infos, &osip_call_info_to_str));
    }
    if (code == EVENT_CALL_REFER) {
      setShortText(record_.ReferTo, orEmpty(headerValue(request, "refer-to", "r")));
      setShortText(record_.ReferredBy, orEmpty(headerValue(request, "referred-by", "b")));
    }
    if (carriesBody(code)) copyBody(request);
  }

  if (code == EVENT_REGISTRATION_SUCCESS && response != nullptr) {
    record_.Expires = grantedExpiry(request, response);
    setShortText(record_.UserAgent, orEmpty(headerValue(response, "user-agent")));
    setShortText(record_.Allow, allowList(response));
  }
}

}  // namespace engine::sip
