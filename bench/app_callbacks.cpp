// Call-control records from the fake call-control library's thread to a counting handler of the desktop form, each
// a synchronous send served by the GUI thread (the burst of presence notifications after a log-in). Goal: 5,000
// records per second or more. Beside it, the message layer's plain send from another thread to a window of the
// pumping GUI thread, the floor the callbacks add their checks to.
//
// Needs the fake call-control library, which is built with the tests (QUILLET_BUILD_TESTS=ON).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "app/binding/LibraryLoader.h"
#include "app/binding/VkrLibrary.h"
#include "app/callbacks/LibraryCallbacks.h"
#include "app/forms/DesktopForm.h"
#include "bench/Smoke.h"
#include "platform/Messages.h"
#include "platform/Process.h"
#include "testsupport/fakecallcontrol/FakeVkrControl.h"
#include "ui/core/Application.h"

namespace {

constexpr long kBurst = 500;

void PresenceBurstThroughTheCallback(benchmark::State& state) {
  app::TQVO_MainDesktopForm form(nullptr);
  long received = 0;
  form.SetMessageHandler(app::WM_VKR_EVENT, [&](platform::WPARAM w, platform::LPARAM) -> platform::LRESULT {
    received += reinterpret_cast<const TVKR_EventMessage*>(w)->Event.EventId == VKE_SUBSCRIPTION_NOTIFY;
    return 0;
  });
  app::TFolderLibraryLoader loader(platform::ProgramFolder());
  app::TVKR_Library library("FakeVkr.so", loader);
  testsupport::FakeVkrControl control(platform::LoadLibrary(platform::ProgramFolder() + "/FakeVkr.so"));
  if (!library.Handle() || !control.valid()) {
    state.SkipWithError("FakeVkr.so is not in the program folder");
    return;
  }
  control.reset();
  app::TVKR_Library::Channel_t channel = 0;
  library.AllocateChannel(0, channel);
  library.InitializeHandler(channel, app::MakeHandlerInfo(&app::VKR_EventCallback), 0);

  TVKR_EventMessage message;
  InitEventMessage(message, "");
  message.Event.EventId = VKE_SUBSCRIPTION_NOTIFY;
  long target = 0;
  for (auto _ : state) {
    target += kBurst;
    for (long i = 0; i < kBurst; ++i) control.post(message);
    if (!platform::PumpUntil([&] { return received >= target; }, std::chrono::seconds(60))) {
      state.SkipWithError("records were lost");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(PresenceBurstThroughTheCallback)->UseRealTime()->Unit(benchmark::kMillisecond);

void PlainSendToTheGuiThread(benchmark::State& state) {
  long received = 0;
  platform::HWND window = platform::CreateMessageWindow(
      [&](platform::HWND, platform::UINT, platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
        return ++received;
      });
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::thread sender([&] {
      for (long i = 0; i < kBurst; ++i) platform::SendMessage(window, platform::WM_USER, 0, 0);
      done = true;
    });
    platform::PumpUntil([&] { return done.load(); }, std::chrono::seconds(60));
    sender.join();
  }
  platform::DestroyWindow(window);
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(PlainSendToTheGuiThread)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::Application application(argc, argv);
  return bench::RunBenchmarks(argc, argv);
}
