#pragma once
// The main of a benchmark of the program's forms: a test home, the application, the skin engine and the forms made
// as the program makes them (offscreen unless told otherwise), then the benchmarks, then everything freed in order.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "app/startup/Startup.h"
#include "bench/Smoke.h"
#include "testsupport/TestEnvironment.h"
#include "ui/core/Application.h"
#include "ui/skin/SkinFileManager.h"

namespace bench {

inline int RunAppBenchmarks(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  auto home = std::make_unique<testsupport::TestEnvironment>();
  int status = 0;
  {
    ui::Application application(argc, argv);
    app::InitSkinEngineUnit();
    app::CreateForms({"Quillet"});
    status = RunBenchmarks(argc, argv);
    app::DestroyForms();
    ui::FreeSkinFileManager();
  }
  return status;
}

}  // namespace bench
