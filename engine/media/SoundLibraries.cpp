// The sound libraries this library brings into a process stay loaded when it is unloaded. Some of them (the
// sound server client under PortAudio) allocate at load time and keep those blocks for good; unloading them
// would only turn that memory into a leak, and loading them again would repeat it.
#include <dlfcn.h>

namespace engine::media {
namespace {

struct KeepSoundLibraries {
  KeepSoundLibraries() {
    // Already loaded as our dependency: this only marks it (and with it what it needs) as never unloaded.
    dlopen("libportaudio.so.2", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
} keepSoundLibraries;

}  // namespace
}  // namespace engine::media
