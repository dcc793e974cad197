#pragma once
// The DSP library's headers, made safe for C++: its telephony header replaces lrint() with a macro.
#include <cmath>
#include <cstdint>

#include <spandsp/telephony.h>
#include <spandsp/g722.h>
#include <spandsp/g726.h>
#include <spandsp/plc.h>

#undef lrint
#undef lrintf
