// The load test (how many of the misc timer's 100 ms ticks the message loop served in the last 10 s) and the
// warnings of the main window's warning line.
#include <algorithm>
#include <cstring>

#include "app/duties/DesktopDuties.h"
#include "base/FormatText.h"

namespace app {
namespace {

constexpr uint32_t kLoadWindowMs = 10000;
constexpr int32_t kMaxStamps = 100;

int32_t SecondsSince(uint32_t Now, uint32_t Tick) { return Tick == 0 ? 0 : static_cast<int32_t>((Now - Tick) / 1000); }

}  // namespace

void TDesktopDuties::ResetCpuTest() {
  CpuTestStart = Now();
  CpuStampCount = 0;
}

void TDesktopDuties::Timer_CPUTestTimer() {
  const uint32_t now = Now();
  int32_t expired = 0;
  while (expired < CpuStampCount && now - CpuStamps[expired] >= kLoadWindowMs) ++expired;
  if (expired == 0 && CpuStampCount >= kMaxStamps) expired = 1;
  if (expired > 0) {
    std::memmove(CpuStamps, CpuStamps + expired, sizeof(CpuStamps[0]) * static_cast<size_t>(CpuStampCount - expired));
    CpuStampCount -= expired;
  }
  CpuStamps[CpuStampCount++] = now;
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
