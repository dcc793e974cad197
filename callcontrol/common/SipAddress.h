#pragma once
// The address in a From, To, Contact or Refer-To value: a name-addr (an optional display name, quoted or as
// tokens, then the URI in angle brackets) or a bare addr-spec, each followed by header parameters. The value is
// parsed as a whole, quoted strings with their escapes included, so that a "<" or ";" inside a quoted display name
// is text, never the address.
#include <string>
#include <string_view>
#include <vector>

namespace callcontrol {

struct SipAddress {
  bool Valid = false;        // the value parsed as one name-addr or addr-spec
  std::string DisplayName;   // without its quotes and escapes
  std::string WrittenName;   // the display name as written, quotes and the space before the bracket kept
  std::string Uri;           // the URI as written, "sip:bob@example.org:5061;transport=udp"
  std::string Scheme;        // lower case: "sip", "sips", "tel", ...
  std::string User;          // the user part of a sip or sips URI, escapes resolved
  std::string Host;          // the host of a sip or sips URI ("[::1]" for IPv6)
  std::string Tag;           // the tag header parameter; the first parameter's value when none is named tag
  // user@host of a sip or sips URI (the host alone without a user), the text after the scheme for another scheme;
  // empty when the value is not valid.
  std::string Address() const;
};

// Parses one header value; Valid is false for anything that is not one name-addr or addr-spec (an unterminated
// quote, text after the closing bracket other than parameters, a user or host with characters no URI has).
SipAddress ParseSipAddress(std::string_view Value);

// The values of a header that may list several (Contact): split at the commas outside quoted strings and angle
// brackets, each trimmed. The value "*" is one value.
std::vector<std::string> SplitSipAddressList(std::string_view Value);

}  // namespace callcontrol
