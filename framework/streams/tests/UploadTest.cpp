/*
 * Runs uploads and one kind of download through a client connected to the test server, and checks
 * the exact bytes that cross the wire. The fixture answers the request that opens a transfer. The
 * tests then read back what the server recorded: the request text, the data blocks tagged with the
 * operation id, the empty end block and the digest. Failure cases cover bad names, server
 * refusals, a dropped connection and a file that changes during the upload. Two small helper
 * classes feed the upload a stream that grows at a chosen moment.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "base/Streams.h"
#include "framework/streams/FileStream.h"
#include "framework/streams/NetStream.h"
#include "framework/streams/tests/StreamFixture.h"
#include "framework/znb/tests/LogCapture.h"
#include "testsupport/TempFolder.h"
#include "testsupport/WaitUntil.h"

namespace framework {
namespace {

using testsupport::waitUntil;

// Makes repeatable test data in which byte i is (i * 131 + 7) mod 256, so it starts 7, 138, 13. As
// 131 is odd, the pattern repeats only after 256 bytes. A block of 2044 bytes is no multiple of
// that, so swapped or repeated blocks change the result.
std::string Bytes(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return out;
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before an
// upload opens it.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

class UploadTest : public ConnectedClient {
 protected:
  // The server opens every transfer that the client asks for with 0xEA06 ("EA06;<id>;<Value1>;<Value2>").
  void acceptTransfers(const std::string& code = "1") {
    // The code is captured by value because the answer function is called long after this method
    // has returned.
    answerWith([code](const std::string& request) -> std::optional<std::string> {
      // Both opening ids get the same 0xEA06 reply; other requests get no answer.
      if (request.rfind("EA06;", 0) == 0 || request.rfind("EA07;", 0) == 0) return ServerText("EA06", {code});
      return std::nullopt;
    });
  }
  std::string file(const std::string& name, const std::string& content) {
    const std::string path = testsupport::TestTempPath(name);
    WriteFile(path, content);
    return path;
  }
};

// Each file arrives in blocks of at most 2044 bytes tagged with the operation id, then the end-of-data block and
// the MD5 digest of the whole file.
TEST_F(UploadTest, FileArrivesWholeInTaggedBlocksWithItsDigest) {
  acceptTransfers();
  struct Case {
    size_t size;
    std::vector<size_t> blocks;
  };
  // The sizes sit around the block limit: 2044 fills one block, 2045 spills one byte into a
  // second, and 6000 gives 2044 + 2044 + 1912. An empty file has no data block but still gets the
  // end block and the digest.
  const Case cases[] = {{0, {}}, {1, {1}}, {2044, {2044}}, {2045, {2044, 1}}, {6000, {2044, 2044, 1912}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The block count below is exact, so what the previous case sent must be gone first.
    server.clearBodies();
    const std::string content = Bytes(c.size);
    ASSERT_TRUE(client->NET_UPLOAD_FILE(file("f.bin", content), "target name", 0, "extra"));
    // The request names the operation id that tags every block.
    std::optional<testsupport::fwire::Apdu> open;
    for (const auto& b : server.bodies()) {
      auto a = testsupport::fwire::ParseApdu(b);
      if (a.ok && a.kind == 0xA1 && a.text.rfind("EA06;", 0) == 0) open = a;
    }
    ASSERT_TRUE(open);
    // The id lies between the first two semicolons. In "EA06;12;target name;extra" the search from
    // 5 finds the semicolon at 7, so 7 - 5 = 2 characters, "12", are taken.
    const std::string id = open->text.substr(5, open->text.find(';', 5) - 5);
    EXPECT_EQ(open->text, "EA06;" + id + ";target name;extra");
    const std::string tag = LittleEndian32(static_cast<uint32_t>(std::stoul(id)));
    const std::string digestBlock = tag + Md5Of(content);
    // The digest is the last block, so once it is there the list is complete and can be checked
    // without a race.
    ASSERT_TRUE(waitUntil([&] {
      auto blocks = dataBlocks();
      return !blocks.empty() && blocks.back() == digestBlock;
    }));
    auto blocks = dataBlocks();
    // The two extra blocks are the end of data and the digest. For 6000 bytes that makes five:
    // data at 0 to 2, the bare tag at 3 and the digest at 4.
    ASSERT_EQ(blocks.size(), c.blocks.size() + 2);
    std::string received;
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].substr(0, 4), tag);
      EXPECT_EQ(blocks[i].size() - 4, c.blocks[i]);
      received += blocks[i].substr(4);
    }
    EXPECT_EQ(received, content);
    EXPECT_EQ(blocks[c.blocks.size()], tag);  // end of data
  }
  // A caller's own message id opens the transfer instead of 0xEA06.
  server.clearBodies();
  ASSERT_TRUE(client->NET_UPLOAD_FILE(file("g.bin", "abc"), "v", 0xEA07, ""));
  // With an empty last argument the text must end right after "v", without a closing semicolon.
  EXPECT_TRUE(server.waitForBody([](const std::string& b) {
    auto a = testsupport::fwire::ParseApdu(b);
    return a.ok && a.text.rfind("EA07;", 0) == 0 && a.text.substr(a.text.size() - 2) == ";v";
  }));
}

TEST_F(UploadTest, RefusedOrImpossibleUploadsReportFailureAndSendNoData) {
  acceptTransfers();
  const std::string good = file("ok.bin", "data");
  struct Case {
    const char* name;
    std::string fileName;
    std::string serverCode;
    const char* logged;
  };
  // Each row pairs a file name and a server code with the log text that tells this failure from
  // the others. The first three use the accepting code "1", so the refusal can only come from the
  // file name.
  const Case cases[] = {
      {"empty name", "", "1", "INVALID_FILE_NAME"},
      {"missing file", testsupport::TestTempPath("none.bin"), "1", "EXCEPTION"},
      {"remote name", "  sftp://host/file.bin", "1", "LIBRARY_DISABLED"},
      {"server refuses", good, "0", "REMOTE_OPERATION_FAILURE"},
      {"server error code", good, "2147487748", "REMOTE_OPERATION_FAILURE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    acceptTransfers(c.serverCode);
    server.clearBodies();
    LogCapture log;
    EXPECT_FALSE(client->NET_UPLOAD_FILE(c.fileName, "v", 0, ""));
    EXPECT_GE(log.count(c.logged), 1);
    EXPECT_GE(log.count("OPERATION_FAILURE"), 1);
    EXPECT_TRUE(dataBlocks().empty());
  }
  // A failed upload must also leave the client's list of operations, or dead entries would pile
  // up.
  EXPECT_EQ(client->Operations().Count(), 0u);
  // Without a connection nothing is tried.
  client->NET_DISCONNECT();
  // The disconnect finishes in the background, so the test waits for the idle state before it
  // tries again.
  ASSERT_TRUE(waitUntil([&] { return client->GET_CONNECTION_STATE(0) == LINK_LAYER_STATE_IDLE; }));
  EXPECT_FALSE(client->NET_UPLOAD_FILE(good, "v", 0, ""));
}

// The server goes away in the middle of a transfer: the sending thread fails and so does the upload.
TEST_F(UploadTest, InterruptedUploadReportsFailure) {
  acceptTransfers();
  const std::string big = file("big.bin", Bytes(8 * 1024 * 1024));
  // The handler holds its own share of the flag, so it stays valid whichever of the test and the
  // server lets go last.
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  server.setBodyHandler([dropped](testsupport::FrameworkTestServer& s, const std::string& body) {
    auto a = testsupport::fwire::ParseApdu(body);
    if (a.ok && a.kind == 0xA1 && a.text.rfind("EA06;", 0) == 0)
      s.sendFrame(testsupport::fwire::ResultText(a.invokeId, ServerText("EA06", {"1"})));
    // A leading zero byte marks a data block. The exchange returns the old value, so only the
    // first block drops the client.
    if (!body.empty() && body[0] == '\0' && !dropped->exchange(true)) s.dropClient();
  });
  EXPECT_FALSE(client->NET_UPLOAD_FILE(big, "v", 0, ""));
  EXPECT_TRUE(*dropped);
  // 8 MiB is 8388608 bytes, or 4104 full blocks and 32 bytes more. Fewer than 4104 recorded blocks
  // proves that the transfer was cut short.
  EXPECT_LT(dataBlocks().size(), 8u * 1024 * 1024 / 2044);
}

// A stream that grows after its last read, as a file written while it is uploaded.
class GrowingStream : public base::TMemoryStream {
 public:
  // The first read that finds the end still returns 0, so the reader stops at the old length, but
  // by then the stream is four bytes longer. The position is put back, so only the size gives the
  // change away.
  int64_t Read(void* buffer, int64_t count) override {
    int64_t n = base::TMemoryStream::Read(buffer, count);
    if (n == 0 && !grown_) {
      grown_ = true;
      const int64_t at = Position();
      Seek(0, base::TSeekOrigin::soEnd);
      Write("more", 4);
      Seek(at, base::TSeekOrigin::soBeginning);
    }
    return n;
  }

 private:
  bool grown_ = false;
};

class GrowingUpload : public TZNB_NET_Stream {
 public:
  GrowingUpload(const std::string& fileName, GrowingStream& stream)
      : TZNB_NET_Stream(OPERATION_KIND_UPLOAD, fileName, nullptr, 0) {
    // The base constructor has set up its own stream for the named file. It is replaced by the
    // test's stream, which is marked external because the test owns it.
    delete stream_;
    stream_ = &stream;
    streamIsExternal_ = true;
  }
  // Ends the operation while this object is still whole, before the base destructor runs.
  ~GrowingUpload() override { EndOperation(); }
};

TEST_F(UploadTest, FileThatGrowsWhileReadGetsNoDigestAndTheServerHearsOfTheFailure) {
  GrowingStream growing;
  growing.Write("abcdef", 6);
  growing.SetPosition(0);
  auto upload = std::make_unique<GrowingUpload>(file("grow.bin", "x"), growing);
  // The operation is added before it starts, as its blocks and its failure message carry the
  // operation id.
  ASSERT_TRUE(client->ADD_OPERATION(upload.get()));
  upload->START();
  ASSERT_EQ(platform::WaitForSingleObject(upload->CompleteEvent(), 5000), platform::WAIT_OBJECT_0);
  EXPECT_EQ(upload->Result(), ZNB_RESULT_NONE);
  const std::string failure = "EA05;" + std::to_string(upload->OperationID());
  EXPECT_TRUE(server.waitForBody([&](const std::string& b) { return IsRequest(b, failure); }));
  const std::string tag = LittleEndian32(static_cast<uint32_t>(upload->OperationID()));
  auto blocks = dataBlocks();
  ASSERT_EQ(blocks.size(), 2u);  // the data and the end of data, no digest
  EXPECT_EQ(blocks[0], tag + "abcdef");
  EXPECT_EQ(blocks[1], tag);
  // The upload uses the local stream and the client, so it goes before both.
  upload.reset();
}

// A receiving stream gets its blocks from the server through the client and checks the closing digest.
TEST_F(UploadTest, ReceivingStreamWritesDataAndChecksTheDigest) {
  const std::string content = Bytes(3000);
  struct Case {
    const char* name;
    std::string digestBlock;  // after the id
    uint16_t state;
    const char* logged;
  };
  // The short block is 4 bytes of id and 15 of digest, 19 in all, so it fails on its size before
  // the contents matter.
  const Case cases[] = {
      {"digest matches", Md5Of(content), OPERATION_STATE_COMPLETED, "CONFIRMED"},
      {"digest differs", Md5Of(content + "x"), OPERATION_STATE_FAILED, "FAILED"},
      {"digest block of 19 bytes", Md5Of(content).substr(0, 15), OPERATION_STATE_FAILED, "INVALID_STRING_SIZE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::TMemoryStream target;
    auto download = std::make_unique<TZNB_NET_Stream>(OPERATION_KIND_QUERY, "", &target, 0);
    ASSERT_TRUE(client->ADD_OPERATION(download.get()));
    download->START();
    LogCapture log;
    const std::string tag = LittleEndian32(static_cast<uint32_t>(download->OperationID()));
    // The 3000 bytes go out as 2044 and 956, then the bare tag ends the data and the last frame
    // carries the digest to compare.
    server.sendFrame(testsupport::fwire::Raw(tag + content.substr(0, 2044)));
    server.sendFrame(testsupport::fwire::Raw(tag + content.substr(2044)));
    server.sendFrame(testsupport::fwire::Raw(tag));
    server.sendFrame(testsupport::fwire::Raw(tag + c.digestBlock));
    ASSERT_TRUE(waitUntil([&] { return download->State() == c.state; })) << download->State();
    EXPECT_GE(log.count(c.logged), 1);
    // The local digest covers the bytes received, so it is the same in all three cases, whatever
    // digest the server claimed.
    EXPECT_EQ(download->LocalDigest(), [&] {
      MD5Digest d;
      std::string m = Md5Of(content);
      std::copy(m.begin(), m.end(), d.begin());
      return MD5Print(d);
    }());
    download.reset();
    // A failed digest check changes the state but does not take back the data already written.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.Memory()), static_cast<size_t>(target.Size())),
              content);
  }
  // With neither a stream nor a file there is nothing to receive into.
  EXPECT_THROW(TZNB_NET_Stream(OPERATION_KIND_QUERY, "", nullptr, 0), EStreamAbort);
}

}  // namespace
}  // namespace framework
