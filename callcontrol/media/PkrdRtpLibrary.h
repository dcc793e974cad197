#pragma once
// The call-control library's binding to the media half of the engine library: the `_RTP_*` exports looked up by
// name on the module the SIP binding loaded, the media profile kept in the registry and pushed to the engine, the
// media properties, local RTP ports and addresses, the codec preference list, the channel wrappers, and the SDP
// offer and answer built from and matched against that list.
//
// Not locked: used from the thread that drives the SIP channel.
#include <cstdint>
#include <array>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/Fields.h"
#include "base/log/LogFormat.h"
#include "base/log/LogHook.h"
#include "base/props/PropertyList.h"
#include "base/props/ZnbConst.h"
#include "base/threads/BaseClasses.h"
#include "engine/RtpApi.h"
#include "platform/DynLib.h"

namespace callcontrol {

extern int32_t PKRD_RTP_Library_LogLevel;

// The entries in their fixed order: one per operation of the engine's list (engine/RtpOps.h), named as there; an
// export the list marks unbound (RTP_OP_UNBOUND) has none.
struct TPKRD_RTP_Entries {
#define RTP_OP(Result, Name, Parameters, Arguments) decltype(&_RTP_##Name) Name = nullptr;
#define RTP_OP_UNBOUND(Result, Name, Parameters, Arguments)
#include "engine/RtpOps.h"
#undef RTP_OP_UNBOUND
#undef RTP_OP

  // Calls f(entry, export name) for every entry in order.
  template <class Self, class F>
  static void ForEach(Self& e, F&& f) {
#define RTP_OP(Result, Name, Parameters, Arguments) f(e.Name, "_RTP_" #Name);
#define RTP_OP_UNBOUND(Result, Name, Parameters, Arguments)
#include "engine/RtpOps.h"
#undef RTP_OP_UNBOUND
#undef RTP_OP
  }
};

// DTMF modes.
constexpr uint8_t PKR_DTMF_INBAND = 0;
constexpr uint8_t PKR_DTMF_RFC2833 = 1;
constexpr uint8_t PKR_DTMF_INFO = 2;

// BUILD_MESSAGE_BODY flag: offer to receive only.
constexpr uint32_t PKR_SDP_RECEIVE_ONLY = 256;

class TPKRD_RTP_Library : public base::tCObject {
 public:
  // The codec preference when the registry names none.
  static constexpr const char* kDefaultPayloadList = "iLBC, G723, G729, PCMA, PCMU, GSM, CN";
  // The send codec when nothing matches.
  static constexpr const char* kFallbackCodec = "PCMA=8/8000";
  // The registry sub-key of the media profile, below "\SOFTWARE\LUMOX\<program base name>".
  static constexpr const char* kProfileSection = "PKRD-RTP-PROFILE";

  // Module: the engine library the SIP binding loaded (never freed here); null to load one of its own.
  explicit TPKRD_RTP_Library(platform::LibHandle Module = nullptr);
  ~TPKRD_RTP_Library() override;

  // Binds the entries (once): the given module, else "VKRD_SIP.DLL", else "VKRD_SIPd.DLL" from the program folder.
  // True when _RTP_Initialize was found. Also computes the local addresses.
  virtual bool INIT_INSTANCE();
  // FINALIZE, frees an own module, clears the entries. True.
  virtual bool DONE_INSTANCE();
  // INIT_INSTANCE, _RTP_Initialize, then the profile from the registry (written back), the codec list, the DTMF
  // mode, and the six settings pushed to the engine. False when the engine did not start.
  virtual bool INITIALIZE();
  virtual void FINALIZE();
  virtual void SET_TRACE_LEVEL(int32_t Level);

  // The channel's media properties (PKR_DTMF_MODE, PKR_DISABLE_RECORD_CALL, the device names, PKR_CODECS, the
  // profile settings); anything else is passed to the engine as it stands.
  virtual bool SET_PROPERTY(const std::string& Name, const std::string& Value);
  virtual std::string GET_PROPERTY(const std::string& Name);
  virtual void SetProfileValue(const std::string& Name, const std::string& Value);
  virtual std::string GetProfileValue(const std::string& Name);

  // The host's IPv4 addresses joined by ",", without any 127.x.x.x address.
  virtual std::string GetLocalAddresses();
  // The first of the stored local addresses; '' when there is none.
  virtual std::string GetLocalAddress();
  // 15005, 15010, ... 34995, 15000, 15005, ...
  virtual uint16_t NextLocalPort();

  virtual int32_t GET_PAYLOAD_LIST_COUNT();
  // "NAME=pt/rate" of the engine's codec Index; '' when there is none.
  virtual std::string GET_PAYLOAD_DETAILS(int32_t Index);

  // A channel id; -1 on failure or without the entry.
  virtual int32_t ALLOCATE_CHANNEL();
  virtual bool DEALLOCATE_CHANNEL(int32_t Channel);
  virtual bool RX_SET_PORT(int32_t Channel, uint16_t Port);
  virtual bool RX_SET_PAYLOAD_TYPE(int32_t Channel, const std::string& Codec, int32_t PayloadType);
  virtual bool RX_START(int32_t Channel);
  virtual bool RX_STOP(int32_t Channel);
  virtual bool TX_SET_PORT(int32_t Channel, uint16_t Port);
  virtual bool TX_SET_ADDRESS(int32_t Channel, const std::string& Address);
  virtual bool TX_SET_PAYLOAD_TYPE(int32_t Channel, const std::string& Codec, int32_t PayloadType);
  virtual bool TX_START(int32_t Channel);
  virtual bool TX_STOP(int32_t Channel);
  virtual bool AUDIO_START(int32_t Channel);
  virtual bool AUDIO_STOP(int32_t Channel);

  // Key tones (callcontrol/audio). Mode 0 sends RFC 2833 events, 1 sends in band. After a sent digit the caller
  // waits 120 ms, which paces digits sent in a row. False for a key without a tone code.
  virtual bool SEND_TOUCH_TONE(int32_t Channel, char Key, int32_t Mode);
  virtual void SET_TOUCH_TONE_PAYLOAD_TYPE(int32_t Channel, int32_t PayloadType);
  // Plays a key's tone (or "R", "Y", "H") on the system sound player; the key 255 stops the player. Flags 0
  // become asynchronous from memory; others get "from memory" added.
  virtual bool PLAY_TOUCH_TONE(char Key, uint32_t Flags);

  // Volumes 0..1000, levels 0..1000.
  virtual void AUDIO_SET_SPEAKER_VOLUME(int32_t Volume);
  virtual int32_t AUDIO_GET_SPEAKER_VOLUME();
  virtual void AUDIO_SET_MICROPHONE_VOLUME(int32_t Volume);
  virtual int32_t AUDIO_GET_MICROPHONE_VOLUME();
  virtual int32_t AUDIO_MICROPHONE_MUTE(int32_t Channel, bool Mute);
  virtual int32_t AUDIO_GET_MICROPHONE_SIGNAL_LEVEL();
  virtual int32_t AUDIO_GET_SPEAKER_SIGNAL_LEVEL();
  // The engine's result; -1 without the entry.
  virtual int32_t AUDIO_SET_SOUND_DEVICE(int32_t Microphone, int32_t Speaker);

  // Files and recording (callcontrol/audio). The engine answers 0 for success.
  virtual bool START_PLAY_FILE(int32_t Channel, const std::string& File, bool Loop);
  virtual bool STOP_PLAY_FILE(int32_t Channel);
  virtual bool IS_PLAYING_FILE(int32_t Channel);
  virtual int32_t GET_PLAYBACK_POSITION(int32_t Channel);
  virtual int32_t GET_FILE_DURATION(const std::string& File);
  virtual bool START_RECORD_CHANNEL(int32_t Channel, const std::string& File);
  virtual bool STOP_RECORD_CHANNEL(int32_t Channel);
  virtual bool ADD_TO_CONFERENCE(int32_t Channel, bool Enable);
  // Call recording to Callback; ChannelValue is kept as the record-call channel on success.
  virtual bool AUDIO_START_RECORD_CALL(int32_t ChannelValue, RTP_RECORD_CALL_CALLBACK Callback, int32_t User);
  // The record-call channel becomes 0 whatever the engine answers.
  virtual bool AUDIO_STOP_RECORD_CALL();
  // A raw A-law recording copied into a WAV file of the same path with the extension ".WAV"; the source stays.
  virtual bool ConvertRecordingToWav(const std::string& File);

  // SDP side. The codec list from a preference list of names ("," between, blanks allowed); always false.
  virtual bool SET_PAYLOAD_LIST(const std::string& List);
  // The send codec for a remote offer: remote payload numbers joined by ",", remote attribute lines joined by ",".
  // When nothing matches it logs NO_COMMON_CODEC and gives kFallbackCodec.
  virtual std::string FIND_PAYLOAD_MATCH(const std::string& RemotePayloads, const std::string& RemoteAttributes);
  // The same choice without the fallback: '' when the remote offers no codec of the codec list.
  std::string CommonCodec(const std::string& RemotePayloads, const std::string& RemoteAttributes);
  // The remote payload number of codec Name in the attribute lines; '' when absent.
  virtual std::string FIND_PAYLOAD_TYPE_ID(const std::string& Name, const std::string& RemoteAttributes);
  // The engine's codec entry with payload type Number (> 0); '' when absent.
  virtual std::string FIND_PAYLOAD_TYPE_ID(int32_t Number);
  // 97..127 that no engine codec uses; 0 when none is free.
  virtual int32_t FIND_FREE_PAYLOAD_TYPE_ID();
  // An offer (Codec empty) or an answer (Codec the send codec entry); '' when there is nothing to offer.
  virtual std::string BUILD_MESSAGE_BODY(const std::string& Address, uint16_t Port, const std::string& Codec,
                                         uint32_t Flags, const std::string& Dtmf);

  // Any entry of the table that returns a result, called like the methods above: Label and the arguments traced
  // with the result, Default when its entry is missing or the call fails. A text is given as std::string and
  // handed to the engine as its characters. For operations that need no checks of their own, e.g.
  // RTP_CALL<&TPKRD_RTP_Entries::AUDIO_QuerySoundDeviceStatus>("AUDIO_QUERY_SOUND_DEVICE_STATUS", -1, In, Out).
  template <auto Entry, typename... A>
  int32_t RTP_CALL(const char* Label, int32_t Default, const A&... Args) {
    return Guard<int32_t>(Label, {base::FieldValue(Args)...}, Default, [&]() -> int32_t {
      auto entry = entries_.*Entry;
      return entry ? entry(EngineArg(Args)...) : Default;
    });
  }

  // "<class>: XXXXXXXX", TAB, the values joined by TAB; module "PKRD" when empty.
  virtual void LOG(int32_t Level, const std::string& Module, std::initializer_list<base::FieldValue> Values);

  const TPKRD_RTP_Entries& Entries() const { return entries_; }
  // The export names whose entries are not bound.
  std::vector<std::string> MissingEntries() const;
  platform::LibHandle Module() const { return ownModule_ ? ownModule_ : givenModule_; }
  uint8_t DtmfMode() const { return dtmfMode_; }
  bool DisableRecordCall() const { return disableRecordCall_; }
  const std::string& LocalAddresses() const { return localAddresses_; }
  // The codec list: entries with their payload types, in preference order.
  const std::vector<std::pair<std::string, int32_t>>& Codecs() const { return codecs_; }
  const std::string& MicrophoneDeviceName() const { return microphoneName_; }
  const std::string& SpeakerDeviceName() const { return speakerName_; }
  int32_t MicrophoneDeviceIndex() const { return microphoneIndex_; }
  int32_t SpeakerDeviceIndex() const { return speakerIndex_; }
  int32_t RecordCallChannel() const { return recordCallChannel_; }
  // The tone image cached for a local tone code; null before its first play.
  std::shared_ptr<const std::vector<uint8_t>> CachedTone(int32_t Code) const;

  // The payload list configured in the registry, shared by every instance in the process.
  static std::string ConfiguredPayloadList();

 protected:
  // The o= line's session id and version: the tick count.
  virtual uint32_t SessionTick();

 private:
  static const char* EngineArg(const std::string& Text) { return Text.c_str(); }
  template <typename T>
  static const T& EngineArg(const T& Value) {
    return Value;
  }
  template <typename R, typename F>
  R Guard(const char* Label, std::initializer_list<base::FieldValue> Args, R Default, F&& Body);
  // The choice of FIND_PAYLOAD_MATCH: '' when nothing matches.
  std::string MatchPayload(const std::string& RemotePayloads, const std::string& RemoteAttributes);
  bool Tracing() const;
  void LoadProfile();
  bool SendSetting(const std::string& EngineName, const std::string& ProfileName, const std::string& Value);

  TPKRD_RTP_Entries entries_;
  platform::LibHandle ownModule_ = nullptr;
  platform::LibHandle givenModule_;
  int32_t portCounter_ = 0;
  std::string localAddresses_;
  base::TZNB_PropertyList profile_;
  bool disableRecordCall_ = false;
  std::vector<std::pair<std::string, int32_t>> codecs_;
  uint8_t dtmfMode_ = PKR_DTMF_INFO;
  int32_t speakerIndex_ = 0;
  std::string speakerName_;
  int32_t microphoneIndex_ = 0;
  std::string microphoneName_;
  int32_t recordCallChannel_ = 0;
  std::array<std::shared_ptr<const std::vector<uint8_t>>, 20> toneCache_;
};

// "ChannelID: " and the id as eight upper-case hex digits.
std::string ChannelIdText(int32_t Channel);

// Runs Body; traces the label, the arguments and the result at level 5, or logs an error from Body at level 0
// and gives Default.
template <typename R, typename F>
R TPKRD_RTP_Library::Guard(const char* Label, std::initializer_list<base::FieldValue> Args, R Default, F&& Body) {
  std::vector<base::FieldValue> values{base::FieldValue(Label)};
  values.insert(values.end(), Args.begin(), Args.end());
  try {
    R result = Body();
    if (Tracing()) {
      values.emplace_back(result);
      base::LogMessage(5, "PKRD", base::ObjectDescription(this) + base::TAB + base::JoinLogFields(values));
    }
    return result;
  } catch (const std::exception& e) {
    values.insert(values.begin() + 1, base::FieldValue("EXCEPTION"));
    values.emplace_back(e.what());
    base::LogMessage(0, "PKRD", base::ObjectDescription(this) + base::TAB + base::JoinLogFields(values));
  }
  return Default;
}

}  // namespace callcontrol
