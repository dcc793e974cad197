/*
 * Binds a media engine's functions by name from a shared library and offers them as methods that
 * turn the engine's mixed return codes into plain results. INITIALIZE is the way in: it binds the
 * entries, starts the engine, seeds the settings with fallbacks, lays the registry's values over
 * them and sends the outcome through SET_PROPERTY. The channel methods then call the bound entries
 * and report failure when the library lacks one. DONE_INSTANCE, which the destructor also runs,
 * finalizes the engine before unloading it. The configured payload list and the log level are
 * shared by all bindings in the process.
 */
#include "callcontrol/media/PkrdRtpLibrary.h"

#include <exception>
#include <type_traits>
#include <vector>

#include "base/SysUtils.h"
#include "base/log/LogHook.h"
#include "base/props/ZnbConst.h"
#include "callcontrol/audio/SoundDevices.h"
#include "callcontrol/common/LogLevel.h"
#include "platform/Network.h"
#include "platform/Process.h"
#include "platform/registry/RegIniFile.h"

namespace callcontrol {

// Level 5 and above turns tracing on for all bindings at once; exceptions are logged at level 0.
// Tracing is asked before most trace messages so that their texts are not built for nothing.
int32_t PKRD_RTP_Library_LogLevel = 5;

namespace {

// The six engine settings of the profile: profile name, default, registry value, property, engine name.
struct Setting {
  const char* profile;
  // Put into the profile before the registry is read, so it stays in force when the registry has
  // no value.
  const char* fallback;
  const char* registry;
  // Compared with a name already in upper case, so an entry in lower case here would never match.
  const char* property;
  // May differ from the profile name: ENABLE_RTCP_STATUS goes to the engine as ENABLE_RTCP.
  const char* engine;
};
constexpr Setting kSettings[] = {
    {"ECHO_CANCELLATION_STATUS", "1", "PKRD-RTP-ECHO-CANCELLATION-STATUS", "PKR_ECHO_CANCELLATION_STATUS",
     "ECHO_CANCELLATION_STATUS"},
    {"ECHO_CANCELLATION_TYPE", "0", "PKRD-RTP-ECHO-CANCELLATION-TYPE", "PKR_ECHO_CANCELLATION_TYPE",
     "ECHO_CANCELLATION_TYPE"},
    {"VOICE_ACTIVATION_DETECTION_STATUS", "0", "PKRD-RTP-VOICE-ACTIVATION-DETECTION-STATUS",
     "PKR_VOICE_ACTIVATION_DETECTION_STATUS", "VOICE_ACTIVATION_DETECTION_STATUS"},
    {"AUTOMATIC_GAIN_CONTROL_STATUS", "1", "PKRD-RTP-AUTOMATIC-GAIN-CONTROL-STATUS",
     "PKR_AUTOMATIC_GAIN_CONTROL_STATUS", "AUTOMATIC_GAIN_CONTROL_STATUS"},
    {"ENABLE_RTCP_STATUS", "1", "PKRD-RTP-ENABLE-RTCP-STATUS", "PKR_ENABLE_RTCP_STATUS", "ENABLE_RTCP"},
    {"GQOS", "3", "PKRD-RTP-GQOS", "PKR_GQOS", "GQOS"},
};

// While this holds text, SET_PROPERTY ignores PKR_CODECS. INITIALIZE of any binding empties and
// refills it for all of them.
std::string gConfiguredPayloadList;  // process-wide, as the registry gives it

// The file name without folder and extension.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Only the last extension goes, so /opt/phone.v2.exe gives phone.v2. A dot in first place is
  // kept, as removing from there would leave an empty name.
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

// A comma text entry, quoted when it holds a blank, a comma or a quote.
std::string CommaEntry(const std::string& entry) {
  if (entry.find_first_of(" ,\"") == std::string::npos && !entry.empty()) return entry;
  std::string out = "\"";
  for (char c : entry) {
    // A quote inside the entry is doubled, so a "b" with its blank and quotes becomes "a ""b""".
    // An empty entry comes out as a pair of quotes, which keeps its place in the list.
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Besides labelling log lines, this function lends its address to LoadProfile, which uses it to
// find the module holding this code.
std::string ChannelIdText(int32_t Channel) { return "ChannelID: " + base::IntToHex(Channel, 8); }

std::string TPKRD_RTP_Library::ConfiguredPayloadList() { return gConfiguredPayloadList; }

TPKRD_RTP_Library::TPKRD_RTP_Library(platform::LibHandle Module) : givenModule_(Module) {
  RegisterLogLevel(PKRD_RTP_Library_LogLevel, "Logging\\PKRD_RTP_Library_LogLevel");
  if (Tracing()) LOG(5, "", {"CREATE"});
}

TPKRD_RTP_Library::~TPKRD_RTP_Library() {
  if (Tracing()) LOG(5, "", {"DESTROY", "IN"});
  DONE_INSTANCE();
  if (Tracing()) LOG(5, "", {"DESTROY", "OUT"});
}

bool TPKRD_RTP_Library::Tracing() const { return PKRD_RTP_Library_LogLevel >= 5; }

void TPKRD_RTP_Library::LOG(int32_t Level, const std::string& Module,
                            std::initializer_list<base::FieldValue> Values) {
  base::LogMessage(Level, Module.empty() ? "PKRD" : Module,
                   base::ObjectDescription(this) + base::TAB + base::JoinTabFields(Values));
}

// True means that this call bound the entries. When Initialize is already bound the result is
// false and nothing changes, so a further INITIALIZE fails until DONE_INSTANCE has cleared the
// entries.
bool TPKRD_RTP_Library::INIT_INSTANCE() {
  if (Tracing()) LOG(5, "", {"INIT_INSTANCE", "IN"});
  bool result = false;
  if (!entries_.Initialize) {
    platform::LibHandle module = givenModule_;
    // A module given to the constructor is preferred and is never freed here. Otherwise the
    // library is loaded by name, and the handle is kept even if Initialize is not found in it, so
    // another try does not load it twice.
    if (!module && !ownModule_) {
      ownModule_ = platform::LoadLibrary("VKRD_SIP.DLL");
      if (!ownModule_) ownModule_ = platform::LoadLibrary("VKRD_SIPd.DLL");
    }
    if (!module) module = ownModule_;
    if (module) {
      // A name the library lacks leaves a null entry. Only Initialize is required; the methods
      // check their own entry before calling it, and MissingEntries lists the gaps.
      TPKRD_RTP_Entries::ForEach(entries_, [&](auto& entry, const char* name) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(platform::GetProcAddress(module, name));
      });
    }
    result = entries_.Initialize != nullptr;
    if (result) localAddresses_ = GetLocalAddresses();
  }
  if (Tracing()) LOG(5, "", {"INIT_INSTANCE", "OUT", result});
  return result;
}

std::vector<std::string> TPKRD_RTP_Library::MissingEntries() const {
  std::vector<std::string> missing;
  TPKRD_RTP_Entries::ForEach(entries_, [&](const auto& entry, const char* name) {
    if (!entry) missing.push_back(name);
  });
  return missing;
}

// The order matters: Finalize is called while its code is still loaded, then the library is freed,
// then the entries are cleared so that none points into unloaded code. Clearing them also lets
// INIT_INSTANCE bind anew. A second call finds nothing bound and does no harm to the first one's
// result.
bool TPKRD_RTP_Library::DONE_INSTANCE() {
  if (Tracing()) LOG(5, "", {"DONE_INSTANCE", "IN"});
  FINALIZE();
  if (ownModule_) platform::FreeLibrary(ownModule_);
  ownModule_ = nullptr;
  entries_ = TPKRD_RTP_Entries{};
  toneCache_ = {};
  if (Tracing()) LOG(5, "", {"DONE_INSTANCE", "OUT"});
  return true;
}

void TPKRD_RTP_Library::FINALIZE() {
  Guard<int>("FINALIZE", {}, 0, [&] {
    if (entries_.Finalize) entries_.Finalize();
    return 0;
  });
}

void TPKRD_RTP_Library::SET_TRACE_LEVEL(int32_t Level) {
  Guard<int>("SET_TRACE_LEVEL", {Level}, 0, [&] {
    if (entries_.SetTraceLevel) entries_.SetTraceLevel(Level);
    return 0;
  });
}

bool TPKRD_RTP_Library::INITIALIZE() {
  if (!INIT_INSTANCE()) return false;
  // Initialize can be called without a null check because INIT_INSTANCE gives true only when it is
  // bound.
  bool started = Guard<bool>("INITIALIZE", {}, false, [&] { return entries_.Initialize() != 0; });
  if (!started) return false;
  // LoadProfile passes this list as the default of its own registry read, so without the clearing
  // an earlier list would outlive its removal from the registry.
  gConfiguredPayloadList.clear();
  disableRecordCall_ = false;
  for (const auto& setting : kSettings) SetProfileValue(setting.profile, setting.fallback);
  LoadProfile();
  return true;
}

// Works in three steps: read the registry over the fallbacks, write the values in force back so
// that they can be found and edited there, then apply them to the engine. Reading and writing have
// separate catches, so a registry that refuses writing does not keep the values just read from the
// engine.
void TPKRD_RTP_Library::LoadProfile() {
  std::string program = BaseName(platform::ProgramPath());
  std::string module = BaseName(platform::ModulePathOf(reinterpret_cast<const void*>(&ChannelIdText)));
  int32_t dtmf = -1;
  if (!program.empty() && !module.empty()) {
    const std::string key = "\\SOFTWARE\\LUMOX\\" + program;
    try {
      platform::RegIniFile store(platform::RegRoot::LocalMachine, key, platform::RegIniFile::Access::ReadOnly);
      gConfiguredPayloadList =
          base::Trim(store.ReadString(kProfileSection, "PKRD-RTP-PAYLOAD-LIST", gConfiguredPayloadList));
      disableRecordCall_ = store.ReadBool(kProfileSection, "PKRD-RTP-DISABLE-RECORD-CALL", disableRecordCall_);
      for (const auto& setting : kSettings)
        SetProfileValue(setting.profile,
                        store.ReadString(kProfileSection, setting.registry, GetProfileValue(setting.profile)));
      // -1 means not configured. It is written back as such, and the range check further down then
      // leaves dtmfMode_ as it was.
      dtmf = store.ReadInteger(kProfileSection, "PKRD-RTP-DTMF_MODE", -1);
    } catch (const std::exception& e) {
      LOG(0, "", {"INITIALIZE", "PROFILE", "EXCEPTION", e.what()});
    }
    try {
      platform::RegIniFile store(platform::RegRoot::LocalMachine, key);
      // The empty text is stored rather than the default list, so the next start still sees the
      // list as not configured.
      if (gConfiguredPayloadList.empty()) store.WriteString(kProfileSection, "PKRD-RTP-PAYLOAD-LIST", "");
      store.WriteBool(kProfileSection, "PKRD-RTP-DISABLE-RECORD-CALL", disableRecordCall_);
      store.WriteInteger(kProfileSection, "PKRD-RTP-DTMF_MODE", dtmf);
      for (const auto& setting : kSettings)
        store.WriteString(kProfileSection, setting.registry, GetProfileValue(setting.profile));
    } catch (const std::exception& e) {
      LOG(0, "", {"INITIALIZE", "PROFILE", "WRITE", "EXCEPTION", e.what()});
    }
  }
  try {
    // The default goes to the engine without being stored in gConfiguredPayloadList, which leaves
    // PKR_CODECS free to replace it later.
    SET_PAYLOAD_LIST(gConfiguredPayloadList.empty() ? std::string(kDefaultPayloadList) : gConfiguredPayloadList);
  } catch (const std::exception& e) {
    LOG(0, "", {"INITIALIZE", "SET_PAYLOAD_LIST", "EXCEPTION", e.what()});
  }
  // Only 0, 1 and 2 are taken from the registry; a 3, for example, leaves the mode unchanged.
  if (dtmf >= 0 && dtmf <= 2) dtmfMode_ = static_cast<uint8_t>(dtmf);
  for (const auto& setting : kSettings) {
    std::string value = GetProfileValue(setting.profile);
    if (!value.empty()) SET_PROPERTY(setting.property, value);
  }
  if (Tracing()) LOG(5, "", {"INITIALIZE", static_cast<int32_t>(dtmfMode_), gConfiguredPayloadList});
}

void TPKRD_RTP_Library::SetProfileValue(const std::string& Name, const std::string& Value) {
  if (Name.empty()) return;
  profile_.SetValue(Name, Value, true);
  if (Tracing()) LOG(5, "", {"SET_PROPERTY", Name, Value});
}

std::string TPKRD_RTP_Library::GetProfileValue(const std::string& Name) { return profile_.GetValue(Name); }

bool TPKRD_RTP_Library::SendSetting(const std::string& EngineName, const std::string& ProfileName,
                                    const std::string& Value) {
  // The registry profile is the authority: a stored value wins over the one given.
  std::string stored = GetProfileValue(ProfileName);
  // With 1 stored and 0 given, 1 is sent; the given value counts only while the stored one is
  // empty. The entry is not checked here, so callers must do that first, as SET_PROPERTY does.
  return entries_.SetProperty(EngineName.c_str(), (stored.empty() ? Value : stored).c_str()) == 0;
}

// Names are matched without regard to case or outer blanks. True can come only from the engine's
// own SetProperty, so false is also the answer for values that are taken and kept in this binding,
// such as the DTMF mode or a device name.
bool TPKRD_RTP_Library::SET_PROPERTY(const std::string& Name, const std::string& Value) {
  return Guard<bool>("SET_PROPERTY", {Name, Value}, false, [&] {
    if (!entries_.SetProperty || Name.empty()) return false;
    const std::string name = base::UpperCase(base::Trim(Name));
    const std::string trimmed = base::Trim(Value);
    if (name == "PKR_DTMF_MODE") {
      const std::string mode = base::UpperCase(trimmed);
      // An unknown mode text changes nothing.
      if (mode == "INBAND") dtmfMode_ = PKR_DTMF_INBAND;
      else if (mode == "RFC2833") dtmfMode_ = PKR_DTMF_RFC2833;
      else if (mode == "INFO") dtmfMode_ = PKR_DTMF_INFO;
      return false;
    }
    if (name == "PKR_DISABLE_RECORD_CALL") {
      // The text true in any case, or the number 1, sets the flag. Anything else clears it, so yes
      // and 2 both give false.
      disableRecordCall_ = base::UpperCase(trimmed) == "TRUE" || base::StrToIntDef(trimmed, 0) == 1;
      return false;
    }
    if (!trimmed.empty()) {
      // A device chosen by name: its index in the device list (-1 when absent) goes to the engine with the other.
      if (name == "PKR_MICROPHONE_DEVICE_NAME") {
        microphoneName_ = Value;
        microphoneIndex_ = FindWaveInDevice(Value);
        // The engine takes both devices in one call, so the index remembered for the speaker is
        // sent again with the new microphone.
        AUDIO_SET_SOUND_DEVICE(microphoneIndex_, speakerIndex_);
        return false;
      }
      if (name == "PKR_SPEAKER_DEVICE_NAME") {
        speakerName_ = Value;
        speakerIndex_ = FindWaveOutDevice(Value);
        AUDIO_SET_SOUND_DEVICE(microphoneIndex_, speakerIndex_);
        return false;
      }
      if (name == "PKR_CODECS") {
        // A list configured in the registry wins, and the caller's codecs are then dropped.
        if (gConfiguredPayloadList.empty()) SET_PAYLOAD_LIST(trimmed);
        return false;
      }
      for (const auto& setting : kSettings)
        if (name == setting.property) return SendSetting(setting.engine, setting.profile, Value);
      if (name == "PKR_TOS") return SendSetting("TOS", "TOS", Value);
    }
    // Names not handled above reach the engine as the caller wrote them, without trimming or a
    // change of case.
    return entries_.SetProperty(Name.c_str(), Value.c_str()) == 0;
  });
}

std::string TPKRD_RTP_Library::GET_PROPERTY(const std::string& Name) {
  return Guard<std::string>("GET_PROPERTY", {Name}, "", [&]() -> std::string {
    // The answers come from this binding's own fields; the entry is tested only as a sign that the
    // engine is bound.
    if (!entries_.SetProperty) return "";
    const std::string name = base::UpperCase(base::Trim(Name));
    if (name == "PKR_MICROPHONE_DEVICE_NAME") return microphoneName_;
    if (name == "PKR_SPEAKER_DEVICE_NAME") return speakerName_;
    if (name == "PKR_CODECS") {
      std::string text;
      for (const auto& codec : codecs_) {
        if (!text.empty()) text += ',';
        text += CommaEntry(codec.first);
      }
      return text;
    }
    return "";
  });
}

std::string TPKRD_RTP_Library::GetLocalAddresses() {
  std::string list;
  for (const std::string& address : platform::LocalIPv4Addresses()) {
    if (address.empty() || address.rfind("127.", 0) == 0) continue;
    list += (list.empty() ? "" : ",") + address;
  }
  return list;
}

// The first address of the list taken when the entries were bound, not a fresh look at the
// network.
std::string TPKRD_RTP_Library::GetLocalAddress() { return base::GetField(',', localAddresses_, 0); }

uint16_t TPKRD_RTP_Library::NextLocalPort() {
  // Steps by 5 and wraps below 20000, so ports end at 34999 at most: a counter of 19995 wraps to 0
  // and gives 15000. Nothing here tests whether the port is free.
  portCounter_ = (portCounter_ + 5) % 20000;
  return static_cast<uint16_t>(15000 + portCounter_);
}

int32_t TPKRD_RTP_Library::GET_PAYLOAD_LIST_COUNT() {
  return Guard<int32_t>("GET_PAYLOAD_LIST_COUNT", {}, 0,
                        [&]() -> int32_t { return entries_.GetPayloadListCount ? entries_.GetPayloadListCount() : 0; });
}

std::string TPKRD_RTP_Library::GET_PAYLOAD_DETAILS(int32_t Index) {
  return Guard<std::string>("GET_PAYLOAD_DETAILS", {Index}, "", [&]() -> std::string {
    if (!entries_.PayloadDetails) return "";
    char buffer[256] = {};
    // Here 0 means failure. The engine is told of 255 bytes, and the last byte is set to 0
    // afterwards so that the text always ends inside the buffer.
    if (entries_.PayloadDetails(Index, buffer, 255) == 0) return "";
    buffer[255] = 0;
    return buffer;
  });
}

int32_t TPKRD_RTP_Library::ALLOCATE_CHANNEL() {
  return Guard<int32_t>("ALLOCATE_CHANNEL", {}, -1,
                        [&]() -> int32_t { return entries_.AllocateChannel ? entries_.AllocateChannel() : -1; });
}

bool TPKRD_RTP_Library::DEALLOCATE_CHANNEL(int32_t Channel) {
  // Success is 0 for this entry and for the payload type entries, but nonzero for the port,
  // address, start and stop entries below. Keep each comparison as it is when adding or copying a
  // method.
  return Guard<bool>("DEALLOCATE_CHANNEL", {ChannelIdText(Channel)}, false,
                     [&] { return entries_.DeAllocateChannel && entries_.DeAllocateChannel(Channel) == 0; });
}

bool TPKRD_RTP_Library::RX_SET_PORT(int32_t Channel, uint16_t Port) {
  return Guard<bool>("RX_SET_PORT", {ChannelIdText(Channel), Port}, false,
                     [&] { return entries_.RX_SetPort && entries_.RX_SetPort(Channel, Port) != 0; });
}

bool TPKRD_RTP_Library::RX_SET_PAYLOAD_TYPE(int32_t Channel, const std::string& Codec, int32_t PayloadType) {
  return Guard<bool>("RX_SET_PAYLOAD_TYPE", {ChannelIdText(Channel), Codec, PayloadType}, false, [&] {
    return entries_.RX_SetPayloadType && entries_.RX_SetPayloadType(Channel, Codec.c_str(), PayloadType) == 0;
  });
}

bool TPKRD_RTP_Library::RX_START(int32_t Channel) {
  return Guard<bool>("RX_START", {ChannelIdText(Channel)}, false,
                     [&] { return entries_.RX_Start && entries_.RX_Start(Channel) != 0; });
}

bool TPKRD_RTP_Library::RX_STOP(int32_t Channel) {
  return Guard<bool>("RX_STOP", {ChannelIdText(Channel)}, false,
                     [&] { return entries_.RX_Stop && entries_.RX_Stop(Channel) != 0; });
}

bool TPKRD_RTP_Library::TX_SET_PORT(int32_t Channel, uint16_t Port) {
  return Guard<bool>("TX_SET_PORT", {ChannelIdText(Channel), Port}, false,
                     [&] { return entries_.TX_SetPort && entries_.TX_SetPort(Channel, Port) != 0; });
}

bool TPKRD_RTP_Library::TX_SET_ADDRESS(int32_t Channel, const std::string& Address) {
  // The engine gets a pointer into Address, which lives at least until the call returns.
  return Guard<bool>("TX_SET_ADDRESS", {ChannelIdText(Channel), Address}, false,
                     [&] { return entries_.TX_SetAddress && entries_.TX_SetAddress(Channel, Address.c_str()) != 0; });
}

bool TPKRD_RTP_Library::TX_SET_PAYLOAD_TYPE(int32_t Channel, const std::string& Codec, int32_t PayloadType) {
  return Guard<bool>("TX_SET_PAYLOAD_TYPE", {ChannelIdText(Channel), Codec, PayloadType}, false, [&] {
    return entries_.TX_SetPayloadType && entries_.TX_SetPayloadType(Channel, Codec.c_str(), PayloadType) == 0;
  });
}

bool TPKRD_RTP_Library::TX_START(int32_t Channel) {
  return Guard<bool>("TX_START", {ChannelIdText(Channel)}, false,
                     [&] { return entries_.TX_Start && entries_.TX_Start(Channel) != 0; });
}

bool TPKRD_RTP_Library::TX_STOP(int32_t Channel) {
  return Guard<bool>("TX_STOP", {ChannelIdText(Channel)}, false,
                     [&] { return entries_.TX_Stop && entries_.TX_Stop(Channel) != 0; });
}

bool TPKRD_RTP_Library::AUDIO_START(int32_t Channel) {
  return Guard<bool>("AUDIO_START", {ChannelIdText(Channel)}, false,
                     [&] { return entries_.AUDIO_Start && entries_.AUDIO_Start(Channel) != 0; });
}

bool TPKRD_RTP_Library::AUDIO_STOP(int32_t Channel) {
  return Guard<bool>("AUDIO_STOP", {ChannelIdText(Channel)}, false,
                     [&] { return entries_.AUDIO_Stop && entries_.AUDIO_Stop(Channel) != 0; });
}

}  // namespace callcontrol
