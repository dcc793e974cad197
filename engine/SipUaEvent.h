#pragma once
// The one record in which the engine library reports SIP (and media) events to its client, the event codes,
// and the callback type. The layout is a fixed contract between separately built libraries: packed,
// little-endian, 6196 bytes, every byte an event does not write is zero.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct SIP_UA_EVENT {
  int32_t Size;      // always SIP_UA_EVENT_SIZE
  int32_t UserTag;   // the value given to _SIP_UA_Initialize (a 32-bit id, never a pointer)
  int32_t Code;      // one of the EVENT_* codes
  int32_t Tid;       // transaction id
  int32_t Did;       // dialog id
  int32_t Rid;       // registration id
  int32_t Cid;       // call id
  int32_t Status;    // status code of the response behind the event; 0 for requests
  int32_t Sid;       // subscription id
  int32_t Nid;       // notification id
  int32_t SsStatus;  // subscription state
  int32_t SsReason;  // subscription reason
  // Short texts: a length byte (255 when the value is longer than 255), at most 254 characters, a zero.
  uint8_t From[256];
  uint8_t To[256];
  uint8_t Event[256];
  uint8_t Accept[512];  // only the first 256 bytes are used
  uint8_t CallId[256];
  uint8_t Subject[256];
  uint8_t ReferTo[256];
  uint8_t ReferredBy[256];
  uint8_t ContentType[256];
  uint8_t Via[256];
  uint8_t Contact[256];
  uint8_t CallInfo[256];
  // The body's facts where Body cannot tell them, and the request's CSeq number; the rest of the Call-Info
  // field's former room, zero.
  uint32_t BodyLength;  // bytes of the whole body when Body does not hold it whole (longer than
                        // SIP_UA_BODY_MAX, or with a zero byte in it); 0 when Body holds it whole
  uint32_t BodyId;      // non-zero: while the callback of this record runs, _SIP_UA_GetEventBody(BodyId) on the
                        // callback's thread gives the whole body; 0 when there is nothing more to get
  uint32_t CSeq;        // the CSeq number of the message the headers come from; 0 when there is none
  uint8_t Reserved3388[244];
  uint8_t UserAgent[256];
  uint8_t Allow[256];
  int32_t Expires;      // Expires of a REGISTER 2xx (-1 when absent); 0 for every other code
  char Body[2048];      // zero-terminated, at most 2047 characters
};
#pragma pack(pop)

constexpr int32_t SIP_UA_EVENT_SIZE = 6196;
constexpr size_t SIP_UA_SHORT_TEXT_BYTES = 256;
constexpr size_t SIP_UA_BODY_MAX = 2047;

static_assert(sizeof(SIP_UA_EVENT) == SIP_UA_EVENT_SIZE);
static_assert(offsetof(SIP_UA_EVENT, Size) == 0);
static_assert(offsetof(SIP_UA_EVENT, UserTag) == 4);
static_assert(offsetof(SIP_UA_EVENT, Code) == 8);
static_assert(offsetof(SIP_UA_EVENT, Tid) == 12);
static_assert(offsetof(SIP_UA_EVENT, Did) == 16);
static_assert(offsetof(SIP_UA_EVENT, Rid) == 20);
static_assert(offsetof(SIP_UA_EVENT, Cid) == 24);
static_assert(offsetof(SIP_UA_EVENT, Status) == 28);
static_assert(offsetof(SIP_UA_EVENT, Sid) == 32);
static_assert(offsetof(SIP_UA_EVENT, Nid) == 36);
static_assert(offsetof(SIP_UA_EVENT, SsStatus) == 40);
static_assert(offsetof(SIP_UA_EVENT, SsReason) == 44);
static_assert(offsetof(SIP_UA_EVENT, From) == 48);
static_assert(offsetof(SIP_UA_EVENT, To) == 304);
static_assert(offsetof(SIP_UA_EVENT, Event) == 560);
static_assert(offsetof(SIP_UA_EVENT, Accept) == 816);
static_assert(offsetof(SIP_UA_EVENT, CallId) == 1328);
static_assert(offsetof(SIP_UA_EVENT, Subject) == 1584);
static_assert(offsetof(SIP_UA_EVENT, ReferTo) == 1840);
static_assert(offsetof(SIP_UA_EVENT, ReferredBy) == 2096);
static_assert(offsetof(SIP_UA_EVENT, ContentType) == 2352);
static_assert(offsetof(SIP_UA_EVENT, Via) == 2608);
static_assert(offsetof(SIP_UA_EVENT, Contact) == 2864);
static_assert(offsetof(SIP_UA_EVENT, CallInfo) == 3120);
static_assert(offsetof(SIP_UA_EVENT, BodyLength) == 3376);
static_assert(offsetof(SIP_UA_EVENT, BodyId) == 3380);
static_assert(offsetof(SIP_UA_EVENT, CSeq) == 3384);
static_assert(offsetof(SIP_UA_EVENT, Reserved3388) == 3388);
static_assert(offsetof(SIP_UA_EVENT, UserAgent) == 3632);
static_assert(offsetof(SIP_UA_EVENT, Allow) == 3888);
static_assert(offsetof(SIP_UA_EVENT, Expires) == 4144);
static_assert(offsetof(SIP_UA_EVENT, Body) == 4148);

extern "C" {
typedef void (*SIP_UA_EVENT_CALLBACK)(const SIP_UA_EVENT* event);
}

enum SIP_UA_EVENT_CODE : int32_t {
  EVENT_NONE = 0,

  EVENT_CALL_INVITE = 256,
  EVENT_CALL_REINVITE = 257,
  EVENT_CALL_PROCEEDING = 258,
  EVENT_CALL_RINGING = 260,
  EVENT_CALL_ANSWERED = 262,
  EVENT_CALL_CLOSED = 264,
  EVENT_CALL_RELEASED = 272,
  EVENT_CALL_ACKNOWLEDGE = 274,
  EVENT_CALL_REQUEST_FAILURE = 276,
  EVENT_CALL_REFER = 278,
  EVENT_CALL_MESSAGE = 280,
  EVENT_CALL_NO_ANSWER = 281,
  EVENT_CALL_REDIRECTED = 282,
  EVENT_CALL_SERVER_FAILURE = 283,
  EVENT_CALL_GLOBAL_FAILURE = 284,
  EVENT_CALL_CANCELLED = 285,
  EVENT_CALL_TIMEOUT = 286,
  EVENT_CALL_TOUCH_TONE = 287,
  EVENT_RTCP_STATISTICS = 288,
  EVENT_CALL_NOTIFY = 289,

  EVENT_REGISTRATION_NEW = 512,
  EVENT_REGISTRATION_SUCCESS = 513,
  EVENT_REGISTRATION_FAILURE = 514,
  EVENT_REGISTRATION_REFRESHED = 515,
  EVENT_REGISTRATION_TERMINATED = 516,

  EVENT_MESSAGE_NEW = 768,
  EVENT_MESSAGE_PROCEEDING = 769,
  EVENT_MESSAGE_ANSWERED = 770,
  EVENT_MESSAGE_FAILURE = 771,
  EVENT_MESSAGE_REDIRECTED = 772,
  EVENT_MESSAGE_NEW_OPTIONS = 773,

  EVENT_WATCHER_NEW = 784,
  EVENT_WATCHER_REMOVED = 785,

  EVENT_SUBSCRIPTION_UPDATE = 800,
  EVENT_SUBSCRIPTION_CLOSED = 801,
  EVENT_SUBSCRIPTION_NO_ANSWER = 802,
  EVENT_SUBSCRIPTION_PROCEEDING = 803,
  EVENT_SUBSCRIPTION_ANSWERED = 804,
  EVENT_SUBSCRIPTION_REDIRECTED = 805,
  EVENT_SUBSCRIPTION_REQUEST_FAILURE = 806,
  EVENT_SUBSCRIPTION_SERVER_FAILURE = 807,
  EVENT_SUBSCRIPTION_GLOBAL_FAILURE = 808,
  EVENT_SUBSCRIPTION_NOTIFY = 809,
  EVENT_SUBSCRIPTION_RELEASED = 810,

  EVENT_NOTIFICATION_REQUEST_FAILURE = 864,
};
