// The _RTP_* exports: argument tests and a guarded call into the library's voice engine.
#include <utility>

#include "engine/ExportGuard.h"
#include "engine/RtpApi.h"
#include "engine/media/MediaAdapter.h"

using engine::media::MediaAdapter;

namespace {

// No exception leaves an _RTP_* export: it is logged under "RTP" and the export's failure value returned.
template <typename Result, typename Fn>
Result guarded(const char* label, Result failure, Fn&& fn) noexcept {
  // Result is deduced from `failure`, so the literal an export passes here also sets the type it
  // gets back.
  return engine::guardedExport("RTP", label, failure, std::forward<Fn>(fn));
}

// The engine's error for a playout that is already running: starting it again is no failure.
constexpr int kAlreadyPlaying = ve::kErrAlreadyPlaying;

// fn(engine) when an engine runs, else `none`; an exception also gives `none`.
template <typename Fn>
int32_t withEngine(const char* label, int32_t none, Fn&& fn) {
  return guarded(label, none, [&]() -> int32_t {
    // The local shared_ptr keeps the engine alive until fn returns. The lambda's return type is
    // spelled out so that fn's result and `none` convert to one type.
    auto engine = MediaAdapter::instance().engine();
    return engine ? fn(*engine) : none;
  });
}

// 1 when the engine operation succeeded, else 0.
template <typename Fn>
int32_t succeeded(const char* label, Fn&& fn) {
  // Three outcomes become two: an engine result of 0 gives 1, while any other result, a missing
  // engine or an exception gives 0. The client cannot tell a refusal from an engine that is not
  // running.
  return withEngine(label, 0, [&](ve::IVoiceEngine& e) { return fn(e) == 0 ? 1 : 0; });
}

// The engine's volume 0..255 and the client's 0..1000.
int32_t toEngineVolume(int32_t volume) { return static_cast<int32_t>(int64_t{volume} * 255 / 1000); }
// Both directions cut off the fraction, so a volume read back can be lower than the one set: 500
// becomes 500 * 255 / 1000 = 127, which reads back as 127 * 1000 / 255 = 498, while 1000 becomes
// 255 and comes back whole. The product is formed in 64 bits so that a large value cannot
// overflow. A negative engine result reads as 0.
int32_t fromEngineVolume(int32_t volume) { return volume < 0 ? 0 : static_cast<int32_t>(int64_t{volume} * 1000 / 255); }
// The engine's level 0..9 and the client's 0..1000.
int32_t fromEngineLevel(int32_t level) { return level < 0 ? 0 : static_cast<int32_t>(int64_t{level} * 1000 / 9); }

}  // namespace

// Engine and channels.

RTP_API int32_t _RTP_Initialize() {
  // Initialising while an engine already runs also answers 1, so a client may call this twice.
  return guarded("RTP_INITIALIZE", 0, [] { return MediaAdapter::instance().initialize(); });
}

RTP_API void _RTP_Finalize() {
  // guarded needs a value to hand back, so the lambda yields a 0 that is then dropped.
  guarded("RTP_FINALIZE", 0, [] {
    MediaAdapter::instance().finalize();
    return 0;
  });
}

// The level is ignored. The entry still has to exist for callers that bind the exports by name, as
// the tests' RtpLibrary does.
RTP_API void _RTP_SetTraceLevel(int32_t) {}

RTP_API int32_t _RTP_SetProperty(const char* name, const char* value) {
  // Null names and values go through untested here; the adapter answers them with -1.
  return guarded("RTP_SET_PROPERTY", -1, [&] { return MediaAdapter::instance().setProperty(name, value); });
}

RTP_API int32_t _RTP_AllocateChannel() {
  // The engine's channel number passes through unchanged, and 0 can be a real channel, so failure
  // has to be negative.
  return withEngine("RTP_ALLOCATE_CHANNEL", -1, [](ve::IVoiceEngine& e) { return e.CreateChannel(); });
}

RTP_API int32_t _RTP_DeAllocateChannel(int32_t channel) {
  // Without an engine the answer is 0, the same as for a successful delete. With one, a channel
  // number not in use gives -1.
  return withEngine("RTP_DEALLOCATE_CHANNEL", 0, [&](ve::IVoiceEngine& e) { return e.DeleteChannel(channel); });
}

RTP_API int32_t _RTP_GetPayloadListCount() {
  // Valid indexes for _RTP_PayloadDetails run from 0 to this count less one. Without an engine the
  // count is 0, so a client's loop over the list ends at once.
  return withEngine("RTP_GET_PAYLOAD_LIST_COUNT", 0, [](ve::IVoiceEngine& e) { return e.GetNofCodecs(); });
}

RTP_API int32_t _RTP_PayloadDetails(int32_t index, char* buffer, int32_t size) {
  // The adapter checks the arguments: a null buffer, a size of 0 or an index outside the list
  // gives 0 and writes nothing.
  return guarded("RTP_PAYLOAD_DETAILS", 0, [&] { return MediaAdapter::instance().payloadDetails(index, buffer, size); });
}

// Receiving and sending.

RTP_API int32_t _RTP_RX_SetPort(int32_t channel, uint16_t port) {
  return succeeded("RTP_RX_SET_PORT", [&](ve::IVoiceEngine& e) { return e.SetRecPort(channel, port, 0, 0, 0); });
}

RTP_API int32_t _RTP_RX_SetPayloadType(int32_t channel, const char* codec, int32_t payloadType) {
  // Success is 0 here, not 1 as in the port and start exports. A name that matches no codec gives
  // -1, and a refusal by the engine gives its positive error number, so callers must compare with
  // 0.
  return guarded("RTP_RX_SET_PAYLOAD_TYPE", -1,
                 [&] { return MediaAdapter::instance().setCodecByName(channel, codec, payloadType, false); });
}

RTP_API int32_t _RTP_RX_Start(int32_t channel) {
  return succeeded("RTP_RX_START", [&](ve::IVoiceEngine& e) { return e.StartListen(channel); });
}

RTP_API int32_t _RTP_RX_Stop(int32_t channel) {
  return succeeded("RTP_RX_STOP", [&](ve::IVoiceEngine& e) { return e.StopListen(channel); });
}

RTP_API int32_t _RTP_TX_SetPort(int32_t channel, uint16_t port) {
  return succeeded("RTP_TX_SET_PORT", [&](ve::IVoiceEngine& e) { return e.SetSendPort(channel, port, 0); });
}

RTP_API int32_t _RTP_TX_SetAddress(int32_t channel, const char* address) {
  // 0 is this export's failure value, so a null address looks like an address the engine refused.
  if (address == nullptr) return 0;
  return succeeded("RTP_TX_SET_ADDRESS", [&](ve::IVoiceEngine& e) { return e.SetSendIP(channel, address); });
}

RTP_API int32_t _RTP_TX_SetPayloadType(int32_t channel, const char* codec, int32_t payloadType) {
  return guarded("RTP_TX_SET_PAYLOAD_TYPE", -1,
                 [&] { return MediaAdapter::instance().setCodecByName(channel, codec, payloadType, true); });
}

RTP_API int32_t _RTP_TX_Start(int32_t channel) {
  // Goes through the adapter instead of straight to the engine, because the RTCP switch is applied
  // when a channel starts sending.
  return guarded("RTP_TX_START", 0, [&] { return MediaAdapter::instance().startSending(channel); });
}

RTP_API int32_t _RTP_TX_Stop(int32_t channel) {
  // Also the adapter's work: stopping reports the channel's RTCP statistics to the SIP side. When
  // nobody listens there, the stop still succeeds.
  return guarded("RTP_TX_STOP", 0, [&] { return MediaAdapter::instance().stopSending(channel); });
}

RTP_API int32_t _RTP_AUDIO_Start(int32_t channel) {
  return withEngine("RTP_AUDIO_START", 0, [&](ve::IVoiceEngine& e) {
    // The last error is read only after StartPlayout has failed, so an older error cannot turn a
    // real success or failure around. A second start on a playing channel fails with
    // kAlreadyPlaying and still gives 1.
    return e.StartPlayout(channel) == 0 || e.GetLastError() == kAlreadyPlaying ? 1 : 0;
  });
}

RTP_API int32_t _RTP_AUDIO_Stop(int32_t channel) {
  return succeeded("RTP_AUDIO_STOP", [&](ve::IVoiceEngine& e) { return e.StopPlayout(channel); });
}

// Touch tones.

RTP_API int32_t _RTP_SendTouchTone(int32_t channel, int32_t tone, int32_t inband) {
  // The engine's own result passes through: 0 when the tone is accepted, -1 for instance when the
  // channel is not sending yet. `inband` is handed on as it is, not reduced to 0 or 1.
  return withEngine("RTP_SEND_TOUCH_TONE", -1,
                    [&](ve::IVoiceEngine& e) { return e.SendDTMF(channel, tone, inband, 0, 160, 10); });
}

RTP_API int32_t _RTP_SetTouchTonePayloadTypeID(int32_t channel, int32_t payloadType) {
  return withEngine("RTP_SET_TOUCH_TONE_PAYLOAD_TYPE", -1,
                    [&](ve::IVoiceEngine& e) { return e.SetDTMFPayloadType(channel, payloadType); });
}

RTP_API int32_t _RTP_AUDIO_PlayTouchTone(int32_t tone) {
  return withEngine("RTP_AUDIO_PLAY_TOUCH_TONE", -1, [&](ve::IVoiceEngine& e) { return e.PlayDTMFTone(tone, 200, 10); });
}

RTP_API int32_t _RTP_PlayTouchTone(int32_t tone) {
  return guarded("RTP_PLAY_TOUCH_TONE", -1, [&] { return MediaAdapter::instance().playTouchTone(tone); });
}

// Files and conference.

RTP_API int32_t _RTP_StartPlayFile(int32_t channel, const char* file, int32_t loop) {
  // Tested before the engine is looked up, so a null name gives -1 whether or not an engine runs.
  if (file == nullptr) return -1;
  return withEngine("RTP_START_PLAY_FILE", -1, [&](ve::IVoiceEngine& e) {
    return e.PlayPCMAsMicrophone(channel, file, loop != 0 ? 1 : 0, 0, 1, 1.0f);
  });
}

RTP_API int32_t _RTP_IsPlayingFile(int32_t channel) {
  // Never -1, which a caller would take for "playing".
  return withEngine("RTP_IS_PLAYING_FILE", 0,
                    [&](ve::IVoiceEngine& e) { return e.IsPlayingFileAsMicrophone(channel) == 1 ? 1 : 0; });
}

RTP_API int32_t _RTP_StopPlayFile(int32_t channel) {
  return withEngine("RTP_STOP_PLAY_FILE", -1,
                    [&](ve::IVoiceEngine& e) { return e.StopPlayingFileAsMicrophone(channel); });
}

RTP_API int32_t _RTP_GetPlaybackPosition(int32_t channel) {
  // For a looping file the position runs on past the file's length: a 1000 ms file can report more
  // than 1500.
  return withEngine("RTP_GET_PLAYBACK_POSITION", -1,
                    [&](ve::IVoiceEngine& e) { return e.GetPlaybackPosition(channel); });
}

RTP_API int32_t _RTP_GetFileDuration(const char* file) {
  if (file == nullptr) return -1;
  return withEngine("RTP_GET_FILE_DURATION", -1, [&](ve::IVoiceEngine& e) { return e.GetFileDuration(file, 1); });
}

RTP_API int32_t _RTP_StartRecordChannel(int32_t channel, const char* file) {
  if (file == nullptr) return -1;
  return withEngine("RTP_START_RECORD_CHANNEL", -1, [&](ve::IVoiceEngine& e) {
    return e.StartRecording(channel, file, engine::media::RecordingFormat());
  });
}

RTP_API int32_t _RTP_StopRecordChannel(int32_t channel) {
  return withEngine("RTP_STOP_RECORD_CHANNEL", -1, [&](ve::IVoiceEngine& e) { return e.StopRecording(channel); });
}

RTP_API int32_t _RTP_AddToConference(int32_t channel, int32_t flag) {
  return withEngine("RTP_ADD_TO_CONFERENCE", -1,
                    [&](ve::IVoiceEngine& e) { return e.AddToConference(channel, flag != 0 ? 1 : 0, 0, 0); });
}

// Volumes, levels and devices.

RTP_API void _RTP_AUDIO_SetSpeakerVolume(int32_t volume) {
  // The export returns nothing, so a refusal by the engine goes unnoticed by the client.
  withEngine("RTP_AUDIO_SET_SPEAKER_VOLUME", 0,
             [&](ve::IVoiceEngine& e) { return e.SetSpeakerVolume(toEngineVolume(volume)); });
}

RTP_API int32_t _RTP_AUDIO_GetSpeakerVolume() {
  // A result of 0 can mean silence, an engine error or no engine at all.
  return withEngine("RTP_AUDIO_GET_SPEAKER_VOLUME", 0,
                    [](ve::IVoiceEngine& e) { return fromEngineVolume(e.GetSpeakerVolume()); });
}

RTP_API void _RTP_AUDIO_SetMicrophoneVolume(int32_t volume) {
  withEngine("RTP_AUDIO_SET_MICROPHONE_VOLUME", 0,
             [&](ve::IVoiceEngine& e) { return e.SetMicVolume(toEngineVolume(volume)); });
}

RTP_API int32_t _RTP_AUDIO_GetMicrophoneVolume() {
  return withEngine("RTP_AUDIO_GET_MICROPHONE_VOLUME", 0,
                    [](ve::IVoiceEngine& e) { return fromEngineVolume(e.GetMicVolume()); });
}

RTP_API void _RTP_AUDIO_MicrophoneMute(int32_t channel, int32_t mute) {
  withEngine("RTP_AUDIO_MICROPHONE_MUTE", 0, [&](ve::IVoiceEngine& e) { return e.MuteMic(channel, mute); });
}

RTP_API int32_t _RTP_AUDIO_GetMicrophoneSignalLevel() {
  // The ten engine levels give ten client values: 5 becomes 5 * 1000 / 9 = 555, and 9 becomes
  // 1000.
  return withEngine("RTP_AUDIO_GET_MICROPHONE_SIGNAL_LEVEL", 0,
                    [](ve::IVoiceEngine& e) { return fromEngineLevel(e.GetInputLevel()); });
}

RTP_API int32_t _RTP_AUDIO_GetSpeakerSignalLevel() {
  return withEngine("RTP_AUDIO_GET_SPEAKER_SIGNAL_LEVEL", 0,
                    [](ve::IVoiceEngine& e) { return fromEngineLevel(e.GetOutputLevel(-1)); });
}

RTP_API int32_t _RTP_AUDIO_SetSoundDevice(int32_t input, int32_t output, int32_t flag) {
  return withEngine("RTP_AUDIO_SET_SOUND_DEVICE", -1,
                    [&](ve::IVoiceEngine& e) { return e.SetSoundDevices(input, output, flag != 0 ? 1 : 0, 0, 0); });
}

RTP_API int32_t _RTP_AUDIO_QuerySoundDeviceStatus(int32_t input, int32_t output) {
  return withEngine("RTP_AUDIO_QUERY_SOUND_DEVICE_STATUS", -1,
                    [&](ve::IVoiceEngine& e) { return e.CheckIfAudioIsAvailable(input, output); });
}

// Call recording.

RTP_API int32_t _RTP_AUDIO_StartRecordCall(RTP_RECORD_CALL_CALLBACK callback, int32_t user) {
  // Starting again while a recording runs replaces the callback and user value but keeps the same
  // stream, so the client sees one stream pointer throughout.
  return guarded("RTP_AUDIO_START_RECORD_CALL", 0,
                 [&] { return MediaAdapter::instance().startRecordCall(callback, user); });
}

RTP_API int32_t _RTP_AUDIO_StopRecordCall() {
  // The failure value is 1, so stopping without an engine or a recording looks like a normal stop.
  // The call returns only when the piece in the callback's hands is done, after which the callback
  // is not called again.
  return guarded("RTP_AUDIO_STOP_RECORD_CALL", 1, [] { return MediaAdapter::instance().stopRecordCall(); });
}
