// A call's tabs with the default skin: ADD_CALL (the record, its tab on the desktop form's page control and the
// skinned tab on the main window, its controls cloned from the skin's call template and filled) and then
// REMOVE_CALL (all of it freed again). Goal: under 20 ms a pair.
//
// Runs offscreen with the program's forms made as the start-up makes them, in a temporary home of its own.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/forms/DesktopForm.h"
#include "app/globals/Globals.h"
#include "app/startup/Startup.h"
#include "base/SysUtils.h"
#include "bench/AppBenchMain.h"
#include "testsupport/TestEnvironment.h"
#include "ui/core/Application.h"
#include "ui/skin/SkinFileManager.h"

namespace {

void AddAndRemoveACall(benchmark::State& state) {
  app::TQVO_MainDesktopForm* form = app::DesktopForm;
  if (form == nullptr || app::MainWindow == nullptr) {
    state.SkipWithError("the forms were not made (is skins/default.skn in the program folder?)");
    return;
  }
  uint32_t n = 0;
  for (auto _ : state) {
    const std::string guid = "GUID" + base::IntToHex(++n, 28);
    app::TQVO_Call* call =
        form->ADD_CALL(guid, app::CALL_KIND_INCOMING, app::csDelivered, "200", "Bob Builder", "alice", "", "Roof");
    if (call == nullptr) {
      state.SkipWithError("ADD_CALL made no record");
      break;
    }
    form->REMOVE_CALL(guid);
  }
  if (form->CallCount() != 0) state.SkipWithError("a call was left behind");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(AddAndRemoveACall)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunAppBenchmarks(argc, argv); }
