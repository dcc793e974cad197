// The upload against the file server double: server lists, answers, file sizes, the rate window, stops, a file
// that shrinks while it is sent, and the callback's handle and value.
#include "filetransfer/ZrxUpload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "filetransfer/tests/ZrxTestOptions.h"
#include "testsupport/FileServerDouble.h"
#include "testsupport/FreePort.h"
#include "testsupport/OwnerThread.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/WaitUntil.h"

namespace filetransfer {
namespace {

using namespace std::chrono_literals;
using testsupport::FileServerDouble;
using testsupport::waitUntil;

struct Event {
  void* handle;
  uint16_t code;
  std::string text;
  void* user;
};

// Collects every callback; the test's own hook runs on the calling thread first.
struct Recorder {
  std::mutex lock;
  std::vector<Event> events;
  std::function<void(const Event&)> hook;
  static void Callback(void* h, uint16_t code, const char* text, void* user) {
    auto* r = static_cast<Recorder*>(user);
    Event e{h, code, text ? text : "", user};
    if (r->hook) r->hook(e);
    std::lock_guard g(r->lock);
    r->events.push_back(e);
  }
  std::vector<Event> all() {
    std::lock_guard g(lock);
    return events;
  }
  std::vector<std::string> texts(uint16_t code) {
    std::vector<std::string> out;
    for (auto& e : all())
      if (e.code == code) out.push_back(e.text);
    return out;
  }
  bool saw(uint16_t code) { return !texts(code).empty(); }
};

using testing::Fast;
using testing::Pattern;

class ZrxUploadTest : public ::testing::Test {
 protected:
  std::unique_ptr<TZRX_NET_UpLoadFile> make(const std::string& servers, const std::string& file) {
    auto u = std::make_unique<TZRX_NET_UpLoadFile>(servers, file, &Recorder::Callback, &rec);
    u->ClientOptions = Fast();
    u->Timing.WaitPeriodMs = 2000;
    u->Timing.NextServerPauseMs = 20;
    u->Timing.StopPollMs = 10;
    return u;
  }
  std::string file(const std::string& name, const std::string& content) {
    return env.writeFile(name, content);
  }
  // Every callback carried the transfer's handle and the caller's value.
  void expectHandleAndUser(void* handle) {
    for (auto& e : rec.all()) {
      EXPECT_EQ(e.handle, handle) << e.code;
      EXPECT_EQ(e.user, &rec) << e.code;
    }
  }
  testsupport::TestEnvironment env;
  Recorder rec;
};

TEST(ZrxUploadParts, ServerEntriesAndLists) {
  struct Case {
    std::string entry, host, port;
  } cases[] = {
      {"files.example", "files.example", "21323"},
      {"127.0.0.1:4000", "127.0.0.1", "4000"},
      {"h:4000:extra", "h", "4000"},
      {"", "", "21323"},
      {"h:", "h", ""},
  };
  for (auto& c : cases) {
    TZrxServerEntry e = ZrxSplitServerEntry(c.entry);
    EXPECT_EQ(e.Host, c.host) << c.entry;
    EXPECT_EQ(e.Port, c.port) << c.entry;
  }
  EXPECT_EQ(ZrxSplitServerList("a,,b"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(ZrxSplitServerList(" a , b"), (std::vector<std::string>{" a ", " b"}));
  EXPECT_EQ(ZrxSplitServerList("a\r\nb,"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(ZrxSplitServerList("").empty());

  std::string r = ZrxRecord(ZRX_BLOCK_SIZE, "2049", 4);
  ASSERT_EQ(r.size(), 1028u);
  EXPECT_EQ(r.substr(0, 8), std::string("\x03\x10\x04\x00" "2049", 8));
  EXPECT_EQ(r.find_first_not_of('\0', 8), std::string::npos);
}

// Sizes 0, 1024 and 2049: the size record, the data records, the progress reports, the digest, and only the
// file's base name in the request.
TEST_F(ZrxUploadTest, FileSizes) {
  struct Case {
    size_t size;
    size_t dataRecords;
    std::vector<std::string> progress;
  } cases[] = {
      {0, 0, {"0,0"}},
      {1024, 1, {"1024,1024"}},
      {2049, 3, {"1024,2049", "2048,2049", "2049,2049"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.size);
    rec.events.clear();
    FileServerDouble server;
    const std::string content = Pattern(c.size);
    const std::string path = file("sizes/f" + std::to_string(c.size) + ".bin", content);
    auto up = make(server.entry(), path);
    void* handle = up.get();
    up->Start();
    ASSERT_TRUE(server.waitForRecord(ZRX_BLOCK_END));

    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], "EF01;f" + std::to_string(c.size) + ".bin;" + std::to_string(c.size));
    auto sizeRecs = server.recordsOf(ZRX_BLOCK_SIZE);
    ASSERT_EQ(sizeRecs.size(), 1u);
    EXPECT_EQ(sizeRecs[0].data, std::to_string(c.size));
    EXPECT_EQ(server.recordsOf(ZRX_BLOCK_DATA).size(), c.dataRecords);
    for (auto& r : server.records()) EXPECT_TRUE(r.padded);
    EXPECT_EQ(server.receivedData(), content);
    auto end = server.recordsOf(ZRX_BLOCK_END);
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].data, FileServerDouble::Md5Hex(content));
    if (c.size == 0) {
      EXPECT_EQ(end[0].data, "D41D8CD98F00B204E9800998ECF8427E");
    }

    EXPECT_EQ(rec.texts(ZRX_EVENT_SIZE), std::vector<std::string>{std::to_string(c.size)});
    EXPECT_EQ(rec.texts(ZRX_EVENT_PROGRESS), c.progress);
    EXPECT_EQ(rec.texts(ZRX_EVENT_DONE), std::vector<std::string>{""});
    EXPECT_EQ(rec.texts(ZRX_EVENT_FILE_ID),
              std::vector<std::string>{"FILE-1\t" + server.entry() + "\t1000000\t1"});
    EXPECT_EQ(up->GetFileId(), "FILE-1");
    // The upload waits for its stop, then ends; freeing it reports the loss of the connection.
    EXPECT_FALSE(rec.saw(ZRX_EVENT_OUT_OF_SERVERS));
    up->Stop();
    up.reset();
    EXPECT_TRUE(rec.saw(ZRX_EVENT_DISCONNECTED));
    expectHandleAndUser(handle);
  }
}

// Answers: busy, refused, non-numeric fields, zero periods; the list runs out.
TEST_F(ZrxUploadTest, AnswersAndServerList) {
  FileServerDouble busy, refuse, odd, zero;
  busy.setMode(FileServerDouble::Mode::Busy);
  refuse.setMode(FileServerDouble::Mode::Refuse);
  odd.setAnswerFields("ODD", "x", "y");  // keeps the initial 10 periods and 24576 bytes/s
  odd.setAutoStart(false);
  zero.setAnswerFields("ZERO", "0", "100");
  const int closed = testsupport::FreeUdpTcpPort();
  const std::string list = odd.entry() + "," + busy.entry() + "," + refuse.entry() + ",," + "127.0.0.1:" +
                           std::to_string(closed) + "," + zero.entry();
  auto up = make(list, file("a.txt", "abc"));
  void* handle = up.get();
  up->Timing.WaitPeriodMs = 10;  // ODD sends no start: its 10 periods run out quickly
  up->Start();
  ASSERT_TRUE(waitUntil([&] { return rec.saw(ZRX_EVENT_OUT_OF_SERVERS); }, 20s));

  EXPECT_EQ(rec.texts(ZRX_EVENT_SERVER_BUSY), std::vector<std::string>{""});
  EXPECT_EQ(rec.texts(ZRX_EVENT_FILE_ID),
            (std::vector<std::string>{"ODD\t" + odd.entry() + "\t24576\t10", "ZERO\t" + zero.entry() + "\t100\t0"}));
  std::vector<std::string> connecting = rec.texts(ZRX_EVENT_CONNECTING);
  ASSERT_EQ(connecting.size(), 6u);
  EXPECT_EQ(connecting[3], ":21323");
  EXPECT_EQ(rec.texts(ZRX_EVENT_OUT_OF_SERVERS), std::vector<std::string>{"out of servers"});
  // The closed port's failure is reported before the next server is tried.
  {
    auto all = rec.all();
    size_t at = 0;
    for (size_t connects = 0; at < all.size(); ++at)
      if (all[at].code == ZRX_EVENT_CONNECTING && ++connects == 5) break;
    ASSERT_LT(at, all.size());
    EXPECT_EQ(all[at].text, "127.0.0.1:" + std::to_string(closed));
    bool lost = false;
    for (++at; at < all.size() && all[at].code != ZRX_EVENT_CONNECTING; ++at) lost |= all[at].code == ZRX_EVENT_DISCONNECTED;
    EXPECT_TRUE(lost);
  }
  for (auto* s : {&busy, &refuse, &odd, &zero}) {
    EXPECT_EQ(s->requests().size(), 1u);
    EXPECT_TRUE(s->records().empty());
  }
  EXPECT_EQ(up->GetFileId(), "ZERO");
  up.reset();
  expectHandleAndUser(handle);
}

// The size in the request: the true value beyond 32 bits (a sparse file), -1 for a file that is not there (the
// accepted attempt then ends without sending anything).
TEST_F(ZrxUploadTest, RequestSizes) {
  const std::string big = env.writeFile("big/huge.bin", "");
  std::filesystem::resize_file(big, 3221225472ull + 5);
  struct Case {
    std::string path, request;
  } cases[] = {
      {big, "EF01;huge.bin;3221225477"},
      {env.root() + "/big/missing.bin", "EF01;missing.bin;-1"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.request);
    FileServerDouble server;
    server.setMode(c.path == big ? FileServerDouble::Mode::Busy : FileServerDouble::Mode::Accept);
    auto up = make(server.entry(), c.path);
    up->Start();
    ASSERT_TRUE(waitUntil([&] { return rec.saw(ZRX_EVENT_OUT_OF_SERVERS); }, 10s));
    EXPECT_EQ(server.requests(), std::vector<std::string>{c.request});
    EXPECT_TRUE(server.records().empty());
    up.reset();
    rec.events.clear();
  }
}

// A busy server, then one that takes the file.
TEST_F(ZrxUploadTest, BusyThenNextServer) {
  FileServerDouble busy, ok;
  busy.setMode(FileServerDouble::Mode::Busy);
  auto up = make(busy.entry() + "," + ok.entry(), file("b.txt", Pattern(3000)));
  up->Start();
  ASSERT_TRUE(ok.waitForRecord(ZRX_BLOCK_END));
  EXPECT_EQ(ok.receivedData(), Pattern(3000));
  auto all = rec.all();
  std::vector<uint16_t> codes;
  for (auto& e : all)
    if (e.code != ZRX_EVENT_PROGRESS && e.code != ZRX_EVENT_DISCONNECTED) codes.push_back(e.code);
  EXPECT_EQ(codes, (std::vector<uint16_t>{ZRX_EVENT_CONNECTING, ZRX_EVENT_SERVER_BUSY, ZRX_EVENT_CONNECTING,
                                          ZRX_EVENT_FILE_ID, ZRX_EVENT_SIZE, ZRX_EVENT_DONE}));
}

// The rate window with a scaled limit: 2048 bytes/s lets three records through, then waits out the second.
TEST_F(ZrxUploadTest, RateWindow) {
  FileServerDouble server;
  server.setAnswerFields("R", "1", "2048");
  auto up = make(server.entry(), file("r.bin", Pattern(5 * 1024)));
  up->Start();
  ASSERT_TRUE(server.waitForRecord(ZRX_BLOCK_END));
  auto data = server.recordsOf(ZRX_BLOCK_DATA);
  ASSERT_EQ(data.size(), 5u);
  auto gap = [&](size_t a, size_t b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(data[b].at - data[a].at).count();
  };
  EXPECT_LT(gap(0, 2), 500);   // within the window
  EXPECT_GE(gap(0, 3), 800);   // the fourth waits for the next second
  EXPECT_LT(gap(3, 4), 500);
}

// Stopped during the data loop: the end record says "terminated" and DONE gets the text with code 1.
TEST_F(ZrxUploadTest, StopDuringDataLoop) {
  FileServerDouble server;
  server.setAnswerFields("S", "1", "1024");
  auto up = make(server.entry(), file("s.bin", Pattern(20 * 1024)));
  rec.hook = [&](const Event& e) {
    if (e.code == ZRX_EVENT_PROGRESS && e.text.rfind("2048,", 0) == 0) up->Stop();
  };
  up->Start();
  ASSERT_TRUE(server.waitForRecord(ZRX_BLOCK_END));
  auto end = server.recordsOf(ZRX_BLOCK_END);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].data, "terminated");
  EXPECT_EQ(server.recordsOf(ZRX_BLOCK_DATA).size(), 2u);
  EXPECT_EQ(rec.texts(ZRX_EVENT_DONE), std::vector<std::string>{"\x01"});
  up.reset();
}

// The server's stop signal ends an upload that waits after sending.
TEST_F(ZrxUploadTest, ServerStopEndsTheWait) {
  FileServerDouble server;
  auto up = make(server.entry(), file("t.txt", "xyz"));
  up->Start();
  ASSERT_TRUE(server.waitForRecord(ZRX_BLOCK_END));
  EXPECT_FALSE(up->Terminated());
  ASSERT_TRUE(server.sendStop());
  EXPECT_TRUE(waitUntil([&] { return up->Terminated(); }));
  EXPECT_TRUE(waitUntil([&] { return rec.saw(ZRX_EVENT_DISCONNECTED); }));
}

// A file that shrinks while it is sent: a read error ends the attempt, no DONE, no end record, next server.
TEST_F(ZrxUploadTest, FileShrinksWhileSent) {
  FileServerDouble server;
  server.setAnswerFields("T", "1", "1000000");
  const std::string path = file("shrink.bin", Pattern(8 * 1024));
  auto up = make(server.entry(), path);
  rec.hook = [&](const Event& e) {
    if (e.code == ZRX_EVENT_PROGRESS && e.text.rfind("1024,", 0) == 0) std::filesystem::resize_file(path, 100);
  };
  up->Start();
  ASSERT_TRUE(waitUntil([&] { return rec.saw(ZRX_EVENT_OUT_OF_SERVERS); }, 10s));
  EXPECT_FALSE(rec.saw(ZRX_EVENT_DONE));
  EXPECT_TRUE(server.recordsOf(ZRX_BLOCK_END).empty());
  EXPECT_EQ(server.recordsOf(ZRX_BLOCK_DATA).size(), 1u);
}

// Every callback is sent synchronously to a GUI thread, and that GUI thread frees the transfer: the
// disconnection reported while the transfer is freed is served during the wait instead of deadlocking.
TEST_F(ZrxUploadTest, CallbackSendsToTheGuiThreadThatFreesTheTransfer) {
  FileServerDouble server;
  testsupport::OwnerThread gui;
  std::atomic<int> served{0};
  rec.hook = [&](const Event&) { gui.InvokeSync([&] { ++served; }); };
  TZRX_NET_UpLoadFile* up = make(server.entry(), file("g.txt", "gui")).release();
  up->Start();
  ASSERT_TRUE(server.waitForRecord(ZRX_BLOCK_END));
  const int before = served.load();
  std::atomic<bool> freed{false};
  ASSERT_TRUE(gui.Invoke([&] {
    up->Stop();
    delete up;
    freed = true;
  }));
  ASSERT_TRUE(waitUntil([&] { return freed.load(); }, 10s));
  EXPECT_GT(served.load(), before);
  EXPECT_TRUE(rec.saw(ZRX_EVENT_DISCONNECTED));
}

// Freed without being started: no thread body, no callback, no connection.
TEST_F(ZrxUploadTest, FreedWithoutStart) {
  FileServerDouble server;
  auto up = make(server.entry(), file("n.txt", "n"));
  up.reset();
  EXPECT_TRUE(rec.all().empty());
  EXPECT_EQ(server.server().acceptedCount(), 0);
}

}  // namespace
}  // namespace filetransfer
