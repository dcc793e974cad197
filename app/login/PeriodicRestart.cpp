// The log-in's periodic restart: once a night, in a two-hour window from the time of day chosen at the desktop's
// creation and only without a call, a full relogin through the login dialog; and at a fixed interval a restart of
// the instant-messaging instance, which the misc timer then loads and registers again. The timer sleeps until the
// next of them is due.
#include <algorithm>
#include <cmath>
#include <exception>

#include "app/desktop/DesktopTexts.h"
#include "app/login/DesktopLogin.h"
#include "base/DateTime.h"
#include "base/Exceptions.h"

namespace app {

namespace {

constexpr uint32_t kReloginSpacingMs = 14400000;  // 4 hours
constexpr double kReloginWindow = 2.0 / 24.0;     // 2 hours
constexpr int32_t kMinImRestartSeconds = 300;

}  // namespace

void TDesktopLogin::RestartInstantMessaging() {
  if (ImLibrary && ImChannel != 0) {
    Log(7, "", {"PeriodicRestartTimer", "Unregistering VKR IM Library", "in"});
    UnregisterIm();
    Log(7, "", {"PeriodicRestartTimer", "Unregistering VKR IM Library", "out"});
  }
  // Requested again once the old instance has gone (its engine's port free again); not when a log-off came
  // meanwhile.
  auto request = [this] {
    if (LoggedIn && !LogOffRunning()) ImLoginState = LOGIN_REQUESTED;
  };
  if (ImLibrary)
    ReleaseIm("PeriodicRestartTimer", ImRestartWaitMs, request);
  else
    request();
}

int TDesktopLogin::PeriodicRestartNextMs() {
  int64_t due = kPeriodicRestartLongestMs;
  if (LoggedIn) {
    const uint32_t now = host_.Now();
    const int64_t interval =
        std::max<int64_t>(ImRestartInterval ? ImRestartInterval->Value() : 900, kMinImRestartSeconds) * 1000;
    due = std::min<int64_t>(due, interval - static_cast<int64_t>(now - ImRestartTick) + 1);
    if (const uint32_t since = now - LastReloginTick; since <= kReloginSpacingMs) {
      due = std::min<int64_t>(due, static_cast<int64_t>(kReloginSpacingMs - since) + 1);
    } else {
      const double local = LocalNow();
      const double start = std::floor(local) + RestartTimeOfDay;
      const double toWindow = local <= start ? start - local : local < start + kReloginWindow ? 0 : start + 1 - local;
      due = std::min<int64_t>(due, static_cast<int64_t>(std::ceil(toWindow * 86400000.0)) + 1);
    }
  }
  return static_cast<int>(std::clamp<int64_t>(due, kPeriodicRestartStepMs, kPeriodicRestartLongestMs));
}

void TDesktopLogin::Timer_PeriodicRestartTimer() {
  if (!LoggedIn) return;
  // 1.
  try {
    if (host_.Now() - LastReloginTick > kReloginSpacingMs) {
      const double now = LocalNow();
      const double start = std::floor(now) + RestartTimeOfDay;
      if (start < now && now < start + kReloginWindow && host_.CallCount() == 0) {
        LastReloginTick = ImRestartTick = host_.Now();
        Log(7, "", {"PeriodicRestartTimer", "QVO_InternalRelogin", "in"});
        QVO_InternalRelogin();
        Log(7, "", {"PeriodicRestartTimer", "QVO_InternalRelogin", "out"});
      }
    }
  } catch (...) {
    Log(1, "", {"PeriodicRestartTimer", "EXCEPTION", base::CurrentExceptionMessage()});
  }
  // 2.
  try {
    const int64_t interval =
        std::max<int64_t>(ImRestartInterval ? ImRestartInterval->Value() : 900, kMinImRestartSeconds);
    if (static_cast<int64_t>(host_.Now() - ImRestartTick) > interval * 1000) {
      ImRestartTick = host_.Now();
      RestartInstantMessaging();
    }
  } catch (...) {
    Log(1, "", {"PeriodicRestartTimer", "EXCEPTION", base::CurrentExceptionMessage()});
  }
}

}  // namespace app
