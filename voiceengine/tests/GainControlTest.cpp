#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "voiceengine/AudioProcessing.h"
#include "voiceengine/GainControl.h"

using ve::GainControl;

namespace {

// A talker as the gain sees one: 300 ms of speech-like noise at `talkDbfs`, 200 ms of pause, over a room's noise
// at `roomDbfs`; `talking` tells which samples are speech.
struct Talk {
  std::vector<int16_t> samples;
  std::vector<bool> talking;
};

Talk MakeTalk(int rate, double seconds, double talkDbfs, double roomDbfs, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> talk(0, 32768.0 * std::pow(10.0, talkDbfs / 20)),
      room(0, 32768.0 * std::pow(10.0, roomDbfs / 20));
  Talk t;
  const size_t n = static_cast<size_t>(rate * seconds);
  for (size_t i = 0; i < n; ++i) {
    const bool on = (i * 1000 / static_cast<size_t>(rate)) % 500 < 300;
    const double v = room(rng) + (on ? talk(rng) : 0.0);
    t.samples.push_back(static_cast<int16_t>(std::clamp(std::round(v), -32768.0, 32767.0)));
    t.talking.push_back(on);
  }
  return t;
}

// The RMS level (dBFS) of the talking samples in [from, to).
double TalkLevel(const Talk& t, const std::vector<int16_t>& x, size_t from, size_t to) {
  double e = 0;
  size_t n = 0;
  for (size_t i = from; i < to; ++i)
    if (t.talking[i]) {
      e += static_cast<double>(x[i]) * x[i];
      ++n;
    }
  return 10 * std::log10(e / static_cast<double>(n) / (32768.0 * 32768.0));
}

struct GainRun {
  std::vector<int16_t> out;
  std::vector<double> gains;  // the gain after each frame
  int clipped = 0;
};

GainRun RunGain(GainControl& gc, int frame, const std::vector<int16_t>& in) {
  GainRun r;
  r.out = in;
  for (size_t at = 0; at + static_cast<size_t>(frame) <= r.out.size(); at += static_cast<size_t>(frame)) {
    gc.process(r.out.data() + at);
    r.gains.push_back(gc.gainDb());
  }
  for (int16_t s : r.out) r.clipped += (s == 32767 || s == -32768) ? 1 : 0;
  return r;
}

}  // namespace

// Quiet, loud and well-set talkers all end near the target; the gain gets there by steps no larger than its
// rates allow, and never clips.
TEST(GainControl, BringsTalkersToTheTargetLevelGradually) {
  struct Case {
    double talkDbfs;
    double toleranceDb;
  };
  for (int rate : {8000, 16000}) {
    for (const Case c : {Case{-40, 3}, Case{-30, 2}, Case{-18, 1.5}, Case{-6, 2}}) {
      SCOPED_TRACE(::testing::Message() << rate << " Hz, talker at " << c.talkDbfs << " dBFS");
      const int frame = rate / 100;
      const Talk t = MakeTalk(rate, 8, c.talkDbfs, -70);
      GainControl gc(frame);
      const GainRun r = RunGain(gc, frame, t.samples);
      const size_t last2s = t.samples.size() - static_cast<size_t>(rate) * 2;
      EXPECT_NEAR(TalkLevel(t, r.out, last2s, t.samples.size()), GainControl::kTargetDbfs, c.toleranceDb);
      EXPECT_EQ(r.clipped, 0);
      double previous = 0, steepest = 0;
      for (double g : r.gains) {
        steepest = std::max(steepest, std::abs(g - previous));
        previous = g;
      }
      EXPECT_LE(steepest, GainControl::kFallDbPerS / 100 + 1e-9);
    }
  }
}

// With nobody talking the gain stays where it is: a room's noise, quiet or not, goes out exactly as it came in,
// and the pauses of a quiet talker do not lift the gain further.
TEST(GainControl, LeavesNoiseAndPausesAlone) {
  for (double roomDbfs : {-75.0, -55.0, -35.0}) {
    SCOPED_TRACE(roomDbfs);
    std::mt19937 rng(3);
    std::normal_distribution<double> room(0, 32768.0 * std::pow(10.0, roomDbfs / 20));
    std::vector<int16_t> in(8000 * 5);
    for (auto& s : in) s = static_cast<int16_t>(std::clamp(std::round(room(rng)), -32768.0, 32767.0));
    GainControl gc(80);
    const GainRun r = RunGain(gc, 80, in);
    EXPECT_EQ(r.out, in);
  }
  // A quiet talker, then silence but for the room: the gain reached in speech holds through the silence.
  Talk t = MakeTalk(8000, 2, -40, -70);  // the gain is still rising when the talker stops
  const size_t talked = t.samples.size();
  const Talk room = MakeTalk(8000, 4, -200, -70, 9);
  t.samples.insert(t.samples.end(), room.samples.begin(), room.samples.end());
  GainControl gc(80);
  const GainRun r = RunGain(gc, 80, t.samples);
  const double atEndOfTalk = r.gains[talked / 80 - 1];
  EXPECT_GT(atEndOfTalk, 10.0);
  EXPECT_NEAR(r.gains.back(), atEndOfTalk, 0.01);
}

// A shout after a quiet stretch meets a raised gain: the frame that would clip is taken down at once, and the
// gain then settles for the loud talker.
TEST(GainControl, AShoutAfterQuietSpeechIsNotClipped) {
  Talk t = MakeTalk(8000, 5, -40, -70);
  const Talk shout = MakeTalk(8000, 3, -4, -70, 11);
  t.samples.insert(t.samples.end(), shout.samples.begin(), shout.samples.end());
  t.talking.insert(t.talking.end(), shout.talking.begin(), shout.talking.end());
  GainControl gc(80);
  const GainRun r = RunGain(gc, 80, t.samples);
  EXPECT_GT(r.gains[5 * 100 - 1], 15.0) << "the quiet talker had raised the gain";
  EXPECT_EQ(r.clipped, 0);
  EXPECT_NEAR(TalkLevel(t, r.out, t.samples.size() - 8000, t.samples.size()), GainControl::kTargetDbfs, 2.5);
}

// In the capture processing the switch takes the gain on and off, with or without the noise suppressor.
TEST(GainControl, IsSwitchedByTheCaptureProcessing) {
  for (bool ns : {false, true}) {
    SCOPED_TRACE(ns);
    ve::AudioProcessing ap(8000);
    ap.configure(false, 128, ns, true);
    EXPECT_TRUE(ap.gainOn());
    const Talk t = MakeTalk(8000, 6, -40, -70);
    std::vector<int16_t> out = t.samples;
    std::vector<int16_t> speaker(80, 0);
    for (size_t at = 0; at + 80 <= out.size(); at += 80) ap.process(out.data() + at, speaker.data());
    EXPECT_NEAR(TalkLevel(t, out, out.size() - 16000, out.size()), GainControl::kTargetDbfs, 3);
    ap.setGainControl(false);
    EXPECT_FALSE(ap.gainOn());
  }
}
