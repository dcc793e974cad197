#pragma once
// Hooks into a stack's inside that only tests use.
#include <string>

#include "sipstack/core/Core.h"
#include "sipstack/Stack.h"

namespace sipua {

struct StackTesting {
  // Name look-ups of `s` go only to ip:port (on 127.0.0.1), waiting tryMs for each of two tries.
  static void useDnsServer(Stack& s, const std::string& ip, int port, int tryMs) {
    s.core_->resolver_.useServerForTests(ip, port, tryMs);
  }
  // Names of `s` are looked up in this file in place of /etc/hosts.
  static void useHostsFile(Stack& s, const std::string& path) { s.core_->resolver_.useHostsFileForTests(path); }
};

}  // namespace sipua
