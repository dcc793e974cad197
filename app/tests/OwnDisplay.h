#pragma once
// The program on an X server of the test's own: the display started, the environment pointing the program at it
// (xcb), and the sanitizer build's leak check leaving libdbus's own buffer alone (see lsan-x11.supp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "testsupport/TestEnvironment.h"
#include "testsupport/XDisplay.h"

namespace program_user {

inline void StartOwnDisplay(testsupport::TestEnvironment& env, std::unique_ptr<testsupport::XDisplay>& display) {
  display = std::make_unique<testsupport::XDisplay>(env.makeDir("x"));
  ASSERT_TRUE(display->ready()) << display->log();
  env.setEnv("DISPLAY", display->name());
  env.setEnv("QT_QPA_PLATFORM", "xcb");
  const char* lsan = std::getenv("LSAN_OPTIONS");
  env.setEnv("LSAN_OPTIONS", std::string(lsan ? lsan : "") + (lsan && *lsan ? ":" : "") +
                                 "suppressions=" + QUILLET_LSAN_X11_SUPPRESSIONS);
}

}  // namespace program_user
