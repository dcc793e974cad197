// Taking down a form: a shown form holding 1,000 and 10,000 labels (each owned by the form and shown on it, as the
// skin places a form's controls) is freed. The processor time of the freeing alone, per form and per label; the
// goal is linear: ten times the labels cost at most about ten times the time (the counter "per_label_us" stays
// level). Making the form is not timed.
//
//   build-bench/bin/ui_form_teardown [--benchmark_repetitions=N]      (offscreen)
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/Smoke.h"
#include "ui/controls/Label.h"
#include "ui/core/Form.h"

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "ui_form_teardown";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A shown form of `labels` labels, in rows and columns as a long list of controls would sit.
std::unique_ptr<ui::Form> MakeForm(int labels) {
  auto form = std::make_unique<ui::Form>(nullptr);
  form->SetBounds(0, 0, 800, 600);
  for (int i = 0; i < labels; ++i) {
    auto* label = new ui::TLabel(form.get());
    label->SetName("L_" + std::to_string(i));
    label->SetParent(form.get());
    label->SetBounds((i % 10) * 80, (i / 10) % 30 * 20, 78, 18);
    label->SetCaption("Label " + std::to_string(i));
  }
  form->Show();
  QApplication::processEvents();
  return form;
}

void BM_FormTeardown(benchmark::State& state) {
  App();
  const int labels = static_cast<int>(state.range(0));
  double seconds = 0;
  for (auto _ : state) {
    std::unique_ptr<ui::Form> form = MakeForm(labels);
    const double start = ThreadCpuSeconds();
    form.reset();
    const double spent = ThreadCpuSeconds() - start;
    seconds += spent;
    state.SetIterationTime(spent);
  }
  state.counters["per_label_us"] = seconds * 1e6 / static_cast<double>(labels) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FormTeardown)
    ->Arg(bench::SmokeOr(10, 1000))
    ->Arg(bench::SmokeOr(100, 10000))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::SmokeOr(1, 5));

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  return bench::RunBenchmarks(argc, argv);
}
