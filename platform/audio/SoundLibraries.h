#pragma once
// PortAudio and libsndfile, loaded at run time on first use, so that a process that never touches a sound
// card or a sound file does not map them (nor ALSA and JACK behind PortAudio). Types and constants come from
// their headers; the functions are reached through the tables below.
//
// Get() loads the library once per process and keeps it to the end; it returns null when the library is
// missing or lacks a function we use, after one line on stderr saying so. Load() opens a file of one's own
// choosing (a library name or a path), for callers that want to try another one; it is closed with its table.
// Other layers load their own libraries the same way: a table derived from LoadedLibrary, and LoadOnce().
#include <portaudio.h>
#include <sndfile.h>

#include <cstdio>
#include <memory>
#include <string>

namespace platform::audio {

class LoadedLibrary {
 public:
  LoadedLibrary() = default;
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

 protected:
  bool openFile(const char* file, std::string* error);
  // Resolves `name` into `fn`; false with `error` filled when the library lacks it.
  template <class Fn>
  bool bind(Fn& fn, const char* name, std::string* error) {
    fn = reinterpret_cast<Fn>(symbol(name, error));
    return fn != nullptr;
  }

 private:
  void* symbol(const char* name, std::string* error);
  void* handle_ = nullptr;
};

// Keeps a loaded table to the end of the process, even when the module that loaded it is unloaded first: streams of
// other static objects may still close through it. Says so to the leak checker.
void KeepToTheEnd(const LoadedLibrary* table);

// Get() of a table: the first caller loads Library::kFile, the others wait for it; a library that failed is not
// tried again (one line on stderr says why, naming it as `what`).
template <class Library>
const Library* LoadOnce(const char* what) {
  static const Library* const loaded = [what] {
    std::string error;
    auto lib = Library::Load(Library::kFile, &error);
    if (!lib) {
      std::fprintf(stderr, "quillet: %s unavailable (%s): %s\n", what, Library::kFile, error.c_str());
      return static_cast<const Library*>(nullptr);
    }
    const Library* kept = lib.release();
    KeepToTheEnd(kept);
    return kept;
  }();
  return loaded;
}

struct PortAudioLibrary : LoadedLibrary {
  static constexpr const char* kFile = "libportaudio.so.2";
  static const PortAudioLibrary* Get();
  static std::unique_ptr<PortAudioLibrary> Load(const char* file, std::string* error);

  decltype(&::Pa_Initialize) Initialize = nullptr;
  decltype(&::Pa_Terminate) Terminate = nullptr;
  decltype(&::Pa_GetErrorText) GetErrorText = nullptr;
  decltype(&::Pa_GetDeviceCount) GetDeviceCount = nullptr;
  decltype(&::Pa_GetDeviceInfo) GetDeviceInfo = nullptr;
  decltype(&::Pa_GetDefaultInputDevice) GetDefaultInputDevice = nullptr;
  decltype(&::Pa_GetDefaultOutputDevice) GetDefaultOutputDevice = nullptr;
  decltype(&::Pa_OpenStream) OpenStream = nullptr;
  decltype(&::Pa_StartStream) StartStream = nullptr;
  decltype(&::Pa_StopStream) StopStream = nullptr;
  decltype(&::Pa_CloseStream) CloseStream = nullptr;
  decltype(&::Pa_GetStreamInfo) GetStreamInfo = nullptr;
};

struct SndFileLibrary : LoadedLibrary {
  static constexpr const char* kFile = "libsndfile.so.1";
  static const SndFileLibrary* Get();
  static std::unique_ptr<SndFileLibrary> Load(const char* file, std::string* error);

  decltype(&::sf_open) Open = nullptr;
  decltype(&::sf_close) Close = nullptr;
  decltype(&::sf_strerror) StrError = nullptr;
  decltype(&::sf_command) Command = nullptr;
  decltype(&::sf_readf_short) ReadfShort = nullptr;
  decltype(&::sf_write_short) WriteShort = nullptr;
  decltype(&::sf_seek) Seek = nullptr;
};

}  // namespace platform::audio
