/*
 * Loads a library on a background thread and frees that hold on destruction.
 */
#include "app/login/LibraryPreload.h"

namespace app {

TLibraryPreload::TLibraryPreload(const std::string& Path)
    : path_(Path), thread_([this] { handle_ = platform::LoadLibrary(path_); }) {}

TLibraryPreload::~TLibraryPreload() {
  if (thread_.joinable()) thread_.join();
  // The join above makes the handle final; null leaves nothing to free.
  if (platform::LibHandle handle = handle_.exchange(nullptr)) platform::FreeLibrary(handle);
}

}  // namespace app
