// A small program that runs the single-instance guard and is driven by the tests through stdin/stdout:
//   "window N"  publishes the main window token N and answers "ok";
//   "take"      answers "none", or "raise <text>" / "keep <text>" with the command line taken from the block;
//   "listen"    answers "listening", then writes "woken" each time a later start wakes it;
//   "ending"    marks the program as ending and answers "ok";
//   "quit" or end of input ends the program normally.
// Once running it writes "ready". INSTANCE_PROBE_WAIT_MS, when set, is how long a later start waits to hand its
// command line over, and INSTANCE_PROBE_TAKE_MS how long it stays to see its line taken.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "base/instance/QelFirst.h"

int main() {
  const char* wait = std::getenv("INSTANCE_PROBE_WAIT_MS");
  const char* take = std::getenv("INSTANCE_PROBE_TAKE_MS");
  base::InstanceGuardStartup(wait ? std::chrono::milliseconds(std::atoi(wait)) : base::kHandOverWait,
                             take ? std::chrono::milliseconds(std::atoi(take)) : base::kTakeWait);
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("window ", 0) == 0) {
      base::SetInstanceMainWindow(static_cast<uint32_t>(std::stoul(line.substr(7))));
      std::cout << "ok" << std::endl;
    } else if (line == "take") {
      auto command = base::TakeInstanceCommand();
      if (!command) std::cout << "none" << std::endl;
      else std::cout << (command->Raise ? "raise " : "keep ") << command->CommandLine << std::endl;
    } else if (line == "listen") {
      std::cout << "listening" << std::endl;
      // One write of a whole line: it never splits an answer of this thread's.
      base::ListenForInstanceCommands([] { (void)!write(1, "woken\n", 6); });
    } else if (line == "ending") {
      base::InstanceEnding();
      std::cout << "ok" << std::endl;
    } else if (line == "quit") {
      break;
    }
  }
  return 0;
}
