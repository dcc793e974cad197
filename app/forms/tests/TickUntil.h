#pragma once
// Runs ticks of the desktop form's misc timer every 100 ms, serving the libraries' sends in between, until `done`
// holds or the peer tests' deadline has passed; returns the last result.
#include <chrono>
#include <functional>

#include "app/forms/DesktopForm.h"
#include "platform/Messages.h"
#include "testsupport/peers/PeerNetwork.h"

namespace apptest {

inline bool TickUntil(app::TQVO_MainDesktopForm& form, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + testsupport::peers::kDeadline;
  while (std::chrono::steady_clock::now() < end) {
    form.QVO_MiscTimerTimer();
    if (platform::PumpUntil(done, std::chrono::milliseconds(100))) return true;
  }
  return done();
}

}  // namespace apptest
