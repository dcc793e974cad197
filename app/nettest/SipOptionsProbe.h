#pragma once
// The network test's look at the SIP server: an OPTIONS request over UDP from a port of its own, sent again while
// no final answer has come. Any final answer shows the server reached (a server that does not take OPTIONS, or
// asks for credentials, still answers); only silence is a failure.
#include <cstdint>
#include <string>
#include <string_view>

namespace app {

struct TSipProbeAnswer {
  bool Answered = false;
  int Status = 0;      // the final answer's status code
  std::string Reason;  // its reason phrase, printable and at most 64 bytes
};

// Asks sip:<host>:<port> (port 5060 when empty). Each of `tries` sends waits tryMs for the answer. A host that
// cannot be resolved or a port that cannot be reached gives no answer.
TSipProbeAnswer ProbeSipServer(const std::string& host, const std::string& port, uint32_t tryMs, int tries);

// The request the probe sends, from localAddress:localPort, with its own branch, tag and Call-ID.
std::string SipOptionsRequest(const std::string& host, const std::string& port, const std::string& localAddress,
                              const std::string& localPort, const std::string& callId, const std::string& branch,
                              const std::string& tag);
// Reads a datagram as the answer to the request with callId: true for a SIP answer ("SIP/2.0", a three-digit
// status, a reason) whose Call-ID header (or its short form "i") is callId; anything else, however formed, is
// not the answer. The reason is cut to 64 bytes, control bytes shown as '?'.
bool ParseSipAnswer(std::string_view datagram, const std::string& callId, int& status, std::string& reason);

}  // namespace app
