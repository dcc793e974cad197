// Long texts through the fancy label and the template list box: one paint of each, for captions of 10, 1,000 and
// 100,000 characters. Each paint cuts its text to the width; a caller name or presence note of any length must
// cost about what a short one does. The counter "dots" is 1 when the label's shown text ends in "..".
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <memory>
#include <string>

#include "bench/Smoke.h"
#include "ui/controls/FancyLabel.h"
#include "ui/controls/Label.h"
#include "ui/core/Form.h"
#include "ui/graphics/Drawing.h"
#include "ui/listbox/FancyListBox.h"

namespace {

using namespace ui;

QApplication& App() {
  static int argc = 1;
  static char name[] = "ui_text";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

std::string LongText(int64_t length) {
  std::string text;
  text.reserve(static_cast<size_t>(length));
  const std::string words = "Presence note of a caller with a long name ";
  while (text.size() < static_cast<size_t>(length)) text += words;
  text.resize(static_cast<size_t>(length));
  return text;
}

void PaintOnce(QWidget& widget, QImage& target) {
  QPainter painter(&target);
  widget.render(&painter);
}

void BM_FancyLabelPaint(benchmark::State& state) {
  App();
  Form form(nullptr);
  form.SetBounds(0, 0, 300, 40);
  auto* label = new TQelFancyLabel(&form);
  label->SetParent(&form);
  label->SetAutoSize(false);
  label->SetBounds(0, 0, 200, 20);
  label->SetCaption(LongText(state.range(0)));
  QImage target(300, 40, QImage::Format_RGB32);
  for (auto _ : state) PaintOnce(form, target);
  state.counters["dots"] = label->DisplayText().ends_with("..") ? 1 : 0;
}
BENCHMARK(BM_FancyLabelPaint)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_FancyListBoxPaint(benchmark::State& state) {
  App();
  Form form(nullptr);
  form.SetBounds(0, 0, 300, 200);
  auto* tpl = new Control(&form);
  tpl->SetParent(&form);
  tpl->SetVisible(false);
  tpl->SetBounds(0, 100, 200, 20);
  auto* name = new TLabel(&form);
  name->SetParent(tpl);
  name->SetAutoSize(false);
  name->SetBounds(2, 2, 180, 16);
  name->SetTag(1);
  auto* box = new TQelFancyListBox(&form);
  box->SetParent(&form);
  box->SetBounds(0, 0, 200, 100);
  box->SetTemplatePanel(tpl);
  const std::string text = LongText(state.range(0));
  for (int i = 0; i < 5; ++i) box->Items().Add(std::to_string(i) + '\x01' + text);
  QImage target(300, 200, QImage::Format_RGB32);
  for (auto _ : state) PaintOnce(form, target);
  state.counters["dots"] = ShortenTextToWidth(text, name->Width(), &name->Font()).ends_with("..") ? 1 : 0;
}
BENCHMARK(BM_FancyListBoxPaint)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

QUILLET_BENCHMARK_MAIN()
