// The media binding's key tones, volumes, levels and sound-device choice.
#include <chrono>
#include <thread>

#include "callcontrol/audio/ToneImage.h"
#include "callcontrol/media/PkrdRtpLibrary.h"
#include "platform/audio/SoundPlayer.h"

namespace callcontrol {

namespace {
// Passes key tones, volumes, signal levels and the sound-device choice to the engine, and plays
// key tones on the local sound player. The calls run inside Guard, which traces them and turns an
// exception into the given default, while CachedTone just reads the cache. An entry that is not
// bound is skipped or answered with a default, so before INIT_INSTANCE these calls do not reach
// the engine. Local tones need no engine entry: PLAY_TOUCH_TONE builds a tone's image on first use
// and keeps it in toneCache_, where CachedTone finds it.
std::string KeyText(char Key) { return std::string(1, Key); }
}  // namespace

bool TPKRD_RTP_Library::SEND_TOUCH_TONE(int32_t Channel, char Key, int32_t Mode) {
  return Guard<bool>("SEND_TOUCH_TONE", {ChannelIdText(Channel), KeyText(Key), Mode}, false, [&] {
    const int32_t code = TouchToneCode(Key);
    // The entry and the code are both checked before the engine is called, so a key without a code
    // sends nothing and costs no pause.
    if (!entries_.SendTouchTone || code < 0) return false;
    if (entries_.SendTouchTone(Channel, code, Mode) != 0) return false;
    // Blocks the calling thread, and only after the engine answered 0, so a failed digit returns
    // at once. The pause lies inside Guard, so the trace line is written after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    return true;
  });
}

void TPKRD_RTP_Library::SET_TOUCH_TONE_PAYLOAD_TYPE(int32_t Channel, int32_t PayloadType) {
  // Guard needs a result type, so the void setters here return a dummy 0, which also appears in
  // the trace.
  Guard<int>("SET_TOUCH_TONE_PAYLOAD_TYPE", {ChannelIdText(Channel), PayloadType}, 0, [&] {
    if (entries_.SetTouchTonePayloadTypeID) entries_.SetTouchTonePayloadTypeID(Channel, PayloadType);
    return 0;
  });
}

std::shared_ptr<const std::vector<uint8_t>> TPKRD_RTP_Library::CachedTone(int32_t Code) const {
  // The range check keeps a negative or too large code from indexing outside the 20 slots.
  if (Code < 0 || Code >= static_cast<int32_t>(toneCache_.size())) return nullptr;
  return toneCache_[static_cast<size_t>(Code)];
}

bool TPKRD_RTP_Library::PLAY_TOUCH_TONE(char Key, uint32_t Flags) {
  return Guard<bool>("PLAY_TOUCH_TONE", {KeyText(Key), Flags}, false, [&] {
    // The stop key is handled before the code lookup because it has no tone: a null image goes to
    // the player with the caller's flags unchanged.
    if (Key == TONE_STOP_KEY) return platform::audio::ProcessSoundPlayer()->play(nullptr, Flags);
    const int32_t code = LocalToneCode(Key);
    if (code < 0) return false;
    // A reference, so the image built below is stored in the cache itself. If building gives null,
    // the slot stays empty and the next play tries again.
    auto& slot = toneCache_[static_cast<size_t>(code)];
    if (!slot) slot = BuildToneImage(code);
    if (!slot) return false;
    // Played from memory; flags 0 mean asynchronously. "Or" rather than "plus": a caller's own memory flag must
    // not turn into the loop flag.
    const uint32_t flags = Flags == 0 ? (platform::audio::kSoundAsync | platform::audio::kSoundMemory)
                                   : (Flags | platform::audio::kSoundMemory);
    // The cache keeps its own share of the image, so the bytes outlive this call while an
    // asynchronous play may still read them.
    if (platform::audio::ProcessSoundPlayer()->play(slot, flags)) return true;
    base::LogMessage(1, "PKRD", "SOUND_PLAYER\tWARNING\tthe sound device did not take tone " + KeyText(Key));
    return false;
  });
}

void TPKRD_RTP_Library::AUDIO_SET_SPEAKER_VOLUME(int32_t Volume) {
  Guard<int>("AUDIO_SET_SPEAKER_VOLUME", {Volume}, 0, [&] {
    if (entries_.AUDIO_SetSpeakerVolume) entries_.AUDIO_SetSpeakerVolume(Volume);
    return 0;
  });
}

int32_t TPKRD_RTP_Library::AUDIO_GET_SPEAKER_VOLUME() {
  return Guard<int32_t>("AUDIO_GET_SPEAKER_VOLUME", {}, 0, [&]() -> int32_t {
    // A missing entry gives 0, which a caller cannot tell from a volume of 0.
    return entries_.AUDIO_GetSpeakerVolume ? entries_.AUDIO_GetSpeakerVolume() : 0;
  });
}

void TPKRD_RTP_Library::AUDIO_SET_MICROPHONE_VOLUME(int32_t Volume) {
  Guard<int>("AUDIO_SET_MICROPHONE_VOLUME", {Volume}, 0, [&] {
    if (entries_.AUDIO_SetMicrophoneVolume) entries_.AUDIO_SetMicrophoneVolume(Volume);
    return 0;
  });
}

int32_t TPKRD_RTP_Library::AUDIO_GET_MICROPHONE_VOLUME() {
  return Guard<int32_t>("AUDIO_GET_MICROPHONE_VOLUME", {}, 0, [&]() -> int32_t {
    return entries_.AUDIO_GetMicrophoneVolume ? entries_.AUDIO_GetMicrophoneVolume() : 0;
  });
}

int32_t TPKRD_RTP_Library::AUDIO_MICROPHONE_MUTE(int32_t Channel, bool Mute) {
  return Guard<int32_t>("AUDIO_MICROPHONE_MUTE", {ChannelIdText(Channel), Mute}, 0, [&]() -> int32_t {
    // The flag is handed over as 1 or 0. The method's own result is 0 whatever the engine answers.
    if (entries_.AUDIO_MicrophoneMute) entries_.AUDIO_MicrophoneMute(Channel, Mute ? 1 : 0);
    return 0;
  });
}

int32_t TPKRD_RTP_Library::AUDIO_GET_MICROPHONE_SIGNAL_LEVEL() {
  return Guard<int32_t>("AUDIO_GET_MICROPHONE_SIGNAL_LEVEL", {}, 0, [&]() -> int32_t {
    return entries_.AUDIO_GetMicrophoneSignalLevel ? entries_.AUDIO_GetMicrophoneSignalLevel() : 0;
  });
}

int32_t TPKRD_RTP_Library::AUDIO_GET_SPEAKER_SIGNAL_LEVEL() {
  return Guard<int32_t>("AUDIO_GET_SPEAKER_SIGNAL_LEVEL", {}, 0, [&]() -> int32_t {
    return entries_.AUDIO_GetSpeakerSignalLevel ? entries_.AUDIO_GetSpeakerSignalLevel() : 0;
  });
}

// GCC 12's optimiser reports the text alternatives of the two logged values as "maybe uninitialized" here, although
// both hold integers and a variant destroys only the alternative it holds: a false positive of that compiler.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
int32_t TPKRD_RTP_Library::AUDIO_SET_SOUND_DEVICE(int32_t Microphone, int32_t Speaker) {
  return Guard<int32_t>("AUDIO_SET_SOUND_DEVICE", {Microphone, Speaker}, -1, [&]() -> int32_t {
    // The default is -1 here rather than 0, so a missing entry or an exception stays distinct from
    // an engine result of 0.
    return entries_.AUDIO_SetSoundDevice ? entries_.AUDIO_SetSoundDevice(Microphone, Speaker, 0) : -1;
  });
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace callcontrol
