// The download against the file server double: the records a server may send (good, malformed, hostile), a stop
// before the end, and a file uploaded by one transfer and downloaded by another.
#include "filetransfer/ZrxDownload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "filetransfer/ZrxUpload.h"
#include "filetransfer/tests/ZrxTestOptions.h"
#include "testsupport/FileServerDouble.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/WaitUntil.h"

namespace filetransfer {
namespace {

using namespace std::chrono_literals;
using testsupport::FileServerDouble;
using testsupport::waitUntil;
using Block = std::string;

struct Recorder {
  std::mutex lock;
  std::vector<std::pair<uint16_t, std::string>> events;
  static void Callback(void*, uint16_t code, const char* text, void* user) {
    auto* r = static_cast<Recorder*>(user);
    std::lock_guard g(r->lock);
    r->events.emplace_back(code, text ? text : "");
  }
  std::vector<std::string> texts(uint16_t code) {
    std::lock_guard g(lock);
    std::vector<std::string> out;
    for (auto& e : events)
      if (e.first == code) out.push_back(e.second);
    return out;
  }
  bool saw(uint16_t code) { return !texts(code).empty(); }
};

using testing::Fast;
using testing::Pattern;

Block B(uint16_t code, const std::string& data, bool prefix = true) { return FileServerDouble::Block(code, data, prefix); }

// The files in a folder, so that a left-over temporary file shows.
std::vector<std::string> Files(const std::string& folder) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
  return out;
}

class ZrxDownloadTest : public ::testing::Test {
 protected:
  std::unique_ptr<TZRX_NET_DownLoadFile> make(const std::string& target, const std::string& id = "FILE-1") {
    auto d = std::make_unique<TZRX_NET_DownLoadFile>(server.entry(), target, id, &Recorder::Callback, &rec);
    d->ClientOptions = Fast();
    d->Timing.StopPollMs = 10;
    return d;
  }
  testsupport::TestEnvironment env;
  FileServerDouble server;
  Recorder rec;
};

// Each case: what the server sends, then the progress and size reports, and how it ends. An existing target file
// ("old") is replaced only by a whole, checked file; the folder holds no temporary file afterwards.
TEST_F(ZrxDownloadTest, Records) {
  const std::string k1024 = Pattern(1024), hello = "hello";
  std::string tooLong = B(0x1001, hello);
  tooLong[3] = 0x07;  // length 2000 (0x07D0)
  tooLong[2] = static_cast<char>(0xD0);
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    std::vector<std::string> progress, sizes;
    uint16_t end;  // DONE, FAILED, or 0: none
    std::string endText, content;
  } cases[] = {
      {"size then two full records", {B(0x1003, "2048"), B(0x1001, k1024), B(0x1001, k1024), B(0x1002, "")},
       {"1024,2048", "2048,2048"}, {"2048"}, ZRX_EVENT_DONE, "", k1024 + k1024},
      {"records without the raw-data prefix",
       {B(0x1003, "5", false), B(0x1001, hello, false), B(0x1002, FileServerDouble::Md5Hex(hello), false)},
       {"5,5"}, {"5"}, ZRX_EVENT_DONE, FileServerDouble::Md5Hex(hello), hello},
      {"data before any size", {B(0x1001, hello), B(0x1002, "")}, {"5,0"}, {}, ZRX_EVENT_DONE, "", hello},
      {"a size that is no number announces nothing", {B(0x1003, "12x"), B(0x1001, hello), B(0x1002, "")},
       {"5,0"}, {"12x"}, ZRX_EVENT_DONE, "", hello},
      {"digest in lower case", {B(0x1001, hello), B(0x1002, "5d41402abc4b2a76b9719d911017c592")}, {"5,0"}, {},
       ZRX_EVENT_DONE, "5d41402abc4b2a76b9719d911017c592", hello},
      {"1027 and 1029 byte blocks and length 2000 are ignored",
       {B(0x1001, hello).substr(0, 1028), B(0x1001, hello) + std::string(1, '\0'), tooLong, B(0x1003, "5"),
        B(0x1001, hello), B(0x1002, "")},
       {"5,5"}, {"5"}, ZRX_EVENT_DONE, "", hello},
      {"data after the end is dropped", {B(0x1001, hello), B(0x1002, ""), B(0x1001, hello)}, {"5,0"}, {},
       ZRX_EVENT_DONE, "", hello},
      {"fewer bytes than announced", {B(0x1003, "3000"), B(0x1001, k1024), B(0x1002, "")}, {"1024,3000"}, {"3000"},
       ZRX_EVENT_FAILED, "size mismatch", "old"},
      {"more bytes than announced", {B(0x1003, "4"), B(0x1001, hello), B(0x1002, "")}, {"0,4"}, {"4"},
       ZRX_EVENT_FAILED, "size mismatch", "old"},
      {"a size past 4 GiB is checked too", {B(0x1003, "5000000000"), B(0x1001, hello), B(0x1002, "")},
       {"5,5000000000"}, {"5000000000"}, ZRX_EVENT_FAILED, "size mismatch", "old"},
      {"4 GiB and 5 bytes against 5 bytes", {B(0x1003, "4294967301"), B(0x1001, hello), B(0x1002, "")},
       {"5,4294967301"}, {"4294967301"}, ZRX_EVENT_FAILED, "size mismatch", "old"},
      {"a size past 2^64 announces nothing", {B(0x1003, "18446744073709551616"), B(0x1001, hello), B(0x1002, "")},
       {"5,0"}, {"18446744073709551616"}, ZRX_EVENT_DONE, "", hello},
      {"wrong digest", {B(0x1001, hello), B(0x1002, std::string(32, '0'))}, {"5,0"}, {}, ZRX_EVENT_FAILED,
       "digest mismatch", "old"},
      {"upload stopped by its sender", {B(0x1003, "2048"), B(0x1001, k1024), B(0x1002, "terminated")},
       {"1024,2048"}, {"2048"}, ZRX_EVENT_FAILED, "terminated", "old"},
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    rec.events.clear();
    const std::string folder = env.makeDir("case" + std::to_string(n++));
    const std::string target = env.writeFile("case" + std::to_string(n - 1) + "/got.bin", "old");
    server.setDownloadBlocks(c.blocks);
    auto d = make(target);
    d->Start();
    ASSERT_TRUE(waitUntil([&] { return rec.saw(ZRX_EVENT_DONE) || rec.saw(ZRX_EVENT_FAILED); }, 10s));
    ASSERT_TRUE(waitUntil([&] { return server.closes().size() == static_cast<size_t>(n); }, 10s));
    d.reset();
    EXPECT_EQ(rec.texts(ZRX_EVENT_PROGRESS), c.progress);
    EXPECT_EQ(rec.texts(ZRX_EVENT_SIZE), c.sizes);
    EXPECT_EQ(rec.texts(c.end), std::vector<std::string>{c.endText});
    EXPECT_FALSE(rec.saw(c.end == ZRX_EVENT_DONE ? ZRX_EVENT_FAILED : ZRX_EVENT_DONE));
    EXPECT_EQ(testsupport::ReadFile(target), c.content);
    EXPECT_EQ(Files(folder), std::vector<std::string>{"got.bin"});
  }
  EXPECT_EQ(server.downloadRequests().front(), "EF02;FILE-1");
  EXPECT_EQ(server.closes().front(), "EF05;FILE-1");
}

// A downloaded file gets the modes the user's umask leaves, as any file the user saves.
TEST_F(ZrxDownloadTest, DownloadedFileFollowsTheUmask) {
  const struct {
    mode_t umask, mode;
  } cases[] = {{022, 0644}, {077, 0600}, {002, 0664}, {027, 0640}};
  const mode_t saved = ::umask(022);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    rec.events.clear();
    ::umask(c.umask);
    const std::string target = env.makeDir("umask" + std::to_string(n++)) + "/got.bin";
    server.setDownloadBlocks({B(0x1003, "5"), B(0x1001, "hello"), B(0x1002, "")});
    auto d = make(target);
    d->Start();
    ASSERT_TRUE(waitUntil([&] { return rec.saw(ZRX_EVENT_DONE) || rec.saw(ZRX_EVENT_FAILED); }, 10s));
    d.reset();
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
  }
  ::umask(saved);
}

// Stopped before the end record: the close request goes out, the connection ends, and no file appears.
TEST_F(ZrxDownloadTest, StopBeforeTheEnd) {
  server.setDownloadBlocks({B(0x1003, "2048"), B(0x1001, Pattern(1024))});
  const std::string folder = env.makeDir("stop");
  const std::string target = folder + "/got.bin";
  auto d = make(target, "ID-7");
  d->Start();
  ASSERT_TRUE(waitUntil([&] { return rec.saw(ZRX_EVENT_PROGRESS); }, 10s));
  d->Stop();
  ASSERT_TRUE(server.waitForClose());
  EXPECT_EQ(server.closes(), std::vector<std::string>{"EF05;ID-7"});
  EXPECT_TRUE(server.server().waitForNoClient(10s));
  d.reset();
  EXPECT_TRUE(Files(folder).empty());
  EXPECT_FALSE(rec.saw(ZRX_EVENT_DONE));
}

// A target folder that does not exist: a failure at once, no request, and the transfer still closed on the server.
TEST_F(ZrxDownloadTest, TargetCannotBeCreated) {
  auto d = make(env.makeDir("x") + "/missing/got.bin");
  d->Start();
  ASSERT_TRUE(waitUntil([&] { return rec.saw(ZRX_EVENT_FAILED); }, 10s));
  EXPECT_EQ(rec.texts(ZRX_EVENT_FAILED), std::vector<std::string>{"write error: cannot create the file"});
  EXPECT_TRUE(server.waitForClose());
  EXPECT_TRUE(server.downloadRequests().empty());
}

// Freed while records still arrive and without any stop: the thread ends and nothing is left behind.
TEST_F(ZrxDownloadTest, FreedWhileReceiving) {
  std::vector<Block> blocks{B(0x1003, "4194304")};
  for (int i = 0; i < 4096; ++i) blocks.push_back(B(0x1001, Pattern(1024)));
  server.setDownloadBlocks(blocks);
  const std::string folder = env.makeDir("freed");
  auto d = make(folder + "/got.bin");
  d->Start();
  ASSERT_TRUE(waitUntil([&] { return rec.saw(ZRX_EVENT_PROGRESS); }, 10s));
  d.reset();
  EXPECT_TRUE(Files(folder).empty());
}

// A 5 MB file uploaded by one transfer and downloaded by another through the server arrives identical, with the
// uploader's digest as the end text.
TEST_F(ZrxDownloadTest, RoundTripThroughTheServer) {
  const std::string content = Pattern(5 * 1024 * 1024);
  const std::string source = env.writeFile("up/big.bin", content);
  server.setAnswerFields("BIG-1", "1", "1000000000");
  Recorder upRec;
  TZRX_NET_UpLoadFile up(server.entry(), source, &Recorder::Callback, &upRec);
  up.ClientOptions = Fast();
  up.Timing.StopPollMs = 10;
  up.Start();
  ASSERT_TRUE(server.waitForRecord(0x1002, 60s));
  up.Stop();
  ASSERT_TRUE(server.server().waitForNoClient(10s));

  const std::string target = env.makeDir("down") + "/big.bin";
  auto d = make(target, "BIG-1");
  d->Start();
  ASSERT_TRUE(waitUntil([&] { return rec.saw(ZRX_EVENT_DONE) || rec.saw(ZRX_EVENT_FAILED); }, 60s));
  EXPECT_EQ(rec.texts(ZRX_EVENT_DONE), std::vector<std::string>{FileServerDouble::Md5Hex(content)});
  d.reset();
  EXPECT_TRUE(testsupport::ReadFile(target) == content);
}

}  // namespace
}  // namespace filetransfer
