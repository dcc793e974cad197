/*
 * Loads PortAudio and libsndfile through dlopen and fills a table of function pointers for each.
 * Load() opens the file, then binds name after name, and hands out a table only when all were
 * found; Get() does this once per process through LoadOnce(). A table's destructor closes its
 * library, so its pointers must not be called after that.
 */
#include "platform/audio/SoundLibraries.h"

#include <dlfcn.h>

// GCC says it builds with AddressSanitizer by __SANITIZE_ADDRESS__, clang by __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define QUILLET_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Tested in an inner #if, because a preprocessor without __has_feature could not parse it beside
// the defined() check.
#define QUILLET_LEAK_CHECKER 1
#endif
#endif
#if defined(QUILLET_LEAK_CHECKER)
#include <sanitizer/lsan_interface.h>
#endif

namespace platform::audio {

// LoadOnce() has already released the table from its owner; this only marks it for the leak
// checker.
void KeepToTheEnd(const LoadedLibrary* table) {
#if defined(QUILLET_LEAK_CHECKER)
  __lsan_ignore_object(table);
#else
  (void)table;
#endif
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_) dlclose(handle_);
}

bool LoadedLibrary::openFile(const char* file, std::string* error) {
  // RTLD_NOW resolves the library's functions here, so a missing one fails the load and not a
  // later call. RTLD_LOCAL keeps its symbols from serving other libraries.
  handle_ = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!handle_ && error) {
    // dlerror() clears its message when read, so it is called once and kept.
    const char* why = dlerror();
    *error = why ? why : std::string("cannot load ") + file;
  }
  return handle_ != nullptr;
}

void* LoadedLibrary::symbol(const char* name, std::string* error) {
  // Without an open library the result is null, as for a missing name.
  void* fn = handle_ ? dlsym(handle_, name) : nullptr;
  if (!fn && error) *error = std::string("missing function ") + name;
  return fn;
}

const PortAudioLibrary* PortAudioLibrary::Get() { return LoadOnce<PortAudioLibrary>("sound devices"); }

std::unique_ptr<PortAudioLibrary> PortAudioLibrary::Load(const char* file, std::string* error) {
  auto lib = std::make_unique<PortAudioLibrary>();
  // The chain stops at the first failure, so `error` names that one. Opening comes first because
  // each bind needs the handle.
  bool ok = lib->openFile(file, error) &&
            lib->bind(lib->Initialize, "Pa_Initialize", error) &&
            lib->bind(lib->Terminate, "Pa_Terminate", error) &&
            lib->bind(lib->GetErrorText, "Pa_GetErrorText", error) &&
            lib->bind(lib->GetDeviceCount, "Pa_GetDeviceCount", error) &&
            lib->bind(lib->GetDeviceInfo, "Pa_GetDeviceInfo", error) &&
            lib->bind(lib->GetDefaultInputDevice, "Pa_GetDefaultInputDevice", error) &&
            lib->bind(lib->GetDefaultOutputDevice, "Pa_GetDefaultOutputDevice", error) &&
            lib->bind(lib->OpenStream, "Pa_OpenStream", error) &&
            lib->bind(lib->StartStream, "Pa_StartStream", error) &&
            lib->bind(lib->StopStream, "Pa_StopStream", error) &&
            lib->bind(lib->CloseStream, "Pa_CloseStream", error) &&
            lib->bind(lib->GetStreamInfo, "Pa_GetStreamInfo", error);
  // On failure the table is destroyed on return, which closes a library that did open.
  return ok ? std::move(lib) : nullptr;
}

const SndFileLibrary* SndFileLibrary::Get() { return LoadOnce<SndFileLibrary>("sound files"); }

std::unique_ptr<SndFileLibrary> SndFileLibrary::Load(const char* file, std::string* error) {
  auto lib = std::make_unique<SndFileLibrary>();
  // Every name is required, so a library without sf_write_short is refused even for callers that
  // only read.
  bool ok = lib->openFile(file, error) &&
            lib->bind(lib->Open, "sf_open", error) &&
            lib->bind(lib->Close, "sf_close", error) &&
            lib->bind(lib->StrError, "sf_strerror", error) &&
            lib->bind(lib->Command, "sf_command", error) &&
            lib->bind(lib->ReadfShort, "sf_readf_short", error) &&
            lib->bind(lib->WriteShort, "sf_write_short", error) &&
            lib->bind(lib->Seek, "sf_seek", error);
  return ok ? std::move(lib) : nullptr;
}

}  // namespace platform::audio
