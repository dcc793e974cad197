#pragma once
// The vocabulary of the framework client: message ids, the link- and network-layer states, result codes, answer
// types, and the helpers that build and read framework text messages.
//
// Requests are "<id as 4 hex digits>;value;value". Server messages use byte 0x01 as delimiter: 0x01, the id, 0x01,
// then the data fields.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "base/Fields.h"

namespace framework {

// Message ids.
constexpr uint16_t ZNBM_OPEN_CONNECTION = 0xA000;
constexpr uint16_t ZNBM_CLOSE_CONNECTION = 0xEA01;
constexpr uint16_t ZNBM_LOGON = 0xEA02;
constexpr uint16_t ZNBM_OPERATION_EXCEPTION = 0xEA05;
constexpr uint16_t ZNBM_STREAM_OPEN = 0xEA06;
constexpr uint16_t ZNBM_STREAM_UPLOAD = 0xEA07;
constexpr uint16_t ZNBM_READ_SECURITY = 0xEA08;
constexpr uint16_t ZNBM_WRITE_SECURITY = 0xEA09;
constexpr uint16_t ZNBM_BEGIN_EDIT_USER = 0xEA10;
constexpr uint16_t ZNBM_END_EDIT_USER = 0xEA11;
constexpr uint16_t ZNBM_ADD_USER = 0xEA12;
constexpr uint16_t ZNBM_REMOVE_USER = 0xEA13;
constexpr uint16_t ZNBM_RETRIEVE_USER_LIST = 0xEA14;
constexpr uint16_t ZNBM_SET_USER_PROPERTIES = 0xEA15;
constexpr uint16_t ZNBM_ADD_USER_CHILD = 0xEA16;
constexpr uint16_t ZNBM_REMOVE_USER_CHILD = 0xEA17;
constexpr uint16_t ZNBM_RETRIEVE_GROUP_LIST = 0xEA18;
constexpr uint16_t ZNBM_RETRIEVE_DOMAIN_LIST = 0xEA19;
constexpr uint16_t ZNBM_ADD_DOMAIN = 0xEA1A;
constexpr uint16_t ZNBM_REMOVE_DOMAIN = 0xEA1B;
constexpr uint16_t ZNBM_BEGIN_EDIT_DOMAIN = 0xEA1C;
constexpr uint16_t ZNBM_END_EDIT_DOMAIN = 0xEA1D;
constexpr uint16_t ZNBM_FIND_CLOSE = 0xEA20;

// Link-layer states (the TCP connection) and network-layer states (the log-on on top of it).
constexpr int32_t LINK_LAYER_STATE_CREATE = 1;
constexpr int32_t LINK_LAYER_STATE_IDLE = 2;
constexpr int32_t LINK_LAYER_STATE_INITIATED = 3;
constexpr int32_t LINK_LAYER_STATE_CONNECTING = 4;
constexpr int32_t LINK_LAYER_STATE_CLIENT_CONNECTED = 5;
constexpr int32_t LINK_LAYER_STATE_CONNECTED = 6;
constexpr int32_t LINK_LAYER_STATE_NETWORK_FAILURE = 7;
constexpr int32_t LINK_LAYER_STATE_EXCEPTION = 8;
constexpr int32_t LINK_LAYER_STATE_DISCONNECTED = 9;
constexpr int32_t LINK_LAYER_STATE_DISCONNECTING = 10;
constexpr int32_t NETWORK_LAYER_STATE_CREATE = 17;
constexpr int32_t NETWORK_LAYER_STATE_LOGGING = 18;
constexpr int32_t NETWORK_LAYER_STATE_LOGGED = 19;
constexpr int32_t NETWORK_LAYER_STATE_LOG_FAILED = 20;
constexpr int32_t NETWORK_LAYER_STATE_IDLE = 21;

// Result codes of the client's operations.
constexpr int32_t ZNB_RESULT_NONE = 0;
constexpr int32_t ZNB_RESULT_OK = 1;
constexpr int32_t ZNB_ERROR_GENERAL = static_cast<int32_t>(0x80001000u);
constexpr int32_t ZNB_ERROR_TIMEOUT = static_cast<int32_t>(0x80001001u);
constexpr int32_t ZNB_ERROR_ABORTED = static_cast<int32_t>(0x80001002u);
constexpr int32_t ZNB_ERROR_NETWORK = static_cast<int32_t>(0x80001003u);
constexpr int32_t ZNB_ERROR_INVALID_PARAMETERS = static_cast<int32_t>(0x80001004u);
constexpr int32_t ZNB_ERROR_NOT_LOGGED_ON = static_cast<int32_t>(0x80001005u);
constexpr int32_t ZNB_ERROR_INVALID_STATE = static_cast<int32_t>(0x80001006u);
constexpr int32_t ZNB_ERROR_DIGEST = static_cast<int32_t>(0x80001008u);
constexpr int32_t ZNB_ERROR_NO_MORE_ROWS = static_cast<int32_t>(0x80001026u);
constexpr int32_t ZNB_ERROR_RESERVED = static_cast<int32_t>(0x80001033u);
constexpr int32_t ZNB_ERROR_INVALID_QUERY_ID = static_cast<int32_t>(0x80001034u);

// "ZNBM_UNKNOWN" for ids without a name.
std::string MessageIdToString(uint32_t Id);
// "LAYER_STATE_UNKNOWN" for other numbers.
std::string LayerStateToString(int32_t State);
// String-frame kinds 0xB1..0xB4 become the ROSE kinds 0xA1..0xA4; others pass unchanged.
int32_t MapResponseType(int32_t Type);

// "<ID>;v1;v2": integers in decimal, booleans "0"/"1"; one trailing ";" is removed (so an empty last value is
// lost), and without values the id stands alone. Values are not escaped.
std::string BuildFrameworkMessage(uint16_t Id, std::span<const base::FieldValue> Values);
inline std::string BuildFrameworkMessage(uint16_t Id, std::initializer_list<base::FieldValue> Values = {}) {
  return BuildFrameworkMessage(Id, std::span<const base::FieldValue>(Values.begin(), Values.size()));
}
// In a text led by byte 0x01, field 0 is the first field after the id; in a ";" text, fields count from the id.
std::string GetMessageField(std::string_view Text, int Index);
// The field as a decimal number; Default when it is empty or not a number. Reads both the signed and the unsigned
// decimal forms of a 32-bit code ("-2147479552" and "2147487744" are both 0x80001000).
int32_t GetMessageFieldAsInteger(std::string_view Text, int Index, int32_t Default);

}  // namespace framework
