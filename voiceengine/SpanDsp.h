#pragma once
// The telephony DSP library: its headers, made safe for C++ (its telephony header replaces lrint() with a macro),
// and the table of its codec functions the engine calls. The library is loaded on first use, not linked: it brings
// a fax stack's image libraries along (about a megabyte mapped), and a call in another codec needs none of it.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include <spandsp/telephony.h>
#include <spandsp/logging.h>
#include <spandsp/super_tone_rx.h>
#include <spandsp/tone_generate.h>
#include <spandsp/dtmf.h>
#include <spandsp/g722.h>
#include <spandsp/g726.h>

#undef lrint
#undef lrintf

#include "platform/audio/SoundLibraries.h"

namespace ve {

struct SpanDspLibrary : platform::audio::LoadedLibrary {
  static constexpr const char* kFile = "libspandsp.so.2";
  // Loaded once per process and kept; null (after a line on stderr) when the library is missing.
  static const SpanDspLibrary* Get();
  static std::unique_ptr<SpanDspLibrary> Load(const char* file, std::string* error);

  decltype(&::g722_encode_init) G722EncodeInit = nullptr;
  decltype(&::g722_encode_free) G722EncodeFree = nullptr;
  decltype(&::g722_encode) G722Encode = nullptr;
  decltype(&::g722_decode_init) G722DecodeInit = nullptr;
  decltype(&::g722_decode_free) G722DecodeFree = nullptr;
  decltype(&::g722_decode) G722Decode = nullptr;
  decltype(&::g726_init) G726Init = nullptr;
  decltype(&::g726_free) G726Free = nullptr;
  decltype(&::g726_encode) G726Encode = nullptr;
  decltype(&::g726_decode) G726Decode = nullptr;
};

}  // namespace ve
