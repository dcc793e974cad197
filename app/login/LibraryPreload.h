#pragma once
// A library opened ahead of its use, on a thread of its own: opening a large library (and the libraries it brings
// along) takes the system a while, and the binding that opens it later on the GUI thread then finds it open. The
// preload keeps its own hold until it goes.
#include <atomic>
#include <string>
#include <thread>

#include "platform/DynLib.h"

namespace app {

class TLibraryPreload {
 public:
  // Starts opening the library at Path (a full path).
  explicit TLibraryPreload(const std::string& Path);
  // Waits for the opening, then lets go of its hold (the library stays open while a binding holds it too).
  ~TLibraryPreload();
  TLibraryPreload(const TLibraryPreload&) = delete;
  TLibraryPreload& operator=(const TLibraryPreload&) = delete;

  const std::string& Path() const { return path_; }

 private:
  const std::string path_;
  std::atomic<platform::LibHandle> handle_{nullptr};
  std::thread thread_;  // last: started when everything above exists
};

}  // namespace app
