// The test twin's export: bumps its own counter and says which twin it is.
#include "twin_counter.h"

extern "C" __attribute__((visibility("default"))) int TwinBump(const char** name) {
  *name = TWIN_NAME;
  return TwinCounterBump();
}
