#pragma once
// A stand-in debug viewer: binds the viewer socket of one class and reads its datagrams.
#include <optional>
#include <string>

class ViewerReceiver {
 public:
  explicit ViewerReceiver(const char* viewerClass);
  ~ViewerReceiver();
  ViewerReceiver(const ViewerReceiver&) = delete;
  ViewerReceiver& operator=(const ViewerReceiver&) = delete;

  // The next datagram, or nothing when none arrives within `timeoutMs`.
  std::optional<std::string> Receive(int timeoutMs = 10000);

 private:
  int fd_ = -1;
  std::string path_;
};
