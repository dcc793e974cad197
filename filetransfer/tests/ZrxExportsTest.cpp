// The library as the main program binds it: loaded by file name, its six entry points looked up by name.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "testsupport/FileServerDouble.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FileServerDouble;
using testsupport::waitUntil;

using Callback = void (*)(void*, uint16_t, const char*, void*);
using UploadInitiate = void* (*)(const char*, const char*, Callback, void*);
using DownloadInitiate = void* (*)(const char*, const char*, const char*, Callback, void*);
using HandleCall = int32_t (*)(void*);
using GetGuid = const char* (*)(void*);

const char* const kExports[] = {"ZRX_UploadInitiate", "ZRX_DownloadInititate", "ZRX_ResumeTransfer",
                                "ZRX_EndTransfer",    "ZRX_Finalize",          "ZRX_GetGUID"};

// Finalize called from inside a callback of the transfer being freed.
HandleCall gFinalize = nullptr;
std::atomic<int> gFinalizeInCallback{1};
void FinalizingCallback(void* h, uint16_t code, const char*, void*) {
  if (code == 0x1007) gFinalizeInCallback = gFinalize(h);
}

struct Seen {
  std::mutex lock;
  std::vector<std::pair<void*, uint16_t>> calls;  // handle, code
  std::vector<void*> users;
  static void Cb(void* h, uint16_t code, const char*, void* user) {
    auto* s = static_cast<Seen*>(user);
    std::lock_guard g(s->lock);
    s->calls.emplace_back(h, code);
    s->users.push_back(user);
  }
  bool saw(uint16_t code) {
    std::lock_guard g(lock);
    for (auto& c : calls)
      if (c.second == code) return true;
    return false;
  }
};

// The dynamic symbol table holds the six entry points and no other function of the library's own.
TEST(ZrxExports, ExportSetByName) {
  FILE* p = popen("nm -D --defined-only " ZRX_SO, "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> zrx;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    std::string l(line);
    if (l.find(" T ") == std::string::npos) continue;
    std::string name = l.substr(l.rfind(' ') + 1);
    name.erase(name.find_last_not_of("\r\n") + 1);
    if (name.rfind("ZRX", 0) == 0 || name.rfind("_Z", 0) == 0) zrx.insert(name);
  }
  pclose(p);
  EXPECT_EQ(zrx, std::set<std::string>(std::begin(kExports), std::end(kExports)));
}

TEST(ZrxExports, UploadThroughTheEntryPoints) {
  testsupport::TestEnvironment env;
  void* lib = dlopen(ZRX_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name : kExports) ASSERT_NE(dlsym(lib, name), nullptr) << name;
  auto upload = reinterpret_cast<UploadInitiate>(dlsym(lib, "ZRX_UploadInitiate"));
  auto download = reinterpret_cast<DownloadInitiate>(dlsym(lib, "ZRX_DownloadInititate"));
  auto resume = reinterpret_cast<HandleCall>(dlsym(lib, "ZRX_ResumeTransfer"));
  auto end = reinterpret_cast<HandleCall>(dlsym(lib, "ZRX_EndTransfer"));
  auto finalize = reinterpret_cast<HandleCall>(dlsym(lib, "ZRX_Finalize"));
  auto guid = reinterpret_cast<GetGuid>(dlsym(lib, "ZRX_GetGUID"));

  // Nil handles.
  EXPECT_EQ(resume(nullptr), -1);
  EXPECT_EQ(end(nullptr), -1);
  EXPECT_EQ(finalize(nullptr), 0);
  EXPECT_STREQ(guid(nullptr), "");
  // A download is created suspended; the GUID of a download is empty.
  void* d0 = download("127.0.0.1", "/nonexistent/x", "id", &Seen::Cb, nullptr);
  ASSERT_NE(d0, nullptr);
  EXPECT_STREQ(guid(d0), "");
  EXPECT_EQ(finalize(d0), 0);

  // Initiated and freed without resuming: no callback, no connection.
  FileServerDouble server;
  const std::string path = env.writeFile("up/report.txt", "hello");
  Seen idle;
  void* h0 = upload(server.entry().c_str(), path.c_str(), &Seen::Cb, &idle);
  ASSERT_NE(h0, nullptr);
  EXPECT_EQ(finalize(h0), 0);
  EXPECT_TRUE(idle.calls.empty());
  EXPECT_EQ(server.server().acceptedCount(), 0);

  // A whole upload; EndTransfer twice; every callback carries the handle and the value given.
  Seen seen;
  void* h = upload(server.entry().c_str(), path.c_str(), &Seen::Cb, &seen);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(guid(h), "");
  EXPECT_EQ(resume(h), 0);
  ASSERT_TRUE(server.waitForRecord(0x1002));
  EXPECT_EQ(server.requests().at(0), "EF01;report.txt;5");
  EXPECT_STREQ(guid(h), "FILE-1");
  EXPECT_EQ(end(h), 0);
  EXPECT_EQ(end(h), 0);
  EXPECT_EQ(finalize(h), 0);
  EXPECT_TRUE(seen.saw(0x1002));
  EXPECT_TRUE(seen.saw(2));
  for (auto& c : seen.calls) EXPECT_EQ(c.first, h);
  for (auto* u : seen.users) EXPECT_EQ(u, &seen);

  // A callback that frees its own transfer is refused instead of waiting for itself; freed later, it ends.
  gFinalize = finalize;
  void* h2 = upload(server.entry().c_str(), path.c_str(), &FinalizingCallback, nullptr);
  ASSERT_NE(h2, nullptr);
  EXPECT_EQ(resume(h2), 0);
  ASSERT_TRUE(waitUntil([] { return gFinalizeInCallback.load() != 1; }));
  EXPECT_EQ(gFinalizeInCallback.load(), -1);
  EXPECT_EQ(finalize(h2), 0);
  dlclose(lib);
}

}  // namespace

// A whole transfer leaves nothing on the host's standard error: the library's threads leave no message window
// behind when they end.
TEST(ZrxExportsDeathTest, TransferLeavesNoWindowBehind) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testsupport::TestEnvironment env;
        FileServerDouble server;
        const std::string path = env.writeFile("up/report.txt", "hello");
        void* lib = dlopen(ZRX_SO, RTLD_NOW | RTLD_LOCAL);
        if (!lib) _exit(3);
        auto upload = reinterpret_cast<UploadInitiate>(dlsym(lib, "ZRX_UploadInitiate"));
        auto resume = reinterpret_cast<HandleCall>(dlsym(lib, "ZRX_ResumeTransfer"));
        auto finalize = reinterpret_cast<HandleCall>(dlsym(lib, "ZRX_Finalize"));
        Seen seen;
        void* h = upload(server.entry().c_str(), path.c_str(), &Seen::Cb, &seen);
        if (!h || resume(h) != 0) _exit(4);
        if (!waitUntil([&] { return seen.saw(0x1002); }, std::chrono::seconds(30))) _exit(5);
        finalize(h);
        dlclose(lib);
        exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("still open")));
}

// A host that calls an entry point and exits without unloading the library ends cleanly: the library's unload
// work runs while its own objects still exist, whichever of the two goes first.
TEST(ZrxExportsDeathTest, ExitWithoutUnloadingIsClean) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testsupport::TestEnvironment env;
        void* lib = dlopen(ZRX_SO, RTLD_NOW | RTLD_LOCAL);
        if (!lib) _exit(3);
        auto upload = reinterpret_cast<UploadInitiate>(dlsym(lib, "ZRX_UploadInitiate"));
        auto finalize = reinterpret_cast<HandleCall>(dlsym(lib, "ZRX_Finalize"));
        void* h = upload("127.0.0.1:1", "/nonexistent/none.txt", nullptr, nullptr);
        finalize(h);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
