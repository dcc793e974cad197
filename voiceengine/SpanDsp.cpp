/*
 * Opens the DSP library at run time and looks up its G.722 and G.726 functions by name, giving out
 * a table only when it is complete.
 */
#include "voiceengine/SpanDsp.h"

namespace ve {

const SpanDspLibrary* SpanDspLibrary::Get() { return platform::audio::LoadOnce<SpanDspLibrary>("G.722 and G.726"); }

std::unique_ptr<SpanDspLibrary> SpanDspLibrary::Load(const char* file, std::string* error) {
  auto lib = std::make_unique<SpanDspLibrary>();
  // The && chain stops at the first failure, so nothing is bound unless the file opened.
  bool ok = lib->openFile(file, error) &&
            lib->bind(lib->G722EncodeInit, "g722_encode_init", error) &&
            lib->bind(lib->G722EncodeFree, "g722_encode_free", error) &&
            lib->bind(lib->G722Encode, "g722_encode", error) &&
            lib->bind(lib->G722DecodeInit, "g722_decode_init", error) &&
            lib->bind(lib->G722DecodeFree, "g722_decode_free", error) &&
            lib->bind(lib->G722Decode, "g722_decode", error) &&
            lib->bind(lib->G726Init, "g726_init", error) &&
            lib->bind(lib->G726Free, "g726_free", error) &&
            lib->bind(lib->G726Encode, "g726_encode", error) &&
            lib->bind(lib->G726Decode, "g726_decode", error);
  // A partly filled table is destroyed here; the move is needed because a conditional expression
  // would otherwise copy the unique_ptr.
  return ok ? std::move(lib) : nullptr;
}

}  // namespace ve
