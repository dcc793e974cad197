#pragma once
// Helpers shared by the transfer tests: the library's client profile with waits short enough for tests, and a
// file content whose every byte depends on its place.
#include <cstddef>
#include <string>

#include "filetransfer/ZrxNet.h"

namespace filetransfer::testing {

inline framework::TZnbClientOptions Fast() {
  framework::TZnbClientOptions o = ZrxClientOptions();
  o.ConnectPollMs = 10;
  o.InnerWaitMs = 40;
  o.TimerIntervalMs = 40;
  o.ReconnectDelayMs = 50;
  o.Connection.PollMs = 5;
  return o;
}

inline std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

}  // namespace filetransfer::testing
