#pragma once
// A file server for tests, over the framework server double: it answers upload requests (accept, busy, refuse or
// silence), can send the start and stop signals itself or on the test's word, and reads the 1028-byte records
// the client sends. Written from the byte formats alone; its digest comes from OpenSSL, not from the program.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/FrameworkTestServer.h"
#include "platform/ThreadSafety.h"

namespace testsupport {

class FileServerDouble {
 public:
  enum class Mode { Accept, Busy, Refuse, Silent };
  struct Record {
    uint16_t code = 0;
    uint16_t length = 0;
    std::string data;  // the first `length` bytes
    bool padded = true;  // 1028 bytes in all, zero after length
    std::chrono::steady_clock::time_point at;
  };

  FileServerDouble();
  int port() const { return server_.port(); }
  std::string entry() const { return "127.0.0.1:" + server_.portText(); }
  FrameworkTestServer& server() { return server_; }

  // What an upload request is answered with; Accept answers "EF81;<fileId>;<periods>;<bps>".
  void setMode(Mode mode) { platform::Lock g(lock_); mode_ = mode; }
  void setAnswerFields(std::string fileId, std::string periods, std::string bps);
  // Sends the start signal right after an accepting answer.
  void setAutoStart(bool on) { platform::Lock g(lock_); autoStart_ = on; }
  bool sendStart();
  bool sendStop();

  // Download requests ("EF02;<id>") are answered "EF82;<id>" and then sent blocks: the scripted ones when set,
  // else a size record, data records and the end record of the upload received so far. Each scripted block is a
  // frame body as it stands; Block() gives a record with the raw-data prefix, or without it.
  void setDownloadBlocks(std::vector<std::string> blocks) { platform::Lock g(lock_); script_ = std::move(blocks); scripted_ = true; }
  static std::string Block(uint16_t code, const std::string& data, bool prefix = true, uint16_t length = 0xFFFF);
  void setDownloadAnswers(bool on) { platform::Lock g(lock_); answerDownloads_ = on; }
  std::vector<std::string> downloadRequests() const;
  std::vector<std::string> closes() const;  // "EF05;<id>" texts, in order
  bool waitForClose(std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;

  std::vector<std::string> requests() const;  // upload request texts, in order
  std::vector<Record> records() const;
  std::vector<Record> recordsOf(uint16_t code) const;
  // Data records joined, and the upper-case MD5 digest of them.
  std::string receivedData() const;
  static std::string Md5Hex(const std::string& data);
  // Waits until a record of `code` came.
  bool waitForRecord(uint16_t code, std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;

 private:
  void onBody(const std::string& body);
  void serveDownload(uint32_t invokeId, const std::string& request);
  std::vector<std::string> script_;
  bool scripted_ = false;
  bool answerDownloads_ = true;
  std::vector<std::string> downloadRequests_, closes_;
  mutable platform::Mutex lock_;
  mutable std::condition_variable changed_;
  Mode mode_ TS_GUARDED_BY(lock_) = Mode::Accept;
  std::string fileId_ = "FILE-1", periods_ = "1", bps_ = "1000000";
  bool autoStart_ TS_GUARDED_BY(lock_) = true;
  uint32_t nextInvoke_ TS_GUARDED_BY(lock_) = 500;
  std::vector<std::string> requests_ TS_GUARDED_BY(lock_);
  std::vector<Record> records_ TS_GUARDED_BY(lock_);
  // Last, so that its thread is joined before the fields its handlers use are taken apart.
  FrameworkTestServer server_;
};

}  // namespace testsupport
