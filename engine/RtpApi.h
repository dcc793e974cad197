#pragma once
// The media side's exported C interface of the engine library (VKRD_KarspSIP): media channels of the voice
// engine, their RTP ports, addresses and codecs, touch tones, files, conference, volumes, levels, sound devices
// and call recording. Clients look the functions up by name; these declarations give their exact types.
// Without an initialised engine (_RTP_Initialize) every function does nothing and returns its failure value.
// Results named "engine result" are 0 for success and -1 for failure.
#include <cstdint>

#define RTP_API extern "C" __attribute__((visibility("default")))

extern "C" {
// Receives the recorded call audio (A-law, 8000 samples per second) on an engine thread. `stream` is the
// library's recording stream, `user` the value given to _RTP_AUDIO_StartRecordCall (a 32-bit id, never a
// pointer). Returns non-zero to go on.
typedef int32_t (*RTP_RECORD_CALL_CALLBACK)(void* stream, int32_t user, const void* data, int32_t length);
}

// The engine. _RTP_Initialize: 1 ok (also when already running), 0 failed.
RTP_API int32_t _RTP_Initialize();
RTP_API void _RTP_Finalize();
RTP_API void _RTP_SetTraceLevel(int32_t level);
// Names compared ignoring case, values decimal: TOUCH_TONE_FEEDBACK, AUTOMATIC_GAIN_CONTROL_STATUS,
// NOISE_SUPPRESSION_STATUS, ECHO_CANCELLATION_STATUS, ECHO_CANCELLATION_TYPE give the engine's result;
// ENABLE_RTCP (RTCP on the channels that start sending afterwards) gives 0; anything else -1.
RTP_API int32_t _RTP_SetProperty(const char* name, const char* value);

// Channels and codecs. _RTP_AllocateChannel: the channel number, -1 on failure.
RTP_API int32_t _RTP_AllocateChannel();
RTP_API int32_t _RTP_DeAllocateChannel(int32_t channel);
RTP_API int32_t _RTP_GetPayloadListCount();
// "name=payload type/clock rate" of the engine's codec `index`, cut to the buffer: 1 written, 0 otherwise.
RTP_API int32_t _RTP_PayloadDetails(int32_t index, char* buffer, int32_t size);

// Receiving and sending: 1 ok, 0 failed, unless noted.
RTP_API int32_t _RTP_RX_SetPort(int32_t channel, uint16_t port);
// Codec by name (ignoring case); payload type 0 keeps the engine's own. 0 ok, the engine's error number when
// it refused, -1 for an unknown name.
RTP_API int32_t _RTP_RX_SetPayloadType(int32_t channel, const char* codec, int32_t payloadType);
RTP_API int32_t _RTP_RX_Start(int32_t channel);
RTP_API int32_t _RTP_RX_Stop(int32_t channel);
RTP_API int32_t _RTP_TX_SetPort(int32_t channel, uint16_t port);
RTP_API int32_t _RTP_TX_SetAddress(int32_t channel, const char* address);
RTP_API int32_t _RTP_TX_SetPayloadType(int32_t channel, const char* codec, int32_t payloadType);
RTP_API int32_t _RTP_TX_Start(int32_t channel);
// Stops sending, then reports the channel's statistics as an EVENT_RTCP_STATISTICS record through the SIP
// user agent's callback, on the calling thread.
RTP_API int32_t _RTP_TX_Stop(int32_t channel);
// Playout of the channel on the speaker; a channel that already plays counts as success.
RTP_API int32_t _RTP_AUDIO_Start(int32_t channel);
RTP_API int32_t _RTP_AUDIO_Stop(int32_t channel);

// Touch tones: codes 0-9, 10 '*', 11 '#', 12-15 A-D. Engine results.
RTP_API int32_t _RTP_SendTouchTone(int32_t channel, int32_t tone, int32_t inband);
RTP_API int32_t _RTP_SetTouchTonePayloadTypeID(int32_t channel, int32_t payloadType);
RTP_API int32_t _RTP_AUDIO_PlayTouchTone(int32_t tone);
// A 200 ms tone on the local speaker only; returns after it. 0, or -1 when no channel could be made.
RTP_API int32_t _RTP_PlayTouchTone(int32_t tone);

// Files and conference. Engine results; _RTP_IsPlayingFile is 1 or 0, the position and duration are ms.
RTP_API int32_t _RTP_StartPlayFile(int32_t channel, const char* file, int32_t loop);
RTP_API int32_t _RTP_IsPlayingFile(int32_t channel);
RTP_API int32_t _RTP_StopPlayFile(int32_t channel);
RTP_API int32_t _RTP_GetPlaybackPosition(int32_t channel);
RTP_API int32_t _RTP_GetFileDuration(const char* file);
// Raw A-law at 8000 samples per second of what the channel receives.
RTP_API int32_t _RTP_StartRecordChannel(int32_t channel, const char* file);
RTP_API int32_t _RTP_StopRecordChannel(int32_t channel);
RTP_API int32_t _RTP_AddToConference(int32_t channel, int32_t flag);

// Volumes 0..1000, levels 0..1000, devices by position (-1 default).
RTP_API void _RTP_AUDIO_SetSpeakerVolume(int32_t volume);
RTP_API int32_t _RTP_AUDIO_GetSpeakerVolume();
RTP_API void _RTP_AUDIO_SetMicrophoneVolume(int32_t volume);
RTP_API int32_t _RTP_AUDIO_GetMicrophoneVolume();
RTP_API void _RTP_AUDIO_MicrophoneMute(int32_t channel, int32_t mute);
RTP_API int32_t _RTP_AUDIO_GetMicrophoneSignalLevel();
RTP_API int32_t _RTP_AUDIO_GetSpeakerSignalLevel();
RTP_API int32_t _RTP_AUDIO_SetSoundDevice(int32_t input, int32_t output, int32_t flag);
RTP_API int32_t _RTP_AUDIO_QuerySoundDeviceStatus(int32_t input, int32_t output);

// Call recording: the mix of microphone and speaker goes to `callback` until _RTP_AUDIO_StopRecordCall, after
// whose return no callback runs. A second start only changes the callback and user value. 1 ok, 0 failed.
RTP_API int32_t _RTP_AUDIO_StartRecordCall(RTP_RECORD_CALL_CALLBACK callback, int32_t user);
RTP_API int32_t _RTP_AUDIO_StopRecordCall();
