// The clock bridge's fine stage against linear interpolation done one output at a time: the straight runs give the
// same samples, however the input is cut into calls and whatever ratio each call has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/audio/LinearStretch.h"

namespace {

// Every output from the phase it stands at, one at a time.
struct SampleBySample {
  double phase = 0, last = 0;
  void process(const int16_t* in, size_t count, double step, std::vector<int16_t>& out) {
    for (size_t i = 0; i < count; ++i) {
      const double next = in[i];
      while (phase < 1.0) {
        const double v = last + (next - last) * phase;
        out.push_back(static_cast<int16_t>(std::lround(v)));
        phase += step;
      }
      phase -= 1.0;
      last = next;
    }
  }
};

TEST(LinearStretch, GivesTheSamplesOfInterpolationOneOutputAtATime) {
  struct Case {
    const char* what;
    double step;
    double stepChange;  // added to the step at every call, as the steering moves it
    size_t chunk;
  } cases[] = {
      {"at the nominal ratio", 1.0, 0, 960},
      {"a card a few parts per million off", 1.0 + 3e-6, 0, 960},
      {"shrinking by the largest correction", 1.006, 0, 960},
      {"growing by the largest correction", 1.0 - 0.006, 0, 960},
      {"a ratio steered in 1 ppm steps every call", 1.0 - 2e-4, 1e-6, 250},
      {"a call of one sample at a time", 1.0 + 0.004, 0, 1},
      {"calls of an odd length", 1.0 - 0.0035, 0, 7},
  };
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  std::vector<int16_t> input(48000);
  for (auto& s : input) s = static_cast<int16_t>(sample(rng));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::audio::LinearStretch stretch;
    SampleBySample reference;
    std::vector<int16_t> got, want;
    double step = c.step;
    for (size_t at = 0; at < input.size(); at += c.chunk) {
      const size_t n = std::min(c.chunk, input.size() - at);
      stretch.setStep(step);
      stretch.process(input.data() + at, n, got);
      reference.process(input.data() + at, n, step, want);
      step += c.stepChange;
    }
    ASSERT_EQ(got.size(), want.size());
    size_t off = 0;
    for (size_t i = 0; i < got.size(); ++i)
      if (std::abs(got[i] - want[i]) > 1) ++off;
    EXPECT_EQ(off, 0u) << "of " << got.size();
  }
}

}  // namespace
