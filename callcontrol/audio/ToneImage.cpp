/*
 * Makes the sound of a key or local tone: a code picks a key and its tone and silence lengths, the
 * key gives one or two frequencies, and the sine samples are wrapped in a WAV image in memory. The
 * order of kKeys defines the codes of the sixteen keys and also indexes the keypad table, so the
 * two must change together.
 */
#include "callcontrol/audio/ToneImage.h"

#include <cmath>
#include <numbers>
#include <utility>

#include "callcontrol/wave/WaveFormat.h"

namespace callcontrol {

namespace {

constexpr char kKeys[] = "0123456789*#ABCD";

struct Segment {
  int32_t toneMs;
  int32_t silenceMs;
};

}  // namespace

int32_t TouchToneCode(char Key) {
  // Stops short of the string's closing zero, so a zero key gives -1.
  for (int32_t i = 0; i < 16; ++i)
    if (kKeys[i] == Key) return i;
  return -1;
}

int32_t LocalToneCode(char Key) {
  switch (Key) {
    case 'R': return TONE_RING;
    case 'Y': return TONE_WAIT;
    case 'H': return TONE_HOLD;
    default: return TouchToneCode(Key);
  }
}

bool ToneFrequencies(char Key, int& F1, int& F2) {
  static constexpr int kRows[] = {697, 770, 852, 941};
  static constexpr int kColumns[] = {1209, 1336, 1477, 1633};
  // Keypad position (row, column) of each key of kKeys.
  static constexpr std::pair<int, int> kPad[] = {{3, 1}, {0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0},
                                                 {2, 1}, {2, 2}, {3, 0}, {3, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}};
  F2 = 0;
  switch (Key) {
    case 'G':
    case 'H': F1 = 500; return true;
    case 'R': F1 = 440; return true;
    case 'Y': F1 = 420; return true;
    default: break;
  }
  // For "5" the code is 5, its place is row 1, column 1, and the pair is 770 and 1336 Hz.
  int32_t code = TouchToneCode(Key);
  if (code < 0) return false;
  F1 = kRows[kPad[code].first];
  F2 = kColumns[kPad[code].second];
  return true;
}

bool GenerateTone(const std::string& Keys, int32_t ToneMs, int32_t SilenceMs, std::vector<int16_t>& Out) {
  if (ToneMs < 40 || ToneMs > 10000) ToneMs = 100;
  if (SilenceMs < 40 || SilenceMs > 10000) SilenceMs = 50;
  Out.clear();
  for (char key : Keys) {
    int f1 = 0, f2 = 0;
    if (!ToneFrequencies(key, f1, f2)) {
      // An unknown key still takes its full time, so later keys keep their place: 100 + 50 ms is
      // 1200 zero samples.
      Out.insert(Out.end(), static_cast<size_t>(ToneMs + SilenceMs) * 8, 0);
      continue;
    }
    for (int32_t i = 0; i < ToneMs * 8; ++i) {
      const double step = i * 2 * std::numbers::pi / 8000;
      // Two sines of 8000 peak at 16000 at most, well inside 16 bits; with f2 at 0 the second adds
      // nothing.
      Out.push_back(static_cast<int16_t>(std::lround(8000 * std::sin(step * f1) + 8000 * std::sin(step * f2))));
    }
    Out.insert(Out.end(), static_cast<size_t>(SilenceMs) * 8, 0);
  }
  return !Out.empty();
}

std::shared_ptr<const std::vector<uint8_t>> BuildToneImage(int32_t Code) {
  char key = 0;
  std::vector<Segment> segments;
  if (Code >= 0 && Code < 16) {
    key = kKeys[Code];
    segments = {{120, 60}};
  } else if (Code == TONE_RING) {
    key = 'R';
    segments = {{1000, 4000}};
  } else if (Code == TONE_WAIT) {
    key = 'Y';
    segments = {{500, 500}};
  } else if (Code == TONE_HOLD) {
    key = 'H';
    // Two bursts in a cycle of 4900 ms, which makes 39200 samples.
    segments = {{500, 500}, {500, 3400}};
  } else {
    return nullptr;
  }
  std::vector<int16_t> samples, segment;
  for (const Segment& s : segments)
    if (GenerateTone(std::string(1, key), s.toneMs, s.silenceMs, segment))
      samples.insert(samples.end(), segment.begin(), segment.end());

  const std::vector<uint8_t> format = TWaveFormat::Pcm16(8000).Bytes();
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  auto image = std::make_shared<std::vector<uint8_t>>();
  image->reserve(46 + dataBytes);
  auto text = [&](const char* t) {
    for (int i = 0; i < 4; ++i) image->push_back(static_cast<uint8_t>(t[i]));
  };
  text("RIFF");
  // Counts everything after this field: "WAVE", the two chunk headers, the format and the data.
  PutLE32(*image, static_cast<uint32_t>(4 + 8 + format.size() + 8 + dataBytes));
  text("WAVE");
  text("fmt ");
  PutLE32(*image, static_cast<uint32_t>(format.size()));
  image->insert(image->end(), format.begin(), format.end());
  text("data");
  PutLE32(*image, dataBytes);
  for (int16_t s : samples) PutLE16(*image, static_cast<uint16_t>(s));
  return image;
}

}  // namespace callcontrol
