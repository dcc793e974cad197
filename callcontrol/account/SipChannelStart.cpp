// The SIP channel's settings and their registry profile, the properties set before start, the start sequence
// (engine binding, listening port, SIP message thread, media binding), the stop sequence, the local addresses and
// the capability mask.
#include <chrono>
#include <exception>
#include <filesystem>
#include <thread>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "callcontrol/sip/SipChannel.h"
#include "platform/DynLib.h"
#include "platform/Network.h"
#include "platform/registry/Registry.h"

namespace callcontrol {

int32_t ChannelLogLevel = 5;

namespace {

constexpr const char* kProfileKey = "\\SOFTWARE\\LUMOX\\VKR30";
constexpr int kListenAttempts = 8;  // LocalPort, +2, ... +14

}  // namespace

// The file name, without folder and extension, of the module this code runs in.
std::string OwnLibraryBaseName() {
  static const char marker = 0;
  return std::filesystem::path(platform::ModulePathOf(&marker)).stem().string();
}

void TVKR_SIP_Channel::LOG(int32_t Level, std::string_view Module,
                           std::initializer_list<base::FieldValue> Items) const {
  if (Level > ChannelLogLevel) return;
  TVKR_Channel::LOG(Level, Module, Items);
}

std::unique_ptr<TVKRD_SIP_Library> TVKR_SIP_Channel::CREATE_ENGINE_LIBRARY() {
  return std::make_unique<TVKRD_SIP_Library>();
}

bool TVKR_SIP_Channel::INITIALIZE_HANDLER(const TVKR_HandlerInfo* Info, uint32_t User) {
  if (Info == nullptr) return false;
  LOG(5, "", {"INITIALIZE_HANDLER", "IN"});
  SetHandler(Info->InterfaceVersion, Info->Handler, User);
  bool result = INITIALIZE_INTERNALS();
  if (!result) SetHandler(0, nullptr, 0);
  // The listen hook of the generic channel does nothing for SIP: the engine listens from INITIALIZE_INTERNALS.
  LOG(5, "", {"INITIALIZE_HANDLER", "OUT", result ? "TRUE" : "FALSE"});
  return result;
}

bool TVKR_SIP_Channel::INITIALIZE_EX(TVKR_EventHandler Handler, uint32_t User) {
  SetHandler(0, Handler, User);
  bool result = INITIALIZE_INTERNALS();
  if (!result) SetHandler(0, nullptr, 0);
  return result;
}

bool TVKR_SIP_Channel::INITIALIZE_INTERNALS() {
  LOG(5, "", {"INITIALIZE_INTERNALS", "IN"});
  try {
    if (!EngineLibrary) {
      LOG(5, "", {"CONSTRUCTOR", "VKR"});
      EngineLibrary = CREATE_ENGINE_LIBRARY();
      if (EngineLibrary) {
        LOG(5, "", {"INITIALIZE", "VKR"});
        if (EngineLibrary->UA_INITIALIZE(static_cast<int32_t>(Handle()), LibraryFileName) == 0) {
          LOG(1, "", {"WARNING", "SIP_UA_INITIALIZE", "FAILED"});
          try {
            EngineLibrary.reset();
          } catch (...) {
            LOG(0, "", {"EXCEPTION", "SIP", "DESTROY", base::CurrentExceptionMessage()});
            EngineLibrary.release();
          }
          EngineLibrary = CREATE_ENGINE_LIBRARY();
          LOG(5, "", {"INITIALIZE", "VKR", "RETRY"});
          if (EngineLibrary && EngineLibrary->UA_INITIALIZE(static_cast<int32_t>(Handle()), LibraryFileName) == 0) {
            LOG(1, "", {"WARNING", "SIP_UA_INITIALIZE", "FAILED", "RETRY"});
            EngineLibrary.reset();
          }
        }
      }
      if (!EngineLibrary) {
        LOG(5, "", {"INITIALIZE_INTERNALS", "OUT", "FALSE"});
        return false;
      }
      std::string address;
      GET_LOCAL_NETWORK_ADDRESS(address);
      LOG(5, "", {"LISTEN", "VKR", address, LocalPort});
      bool listening = false;
      // An empty address listens on every interface, as the engine's transport 0 did.
      for (int i = 0; i < kListenAttempts && !listening; ++i) {
        auto port = static_cast<uint16_t>(LocalPort + 2 * i);
        listening = EngineLibrary->UA_LISTEN("", port, &SIP_MESSAGE_NOTIFY_HANDLER) == 1;
      }
      if (!listening) {
        LOG(1, "", {"WARNING", "SIP_UA_LISTEN", "FAILED"});
        // Dropped, so that the next start tries again instead of reporting an engine that does not listen.
        EngineLibrary.reset();
        LOG(5, "", {"INITIALIZE_INTERNALS", "OUT", "FALSE"});
        return false;
      }
      try {
        StartSipMessageThread();
      } catch (...) {
        LOG(0, "", {"EXCEPTION", "SIP", "MESSAGE_THREAD", base::CurrentExceptionMessage()});
      }
      if (!LoggingFileName.empty()) {
        EngineLibrary->UA_SET_PROPERTY("LOGGING_FILENAME", LoggingFileName);
        EngineLibrary->UA_SET_PROPERTY("LOGGING_LEVEL", std::to_string(LoggingLevel));
      }
    }
  } catch (...) {
    LOG(0, "", {"EXCEPTION", "SIP", base::CurrentExceptionMessage()});
  }
  if (EngineLibrary && !MediaLibrary && !DisableMediaLibrary) {
    LOG(5, "", {"CONSTRUCTOR", "PKR"});
    try {
      MediaLibrary = std::make_unique<TPKRD_RTP_Library>(EngineLibrary->Module());
      LOG(5, "", {"INITIALIZE", "PKR"});
      if (!MediaLibrary->INITIALIZE()) {
        LOG(1, "", {"WARNING", "RTP_INITIALIZE", "OPERATION_FAILED"});
        try {
          MediaLibrary.reset();
        } catch (...) {
          LOG(0, "", {"EXCEPTION", "RTP", base::CurrentExceptionMessage()});
          MediaLibrary.release();
        }
      } else {
        MediaLibrary->SET_PROPERTY("PKR_GQOS", "3");
      }
    } catch (...) {
      LOG(0, "", {"EXCEPTION", "RTP", base::CurrentExceptionMessage()});
      MediaLibrary.reset();
    }
  }
  bool result = EngineLibrary && (MediaLibrary || DisableMediaLibrary);
  LOG(5, "", {"INITIALIZE_INTERNALS", "OUT", result ? "TRUE" : "FALSE"});
  return result;
}

bool TVKR_SIP_Channel::FINALIZE() {
  auto freeMedia = [this] {
    try {
      MediaLibrary.reset();
    } catch (...) {
      LOG(0, "", {"FINALIZE", "EXCEPTION", "RTP", base::CurrentExceptionMessage()});
      MediaLibrary.release();
    }
  };
  freeMedia();
  if (EngineLibrary) {
    try {
      SIP_UNREGISTER();
      // Lets the engine send the removals before it goes.
      std::this_thread::sleep_for(std::chrono::milliseconds(FinalizePauseMs));
    } catch (...) {
      LOG(0, "", {"EXCEPTION", "UNREGISTER", base::CurrentExceptionMessage()});
    }
  }
  try {
    StopSipMessageThread();
  } catch (...) {
    LOG(0, "", {"FINALIZE", "EXCEPTION", "MESSAGE_THREAD", base::CurrentExceptionMessage()});
  }
  try {
    EngineLibrary.reset();
  } catch (...) {
    LOG(0, "", {"FINALIZE", "EXCEPTION", "SIP", base::CurrentExceptionMessage()});
    EngineLibrary.release();
  }
  freeMedia();
  CLEAR_PRESENCE_LISTS();  // also when no engine was bound to unregister
  return true;
}

bool TVKR_SIP_Channel::SIP_SET_PROPERTY(const std::string& Name, const std::string& Value) {
  bool result = true;
  try {
    std::string key = base::UpperCase(base::Trim(Name));
    std::string prefix = base::UpperCase(base::GetFields('_', key, 0, 2));
    if (prefix == "VKR_SVC") return SET_SUPPLEMENTARY_SERVICE_CODE(base::GetFields('_', Name, 2, 99), Value) == 0;
    if (prefix == "PKR_RTP") return RTP_SET_PROPERTY(base::GetFields('_', Name, 2, 99), Value);
    if (key == "QUERY_OBJECT_MEMORY_STATUS") return true;
    if (key == "USER_AGENT" || key == "LIBRARY_FILE_NAME" || key == "DISABLE_MEDIA_LIBRARY" ||
        key == "PROTOCOL_MODE") {
      if (Value.empty()) return true;  // an empty value changes nothing
      if (key == "USER_AGENT") {
        if (EngineLibrary) EngineLibrary->UA_SET_USER_AGENT(Value);
      } else if (key == "LIBRARY_FILE_NAME") {
        LibraryFileName = Value;
      } else if (key == "DISABLE_MEDIA_LIBRARY") {
        DisableMediaLibrary = base::StrToIntDef(base::Trim(Value), 0) != 0;
      } else {
        SET_PROTOCOL_MODE(Value);
      }
      return true;
    }
    if (EngineLibrary) EngineLibrary->UA_SET_PROPERTY(Name, Value);
  } catch (...) {
    LOG(0, "", {"SIP_SET_PROPERTY", "EXCEPTION", Name, Value, base::CurrentExceptionMessage()});
  }
  return result;
}

void TVKR_SIP_Channel::SET_PROTOCOL_MODE(const std::string& Mode) {
  std::string mode = base::UpperCase(base::Trim(Mode));
  if (mode == "ASTERISK") ProtocolMode = 1;
  else if (mode == "ZODIV") ProtocolMode = 2;
}

bool TVKR_SIP_Channel::RETRIEVE_DEFAULT_PROFILE() {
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
          return reg.GetDataType(name) == platform::RegValueType::Integer ? reg.ReadInteger(name) : fallback;
        };
        auto readText = [&](const char* name, const std::string& fallback) {
          return reg.ValueExists(name) ? reg.ReadString(name) : fallback;
        };
        protocolMode = readText("VKRD-SIP-PROTOCOL-MODE", "");
        if (!protocolMode.empty()) SET_PROTOCOL_MODE(protocolMode);
        LocalPort = readInt("VKRD-SIP-LOCAL-PORT", LocalPort);
        if (LocalPort < 1000 || LocalPort >= 10000) LocalPort = 5060;
        LoggingFileName = readText("VKRD-SIP-LOGGING-FILE-NAME", LoggingFileName);
        LoggingLevel = std::max(0, readInt("VKRD-SIP-LOGGING-LEVEL", LoggingLevel));
        DisableLocalRingTone = readInt("VKRD-SIP-DISABLE-LOCAL-RING-TONE", DisableLocalRingTone ? 1 : 0) != 0;
      }
    } else {
      LOG(1, "", {"RETRIEVE_DEFAULT_PROFILE", "WARNING", "REGISTRY", "OPEN_KEY"});
    }
  } catch (...) {
    LOG(0, "", {"RETRIEVE_DEFAULT_PROFILE", "EXCEPTION", "READ", base::CurrentExceptionMessage()});
  }
  try {
    platform::Registry reg(platform::RegRoot::LocalMachine);
    if (reg.OpenKey(path, true)) {
      reg.WriteString("VKRD-SIP-PROTOCOL-MODE", protocolMode);
      reg.WriteString("VKRD-SIP-LOGGING-FILE-NAME", LoggingFileName);
      reg.WriteInteger("VKRD-SIP-LOGGING-LEVEL", LoggingLevel);
      reg.WriteBool("VKRD-SIP-DISABLE-LOCAL-RING-TONE", DisableLocalRingTone);
      reg.WriteInteger("VKRD-SIP-LOCAL-PORT", LocalPort);
    }
  } catch (...) {
    LOG(0, "", {"RETRIEVE_DEFAULT_PROFILE", "EXCEPTION", "WRITE", base::CurrentExceptionMessage()});
  }
  return true;
}

void TVKR_SIP_Channel::GET_LOCAL_NETWORK_ADDRESS(std::string& Address) {
  if (!ExternalAddress.empty()) {
    Address = ExternalAddress;
  } else {
    std::string list;
    GET_LOCAL_NETWORK_ADDRESS_LIST(list);
    Address = base::Trim(base::GetField(',', list, 0));
  }
  LOG(5, "", {"GET_LOCAL_NETWORK_ADDRESS", Address});
}

void TVKR_SIP_Channel::GET_LOCAL_NETWORK_ADDRESS_LIST(std::string& List) {
  // From the interfaces, never from the host name: on Debian the host name resolves to 127.0.1.1, an address no
  // peer can reach. Only loopback left: 127.0.0.1.
  LOG(5, "", {"GET_LOCAL_NETWORK_ADDRESS_LIST 1"});
  std::vector<std::string> addresses;
  try {
    addresses = platform::LocalIPv4Addresses();
  } catch (...) {
    LOG(0, "", {"GET_LOCAL_NETWORK_ADDRESS_LIST", "EXCEPTION", base::CurrentExceptionMessage()});
  }
  LOG(5, "", {"GET_LOCAL_NETWORK_ADDRESS_LIST 2"});
  List.clear();
  for (const auto& address : addresses) {
    if (address.rfind("127.", 0) == 0) continue;
    LOG(5, "", {"GET_LOCAL_NETWORK_ADDRESS_LIST", address});
    if (!List.empty()) List += ",";
    List += address;
  }
  if (List.empty()) List = "127.0.0.1";
}

int32_t TVKR_SIP_Channel::GET_LIBRARY_CAPABILITIES(uint32_t* Mask, void*) {
  if (Mask != nullptr) *Mask = kLibraryCapabilities;
  return 0;
}

}  // namespace callcontrol
