// The media side's operations: the one list that the engine's exported C interface (RtpApi.h), its export map
// (engine/CMakeLists.txt), the call-control binding's function table (callcontrol/media/PkrdRtpLibrary.h) and the
// fake engine of the tests are made from. A new operation is one line here and its body in engine/media/.
//
// No include guard: include it where both macros are defined, e.g.
//   #define RTP_OP(Result, Name, Parameters, Arguments) RTP_API Result _RTP_##Name Parameters;
//   #define RTP_OP_UNBOUND RTP_OP
//   #include "engine/RtpOps.h"
//   #undef RTP_OP_UNBOUND
//   #undef RTP_OP
// The exported name is "_RTP_" and Name; Arguments are the parameter names in order, for forwarding.
// RTP_OP_UNBOUND marks an export that the binding has no entry for; everything else treats it as RTP_OP.
//
// Each entry starts a line of its own: the build reads the export names from the lines that begin with a macro.
// The order is the binding's fixed order of its entries.
//
// Without an initialised engine (_RTP_Initialize) every operation does nothing and returns its failure value.
// Results named "engine result" are 0 for success and -1 for failure. Texts are zero-terminated.

// The engine. Initialize: 1 ok (also when already running), 0 failed.
RTP_OP(int32_t, Initialize, (), ())
RTP_OP(void, Finalize, (), ())
RTP_OP(void, SetTraceLevel, (int32_t level), (level))

// Channels: the channel number, -1 on failure. Engine results.
RTP_OP(int32_t, AllocateChannel, (), ())
RTP_OP(int32_t, DeAllocateChannel, (int32_t channel), (channel))

// Files. Engine results; IsPlayingFile is 1 or 0, the position and duration are ms. A channel is recorded as raw
// A-law at 8000 samples per second of what it receives.
RTP_OP(int32_t, StartRecordChannel, (int32_t channel, const char* file), (channel, file))
RTP_OP(int32_t, StopRecordChannel, (int32_t channel), (channel))
RTP_OP(int32_t, StartPlayFile, (int32_t channel, const char* file, int32_t loop), (channel, file, loop))
RTP_OP(int32_t, StopPlayFile, (int32_t channel), (channel))
RTP_OP(int32_t, IsPlayingFile, (int32_t channel), (channel))
RTP_OP(int32_t, GetPlaybackPosition, (int32_t channel), (channel))
RTP_OP(int32_t, GetFileDuration, (const char* file), (file))

// Touch tones: codes 0-9, 10 '*', 11 '#', 12-15 A-D. Engine results.
RTP_OP(int32_t, SendTouchTone, (int32_t channel, int32_t tone, int32_t inband), (channel, tone, inband))
// A 200 ms tone on the local speaker only; returns after it. 0, or -1 when no channel could be made.
RTP_OP(int32_t, PlayTouchTone, (int32_t tone), (tone))
RTP_OP_UNBOUND(int32_t, AUDIO_PlayTouchTone, (int32_t tone), (tone))
RTP_OP(int32_t, SetTouchTonePayloadTypeID, (int32_t channel, int32_t payloadType), (channel, payloadType))

// Conference. Engine result.
RTP_OP(int32_t, AddToConference, (int32_t channel, int32_t flag), (channel, flag))

// Names compared ignoring case, values decimal: TOUCH_TONE_FEEDBACK, AUTOMATIC_GAIN_CONTROL_STATUS,
// NOISE_SUPPRESSION_STATUS, ECHO_CANCELLATION_STATUS, ECHO_CANCELLATION_TYPE give the engine's result;
// ENABLE_RTCP (RTCP on the channels that start sending afterwards) gives 0; anything else -1.
RTP_OP(int32_t, SetProperty, (const char* name, const char* value), (name, value))

// Codecs. PayloadDetails: "name=payload type/clock rate" of the engine's codec `index`, cut to the buffer:
// 1 written, 0 otherwise.
RTP_OP(int32_t, GetPayloadListCount, (), ())
RTP_OP(int32_t, PayloadDetails, (int32_t index, char* buffer, int32_t size), (index, buffer, size))

// Receiving and sending: 1 ok, 0 failed, unless noted.
RTP_OP(int32_t, RX_SetPort, (int32_t channel, uint16_t port), (channel, port))
// Codec by name (ignoring case); payload type 0 keeps the engine's own. 0 ok, the engine's error number when it
// refused, -1 for an unknown name.
RTP_OP(int32_t, RX_SetPayloadType, (int32_t channel, const char* codec, int32_t payloadType),
       (channel, codec, payloadType))
RTP_OP(int32_t, RX_Start, (int32_t channel), (channel))
RTP_OP(int32_t, RX_Stop, (int32_t channel), (channel))
RTP_OP(int32_t, TX_SetPort, (int32_t channel, uint16_t port), (channel, port))
RTP_OP(int32_t, TX_SetAddress, (int32_t channel, const char* address), (channel, address))
// As RX_SetPayloadType.
RTP_OP(int32_t, TX_SetPayloadType, (int32_t channel, const char* codec, int32_t payloadType),
       (channel, codec, payloadType))
RTP_OP(int32_t, TX_Start, (int32_t channel), (channel))
// Stops sending, then reports the channel's statistics as an EVENT_RTCP_STATISTICS record through the SIP user
// agent's callback, on the calling thread.
RTP_OP(int32_t, TX_Stop, (int32_t channel), (channel))
// Playout of the channel on the speaker; a channel that already plays counts as success.
RTP_OP(int32_t, AUDIO_Start, (int32_t channel), (channel))
RTP_OP(int32_t, AUDIO_Stop, (int32_t channel), (channel))

// Volumes 0..1000, levels 0..1000, devices by position (-1 default).
RTP_OP(void, AUDIO_SetSpeakerVolume, (int32_t volume), (volume))
RTP_OP(int32_t, AUDIO_GetSpeakerVolume, (), ())
RTP_OP(void, AUDIO_SetMicrophoneVolume, (int32_t volume), (volume))
RTP_OP(int32_t, AUDIO_GetMicrophoneVolume, (), ())
RTP_OP(void, AUDIO_MicrophoneMute, (int32_t channel, int32_t mute), (channel, mute))
RTP_OP(int32_t, AUDIO_GetMicrophoneSignalLevel, (), ())
RTP_OP(int32_t, AUDIO_GetSpeakerSignalLevel, (), ())
RTP_OP(int32_t, AUDIO_SetSoundDevice, (int32_t input, int32_t output, int32_t flag), (input, output, flag))
RTP_OP(int32_t, AUDIO_QuerySoundDeviceStatus, (int32_t input, int32_t output), (input, output))

// Call recording: the mix of microphone and speaker goes to `callback` until AUDIO_StopRecordCall, after whose
// return no callback runs. A second start only changes the callback and user value. 1 ok, 0 failed.
RTP_OP(int32_t, AUDIO_StartRecordCall, (RTP_RECORD_CALL_CALLBACK callback, int32_t user), (callback, user))
RTP_OP(int32_t, AUDIO_StopRecordCall, (), ())
