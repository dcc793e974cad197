/*
 * Turns message ids and layer states into their names, and builds and reads the client's delimited
 * text messages. No function keeps state, so they can be called in any order and from several
 * threads. Building adapts the output of base::BuildDelimitedMessage to the request format.
 * Reading goes through GetMessageField, on which GetMessageFieldAsInteger adds trimming, range
 * checks and a default.
 */
#include "framework/znb/ZnbNetConst.h"

#include <charconv>

#include "base/SysUtils.h"

namespace framework {

std::string MessageIdToString(uint32_t Id) {
  switch (Id) {
    case ZNBM_OPEN_CONNECTION: return "ZNBM_OPEN_CONNECTION";
    case ZNBM_CLOSE_CONNECTION: return "ZNBM_CLOSE_CONNECTION";
    case ZNBM_LOGON: return "ZNBM_LOGON";
    case ZNBM_STREAM_OPEN: return "ZNBM_STREAM_OPEN";
    case ZNBM_STREAM_UPLOAD: return "ZNBM_STREAM_UPLOAD";
    case ZNBM_READ_SECURITY: return "ZNBM_READ_SECURITY";
    case ZNBM_WRITE_SECURITY: return "ZNBM_WRITE_SECURITY";
    case ZNBM_BEGIN_EDIT_USER: return "ZNBM_BEGIN_EDIT_USER";
    case ZNBM_END_EDIT_USER: return "ZNBM_END_EDIT_USER";
    case ZNBM_ADD_USER: return "ZNBM_ADD_USER";
    case ZNBM_REMOVE_USER: return "ZNBM_REMOVE_USER";
    case ZNBM_RETRIEVE_USER_LIST: return "ZNBM_RETRIEVE_USER_LIST";
    case ZNBM_SET_USER_PROPERTIES: return "ZNBM_SET_USER_PROPERTIES";
    case ZNBM_ADD_USER_CHILD: return "ZNBM_ADD_USER_CHILD";
    case ZNBM_REMOVE_USER_CHILD: return "ZNBM_REMOVE_USER_CHILD";
    case ZNBM_RETRIEVE_GROUP_LIST: return "ZNBM_RETRIEVE_GROUP_LIST";
    case ZNBM_RETRIEVE_DOMAIN_LIST: return "ZNBM_RETRIEVE_DOMAIN_LIST";
    case ZNBM_ADD_DOMAIN: return "ZNBM_ADD_DOMAIN";
    case ZNBM_REMOVE_DOMAIN: return "ZNBM_REMOVE_DOMAIN";
    default: return "ZNBM_UNKNOWN";
  }
}

std::string LayerStateToString(int32_t State) {
  // One switch serves both layers because their numbers do not overlap: 1 to 10 for the link, 17
  // to 21 for the network. A new state that reused a number would not compile here.
  switch (State) {
    case LINK_LAYER_STATE_CREATE: return "LINK_LAYER_STATE_CREATE";
    case LINK_LAYER_STATE_IDLE: return "LINK_LAYER_STATE_IDLE";
    case LINK_LAYER_STATE_INITIATED: return "LINK_LAYER_STATE_INITIATED";
    case LINK_LAYER_STATE_CONNECTING: return "LINK_LAYER_STATE_CONNECTING";
    case LINK_LAYER_STATE_CLIENT_CONNECTED: return "LINK_LAYER_STATE_CLIENT_CONNECTED";
    case LINK_LAYER_STATE_CONNECTED: return "LINK_LAYER_STATE_CONNECTED";
    case LINK_LAYER_STATE_NETWORK_FAILURE: return "LINK_LAYER_STATE_NETWORK_FAILURE";
    case LINK_LAYER_STATE_EXCEPTION: return "LINK_LAYER_STATE_EXCEPTION";
    case LINK_LAYER_STATE_DISCONNECTED: return "LINK_LAYER_STATE_DISCONNECTED";
    case LINK_LAYER_STATE_DISCONNECTING: return "LINK_LAYER_STATE_DISCONNECTING";
    case NETWORK_LAYER_STATE_CREATE: return "NETWORK_LAYER_STATE_CREATE";
    case NETWORK_LAYER_STATE_LOGGING: return "NETWORK_LAYER_STATE_LOGGING";
    case NETWORK_LAYER_STATE_LOGGED: return "NETWORK_LAYER_STATE_LOGGED";
    case NETWORK_LAYER_STATE_LOG_FAILED: return "NETWORK_LAYER_STATE_LOG_FAILED";
    case NETWORK_LAYER_STATE_IDLE: return "NETWORK_LAYER_STATE_IDLE";
    default: return "LAYER_STATE_UNKNOWN";
  }
}

// For example 0xB2 becomes 0xA2, the type the client tests for, while 0xB0 and 0xB5 lie outside
// the range and stay as they are.
int32_t MapResponseType(int32_t Type) { return Type >= 0xB1 && Type <= 0xB4 ? Type - 0x10 : Type; }

std::string BuildFrameworkMessage(uint16_t Id, std::span<const base::FieldValue> Values) {
  std::string text = base::BuildDelimitedMessage(';', Id, Values);
  // A request starts with its id, so the leading delimiter is dropped: id 0xEA20 with the value 7
  // becomes "EA20;7".
  text.erase(0, 1);
  if (!text.empty() && text.back() == ';') text.pop_back();
  return text;
}

std::string GetMessageField(std::string_view Text, int Index) {
  return base::GetDelimitedMessageField(Text, Index, ';');
}

int32_t GetMessageFieldAsInteger(std::string_view Text, int Index, int32_t Default) {
  // Trimmed first because from_chars does not skip leading spaces.
  const std::string field = base::Trim(GetMessageField(Text, Index));
  if (field.empty()) return Default;
  int64_t value = 0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // The whole field must be a number: "12abc" stops early and gives Default, as does a value too
  // large for 64 bits.
  if (error != std::errc() || end != field.data() + field.size()) return Default;
  // Accepts the signed and the unsigned 32-bit range together, so -1 and 4294967295 both pass and
  // both return -1, while 4294967296 gives Default.
  if (value < INT32_MIN || value > UINT32_MAX) return Default;
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

}  // namespace framework
