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
  void setMode(Mode mode) { std::lock_guard g(lock_); mode_ = mode; }
  void setAnswerFields(std::string fileId, std::string periods, std::string bps);
  // Sends the start signal right after an accepting answer.
  void setAutoStart(bool on) { std::lock_guard g(lock_); autoStart_ = on; }
  bool sendStart();
  bool sendStop();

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
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  Mode mode_ = Mode::Accept;
  std::string fileId_ = "FILE-1", periods_ = "1", bps_ = "1000000";
  bool autoStart_ = true;
  uint32_t nextInvoke_ = 500;
  std::vector<std::string> requests_;
  std::vector<Record> records_;
  // Last, so that its thread is joined before the fields its handlers use are taken apart.
  FrameworkTestServer server_;
};

}  // namespace testsupport
