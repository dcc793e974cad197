// The data and logging callbacks against the desktop form of this process (offscreen): fired from the fakes' own
// threads, each handler runs on the GUI thread, while the caller waits (the directory's reports are taken in runs
// without it); bad records and foreign contexts send nothing; a service plug-in that reports while it is finalised does not hang the GUI thread.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/binding/PluginLibraries.h"
#include "app/binding/VkrLibrary.h"
#include "app/callbacks/LibraryCallbacks.h"
#include "app/forms/DesktopForm.h"
#include "app/globals/Globals.h"
#include "app/startup/Startup.h"
#include "base/Exceptions.h"
#include "base/log/LogHook.h"
#include "platform/Process.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/UiHarness.h"
#include "testsupport/fakecallcontrol/FakeVkrControl.h"
#include "testsupport/fakeplugins/FakePluginControl.h"
#include "ui/forms/SkinEngine.h"
#include "ui/skin/SkinFileManager.h"

namespace {

namespace fs = std::filesystem;

std::mutex gCallbackLinesLock;
std::vector<std::string> gCallbackLines;

int32_t CaptureCallbackLine(int32_t level, const char* module, const char* text, uint32_t) {
  std::lock_guard guard(gCallbackLinesLock);
  gCallbackLines.push_back(std::to_string(level) + "|" + module + "|" + text);
  return -1;
}

// What a handler saw: the message, its texts, and whether it ran on the GUI thread inside another thread's send.
struct THandled {
  platform::UINT msg;
  std::string w, l;
  bool onGuiThread, sent;
};

class LibraryCallbacksTest : public ::testing::Test {
 protected:
  LibraryCallbacksTest() : folder(env.makeDir("program")), loader(folder) {}
  void SetUp() override {
    ui::SetSkinEnginePackagePath(QUILLET_DEFAULT_SKIN);
    app::InitSkinEngineUnit();
    gCallbackLines.clear();
    saved_ = base::LogHook.exchange(&CaptureCallbackLine);
    app::CreateForms({"/opt/q/Quillet"});
    ASSERT_NE(app::DesktopForm, nullptr);
    gui_ = std::this_thread::get_id();
    // The lines of the forms' creation are not the callbacks'.
    std::lock_guard guard(gCallbackLinesLock);
    gCallbackLines.clear();
  }
  void TearDown() override {
    app::DestroyForms();
    ui::FreeSkinFileManager();
    base::LogHook.store(saved_);
    for (void* handle : own_) dlclose(handle);
  }

  std::string Plant(const std::string& fake, const std::string& name) {
    const std::string path = folder + "/" + name;
    fs::copy_file(platform::ProgramFolder() + "/" + fake + ".so", path, fs::copy_options::overwrite_existing);
    return path;
  }
  void* Own(const std::string& path) {
    own_.push_back(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    return own_.back();
  }

  // Records every message of `msgs` the desktop form gets; text arguments are read during the send.
  void Watch(std::initializer_list<platform::UINT> msgs, bool texts) {
    for (platform::UINT msg : msgs)
      app::DesktopForm->SetMessageHandler(msg, [this, msg, texts](platform::WPARAM w, platform::LPARAM l) {
        auto text = [](uintptr_t p) { return p ? std::string(reinterpret_cast<const char*>(p)) : "(null)"; };
        handled.push_back({msg, texts ? text(w) : std::to_string(w), texts ? text(l) : std::to_string(l),
                           std::this_thread::get_id() == gui_, platform::InSendMessage()});
        return static_cast<platform::LRESULT>(msg);
      });
  }

  // Runs `body` on a thread of its own while this (the GUI) thread serves its sends; false when it did not end.
  bool FromOtherThread(const std::function<void()>& body) {
    std::atomic<bool> done{false};
    std::thread thread([&] {
      body();
      done = true;
    });
    const bool ended = platform::PumpUntil([&] { return done.load(); }, std::chrono::seconds(10));
    thread.join();
    return ended;
  }

  bool Logged(const std::string& part) {
    std::lock_guard guard(gCallbackLinesLock);
    for (const auto& line : gCallbackLines)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  testsupport::TestEnvironment env;
  std::string folder;
  app::TFolderLibraryLoader loader;
  std::vector<THandled> handled;
  std::thread::id gui_;

 private:
  base::LogHookFn saved_ = nullptr;
  std::vector<void*> own_;
};

TEST_F(LibraryCallbacksTest, PluginReportsReachTheGuiThreadSentOrThroughTheDirectoryInbox) {
  // The call list's reports are sent (the plug-in waits); the directory's are copied into the inbox and taken by
  // one WM_WBQ_CONTACTS on the GUI thread, without the plug-in waiting.
  Watch({app::WM_YMT_CALL, app::WM_YMT_CALL_DELETED}, true);
  int takes = 0;
  app::DesktopForm->SetMessageHandler(app::WM_WBQ_CONTACTS, [&](platform::WPARAM, platform::LPARAM) {
    ++takes;
    for (const app::TDirectoryEntry& entry : app::TakeDirectoryEntries())
      handled.push_back({entry.Deleted ? app::WM_WBQ_CONTACT_DELETED : app::WM_WBQ_CONTACT, entry.Name,
                         entry.Deleted ? "(null)" : entry.Data, std::this_thread::get_id() == gui_,
                         platform::InSendMessage()});
    return 0;
  });
  const std::string wbqPath = Plant("FakeWbq", "WBQ_Fake.so"), ymtPath = Plant("FakeYmt", "YMT_Fake.so");
  testsupport::FakePluginControl wbqControl(Own(wbqPath)), ymtControl(Own(ymtPath));
  wbqControl.reset();
  ymtControl.reset();
  app::TWBQ_Library wbq(wbqPath, loader);
  wbq.Record.Context = app::DesktopForm;
  wbq.Record.DataCallback = reinterpret_cast<void*>(&app::WbqContactCallback);
  wbq.Record.SecondCallback = reinterpret_cast<void*>(&app::WbqContactDeletedCallback);
  app::TYMT_Library ymt(ymtPath, loader);
  ymt.Record.Context = app::DesktopForm;
  ymt.Record.DataCallback = reinterpret_cast<void*>(&app::YmtCallCallback);
  ymt.Record.SecondCallback = reinterpret_cast<void*>(&app::YmtCallDeletedCallback);
  ASSERT_EQ(wbq.Initialize(), PLUGIN_RESULT_OK);
  ASSERT_EQ(ymt.Initialize(), PLUGIN_RESULT_OK);

  // The directory's reports wait for the GUI thread without holding up their plug-in: this thread serves nothing
  // until the plug-in's thread has ended.
  std::thread directory([&] {
    wbqControl.fire("data", "alice", "voipPhone=700");
    wbqControl.fire("second", "bob");
    wbqControl.fire("data", "", (std::string("name=") + '\x01' + "\r\n").c_str());
  });
  directory.join();
  EXPECT_EQ(app::DirectoryEntriesWaiting(), 3u);
  ASSERT_TRUE(FromOtherThread([&] {
    ymtControl.fire("data", "call-1", "number=42");
    ymtControl.fire("second", "call-2");
  }));
  ASSERT_TRUE(platform::PumpUntil([&] { return handled.size() == 5; }, std::chrono::seconds(10)));
  EXPECT_EQ(takes, 1);
  const std::vector<std::tuple<platform::UINT, std::string, std::string, bool>> expected = {
      {app::WM_WBQ_CONTACT, "alice", "voipPhone=700", false},
      {app::WM_WBQ_CONTACT_DELETED, "bob", "(null)", false},
      {app::WM_WBQ_CONTACT, "", std::string("name=") + '\x01' + "\r\n", false},
      {app::WM_YMT_CALL, "call-1", "number=42", true},
      {app::WM_YMT_CALL_DELETED, "call-2", "(null)", true}};
  // Each plug-in's reports in their order; the two plug-ins' between them as the GUI thread got to them.
  std::stable_partition(handled.begin(), handled.end(), [](const THandled& h) {
    return h.msg == app::WM_WBQ_CONTACT || h.msg == app::WM_WBQ_CONTACT_DELETED;
  });
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(handled[i].msg, std::get<0>(expected[i]));
    EXPECT_EQ(handled[i].w, std::get<1>(expected[i]));
    EXPECT_EQ(handled[i].l, std::get<2>(expected[i]));
    EXPECT_TRUE(handled[i].onGuiThread);
    EXPECT_EQ(handled[i].sent, std::get<3>(expected[i]));  // the plug-in's thread was waiting in the send
  }

  // Another context than the desktop form, or none: nothing is sent or queued.
  handled.clear();
  int other = 0;
  ASSERT_TRUE(FromOtherThread([&] {
    app::WbqContactCallback(&other, wbq.Handle(), "alice", "x");
    app::WbqContactDeletedCallback(nullptr, wbq.Handle(), "alice");
    app::YmtCallCallback(&other, ymt.Handle(), "k", "x");
  }));
  EXPECT_EQ(app::DirectoryEntriesWaiting(), 0u);
  EXPECT_TRUE(handled.empty());

  // Reports the form has not taken when it withdraws are not handed to the next target.
  std::thread late([&] { wbqControl.fire("data", "carol", "voipPhone=701"); });
  late.join();
  EXPECT_EQ(app::DirectoryEntriesWaiting(), 1u);
  app::SetCallbackTarget(nullptr, nullptr);
  EXPECT_EQ(app::DirectoryEntriesWaiting(), 0u);
  std::thread gone([&] { wbqControl.fire("data", "dave", "voipPhone=702"); });
  gone.join();
  EXPECT_EQ(app::DirectoryEntriesWaiting(), 0u);
}

TEST_F(LibraryCallbacksTest, ServiceCallbacksCarryTheirArgumentsPointerSized) {
  std::vector<std::string> seen;
  app::DesktopForm->SetMessageHandler(app::WM_XQT_SERVICE, [&](platform::WPARAM w, platform::LPARAM l) {
    const auto* event = reinterpret_cast<const app::TXQT_ServiceEvent*>(w);
    seen.push_back(std::to_string(event->Result) + " " + std::to_string(event->State) + " " + event->Service + " " +
                   std::to_string(event->Reserved) + " " + event->Target + " " + std::to_string(event->Reserved2) +
                   " " + std::to_string(l) + (platform::InSendMessage() ? " sent" : ""));
    return 0;
  });
  app::DesktopForm->SetMessageHandler(app::WM_XQT_LOGIN, [&](platform::WPARAM w, platform::LPARAM l) {
    seen.push_back(std::to_string(static_cast<intptr_t>(w)) + " " + reinterpret_cast<const char*>(l));
    return 0;
  });
  const std::string path = Plant("FakeXqt", "XQT_Fake.so");
  testsupport::FakePluginControl control(Own(path));
  control.reset();
  app::TXQT_Library xqt(path, loader);
  xqt.Record.Context = app::DesktopForm;
  xqt.Record.DataCallback = reinterpret_cast<void*>(&app::XqtServiceCallback);
  xqt.Record.SecondCallback = reinterpret_cast<void*>(&app::XqtLoginCallback);
  ASSERT_EQ(xqt.Initialize(), PLUGIN_RESULT_OK);
  ASSERT_TRUE(FromOtherThread([&] {
    control.fire("data", "CFU", "+4930");
    control.fire("second", "masterId=9");
    app::XqtServiceCallback(app::DesktopForm, xqt.Handle(), -5, 3, "DND", -1, "", INT32_MIN);
    app::XqtLoginCallback(app::DesktopForm, xqt.Handle(), -2, "");
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"1 2 CFU 0 +4930 0 0 sent", "1 masterId=9",
                                            "-5 3 DND -1  -2147483648 0 sent", "-2 "}));
}

TEST_F(LibraryCallbacksTest, CallControlRecordsReachTheHandlerAndBadRecordsAreDroppedUnread) {
  Watch({app::WM_VKR_EVENT}, false);
  Plant("FakeVkr", "VKR_Fake.so");
  testsupport::FakeVkrControl control(Own(folder + "/VKR_Fake.so"));
  control.reset();
  app::TVKR_Library library("VKR_Fake.so", loader);
  app::TVKR_Library::Channel_t channel = 0;
  ASSERT_TRUE(library.AllocateChannel(0, channel));
  library.InitializeHandler(channel, app::MakeHandlerInfo(&app::VKR_EventCallback), 42);

  TVKR_EventMessage message;
  InitEventMessage(message, "");
  message.Event.EventId = VKE_ANSWER_CALL;
  ASSERT_EQ(control.post(message), 0);
  ASSERT_TRUE(platform::PumpUntil([&] { return !handled.empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(handled[0].l, "42");
  EXPECT_TRUE(handled[0].onGuiThread);
  EXPECT_TRUE(handled[0].sent);

  // Short, mis-tagged or with a size field that is too small: dropped without a message, from any thread.
  handled.clear();
  TVKR_EventMessage wrongTag = message, smallField = message;
  wrongTag.Tag = 0x10001002;
  smallField.Size = VKR_EVENT_MESSAGE_SIZE - 1;
  struct Case {
    void* data;
    uint32_t size;
  };
  const std::vector<Case> bad = {{nullptr, VKR_EVENT_MESSAGE_SIZE}, {&message, VKR_EVENT_MESSAGE_SIZE - 1},
                                 {&wrongTag, VKR_EVENT_MESSAGE_SIZE}, {&smallField, VKR_EVENT_MESSAGE_SIZE}};
  std::vector<intptr_t> results;
  ASSERT_TRUE(FromOtherThread([&] {
    for (const Case& c : bad) {
      app::VKR_EventCallback(c.data, c.size, 1);
      results.push_back(app::RnqEventCallback(c.data, c.size, 1));
    }
  }));
  EXPECT_TRUE(handled.empty());
  EXPECT_EQ(results, std::vector<intptr_t>(bad.size(), 0));
}

TEST_F(LibraryCallbacksTest, MonitorCallbackReturnsTheHandlersResult) {
  std::thread::id ranOn;
  app::DesktopForm->SetMessageHandler(app::WM_RNQ_EVENT, [&](platform::WPARAM w, platform::LPARAM l) {
    ranOn = std::this_thread::get_id();
    return static_cast<platform::LRESULT>(reinterpret_cast<const TVKR_EventMessage*>(w)->Event.EventId + l);
  });
  TVKR_EventMessage message;
  InitEventMessage(message, "monitor");
  message.Event.EventId = 800;
  intptr_t result = 0;
  ASSERT_TRUE(FromOtherThread([&] { result = app::RnqEventCallback(&message, sizeof message, 7); }));
  EXPECT_EQ(result, 807);
  EXPECT_EQ(ranOn, gui_);
}

TEST_F(LibraryCallbacksTest, HandlerExceptionsAreLoggedWithTheirLabel) {
  app::DesktopForm->SetMessageHandler(app::WM_YMT_CALL, [](platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
    throw base::Exception("broken entry");
  });
  ASSERT_TRUE(FromOtherThread([] { app::YmtCallCallback(app::DesktopForm, nullptr, "k", "d"); }));
  EXPECT_TRUE(Logged("1|QVO|YMT_CALL_CHANGED\tEXCEPTION\tException\tbroken entry"));
}

TEST_F(LibraryCallbacksTest, LoggingCallbacksWriteTheirLines) {
  int context = 0;
  app::WbqLogCallback(&context, nullptr, 5, "src", "text", 0);
  app::XqtLogCallback(nullptr, nullptr, 5, "dropped", "no context", 0);
  app::YmtLogCallback(&context, nullptr, 3, nullptr, "t", 0);
  app::KztLogCallback("handset", 6);
  app::KztLogCallback(nullptr, 6);
  EXPECT_EQ(app::VkrLogCallback(4, "a", "b", 0), -1);
  EXPECT_EQ(app::VkrImLogCallback(4, "c", nullptr, 0), -1);
  std::lock_guard guard(gCallbackLinesLock);
  EXPECT_EQ(gCallbackLines, (std::vector<std::string>{"5|WBQ|src\ttext", "3|YMT|\tt", "6|KZT|handset",
                                                       "4|VKR|a\tb", "4|VKR_IM|c\t"}));
}

// The service plug-in's thread reports while the GUI thread is inside XQT_Finalize, and the plug-in waits for
// that thread: the report returns at once instead of waiting for the GUI thread.
TEST_F(LibraryCallbacksTest, ServicePluginReportingDuringFinalizeDoesNotHang) {
  Watch({app::WM_XQT_SERVICE}, false);
  const std::string path = Plant("FakeXqt", "XQT_Fake.so");
  testsupport::FakePluginControl control(Own(path));
  control.reset();
  app::TXQT_Library xqt(path, loader);
  xqt.Record.Context = app::DesktopForm;
  xqt.Record.DataCallback = reinterpret_cast<void*>(&app::XqtServiceCallback);
  ASSERT_EQ(xqt.Initialize(), PLUGIN_RESULT_OK);
  control.setResult("EmitOnFinalize", 1);

  // A deadline: a hang here would otherwise stop the whole test program silently.
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock guard(lock);
    if (!finished.wait_for(guard, std::chrono::seconds(20), [&] { return done; })) {
      std::fprintf(stderr, "XQT_Finalize with a reporting plug-in thread did not return\n");
      std::_Exit(3);
    }
  });
  const uint32_t result = xqt.Finalize();
  {
    std::lock_guard guard(lock);
    done = true;
  }
  finished.notify_all();
  watchdog.join();
  EXPECT_EQ(result, PLUGIN_RESULT_OK);
  EXPECT_TRUE(handled.empty());
  EXPECT_TRUE(Logged("XQT_SERVICE_CHANGED\tdropped while the plug-in is finalised"));
}

}  // namespace
