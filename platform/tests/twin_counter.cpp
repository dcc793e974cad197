// A unit linked statically into each test twin: its counter is the library's own state.
#include "twin_counter.h"

namespace {
int gCounter = 0;
}

int TwinCounterBump() { return ++gCounter; }
