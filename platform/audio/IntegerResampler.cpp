#include "platform/audio/IntegerResampler.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::audio {
namespace {

// The two inner loops, in plain vector code and with the wider instructions where the processor has them.
//  - Dot: the inner product of `n` floats, `n` a multiple of 8 (going down: one per output).
//  - Phases: going up, every phase's output for one input at once, lane by lane: lanes[l] = sum over k of
//    table[k * width + l] * newest[-k], for `taps` values of k and `width` lanes (a multiple of 8).
#if defined(__x86_64__)
float DotSse(const float* a, const float* b, size_t n) {
  __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps();
  for (size_t i = 0; i < n; i += 8) {
    s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4)));
  }
  s0 = _mm_add_ps(s0, s1);
  s0 = _mm_add_ps(s0, _mm_movehl_ps(s0, s0));
  s0 = _mm_add_ss(s0, _mm_shuffle_ps(s0, s0, 0x55));
  return _mm_cvtss_f32(s0);
}

void PhasesSse(const float* table, const float* newest, size_t taps, size_t width, float* lanes) {
  for (size_t g = 0; g < width; g += 8) {
    __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps();
    for (size_t k = 0; k < taps; ++k) {
      const __m128 x = _mm_set1_ps(newest[-static_cast<std::ptrdiff_t>(k)]);
      s0 = _mm_add_ps(s0, _mm_mul_ps(x, _mm_loadu_ps(table + k * width + g)));
      s1 = _mm_add_ps(s1, _mm_mul_ps(x, _mm_loadu_ps(table + k * width + g + 4)));
    }
    _mm_storeu_ps(lanes + g, s0);
    _mm_storeu_ps(lanes + g + 4, s1);
  }
}

__attribute__((target("avx2,fma"))) float DotAvx2(const float* a, const float* b, size_t n) {
  __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
  }
  if (i < n) s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
  s0 = _mm256_add_ps(s0, s1);
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(s0), _mm256_extractf128_ps(s0, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 0x55));
  return _mm_cvtss_f32(s);
}

__attribute__((target("avx2,fma"))) void PhasesAvx2(const float* table, const float* newest, size_t taps,
                                                    size_t width, float* lanes) {
  for (size_t g = 0; g < width; g += 8) {
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    size_t k = 0;
    // Four taps a round (each sum still takes its taps in the same order), then two, then one.
    for (; k + 4 <= taps; k += 4) {
      const float* row = table + k * width + g;
      s0 = _mm256_fmadd_ps(_mm256_set1_ps(newest[-static_cast<std::ptrdiff_t>(k)]), _mm256_loadu_ps(row), s0);
      s1 = _mm256_fmadd_ps(_mm256_set1_ps(newest[-static_cast<std::ptrdiff_t>(k + 1)]), _mm256_loadu_ps(row + width), s1);
      s0 = _mm256_fmadd_ps(_mm256_set1_ps(newest[-static_cast<std::ptrdiff_t>(k + 2)]), _mm256_loadu_ps(row + 2 * width),
                           s0);
      s1 = _mm256_fmadd_ps(_mm256_set1_ps(newest[-static_cast<std::ptrdiff_t>(k + 3)]), _mm256_loadu_ps(row + 3 * width),
                           s1);
    }
    for (; k + 2 <= taps; k += 2) {
      s0 = _mm256_fmadd_ps(_mm256_set1_ps(newest[-static_cast<std::ptrdiff_t>(k)]), _mm256_loadu_ps(table + k * width + g), s0);
      s1 = _mm256_fmadd_ps(_mm256_set1_ps(newest[-static_cast<std::ptrdiff_t>(k + 1)]),
                           _mm256_loadu_ps(table + (k + 1) * width + g), s1);
    }
    if (k < taps)
      s0 = _mm256_fmadd_ps(_mm256_set1_ps(newest[-static_cast<std::ptrdiff_t>(k)]), _mm256_loadu_ps(table + k * width + g), s0);
    _mm256_storeu_ps(lanes + g, _mm256_add_ps(s0, s1));
  }
}
#else
float DotPlain(const float* a, const float* b, size_t n) {
  float s[8] = {};
  for (size_t i = 0; i < n; i += 8)
    for (size_t l = 0; l < 8; ++l) s[l] += a[i + l] * b[i + l];
  return ((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7]));
}

void PhasesPlain(const float* table, const float* newest, size_t taps, size_t width, float* lanes) {
  for (size_t l = 0; l < width; ++l) lanes[l] = 0;
  for (size_t k = 0; k < taps; ++k)
    for (size_t l = 0; l < width; ++l) lanes[l] += table[k * width + l] * newest[-static_cast<std::ptrdiff_t>(k)];
}
#endif

bool Wide() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

// Zeroth-order modified Bessel function of the first kind, by its series.
double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 50 && term > sum * 1e-12; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

// The lowpass at the higher rate: `length` taps of a sinc windowed by Kaiser's window of `beta`, cutting at
// `cutoff` cycles per sample, its taps summing to `gain`.
std::vector<double> Lowpass(size_t length, double cutoff, double beta, double gain) {
  std::vector<double> h(length);
  const double middle = static_cast<double>(length - 1) / 2, i0Beta = BesselI0(beta);
  double sum = 0;
  for (size_t j = 0; j < length; ++j) {
    const double t = static_cast<double>(j) - middle;
    const double sinc = t == 0 ? 1.0 : std::sin(2 * M_PI * cutoff * t) / (2 * M_PI * cutoff * t);
    const double r = t / middle;
    h[j] = 2 * cutoff * sinc * BesselI0(beta * std::sqrt(std::max(0.0, 1 - r * r))) / i0Beta;
    sum += h[j];
  }
  for (double& v : h) v *= gain / sum;
  return h;
}

size_t RoundUp8(size_t n) { return (n + 7) / 8 * 8; }

}  // namespace

bool IntegerResampler::Handles(int fromRate, int toRate) {
  if (fromRate <= 0 || toRate <= 0 || fromRate == toRate) return false;
  const int high = std::max(fromRate, toRate), low = std::min(fromRate, toRate);
  return high % low == 0;
}

IntegerResampler::IntegerResampler(int fromRate, int toRate, int quality)
    : up_(toRate > fromRate),
      factor_(static_cast<size_t>(std::max(fromRate, toRate) / std::min(fromRate, toRate))) {
  // Per quality: taps per phase (the filter's length in samples of the lower rate) and the window's beta (its
  // stopband: about 55 dB at 5, 80 dB at 8, 100 dB at 10, 115 dB at 12).
  static constexpr struct {
    size_t taps;
    double beta;
  } kQualities[] = {{8, 5}, {16, 6}, {32, 6}, {48, 8}, {64, 8}, {80, 10}, {96, 10}, {128, 10}, {160, 10}, {192, 12}, {256, 12}};
  const auto& q = kQualities[std::clamp(quality, 0, 10)];
  // An odd length, so that the filter's delay is a whole number of samples: of the higher rate when going up, and
  // going down, with an even number of taps per phase, half of taps * factor: a whole number of outputs.
  const size_t length = up_ ? q.taps * factor_ - 1 : q.taps * factor_ + 1;
  // The band is cut so that the stopband begins at the lower rate's half: the window's transition width (Kaiser's
  // estimate from its attenuation) is taken off below it.
  const double attenuation = q.beta / 0.1102 + 8.7;
  const double transition = (attenuation - 7.95) / (14.36 * static_cast<double>(length));
  const double cutoff = 0.5 / static_cast<double>(factor_) - transition / 2;
  const std::vector<double> h = Lowpass(length, cutoff, q.beta, up_ ? static_cast<double>(factor_) : 1.0);
  const bool wide = Wide();
  if (up_) {
    // Phase p makes output n * factor + p from inputs n, n - 1, ...: taps p, p + factor, ... A row of the table
    // holds one input's tap for every phase.
    taps_ = q.taps;
    width_ = RoundUp8(factor_);
    coefficients_.assign(taps_ * width_, 0.0f);
    for (size_t p = 0; p < factor_; ++p)
      for (size_t k = 0; k < taps_ && p + k * factor_ < length; ++k)
        coefficients_[k * width_ + p] = static_cast<float>(h[p + k * factor_]);
    skip_ = (length - 1) / 2;
  } else {
    // Reversed, so that the newest input meets the filter's first tap.
    taps_ = RoundUp8(length);
    coefficients_.assign(taps_, 0.0f);
    for (size_t j = 0; j < length; ++j) coefficients_[taps_ - 1 - j] = static_cast<float>(h[j]);
    skip_ = (length - 1) / 2 / factor_;
  }
#if defined(__x86_64__)
  dot_ = wide ? DotAvx2 : DotSse;
  phases_ = wide ? PhasesAvx2 : PhasesSse;
#else
  (void)wide;
  dot_ = DotPlain;
  phases_ = PhasesPlain;
#endif
  history_.assign(taps_ - 1, 0.0f);
  next_ = taps_ - 1;
  batch_ = up_ ? std::max<size_t>(512 / factor_, 1) * factor_ : 512;
  staged_.resize(batch_ + width_);
  rounded_.resize(batch_);
}

void IntegerResampler::process(const int16_t* in, size_t count, std::vector<int16_t>& out) {
  // The input joins the history as floats, without the zeros a resize would write first.
  const size_t had = history_.size();
  history_.reserve(had + count);
  history_.insert(history_.end(), in, in + count);
  // The outputs are computed a batch at a time into floats and then rounded to samples in one straight loop (which
  // the compiler vectorises), and appended without the zeros a resize would write first.
  float* values = staged_.data();
  while (next_ < history_.size()) {
    size_t made = 0;
    if (up_) {
      // Each input's phases land after the last's: its lanes beyond the factor are overwritten by the next.
      for (; next_ < history_.size() && made + factor_ <= batch_; ++next_, made += factor_)
        phases_(coefficients_.data(), &history_[next_], taps_, width_, values + made);
    } else {
      for (; next_ < history_.size() && made < batch_; next_ += factor_)
        values[made++] = dot_(coefficients_.data(), &history_[next_ + 1 - taps_], taps_);
    }
    emit(values, made, out);
  }
  // Keep what the next output reaches back to.
  const size_t keep = next_ - (taps_ - 1);
  history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(keep));
  next_ -= keep;
}

void IntegerResampler::emit(const float* values, size_t count, std::vector<int16_t>& out) {
  // The first outputs are the filter's delay: dropped.
  const size_t dropped = std::min(skip_, count);
  skip_ -= dropped;
  values += dropped;
  count -= dropped;
  int16_t* samples = rounded_.data();
  size_t i = 0;
#if defined(__x86_64__)
  // Eight at a time, as the loop below does each.
  const __m128 low = _mm_set1_ps(-32768.0f), high = _mm_set1_ps(32767.0f), half = _mm_set1_ps(0.5f),
               sign = _mm_set1_ps(-0.0f);
  for (; i + 8 <= count; i += 8) {
    __m128 a = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(values + i), low), high);
    __m128 b = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(values + i + 4), low), high);
    a = _mm_add_ps(a, _mm_or_ps(_mm_and_ps(a, sign), half));
    b = _mm_add_ps(b, _mm_or_ps(_mm_and_ps(b, sign), half));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + i), _mm_packs_epi32(_mm_cvttps_epi32(a), _mm_cvttps_epi32(b)));
  }
#endif
  for (; i < count; ++i) {
    // Saturated, rounded half away from zero.
    const float v = std::clamp(values[i], -32768.0f, 32767.0f);
    samples[i] = static_cast<int16_t>(v >= 0 ? v + 0.5f : v - 0.5f);
  }
  out.insert(out.end(), samples, samples + count);
}

}  // namespace platform::audio
