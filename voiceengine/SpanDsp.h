#pragma once
// The DSP library's headers, made safe for C++: its telephony header replaces lrint() with a macro.
#include <cmath>
#include <cstdint>

#include <spandsp/telephony.h>
#include <spandsp/logging.h>
#include <spandsp/super_tone_rx.h>
#include <spandsp/tone_generate.h>
#include <spandsp/dtmf.h>
#include <spandsp/g722.h>
#include <spandsp/g726.h>

#undef lrint
#undef lrintf
