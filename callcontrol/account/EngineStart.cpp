// The SIP channel's settings and their registry profile, the properties set before start, the engine's start
// (engine binding, listening port, SIP message thread, media binding) and the local addresses: the account
// component's part of the channel's start.
#include <algorithm>
#include <exception>
#include <vector>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "callcontrol/account/AccountComponent.h"
#include "platform/Network.h"
#include "platform/registry/Registry.h"

namespace callcontrol {

// Turns settings into a listening SIP engine and answers which local address to give a peer.
// SIP_SET_PROPERTY and RETRIEVE_DEFAULT_PROFILE fill state_, and INITIALIZE_INTERNALS reads it
// when it binds the engine, so the library file name, port, logging and media switch must be set
// before the start. The engine and media bindings themselves belong to the channel. Calls made
// through channel_ to operations of this component come back here by the channel's forwarders. The
// address methods build on each other: route toward a target, else the address learnt from the
// registrar, else the first interface.
std::string OwnLibraryBaseName();

namespace {

constexpr const char* kProfileKey = "\\SOFTWARE\\LUMOX\\VKR30";
constexpr int kListenAttempts = 8;  // LocalPort, +2, ... +14

// The host and port that Target names: the sent-by of the first entry of a Via list ("SIP/2.0/UDP host:port;..."),
// the host part of a SIP address ("Name"<sip:user@host:port;...>), or a plain host:port. Port 0 when none is given.
void TargetHostPort(const std::string& Target, std::string& Host, uint16_t& Port) {
  std::string rest = base::Trim(Target);
  if (base::UpperCase(rest).rfind("SIP/2.0/", 0) == 0) {
    rest = base::Trim(base::GetField(' ', base::Trim(base::GetField(';', base::GetField(',', rest, 0), 0)), 1));
  } else {
    // In a name-addr, the URI between the angle brackets after the display name.
    if (const size_t open = rest.rfind('<'); open != std::string::npos) rest = rest.substr(open + 1);
    const std::string upper = base::UpperCase(rest);
    size_t scheme = upper.find("SIP:"), length = 4;
    // npos is the largest size_t, so this comparison also holds when no "SIP:" was found. "SIPS:"
    // does not contain "SIP:", so the two searches cannot hit the same scheme.
    if (const size_t secure = upper.find("SIPS:"); secure < scheme) {
      scheme = secure;
      length = 5;
    }
    if (scheme != std::string::npos) {
      rest = rest.substr(scheme + length);
      const size_t end = rest.find_first_of(";>?"), at = rest.find('@');
      // Only an "@" ahead of the parameters ends a user part; one inside a parameter must not cut
      // the host away. A colon in the user part goes with it, so the search for the port below
      // sees the host's colon first.
      if (at != std::string::npos && (end == std::string::npos || at < end)) rest = rest.substr(at + 1);
    }
  }
  const size_t end = rest.find_first_of(":;>?/ ");
  Host = rest.substr(0, end);
  Port = 0;
  if (end != std::string::npos && rest[end] == ':') {
    const int port = base::StrToIntDef(rest.substr(end + 1, rest.find_first_not_of("0123456789", end + 1) - end - 1), 0);
    if (port > 0 && port <= 65535) Port = static_cast<uint16_t>(port);
  }
}

}  // namespace

// Can be called again: a bound engine is kept and its part skipped, while a media binding that is
// still absent is tried anew. The handler must be set before, as INITIALIZE_HANDLER and
// INITIALIZE_EX do; both take it back when this returns false.
bool TSIP_AccountComponent::INITIALIZE_INTERNALS() {
  channel_.LOG(5, "", {"INITIALIZE_INTERNALS", "IN"});
  try {
    if (!channel_.EngineLibrary) {
      channel_.LOG(5, "", {"CONSTRUCTOR", "VKR"});
      channel_.EngineLibrary = channel_.CREATE_ENGINE_LIBRARY();
      if (channel_.EngineLibrary) {
        channel_.LOG(5, "", {"INITIALIZE", "VKR"});
        if (channel_.EngineLibrary->UA_INITIALIZE(static_cast<int32_t>(channel_.Handle()),
                                                  state_.LibraryFileName) == 0) {
          channel_.LOG(1, "", {"WARNING", "SIP_UA_INITIALIZE", "FAILED"});
          try {
            channel_.EngineLibrary.reset();
          } catch (...) {
            channel_.LOG(0, "", {"EXCEPTION", "SIP", "DESTROY", base::CurrentExceptionMessage()});
            channel_.EngineLibrary.release();
          }
          // One more attempt, on a fresh binding. If that fails too, EngineLibrary is null again,
          // and the check below ends the start.
          channel_.EngineLibrary = channel_.CREATE_ENGINE_LIBRARY();
          channel_.LOG(5, "", {"INITIALIZE", "VKR", "RETRY"});
          if (channel_.EngineLibrary && channel_.EngineLibrary->UA_INITIALIZE(static_cast<int32_t>(channel_.Handle()),
                                                                              state_.LibraryFileName) == 0) {
            channel_.LOG(1, "", {"WARNING", "SIP_UA_INITIALIZE", "FAILED", "RETRY"});
            channel_.EngineLibrary.reset();
          }
        }
      }
      if (!channel_.EngineLibrary) {
        channel_.LOG(5, "", {"INITIALIZE_INTERNALS", "OUT", "FALSE"});
        return false;
      }
      std::string address;
      channel_.GET_LOCAL_NETWORK_ADDRESS(address);
      channel_.LOG(5, "", {"LISTEN", "VKR", address, state_.LocalPort});
      bool listening = false;
      // An empty address listens on every interface, as the engine's transport 0 did.
      for (int i = 0; i < kListenAttempts && !listening; ++i) {
        // With LocalPort 5060 the attempts are 5060, 5062 and so on up to 5074, and the first that
        // succeeds ends the loop. LocalPort keeps the configured value, so a later start begins at
        // the same port again.
        auto port = static_cast<uint16_t>(state_.LocalPort + 2 * i);
        listening = channel_.EngineLibrary->UA_LISTEN("", port, &SIP_MESSAGE_NOTIFY_HANDLER) == 1;
      }
      if (!listening) {
        channel_.LOG(1, "", {"WARNING", "SIP_UA_LISTEN", "FAILED"});
        // Dropped, so that the next start tries again instead of reporting an engine that does not listen.
        channel_.EngineLibrary.reset();
        channel_.LOG(5, "", {"INITIALIZE_INTERNALS", "OUT", "FALSE"});
        return false;
      }
      try {
        channel_.StartSipMessageThread();
      } catch (...) {
        channel_.LOG(0, "", {"EXCEPTION", "SIP", "MESSAGE_THREAD", base::CurrentExceptionMessage()});
      }
      // The level travels only together with a file name; without one the engine gets neither
      // property.
      if (!state_.LoggingFileName.empty()) {
        channel_.EngineLibrary->UA_SET_PROPERTY("LOGGING_FILENAME", state_.LoggingFileName);
        channel_.EngineLibrary->UA_SET_PROPERTY("LOGGING_LEVEL", std::to_string(state_.LoggingLevel));
      }
    }
  } catch (...) {
    channel_.LOG(0, "", {"EXCEPTION", "SIP", base::CurrentExceptionMessage()});
  }
  if (channel_.EngineLibrary && !channel_.MediaLibrary && !state_.DisableMediaLibrary) {
    channel_.LOG(5, "", {"CONSTRUCTOR", "PKR"});
    try {
      // The media binding works on the module the engine has loaded, so it can only be made once
      // the engine is there, and Stop frees it before the engine.
      channel_.MediaLibrary = std::make_unique<TPKRD_RTP_Library>(channel_.EngineLibrary->Module());
      channel_.LOG(5, "", {"INITIALIZE", "PKR"});
      if (!channel_.MediaLibrary->INITIALIZE()) {
        channel_.LOG(1, "", {"WARNING", "RTP_INITIALIZE", "OPERATION_FAILED"});
        try {
          channel_.MediaLibrary.reset();
        } catch (...) {
          channel_.LOG(0, "", {"EXCEPTION", "RTP", base::CurrentExceptionMessage()});
          channel_.MediaLibrary.release();
        }
      } else {
        channel_.MediaLibrary->SET_PROPERTY("PKR_GQOS", "3");
      }
    } catch (...) {
      channel_.LOG(0, "", {"EXCEPTION", "RTP", base::CurrentExceptionMessage()});
      channel_.MediaLibrary.reset();
    }
  }
  // A missing media binding fails the start unless media was switched off. The engine stays bound
  // in that case, so the next call has only the media part left to do.
  bool result = channel_.EngineLibrary && (channel_.MediaLibrary || state_.DisableMediaLibrary);
  channel_.LOG(5, "", {"INITIALIZE_INTERNALS", "OUT", result ? "TRUE" : "FALSE"});
  return result;
}

// Names are matched without regard to case or outer blanks. The two prefixes are routed first,
// then the channel's own settings, and whatever is left goes to the engine. That last group
// returns true whether or not an engine is bound, so true does not tell that the engine took the
// value.
bool TSIP_AccountComponent::SIP_SET_PROPERTY(const std::string& Name, const std::string& Value) {
  bool result = true;
  try {
    std::string key = base::UpperCase(base::Trim(Name));
    std::string prefix = base::UpperCase(base::GetFields('_', key, 0, 2));
    // The remainder is taken from Name, not from the upper-case key, so its case survives:
    // "vkr_svc_Abc_d" passes on "Abc_d".
    if (prefix == "VKR_SVC")
      return channel_.SET_SUPPLEMENTARY_SERVICE_CODE(base::GetFields('_', Name, 2, 99), Value) == 0;
    if (prefix == "PKR_RTP") return channel_.RTP_SET_PROPERTY(base::GetFields('_', Name, 2, 99), Value);
    if (key == "QUERY_OBJECT_MEMORY_STATUS") return true;
    if (key == "USER_AGENT" || key == "LIBRARY_FILE_NAME" || key == "DISABLE_MEDIA_LIBRARY" ||
        key == "PROTOCOL_MODE") {
      if (Value.empty()) return true;  // an empty value changes nothing
      if (key == "USER_AGENT") {
        if (channel_.EngineLibrary) channel_.EngineLibrary->UA_SET_USER_AGENT(Value);
      } else if (key == "LIBRARY_FILE_NAME") {
        // Only stored: an engine already bound keeps its library, and the next UA_INITIALIZE uses
        // the new name.
        state_.LibraryFileName = Value;
      } else if (key == "DISABLE_MEDIA_LIBRARY") {
        // Text that is not a number counts as 0, so it leaves the media library enabled.
        state_.DisableMediaLibrary = base::StrToIntDef(base::Trim(Value), 0) != 0;
      } else {
        channel_.SET_PROTOCOL_MODE(Value);
      }
      return true;
    }
    if (channel_.EngineLibrary) channel_.EngineLibrary->UA_SET_PROPERTY(Name, Value);
  } catch (...) {
    channel_.LOG(0, "", {"SIP_SET_PROPERTY", "EXCEPTION", Name, Value, base::CurrentExceptionMessage()});
  }
  return result;
}

// An unknown mode leaves the current one in place. RegistrationSuccess also comes here, when the
// registrar's user agent names the known dialect.
void TSIP_AccountComponent::SET_PROTOCOL_MODE(const std::string& Mode) {
  std::string mode = base::UpperCase(base::Trim(Mode));
  if (mode == "ASTERISK") state_.ProtocolMode = 1;
  else if (mode == "ZODIV") state_.ProtocolMode = 2;
}

// Reads the profile into state_, then writes the resulting values back, so the key afterwards
// shows what is in effect. The section is named after this module's file, which gives differently
// named copies of the library separate profiles. False means only that this name could not be
// found; registry trouble is logged and still gives true.
bool TSIP_AccountComponent::RETRIEVE_DEFAULT_PROFILE() {
  std::string section = OwnLibraryBaseName();
  if (section.empty()) return false;
  std::string path = std::string(kProfileKey) + "\\" + section;
  std::string protocolMode;
  try {
    platform::Registry reg(platform::RegRoot::LocalMachine);
    if (reg.OpenKeyReadOnly(kProfileKey)) {
      // Values lie in the section's sub-key; a missing sub-key keeps every default.
      if (reg.OpenKeyReadOnly(path)) {
        auto readInt = [&](const char* name, int32_t fallback) {
          // A value stored with another type counts as absent.
          return reg.GetDataType(name) == platform::RegValueType::Integer ? reg.ReadInteger(name) : fallback;
        };
        auto readText = [&](const char* name, const std::string& fallback) {
          return reg.ValueExists(name) ? reg.ReadString(name) : fallback;
        };
        protocolMode = readText("VKRD-SIP-PROTOCOL-MODE", "");
        if (!protocolMode.empty()) channel_.SET_PROTOCOL_MODE(protocolMode);
        state_.LocalPort = readInt("VKRD-SIP-LOCAL-PORT", state_.LocalPort);
        // Accepts 1000 to 9999. A stored 80 or 10000 becomes 5060, and the write below puts 5060
        // into the profile.
        if (state_.LocalPort < 1000 || state_.LocalPort >= 10000) state_.LocalPort = 5060;
        state_.LoggingFileName = readText("VKRD-SIP-LOGGING-FILE-NAME", state_.LoggingFileName);
        state_.LoggingLevel = std::max(0, readInt("VKRD-SIP-LOGGING-LEVEL", state_.LoggingLevel));
        state_.DisableLocalRingTone =
            readInt("VKRD-SIP-DISABLE-LOCAL-RING-TONE", state_.DisableLocalRingTone ? 1 : 0) != 0;
      }
    } else {
      channel_.LOG(1, "", {"RETRIEVE_DEFAULT_PROFILE", "WARNING", "REGISTRY", "OPEN_KEY"});
    }
  } catch (...) {
    channel_.LOG(0, "", {"RETRIEVE_DEFAULT_PROFILE", "EXCEPTION", "READ", base::CurrentExceptionMessage()});
  }
  try {
    platform::Registry reg(platform::RegRoot::LocalMachine);
    // A separate try: without the right to write to the machine's registry, the settings just read
    // still hold.
    if (reg.OpenKey(path, true)) {
      reg.WriteString("VKRD-SIP-PROTOCOL-MODE", protocolMode);
      reg.WriteString("VKRD-SIP-LOGGING-FILE-NAME", state_.LoggingFileName);
      reg.WriteInteger("VKRD-SIP-LOGGING-LEVEL", state_.LoggingLevel);
      reg.WriteBool("VKRD-SIP-DISABLE-LOCAL-RING-TONE", state_.DisableLocalRingTone);
      reg.WriteInteger("VKRD-SIP-LOCAL-PORT", state_.LocalPort);
    }
  } catch (...) {
    channel_.LOG(0, "", {"RETRIEVE_DEFAULT_PROFILE", "EXCEPTION", "WRITE", base::CurrentExceptionMessage()});
  }
  return true;
}

void TSIP_AccountComponent::GET_LOCAL_NETWORK_ADDRESS(std::string& Address) {
  if (!state_.ExternalAddress.empty()) {
    Address = state_.ExternalAddress;
  } else {
    std::string list;
    channel_.GET_LOCAL_NETWORK_ADDRESS_LIST(list);
    // The list holds at least the loopback address, so its first field is not empty.
    Address = base::Trim(base::GetField(',', list, 0));
  }
  channel_.LOG(5, "", {"GET_LOCAL_NETWORK_ADDRESS", Address});
}

void TSIP_AccountComponent::GET_LOCAL_NETWORK_ADDRESS_TOWARD(const std::string& Target, std::string& Address) {
  // The route's choice, never the first interface: a server on this machine is reached over loopback, and a peer
  // answers the address its packets come from. A host name is not looked up on the channel's thread: the address
  // learnt from the registrar (or the first interface's) stands in.
  std::string host;
  uint16_t port = 0;
  TargetHostPort(Target, host, port);
  // An empty result means that no route was found or that the host is a name; the general address
  // then takes over.
  Address = platform::LocalIPv4Toward(host, port);
  if (Address.empty()) channel_.GET_LOCAL_NETWORK_ADDRESS(Address);
  channel_.LOG(5, "", {"GET_LOCAL_NETWORK_ADDRESS_TOWARD", host, Address});
}

// Gives the addresses separated by commas without blanks. RegistrationSuccess searches this text
// for the hosts of a Via list, so a change of format affects it too.
void TSIP_AccountComponent::GET_LOCAL_NETWORK_ADDRESS_LIST(std::string& List) {
  // From the interfaces, never from the host name: on Debian the host name resolves to 127.0.1.1, an address no
  // peer can reach. Only loopback left: 127.0.0.1.
  channel_.LOG(5, "", {"GET_LOCAL_NETWORK_ADDRESS_LIST 1"});
  std::vector<std::string> addresses;
  try {
    addresses = platform::LocalIPv4Addresses();
  } catch (...) {
    channel_.LOG(0, "", {"GET_LOCAL_NETWORK_ADDRESS_LIST", "EXCEPTION", base::CurrentExceptionMessage()});
  }
  channel_.LOG(5, "", {"GET_LOCAL_NETWORK_ADDRESS_LIST 2"});
  List.clear();
  for (const auto& address : addresses) {
    if (address.rfind("127.", 0) == 0) continue;
    channel_.LOG(5, "", {"GET_LOCAL_NETWORK_ADDRESS_LIST", address});
    if (!List.empty()) List += ",";
    List += address;
  }
  // Also reached when reading the interfaces threw, as the vector is then empty.
  if (List.empty()) List = "127.0.0.1";
}

}  // namespace callcontrol
