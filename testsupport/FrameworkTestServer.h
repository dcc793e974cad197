#pragma once
// A framework server for tests: it listens on 127.0.0.1 (port 0), takes one client at a time, cuts what the client
// sends into frames, records every body, and sends what the test or its scripted handler asks for.
//
// Its bytes are written here from the wire format alone (16-bit little-endian total length, then the body; BER
// with one-byte identifiers and the long length 0x84 + four bytes least significant first) and share no code with
// the program's own framing or codec, so that a misreading of the format on one side shows up as a failure.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include "platform/ThreadSafety.h"

namespace testsupport {

namespace fwire {

std::string Frame(std::string_view body);
inline std::string KeepAlive() { return std::string("\x02\x00", 2); }
// A definite length: one byte below 128, else 0x84 and four bytes least significant first.
std::string Length(size_t length);
std::string Tlv(uint8_t identifier, std::string_view content);
// INTEGER in 1..4 bytes: 1 for -127..127, 2 for -32767..32767, 3 for -8388607..8388607, else 4.
std::string Integer(int64_t value);
std::string OctetString(std::string_view value);

// ROSE APDUs. The argument / result is given as its complete element (e.g. OctetString("...")); empty for none.
std::string Invoke(int64_t invokeId, int32_t operation, std::string_view argument);
std::string InvokeText(int64_t invokeId, std::string_view text);
std::string Result(int64_t invokeId, int32_t operation, std::string_view result);
std::string ResultText(int64_t invokeId, std::string_view text);
std::string ResultEmpty(int64_t invokeId);  // only the invoke id
std::string Error(int64_t invokeId, int32_t errorValue);
std::string Reject(int64_t invokeId);

// A string frame: kind, text offset 8, two zero bytes, invoke id (32-bit little-endian), text, a zero byte.
std::string StringFrame(uint8_t kind, uint32_t invokeId, std::string_view text);
// A raw data body: 0x00 and the data.
std::string Raw(std::string_view data);

// A ROSE body as read here. ok is false when the bytes do not follow the format.
struct Apdu {
  bool ok = false;
  uint8_t kind = 0;
  int64_t invokeId = -1;
  int32_t operation = -1;  // -1: none in the APDU
  bool hasText = false;   // an OCTET STRING argument or result
  std::string text;
  int32_t errorValue = 0;
};
Apdu ParseApdu(std::string_view body);

}  // namespace fwire

class FrameworkTestServer {
 public:
  // Called on the server thread for each body received (keep-alives as empty bodies).
  using BodyHandler = std::function<void(FrameworkTestServer& server, const std::string& body)>;
  using ConnectHandler = std::function<void(FrameworkTestServer& server)>;

  FrameworkTestServer();
  ~FrameworkTestServer();
  FrameworkTestServer(const FrameworkTestServer&) = delete;
  FrameworkTestServer& operator=(const FrameworkTestServer&) = delete;

  int port() const { return port_; }
  std::string portText() const { return std::to_string(port_); }

  void setBodyHandler(BodyHandler handler);
  void setConnectHandler(ConnectHandler handler);
  // Answers every operation-99 invoke that wants an answer with a result whose text `answer` gives (nullopt: no
  // answer). Replaces the body handler.
  void answerTexts(std::function<std::optional<std::string>(const std::string& text)> answer);
  // Sends a keep-alive every `ms` while a client is connected; 0 stops.
  void setKeepAliveInterval(uint32_t ms);
  // Keep-alives sent by the interval above.
  int keepAlivesSent() const { return keepAlivesSent_.load(); }

  bool waitForClient(std::chrono::milliseconds deadline = std::chrono::seconds(5)) const;
  bool waitForNoClient(std::chrono::milliseconds deadline = std::chrono::seconds(5)) const;
  bool clientConnected() const;
  int acceptedCount() const { return accepted_.load(); }

  // Every body received so far, keep-alives included, in order.
  std::vector<std::string> bodies() const;
  size_t keepAlivesReceived() const;
  void clearBodies();
  // The first body received (from `from` on) that satisfies `match`, waiting until the deadline.
  std::optional<std::string> waitForBody(const std::function<bool(const std::string&)>& match,
                                         std::chrono::milliseconds deadline = std::chrono::seconds(5),
                                         size_t from = 0) const;
  // The first ROSE body of `kind` (and operation-99 text, when given).
  std::optional<fwire::Apdu> waitForApdu(uint8_t kind, std::optional<std::string> text = std::nullopt,
                                         std::chrono::milliseconds deadline = std::chrono::seconds(5)) const;

  // Raw bytes to the client; with a pause > 0 each byte is its own write, that long after the previous one.
  bool send(std::string_view bytes, std::chrono::milliseconds pausePerByte = std::chrono::milliseconds(0));
  bool sendFrame(std::string_view body) { return send(fwire::Frame(body)); }
  // Closes the client's connection.
  void dropClient();

 private:
  void run();
  void wake();
  void closeClient();
  void readClient();

  int listenFd_ = -1;
  int wakeFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<uint32_t> keepAliveMs_{0};
  std::atomic<int> keepAlivesSent_{0};

  mutable platform::Mutex sendLock_;  // guards clientFd_ changes and writes
  int clientFd_ = -1;  // changed by the server thread only, so it reads it without the lock
  std::string input_;  // server thread only

  mutable platform::Mutex lock_;  // guards the fields below
  mutable std::condition_variable changed_;
  std::vector<std::string> bodies_ TS_GUARDED_BY(lock_);
  bool connected_ TS_GUARDED_BY(lock_) = false;
  BodyHandler bodyHandler_ TS_GUARDED_BY(lock_);
  ConnectHandler connectHandler_ TS_GUARDED_BY(lock_);

  std::thread thread_;
};

}  // namespace testsupport
