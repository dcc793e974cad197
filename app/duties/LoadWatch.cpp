// The load test (how many of the 100 ms ticks of the last 10 s the message loop served; in a call without steps a
// probe each second stands for its ten) and the warnings of the main window's warning line.
#include <algorithm>
#include <cstring>

#include "app/duties/DesktopDuties.h"
#include "base/FormatText.h"

namespace app {
namespace {

constexpr uint32_t kLoadWindowMs = 10000;
constexpr int32_t kMaxStamps = 100;
constexpr int32_t kStepMs = static_cast<int32_t>(TDutyTimer::kStepMs);  // the grid the load is counted on

int32_t SecondsSince(uint32_t Now, uint32_t Tick) { return Tick == 0 ? 0 : static_cast<int32_t>((Now - Tick) / 1000); }

}  // namespace

void TDesktopDuties::ResetCpuTest() {
  CpuTestStart = Now();
  CpuStampCount = 0;
  CpuProbeTick = CpuTestStart;
  CpuProbeDue = 0;  // a pace after the start
  CpuProbeAt = 0;
}

void TDesktopDuties::Timer_CPUTestTimer() { ProbeLoad(false); }

// At the pace of a call the probe rides on the loop's other wake-ups: one that comes before the probe's time (a
// pace after the last probe) shows a loop that was there, and each whole step since the last probe counts (the rest
// is carried to the next). Its own timer waits half a pace longer, so that it only runs in a loop that nothing else
// woke, and then stands for the time since the last probe.
void TDesktopDuties::RideCpuProbe() {
  const int pace = CpuProbePace > 0 ? CpuProbePace : Timer_CPUTest.interval();
  if (!Timer_CPUTest.isActive() || pace <= kStepMs) return;
  if (static_cast<int32_t>(Now() - CpuProbeTick) >= kStepMs) ProbeLoad(true);
}

void TDesktopDuties::ProbeLoad(bool Ridden) {
  const uint32_t now = Now();
  uint32_t probed = now;
  // On the 100 ms grid each tick served is one stamp. A sparser probe stands for the grid's ticks of its period:
  // as many as a loop that serves its timers as late as it served the probe would have delivered.
  int32_t ticks = 1;
  const int pace = CpuProbePace > 0 ? CpuProbePace : Timer_CPUTest.interval();
  if (pace > kStepMs) {
    const uint32_t at = CpuProbeAt != 0 ? CpuProbeAt : CpuProbeTick;
    auto served = [](int32_t span, int32_t late) {
      const int64_t step = int64_t{kStepMs} + late;
      return static_cast<int32_t>(std::clamp<int64_t>((span + step / 2) / step, 0, std::max(span, 0) / kStepMs));
    };
    if (Ridden) {
      const int32_t late = static_cast<int32_t>(now - (at + static_cast<uint32_t>(pace)));
      if (late <= 0) {
        ticks = static_cast<int32_t>(now - CpuProbeTick) / kStepMs;
        probed = CpuProbeTick + static_cast<uint32_t>(ticks * kStepMs);
      } else {
        ticks = served(pace, late);
      }
    } else {
      const uint32_t due = CpuProbeDue != 0 ? CpuProbeDue : at + static_cast<uint32_t>(pace);
      ticks = served(static_cast<int32_t>(due - at), std::max<int32_t>(0, static_cast<int32_t>(now - due)));
    }
    // The next probe's lateness counts from now.
    const int next = Timer_CPUTest.isActive() ? pace + pace / 2 : pace;
    if (Timer_CPUTest.isActive()) Timer_CPUTest.start(next);
    CpuProbeDue = now + static_cast<uint32_t>(next);
    CpuProbeAt = now;
  }
  CpuProbeTick = probed;
  int32_t expired = 0;
  while (expired < CpuStampCount && now - CpuStamps[expired] >= kLoadWindowMs) ++expired;
  if (expired > 0) {
    std::memmove(CpuStamps, CpuStamps + expired, sizeof(CpuStamps[0]) * static_cast<size_t>(CpuStampCount - expired));
    CpuStampCount -= expired;
  }
  for (int32_t i = 0; i < ticks; ++i) {
    if (CpuStampCount >= kMaxStamps) {  // the oldest makes room
      std::memmove(CpuStamps, CpuStamps + 1, sizeof(CpuStamps[0]) * static_cast<size_t>(CpuStampCount - 1));
      --CpuStampCount;
    }
    CpuStamps[CpuStampCount++] = now;
  }
  if (CpuTestStart != 0 && now - CpuTestStart >= kLoadWindowMs) CpuTestStart = 0;
  CpuLoad = CpuTestStart != 0 ? 0 : std::clamp(100 - CpuStampCount, 0, 100);
}

bool TDesktopDuties::CurrentWarning(std::string& Text, std::string& Link) {
  const uint32_t now = Now();
  Text.clear();
  Link.clear();
  int32_t best = -2147483647;
  bool result = false;
  TQVO_Warning* warnings[] = {&DiagnosticWarning, &HighLoadWarning, &SipOverdueWarning, &ImOverdueWarning,
                              &ProviderWarning};
  for (TQVO_Warning* warning : warnings) {
    if (warning->StartTick == 0) continue;
    if (now - warning->StartTick >= warning->DurationMs) {
      warning->StartTick = 0;
      continue;
    }
    if (warning->Priority <= best) continue;
    best = warning->Priority;
    Link = warning->Link;
    result = true;
    if (warning == &DiagnosticWarning) {
      const TDesktopDutiesHost::TRegistration sip = host_.Registration(false), im = host_.Registration(true);
      Text = base::Format("CPU:%d%% SIP:%ds/%ds IM:%ds/%ds %s",
                          {CpuLoad, SecondsSince(now, sip.RegisteredTick), sip.Expires,
                           SecondsSince(now, im.RegisteredTick), im.Expires,
                           "Test Test Test Test Test Test Test Test Test"});
    } else if (warning == &HighLoadWarning) {
      Text = base::Format(warning->Text, {CpuLoad});  // a language file's text: only its own placeholders
    } else {
      Text = warning->Text;
    }
  }
  return result;
}

}  // namespace app
