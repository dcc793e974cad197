// The engine library's host for engine_vs_reference, a program that maps only what a phone on the engine library
// maps: engine_host <engine library> <microphone WAV> [<sound-card library>]
#include <string>

#include "bench/EngineHost.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  return bench::RunEngineHost(argv[1], argv[2], argc >= 4 ? argv[3] : "");
}
