#pragma once
// A SIP message parsed by libosip2 from text, for feeding the record builder in tests.
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace engine::testing {

struct MessageDeleter {
  void operator()(osip_message_t* message) const { osip_message_free(message); }
};
using MessagePtr = std::unique_ptr<osip_message_t, MessageDeleter>;

// Parses `text`, whose lines end in "\n" (turned into CRLF here), with the body after an empty line.
inline MessagePtr parseMessage(std::string text) {
  static const int initialised = (parser_init(), 0);
  (void)initialised;
  std::string wire;
  size_t bodyStart = text.find("\n\n");
  std::string head = bodyStart == std::string::npos ? text : text.substr(0, bodyStart + 1);
  std::string body = bodyStart == std::string::npos ? std::string() : text.substr(bodyStart + 2);
  for (char c : head) {
    if (c == '\n') wire += "\r\n";
    else wire += c;
  }
  wire += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  osip_message_t* message = nullptr;
  osip_message_init(&message);
  if (osip_message_parse(message, wire.data(), wire.size()) != 0) {
    osip_message_free(message);
    throw std::runtime_error("unparsable test message");
  }
  return MessagePtr(message);
}

}  // namespace engine::testing
