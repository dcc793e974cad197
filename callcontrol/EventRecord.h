#pragma once
// The records through which the call-control library talks to its application: the event message with its
// event, the recording data record, the handler descriptor and the event ids. The main program and its
// telephony bridge build and read the same bytes, so every size and offset below is fixed and asserted;
// integers are little-endian, records are packed, reserved bytes are zero.
//
// Where the first design held a pointer in 32 bits, the channel field holds a non-zero 32-bit handle from the
// library's channel table instead; the handler descriptor, which only our own code builds, has a pointer-sized
// handler slot (16 bytes on 64 bits).
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

static_assert(std::endian::native == std::endian::little, "the call-control records are little-endian");

// A non-zero id of a channel in the library's channel table; 0 is no channel.
using TVKR_ChannelHandle = uint32_t;

constexpr uint32_t VKR_EVENT_MESSAGE_TAG = 0x10001001u;
// Interface version of a handler that receives whole event messages.
constexpr uint32_t VKR_HANDLER_VERSION = 0x10001000u;

constexpr uint32_t VKR_EVENT_MESSAGE_SIZE = 5431;
constexpr uint32_t VKR_EVENT_SIZE = 3118;
constexpr uint32_t VKR_DATA_RECORD_SIZE = 2061;
// Longest short text and longest message text, in characters.
constexpr size_t VKR_SHORT_TEXT_MAX = 255;
constexpr size_t VKR_MESSAGE_TEXT_MAX = 2048;
constexpr size_t VKR_DATA_MAX = 2049;

// Event ids (the event's EventId).
constexpr uint16_t VKE_SETUP_IND = 512;
constexpr uint16_t VKE_CONNECT_IND = 514;
constexpr uint16_t VKE_CONNECT_ACK = 515;
constexpr uint16_t VKE_PROCEEDING_IND = 516;
constexpr uint16_t VKE_ALERTING_IND = 517;
constexpr uint16_t VKE_INFO_DISPLAY = 519;
constexpr uint16_t VKE_INFO_USER = 522;
constexpr uint16_t VKE_RELEASE_IND = 523;
constexpr uint16_t VKE_HOLD_ACK = 528;
constexpr uint16_t VKE_RETRIEVE_ACK = 530;
constexpr uint16_t VKE_CONFERENCE_ACK = 532;
constexpr uint16_t VKE_DISCONNECT_IND = 534;
constexpr uint16_t VKE_STATUS_IND = 539;
constexpr uint16_t VKE_INFO_REDIRECTED = 552;  // known to the application; the library never posts it
constexpr uint16_t VKE_DATA_IND = 553;
constexpr uint16_t VKE_INFO_REDIRECTION = 554;
constexpr uint16_t VKE_OPEN_MEDIA_CHANNEL = 769;
constexpr uint16_t VKE_ACCOUNT_STATUS_IND = 771;
constexpr uint16_t VKE_ACCOUNT_INCOMPLETE = 807;
constexpr uint16_t VKE_TOUCH_TONE_IND = 809;
constexpr uint16_t VKE_ACCOUNT_UNREGISTERING = 816;  // known to the application; the library never posts it
constexpr uint16_t VKE_ACCOUNT_NOT_REGISTERED = 817;
constexpr uint16_t VKE_ACCOUNT_REGISTERING = 818;
constexpr uint16_t VKE_ACCOUNT_REGISTERED = 819;
// Requests that the main program's telephony bridge builds itself; the library neither posts nor reads them.
constexpr uint16_t VKE_MAKE_PREDICTIVE_CALL = 832;
constexpr uint16_t VKE_ANSWER_CALL = 834;
constexpr uint16_t VKE_RELEASE_CALL = 835;
constexpr uint16_t VKE_INSTANT_MESSAGE = 836;
constexpr uint16_t VKE_WATCHER_NEW = 838;
constexpr uint16_t VKE_SUBSCRIPTION_UPDATE = 848;
constexpr uint16_t VKE_SUBSCRIPTION_CLOSED = 849;
constexpr uint16_t VKE_SUBSCRIPTION_NO_ANSWER = 850;
constexpr uint16_t VKE_SUBSCRIPTION_PROCEEDING = 851;
constexpr uint16_t VKE_SUBSCRIPTION_ANSWERED = 852;
constexpr uint16_t VKE_SUBSCRIPTION_REDIRECTED = 853;
constexpr uint16_t VKE_SUBSCRIPTION_REQUEST_FAILURE = 854;
constexpr uint16_t VKE_SUBSCRIPTION_SERVER_FAILURE = 855;
constexpr uint16_t VKE_SUBSCRIPTION_GLOBAL_FAILURE = 856;
constexpr uint16_t VKE_SUBSCRIPTION_NOTIFY = 857;
constexpr uint16_t VKE_SUBSCRIPTION_RELEASED = 858;
constexpr uint16_t VKE_MESSAGE_NEW = 864;  // known to the application; the library never posts it
constexpr uint16_t VKE_MESSAGE_PROCEEDING = 865;
constexpr uint16_t VKE_MESSAGE_ANSWERED = 866;
constexpr uint16_t VKE_MESSAGE_FAILURE = 867;

// Detail codes of VKE_CONFERENCE_ACK.
constexpr uint16_t VKE_DETAIL_CONFERENCE_JOINED = 66;
constexpr uint16_t VKE_DETAIL_CONFERENCE_LEFT = 67;

// Formats of the information text. They are the library's own constants: outside text only ever fills their
// %s fields, it is never a format of its own.
constexpr const char* VKR_INFO_REGISTERED = "$REGISTER:%d,%d,%d,%s";
constexpr const char* VKR_INFO_REGISTERING = "$REGISTER:%d,%d";
constexpr const char* VKR_INFO_MESSAGE = "$MESSAGE:%s,%s";
constexpr const char* VKR_INFO_WATCHER = "$WATCHER:%d,%d,%s,%s";
constexpr const char* VKR_INFO_NOTIFY = "$NOTIFY:%d,%d,%s,%s";
constexpr const char* VKR_INFO_STATUS = "$STATUS:%s,%s,%s";
constexpr const char* VKR_INFO_DTMF = "$DTMF:%s";
constexpr const char* VKR_INFO_FILE_NAME = "$FILE_NAME:%s";
// Dialog states of a monitored contact: early, confirmed, terminated.
constexpr const char* VKR_INFO_DIALOG_EARLY = " $SI2#A";
constexpr const char* VKR_INFO_DIALOG_CONFIRMED = " $SI2#C";
constexpr const char* VKR_INFO_DIALOG_TERMINATED = " $SI2#F";

#pragma pack(push, 1)

// A length byte and up to 255 characters, no terminating zero; the bytes after the text are zero.
struct TVKR_ShortText {
  uint8_t Length;
  char Chars[VKR_SHORT_TEXT_MAX];
};

struct TVKR_Event {
  TVKR_ChannelHandle Channel;
  uint16_t EventId;
  uint32_t CallID;  // 0 for events without a call
  uint8_t Reserved10[4];
  TVKR_ShortText CALLED_PARTY_ADDRESS;
  TVKR_ShortText CalledPartyDisplay;
  uint8_t Reserved526[258];
  TVKR_ShortText CALLING_PARTY_ADDRESS;
  TVKR_ShortText CallingPartyDisplay;
  uint16_t Cause;  // SIP status of a failure, or a small status value (VKE_ACCOUNT_STATUS_IND)
  // Of an instant message (VKE_INSTANT_MESSAGE): the request's identity, its CSeq number, a blank and its Call-ID.
  // Copies of one request (a proxy hands it to each registered contact of the account) carry the same one.
  TVKR_ShortText MessageKey;
  // The message text where the message's text field does not hold it whole (longer than VKR_MESSAGE_TEXT_MAX, or
  // with a zero byte in it): its length in bytes, and, when the library has it, the id under which
  // VKR_GetMessageText gives the whole of it while the handler runs. TextCut: the library itself got only
  // TextLength bytes of a longer text. All zero when the text field holds the whole text.
  uint32_t TextLength;
  uint32_t TextId;
  uint8_t TextCut;
  uint8_t Reserved1563[249];
  TVKR_ShortText RedirectionAddress;
  uint8_t Reserved2068[8];
  TVKR_ShortText DisplayText;
  uint8_t Reserved2332[256];
  TVKR_ShortText InformationText;
  uint16_t DetailCode;  // VKE_CONFERENCE_ACK: 66 joined, 67 left
  uint8_t Reserved2846[2];
  uint16_t Value520;  // read by the telephony bridge; this library leaves it zero
  uint8_t Reserved2850[12];
  TVKR_ShortText CALL_GUID;  // empty for events without a call
};

struct TVKR_EventMessage {
  uint32_t Tag;   // VKR_EVENT_MESSAGE_TAG
  uint32_t Size;  // VKR_EVENT_MESSAGE_SIZE
  TVKR_ShortText Source;  // zero in records of the library
  TVKR_Event Event;
  char Text[VKR_MESSAGE_TEXT_MAX + 1];  // zero-terminated
};

struct TVKR_DataRecord {
  TVKR_ChannelHandle Channel;
  uint16_t RecordId;  // always VKE_DATA_IND
  uint32_t CallID;
  uint16_t Length;    // at most VKR_DATA_MAX
  uint8_t Data[VKR_DATA_MAX];
};

#pragma pack(pop)

// The handler: (record, its size, the user value given with the handler). It must not throw; the library
// catches what it throws anyway.
extern "C" {
typedef void (*TVKR_EventHandler)(void* Data, uint32_t Size, uint32_t User);
}

// Handed to the library by the application and copied by it. Size is informative (the library ignores it).
struct TVKR_HandlerInfo {
  uint32_t InterfaceVersion;
  uint32_t Size;
  TVKR_EventHandler Handler;
};

static_assert(sizeof(TVKR_ShortText) == 256);

static_assert(sizeof(TVKR_Event) == VKR_EVENT_SIZE);
static_assert(offsetof(TVKR_Event, Channel) == 0);
static_assert(offsetof(TVKR_Event, EventId) == 4);
static_assert(offsetof(TVKR_Event, CallID) == 6);
static_assert(offsetof(TVKR_Event, Reserved10) == 10);
static_assert(offsetof(TVKR_Event, CALLED_PARTY_ADDRESS) == 14);
static_assert(offsetof(TVKR_Event, CalledPartyDisplay) == 270);
static_assert(offsetof(TVKR_Event, Reserved526) == 526);
static_assert(offsetof(TVKR_Event, CALLING_PARTY_ADDRESS) == 784);
static_assert(offsetof(TVKR_Event, CallingPartyDisplay) == 1040);
static_assert(offsetof(TVKR_Event, Cause) == 1296);
static_assert(offsetof(TVKR_Event, MessageKey) == 1298);
static_assert(offsetof(TVKR_Event, TextLength) == 1554);
static_assert(offsetof(TVKR_Event, TextId) == 1558);
static_assert(offsetof(TVKR_Event, TextCut) == 1562);
static_assert(offsetof(TVKR_Event, Reserved1563) == 1563);
static_assert(offsetof(TVKR_Event, RedirectionAddress) == 1812);
static_assert(offsetof(TVKR_Event, Reserved2068) == 2068);
static_assert(offsetof(TVKR_Event, DisplayText) == 2076);
static_assert(offsetof(TVKR_Event, Reserved2332) == 2332);
static_assert(offsetof(TVKR_Event, InformationText) == 2588);
static_assert(offsetof(TVKR_Event, DetailCode) == 2844);
static_assert(offsetof(TVKR_Event, Reserved2846) == 2846);
static_assert(offsetof(TVKR_Event, Value520) == 2848);
static_assert(offsetof(TVKR_Event, Reserved2850) == 2850);
static_assert(offsetof(TVKR_Event, CALL_GUID) == 2862);

static_assert(sizeof(TVKR_EventMessage) == VKR_EVENT_MESSAGE_SIZE);
static_assert(offsetof(TVKR_EventMessage, Tag) == 0);
static_assert(offsetof(TVKR_EventMessage, Size) == 4);
static_assert(offsetof(TVKR_EventMessage, Source) == 8);
static_assert(offsetof(TVKR_EventMessage, Event) == 264);
static_assert(offsetof(TVKR_EventMessage, Text) == 3382);

static_assert(sizeof(TVKR_DataRecord) == VKR_DATA_RECORD_SIZE);
static_assert(offsetof(TVKR_DataRecord, Channel) == 0);
static_assert(offsetof(TVKR_DataRecord, RecordId) == 4);
static_assert(offsetof(TVKR_DataRecord, CallID) == 6);
static_assert(offsetof(TVKR_DataRecord, Length) == 10);
static_assert(offsetof(TVKR_DataRecord, Data) == 12);

static_assert(sizeof(void*) == 8, "the handler descriptor's layout is given for 64 bits");
static_assert(sizeof(TVKR_HandlerInfo) == 16);
static_assert(offsetof(TVKR_HandlerInfo, InterfaceVersion) == 0);
static_assert(offsetof(TVKR_HandlerInfo, Size) == 4);
static_assert(offsetof(TVKR_HandlerInfo, Handler) == 8);

// Writes at most 255 characters of Text and zeroes the rest of the field.
inline void WriteShortText(TVKR_ShortText& Field, std::string_view Text) {
  size_t length = std::min(Text.size(), VKR_SHORT_TEXT_MAX);
  std::memset(&Field, 0, sizeof(Field));
  Field.Length = static_cast<uint8_t>(length);
  if (length > 0) std::memcpy(Field.Chars, Text.data(), length);
}

inline std::string ReadShortText(const TVKR_ShortText& Field) { return std::string(Field.Chars, Field.Length); }

// Writes at most 2048 characters of Text, zero-terminated, and zeroes the rest of the message text.
inline void WriteMessageText(TVKR_EventMessage& Message, std::string_view Text) {
  size_t length = std::min(Text.size(), VKR_MESSAGE_TEXT_MAX);
  std::memset(Message.Text, 0, sizeof(Message.Text));
  if (length > 0) std::memcpy(Message.Text, Text.data(), length);
}

// The message text up to its zero (never past the field).
inline std::string ReadMessageText(const TVKR_EventMessage& Message) {
  return std::string(Message.Text, strnlen(Message.Text, sizeof(Message.Text)));
}

// Zeroes the whole message and sets tag, size and the source field (cut at 255 characters).
inline void InitEventMessage(TVKR_EventMessage& Message, std::string_view Source = {}) {
  std::memset(&Message, 0, sizeof(Message));
  Message.Tag = VKR_EVENT_MESSAGE_TAG;
  Message.Size = VKR_EVENT_MESSAGE_SIZE;
  WriteShortText(Message.Source, Source);
}
