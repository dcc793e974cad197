#pragma once
// The media side's exported C interface of the engine library (VKRD_KarspSIP): media channels of the voice
// engine, their RTP ports, addresses and codecs, touch tones, files, conference, volumes, levels, sound devices
// and call recording. Clients look the functions up by name; these declarations give their exact types. The
// operations and what they return are listed once, in RtpOps.h.
#include <cstdint>

#define RTP_API extern "C" __attribute__((visibility("default")))

extern "C" {
// Receives the recorded call audio (A-law, 8000 samples per second) on an engine thread. `stream` is the
// library's recording stream, `user` the value given to _RTP_AUDIO_StartRecordCall (a 32-bit id, never a
// pointer). Returns non-zero to go on.
typedef int32_t (*RTP_RECORD_CALL_CALLBACK)(void* stream, int32_t user, const void* data, int32_t length);
}

// The operations of the list, declared with their exact C types; the one the binding does not bind as well.
#define RTP_OP(Result, Name, Parameters, Arguments) RTP_API Result _RTP_##Name Parameters;
#define RTP_OP_UNBOUND RTP_OP
#include "engine/RtpOps.h"
#undef RTP_OP_UNBOUND
#undef RTP_OP
