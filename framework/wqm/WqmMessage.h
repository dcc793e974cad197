#pragma once
// The text form of the local UDP service messages, the constants the service classes share, and the log level
// of those classes.
//
// A message is one datagram: the code as four upper-case hex digits, then ";" and each of five fields:
// group, service, (empty), host:port of the announced service, payload.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace framework::wqm {

constexpr uint16_t kDefaultPort = 41121;  // 0xA0A1: listeners start here; announcements go here
constexpr uint32_t kRepeatIntervalMs = 10000;
constexpr int kBindAttempts = 100;
constexpr uint32_t kBindRetryPauseMs = 10;
constexpr uint32_t kPassRetryWaitMs = 5000;
constexpr size_t kReceiveBufferSize = 2049;
constexpr size_t kMaxReplyLength = 2048;
constexpr uint32_t kDataWaitMs = 100;

constexpr uint16_t REGISTER_SERVICE_PROVIDER = 0xE001;
constexpr uint16_t UNREGISTER_SERVICE_PROVIDER = 0xE002;

// The message as written: code, then group, service, host, address and payload, each after ";".
std::string BuildWqmMessage(uint16_t Code, std::string_view Group, std::string_view Service, std::string_view Host,
                            std::string_view Address, std::string_view Payload);

// Field `Index` (0-based) of the fields part of a message, read with ";".
std::string WqmField(std::string_view Fields, int Index);

// The first 2048 characters of Text, cut at the first zero byte: what a reply or a posted text may carry.
std::string CutOutgoingText(std::string_view Text);

// The address field of an announcement from SenderHost, ready for the owner: an empty host part becomes
// SenderHost. With RequirePort an address without a port part becomes empty. Empty stays empty.
std::string AnnouncedAddress(std::string_view Field, std::string_view SenderHost, bool RequirePort);

// The log level shared by the listener, the broadcaster and the service class: 5 when the program starts; the
// first listener binds it to the machine settings (default 0).
int32_t WqmLogLevel();
void SetWqmLogLevel(int32_t Level);
// The one-time set-up run by the first listener of the process; errors in it are ignored.
void WqmClassesSetup();

}  // namespace framework::wqm
