// The contact list and the call list filled by their plug-ins: 1000 contacts from the fake directory plug-in and
// 1000 entries from the fake call-list plug-in (50 each in a smoke run), each sent from the plug-in's own thread to
// the desktop form and shown as a line of the main window's list box (default skin). Goal: under 1 s for each list.
//
// Runs offscreen with the program's forms made as the start-up makes them, in a temporary home of its own.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <QCoreApplication>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app/binding/LibraryLoader.h"
#include "app/callbacks/LibraryCallbacks.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"
#include "app/globals/Globals.h"
#include "app/startup/Startup.h"
#include "bench/AppBenchMain.h"
#include "platform/Messages.h"
#include "platform/Process.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/fakeplugins/FakePluginControl.h"
#include "ui/core/Application.h"
#include "ui/forms/SkinEngine.h"
#include "ui/listbox/FancyListBox.h"
#include "ui/skin/SkinFileManager.h"

namespace {

const int kEntries = bench::SmokeOr(50, 1000);

int ListCount(const char* name) {
  auto* list = dynamic_cast<ui::TQelFancyListBox*>(app::MainWindow->SkinEngine()->FindComponentR(name));
  return list ? list->Items().Count() : -1;
}

// Runs `send` on a thread of its own (it fires the plug-in's callbacks) while this thread serves the sends.
void SendFromPluginThread(const std::function<void()>& send) {
  std::atomic<bool> done{false};
  std::thread plugin([&] {
    send();
    done = true;
  });
  platform::PumpUntil([&] { return done.load(); }, std::chrono::seconds(60));
  plugin.join();
}

testsupport::FakePluginControl Control(const std::string& path) {
  return testsupport::FakePluginControl(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
}

void ContactsFromTheDirectory(benchmark::State& state) {
  app::TQVO_MainDesktopForm* form = app::DesktopForm;
  const std::string path = platform::ProgramFolder() + "/FakeWbq.so";
  auto control = Control(path);
  if (form == nullptr || app::MainWindow == nullptr || !control.valid()) {
    state.SkipWithError("the forms or the fake directory plug-in are missing");
    return;
  }
  static app::TFolderLibraryLoader loader(platform::ProgramFolder());
  form->Login().WbqLibrary = std::make_unique<app::TWBQ_Library>(path, loader);
  form->Login().WbqLibrary->Record.Context = form;
  form->Login().WbqLibrary->Record.DataCallback = reinterpret_cast<void*>(&app::WbqContactCallback);
  form->Login().WbqLibrary->Initialize();
  form->Login().LoggedIn = true;
  for (auto _ : state) {
    state.PauseTiming();
    form->ClearContacts();
    state.ResumeTiming();
    SendFromPluginThread([&] {
      for (int i = 0; i < kEntries; ++i) {
        const std::string n = std::to_string(1000000 + i);
        control.fire("data", "contact" + n,
                     "DisplayName=Contact " + n + "\r\nVoipPhone=0301" + n + "\r\nIMAlias=c" + n + "\r\n");
      }
    });
    // The directory's reports reach the window in runs, posted: the last run may still be on its way when the
    // plug-in's thread is done.
    platform::PumpUntil([&] { return form->Contacts().List.Count() == kEntries; }, std::chrono::seconds(60));
  }
  if (ListCount("ListBoxContacts") != kEntries) state.SkipWithError("the contact list is not full");
  form->ClearContacts();
  form->Login().WbqLibrary->Finalize();
  form->Login().WbqLibrary.reset();
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(ContactsFromTheDirectory)->Unit(benchmark::kMillisecond)->UseRealTime();

void CallsFromTheCallList(benchmark::State& state) {
  app::TQVO_MainDesktopForm* form = app::DesktopForm;
  const std::string path = platform::ProgramFolder() + "/FakeYmt.so";
  auto control = Control(path);
  if (form == nullptr || app::MainWindow == nullptr || !control.valid()) {
    state.SkipWithError("the forms or the fake call-list plug-in are missing");
    return;
  }
  static app::TFolderLibraryLoader loader(platform::ProgramFolder());
  form->Login().YmtLibrary = std::make_unique<app::TYMT_Library>(path, loader);
  form->Login().YmtLibrary->Record.Context = form;
  form->Login().YmtLibrary->Record.DataCallback = reinterpret_cast<void*>(&app::YmtCallCallback);
  form->Login().YmtLibrary->Initialize();
  form->Login().LoggedIn = true;
  for (auto _ : state) {
    state.PauseTiming();
    form->ClearCallList();
    state.ResumeTiming();
    SendFromPluginThread([&] {
      for (int i = 0; i < kEntries; ++i) {
        char start[32];
        std::snprintf(start, sizeof start, "2026-%02d-%02d %02d:%02d:00.000", 1 + i % 12, 1 + i % 28, i % 24, i % 60);
        control.fire("data", "call-" + std::to_string(i),
                     std::string("CallType=") + (i % 2 ? "1" : "2") + "\r\nCallStart=" + start + "\r\nCallEstab=" +
                         start + "\r\nCallEnd=" + start + "\r\ncalling=0301" + std::to_string(i) +
                         "\r\ncalled=0302" + std::to_string(i) + "\r\ndisplayName=Caller " + std::to_string(i) +
                         "\r\n");
      }
    });
  }
  if (ListCount("ListBoxCalls") != kEntries) state.SkipWithError("the call list is not full");
  form->ClearCallList();
  form->Login().YmtLibrary->Finalize();
  form->Login().YmtLibrary.reset();
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(CallsFromTheCallList)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench::RunAppBenchmarks(argc, argv); }
