// soundpack: writes the program's sounds into the program folder at build time.
//   soundpack <program folder> <stamp file>
#include <cstdio>
#include <fstream>

#include "tools/soundpack/Sounds.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <program folder> <stamp file>\n", argv[0]);
    return 2;
  }
  if (!soundpack::WriteProgramSounds(argv[1])) return 1;
  std::ofstream(argv[2]) << "sounds written\n";
  return 0;
}
