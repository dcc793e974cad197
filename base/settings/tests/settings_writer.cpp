// Another process that changes a setting: writes one value of the user's store and ends.
//   settings_writer <key> <section> <name> <value>
// Exit code 0 when written, 1 on a store failure, 2 on a wrong call.
#include <cstdio>
#include <exception>

#include "platform/registry/RegIniFile.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  try {
    platform::RegIniFile(platform::RegRoot::CurrentUser, argv[1]).WriteString(argv[2], argv[3], argv[4]);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "settings_writer: %s\n", e.what());
    return 1;
  }
}
