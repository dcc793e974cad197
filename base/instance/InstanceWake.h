#pragma once
// The running program's wake-up when a later start has left its command line in the instance block: a socket
// beside the block, in the user's private runtime folder. The instance that listens serves it from a thread of
// its own; a later start connects and sends one byte once its line is in the block. Another instance that finds
// the socket served stands by, connected to it, and takes the listening over when the listening one ends.
#include <functional>
#include <string>
#include <thread>

namespace base {

// The wake socket of the block `mappingName`; empty when there is no runtime folder or the path does not fit a
// socket address.
std::string InstanceWakePath(const std::string& mappingName);

// Tells the instance listening on `path` to look at the block; nothing when none listens. Gives up after a second.
// True when an instance of this user listened and was told.
bool SendInstanceWake(const std::string& path);

class InstanceWakeListener {
 public:
  // Serves `path` on a thread of its own: `wake` runs on that thread once the socket is served (for a line left
  // before) and for each start's byte. It must not wait for the thread that destroys the listener.
  InstanceWakeListener(std::string path, std::function<void()> wake);
  // Stops the thread and joins it; a socket this instance served is removed.
  ~InstanceWakeListener();
  InstanceWakeListener(const InstanceWakeListener&) = delete;
  InstanceWakeListener& operator=(const InstanceWakeListener&) = delete;

  // False when the thread could not be started.
  bool Running() const { return thread_.joinable(); }

 private:
  void Execute();
  // Serves the bound socket until the stop; false when the stop came.
  void Serve(int listenFd);
  // Waits until the stop, or `fd` is closed by its peer; false on the stop.
  bool StandBy(int fd);
  // Waits up to `ms` for the stop; true when it came.
  bool StopWithin(int ms);

  const std::string path_;
  const std::function<void()> wake_;
  int stopFd_ = -1;
  std::thread thread_;
};

}  // namespace base
