#include "platform/audio/LinearStretch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform::audio {

namespace {

// Rounded half away from zero, as lround does, without its call per sample.
inline int16_t Round(double v) { return static_cast<int16_t>(v >= 0 ? v + 0.5 : v - 0.5); }

// Inputs from the one the phase now stands before that each give exactly one output: the phase stays in [0, 1)
// before each of them. With `drift` = step - 1 the phase moves by drift per input.
size_t OneToOne(double phase, double drift, size_t available) {
  if (phase < 0 || phase >= 1) return 0;
  // Growing, an input gives its one output while the phase before it is below 1; shrinking, while the phase after
  // it stays at 0 or above (below that the input gives a second output).
  double limit = drift > 0 ? (1.0 - phase) / drift : drift < 0 ? phase / -drift : static_cast<double>(available);
  const size_t most = std::min<size_t>(available, std::numeric_limits<int>::max());
  return limit >= static_cast<double>(most) ? most : static_cast<size_t>(limit);
}

// The outputs of a run after its first: output j - 1 from inputs j - 1 and j. A loop of plain arithmetic on an int
// counter, with the rounding written without a branch: vectorised.
__attribute__((always_inline)) inline void RunLoop(const int16_t* from, int n, double phase, double drift,
                                                   int16_t* o) {
  for (int j = 1; j < n; ++j) {
    const double before = from[j - 1], v = before + (from[j] - before) * (phase + drift * j);
    o[j - 1] = static_cast<int16_t>(static_cast<int>(v + std::copysign(0.5, v)));
  }
}

void RunPlain(const int16_t* from, int n, double phase, double drift, int16_t* o) { RunLoop(from, n, phase, drift, o); }

#if defined(__x86_64__)
// The same loop four samples a vector where the processor has the wider instructions: the same operations on each
// sample (without fused multiply-adds, which would round differently), so the same outputs.
__attribute__((target("avx2"))) void RunWide(const int16_t* from, int n, double phase, double drift, int16_t* o) {
  RunLoop(from, n, phase, drift, o);
}
#endif

using RunFn = void (*)(const int16_t*, int, double, double, int16_t*);
RunFn PickRun() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return &RunWide;
#endif
  return &RunPlain;
}

}  // namespace

void LinearStretch::process(const int16_t* in, size_t count, std::vector<int16_t>& out) {
  const double step = step_, drift = step - 1.0;
  const size_t base = out.size();
  out.resize(base + static_cast<size_t>(static_cast<double>(count) / step) + 2);
  int16_t* o = out.data() + base;
  double phase = phase_, last = last_;
  size_t i = 0;
  while (i < count) {
    const size_t run = OneToOne(phase, drift, count - i);
    if (run > 0) {
      // Output j lies between inputs i + j - 1 and i + j, at the phase reached after j inputs.
      *o++ = Round(last + (in[i] - last) * phase);
      static const RunFn runLoop = PickRun();
      runLoop(in + i, static_cast<int>(run), phase, drift, o);
      o += run - 1;
      phase += static_cast<double>(run) * drift;
      last = in[i + run - 1];
      i += run;
      continue;
    }
    // An input at the edge of a run: none, one or two outputs.
    const double next = in[i], slope = next - last;
    while (phase < 1.0) {
      *o++ = Round(last + slope * phase);
      phase += step;
    }
    phase -= 1.0;
    last = next;
    ++i;
  }
  out.resize(static_cast<size_t>(o - out.data()));
  phase_ = phase;
  last_ = static_cast<int16_t>(last);
}

}  // namespace platform::audio
