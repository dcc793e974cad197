// Building a skinned form from its document as the skin engine does: a form of 1,000 and of 5,000 labels. The time
// grows in step with the controls (each label joins its parent in constant time, is stacked with the others of its
// parent at the end, and is found by name in constant time), so 5,000 labels take about five times what 1,000 do. A form of 30000 x 30000 pixels is refused before it
// is sized: in well under 100 ms, and the process's peak memory grows by far less than 50 MB (a window of that size
// would take gigabytes).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <fstream>
#include <memory>
#include <pugixml.hpp>
#include <string>

#include "bench/Smoke.h"
#include "ui/core/Form.h"
#include "ui/skindoc/SkinReader.h"
#include "ui/skindoc/SkinValues.h"

namespace {

using namespace ui;

QApplication& App() {
  static int argc = 1;
  static char name[] = "ui_skin_build";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// The process's peak resident memory (VmHWM) in kilobytes.
long PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word)
    if (word == "VmHWM:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
  return 0;
}

void BM_RefuseHugeForm(benchmark::State& state) {
  App();
  pugi::xml_document doc;
  doc.load_string(R"(<Brisko_Skin><Form name="MainForm"><Skin name="Normal_View" width="30000" height="30000">)"
                  R"(<Panel name="Inside" width="30000" height="30000"/></Skin></Form></Brisko_Skin>)");
  const pugi::xml_node skin = FindFormSkin(doc, "MainForm");
  const long before = PeakResidentKb();
  for (auto _ : state) {
    auto form = std::make_unique<Form>(nullptr);
    try {
      ApplySkinToForm(*form, skin, nullptr);
      state.SkipWithError("the huge form was built");
    } catch (const std::exception&) {
    }
  }
  state.counters["peak_growth_MB"] = static_cast<double>(PeakResidentKb() - before) / 1024.0;
}
BENCHMARK(BM_RefuseHugeForm)->Unit(benchmark::kMillisecond);

void BM_BuildFormOfLabels(benchmark::State& state) {
  App();
  std::string xml = R"(<Brisko_Skin><Form name="MainForm"><Skin name="Normal_View"><Panel name="Windowed"/>)";
  for (int64_t i = 0; i < state.range(0); ++i)
    xml += "<Label name=\"L" + std::to_string(i) + "\" x=\"" + std::to_string(i % 300) + "\" caption=\"Line\"/>";
  xml += "</Skin></Form></Brisko_Skin>";
  pugi::xml_document doc;
  doc.load_string(xml.c_str());
  const pugi::xml_node skin = FindFormSkin(doc, "MainForm");
  for (auto _ : state) {
    auto form = std::make_unique<Form>(nullptr);
    ApplySkinToForm(*form, skin, nullptr, SkinBuildRules{.strictReferences = true, .tabSheetOwners = true});
    benchmark::DoNotOptimize(form.get());
    // The building only: the form goes outside the timing (its widgets' pending events, which the program's event
    // loop would have handled, make taking them down here cost more than building them).
    state.PauseTiming();
    form.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BuildFormOfLabels)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

QUILLET_BENCHMARK_MAIN()
