#pragma once
// Fills a SIP_UA_EVENT from the stack's event: ids, the header fields and the extra fields of each code.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/SipUaEvent.h"

typedef struct osip_message osip_message_t;

namespace engine::sip {

// The stack's ids and subscription facts that every record carries.
struct EventIds {
  int32_t tid = 0;
  int32_t did = 0;
  int32_t rid = 0;
  int32_t cid = 0;
  int32_t sid = 0;
  int32_t nid = 0;
  int32_t ssStatus = 0;
  int32_t ssReason = 0;
};

// A list field ("elem," repeated) built in a buffer of 254 characters; what does not fit is cut.
class ListText {
 public:
  static constexpr size_t kCapacity = 254;
  void append(std::string_view element);
  const std::string& text() const { return text_; }

 private:
  void add(std::string_view part);
  std::string text_;
};

class EventRecordBuilder {
 public:
  explicit EventRecordBuilder(SIP_UA_EVENT& record) : record_(record) {}

  // Zero-fills the record and sets its size and user tag.
  void reset(int32_t userTag);
  void setIds(const EventIds& ids);
  void setCode(int32_t code) { record_.Code = code; }

  // A short text: the length byte (255 for values longer than 255), at most 254 characters, a zero.
  static void setShortText(uint8_t* field, std::string_view value);
  // The body: at most 2047 bytes and a zero. When that is not the whole body (it is longer, or a zero byte in it
  // would end it early), BodyLength tells the whole body's length and wholeBody() gives it. Returns false then.
  bool setBody(const char* data, size_t length);
  // The whole body when Body does not hold it (see setBody); empty otherwise. Valid while the message it was
  // taken from lives.
  std::string_view wholeBody() const { return wholeBody_; }

  // Fills the header fields from the request or the response, as `code` requires, then the code's extras
  // (Subject and Call-Info of an INVITE, Refer-To and Referred-By, the body, Expires, User-Agent and Allow
  // of a registration success). Either message may be missing. The Expires of a registration success is the
  // lifetime granted to the request's own contact, taken from the bindings the answer lists, else from its
  // Expires header; 0 for a removal that left no binding of ours, -1 when nothing tells.
  void fillFromMessages(int32_t code, const osip_message_t* request, const osip_message_t* response);

  // Whether the headers of an event with this code come from its request even when a response exists:
  // true for the events that report an incoming request.
  static bool reportsIncomingRequest(int32_t code);
  // Whether an event with this code carries the request's body.
  static bool carriesBody(int32_t code);

 private:
  void fillCommonHeaders(const osip_message_t* message, bool fromRequest);
  void copyBody(const osip_message_t* message);
  SIP_UA_EVENT& record_;
  std::string_view wholeBody_;
};

}  // namespace engine::sip
