#pragma once
// The provider's request routine: one datagram to the main program, optionally waiting for a reply.
#include <cstdint>
#include <string>

namespace tsp {

constexpr uint32_t kRequestPollMs = 50;
constexpr size_t kRequestReplyMax = 2048;

// Sends Text as one datagram from a fresh socket connected to Remote ("host:port"; the host dotted IPv4 or a
// name, the port a number or a UDP service name). With WaitMs 0 it returns at once; otherwise it polls every
// 50 ms for a datagram of up to 2048 bytes that begins with Expected (any, when empty), and returns false when
// none came within WaitMs. Throws std::runtime_error("Send failed") when the datagram cannot be sent.
// The request and its reply are sealed with this user's key (framework/net/LocalDatagram.h): a reply that is not
// is ignored, and nothing is sent to a loopback port that another account holds.
bool SendRequest(const std::string& Remote, const std::string& Text, uint32_t WaitMs, std::string* Reply = nullptr,
                 const std::string& Expected = {});

}  // namespace tsp
