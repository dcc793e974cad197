/*
 * Plays the serving side of file upload and download for a client under test. The framework server
 * passes received bodies to onBody() on its own thread, which records raw data blocks and tells
 * operation-99 invokes apart by their first four characters. What arrives is stored under lock_
 * and announced through changed_, which the wait methods sleep on; frames are sent after lock_ is
 * released. A download without a script is built from the recorded upload, so the upload has to
 * come first.
 */
#include "testsupport/FileServerDouble.h"
#include "platform/ThreadSafety.h"

#include <openssl/evp.h>

#include <cstdio>

namespace testsupport {

FileServerDouble::FileServerDouble() {
  // The literal is split because a hex escape takes in as many hex digits as follow: in one piece,
  // the A000 would become part of the first character.
  server_.setConnectHandler([](FrameworkTestServer& s) { s.sendFrame(fwire::InvokeText(77, "\x01" "A000\x01")); });
  server_.setBodyHandler([this](FrameworkTestServer&, const std::string& body) { onBody(body); });
}

void FileServerDouble::setAnswerFields(std::string fileId, std::string periods, std::string bps) {
  platform::Lock g(lock_);
  fileId_ = std::move(fileId);
  periods_ = std::move(periods);
  bps_ = std::move(bps);
}

bool FileServerDouble::sendStart() {
  uint32_t id;
  {
    // The lock is dropped before sending, so a slow write does not hold up readers of the records.
    // Start and stop signals share the counter: 500, 501 and so on.
    platform::Lock g(lock_);
    id = nextInvoke_++;
  }
  return server_.sendFrame(fwire::InvokeText(id, "EF03"));
}

bool FileServerDouble::sendStop() {
  uint32_t id;
  {
    platform::Lock g(lock_);
    id = nextInvoke_++;
  }
  return server_.sendFrame(fwire::InvokeText(id, "EF04"));
}

void FileServerDouble::onBody(const std::string& body) {
  if (body.empty()) return;
  if (static_cast<uint8_t>(body[0]) == 0x00) {  // a raw data block
    std::string r = body.substr(1);
    Record rec;
    rec.at = std::chrono::steady_clock::now();
    if (r.size() >= 4) {
      // Both fields are little-endian: bytes 01 10 00 04 give code 0x1001 and length 1024.
      rec.code = static_cast<uint16_t>(static_cast<uint8_t>(r[0]) | static_cast<uint8_t>(r[1]) << 8);
      rec.length = static_cast<uint16_t>(static_cast<uint8_t>(r[2]) | static_cast<uint8_t>(r[3]) << 8);
    }
    // 1028 is four header bytes plus 1024 of payload. A block of another size, or one claiming
    // more than 1024, is still recorded, but with padded false and data empty.
    rec.padded = r.size() == 1028 && rec.length <= 1024;
    if (rec.padded) {
      rec.data = r.substr(4, rec.length);
      for (size_t i = 4 + rec.length; i < r.size(); ++i)
        if (r[i] != 0) rec.padded = false;
    }
    {
      platform::Lock g(lock_);
      records_.push_back(std::move(rec));
    }
    changed_.notify_all();
    return;
  }
  fwire::Apdu a = fwire::ParseApdu(body);
  if (!a.ok || a.kind != 0xA1 || a.operation != 99 || !a.hasText) return;
  if (a.text.rfind("EF05", 0) == 0) {
    {
      platform::Lock g(lock_);
      closes_.push_back(a.text);
    }
    changed_.notify_all();
    return;
  }
  if (a.text.rfind("EF02", 0) == 0) {
    serveDownload(a.invokeId, a.text);
    return;
  }
  if (a.text.rfind("EF01", 0) != 0) return;
  Mode mode;
  std::string answer;
  bool autoStart;
  {
    platform::Lock g(lock_);
    requests_.push_back(a.text);
    mode = mode_;
    autoStart = autoStart_;
    // Busy puts a fixed word in the file id's place and keeps the rest:
    // EF81;max_connections_limit;1;1000000 with the default fields.
    answer = "EF81;" + (mode == Mode::Busy ? std::string("max_connections_limit") : fileId_) + ";" + periods_ + ";" + bps_;
  }
  changed_.notify_all();
  switch (mode) {
    case Mode::Accept:
      server_.sendFrame(fwire::ResultText(a.invokeId, answer));
      // Sent from the same thread after the result, so the client gets the answer before the start
      // signal.
      if (autoStart) sendStart();
      break;
    case Mode::Busy:
      server_.sendFrame(fwire::ResultText(a.invokeId, answer));
      break;
    case Mode::Refuse:
      server_.sendFrame(fwire::Error(a.invokeId, 1));
      break;
    case Mode::Silent:
      break;
  }
}

std::string FileServerDouble::Block(uint16_t code, const std::string& data, bool prefix, uint16_t length) {
  // 0xFFFF stands for the real size of data; another value goes into the header as given, so it
  // can differ from the payload's size.
  if (length == 0xFFFF) length = static_cast<uint16_t>(data.size());
  std::string r(4, '\0');
  r[0] = static_cast<char>(code & 0xFF);
  r[1] = static_cast<char>(code >> 8);
  r[2] = static_cast<char>(length & 0xFF);
  r[3] = static_cast<char>(length >> 8);
  r += data.substr(0, 1024);
  r.resize(1028, '\0');
  return prefix ? std::string(1, '\0') + r : r;
}

void FileServerDouble::serveDownload(uint32_t invokeId, const std::string& request) {
  std::vector<std::string> blocks;
  bool answer;
  {
    platform::Lock g(lock_);
    downloadRequests_.push_back(request);
    answer = answerDownloads_;
    blocks = script_;
    // Replays the upload: its size in decimal, the data in pieces of at most 1024 bytes, then the
    // data of the last end record. 2500 bytes give pieces of 1024, 1024 and 452; with nothing
    // uploaded, a size of "0" is followed directly by an empty end record.
    if (!scripted_) {
      std::string data, end;
      for (auto& r : records_) {
        if (r.code == 0x1001) data += r.data;
        if (r.code == 0x1002) end = r.data;
      }
      blocks.push_back(Block(0x1003, std::to_string(data.size())));
      for (size_t at = 0; at < data.size(); at += 1024) blocks.push_back(Block(0x1001, data.substr(at, 1024)));
      blocks.push_back(Block(0x1002, end));
    }
  }
  changed_.notify_all();
  if (!answer) return;
  // Repeats what follows "EF02;". The min keeps substr in range for a bare "EF02", where a start
  // of 5 would throw.
  server_.sendFrame(fwire::ResultText(invokeId, "EF82;" + request.substr(std::min<size_t>(5, request.size()))));
  for (auto& b : blocks) server_.sendFrame(b);
}

std::vector<std::string> FileServerDouble::downloadRequests() const {
  platform::Lock g(lock_);
  return downloadRequests_;
}

std::vector<std::string> FileServerDouble::closes() const {
  platform::Lock g(lock_);
  return closes_;
}

bool FileServerDouble::waitForClose(std::chrono::milliseconds deadline) const {
  platform::UniqueLock g(lock_);
  // Waiting does not use up a close: one recorded earlier satisfies the wait at once.
  return g.wait_for(changed_, deadline, [&]() TS_REQUIRES(lock_) { return !closes_.empty(); });
}

std::vector<std::string> FileServerDouble::requests() const {
  platform::Lock g(lock_);
  return requests_;
}

std::vector<FileServerDouble::Record> FileServerDouble::records() const {
  platform::Lock g(lock_);
  return records_;
}

std::vector<FileServerDouble::Record> FileServerDouble::recordsOf(uint16_t code) const {
  std::vector<Record> out;
  for (auto& r : records())
    if (r.code == code) out.push_back(r);
  return out;
}

std::string FileServerDouble::receivedData() const {
  std::string out;
  for (auto& r : recordsOf(0x1001)) out += r.data;
  return out;
}

std::string FileServerDouble::Md5Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // n receives the digest's length, 16 bytes for MD5, which gives 32 characters.
  EVP_Digest(data.data(), data.size(), md, &n, EVP_md5(), nullptr);
  std::string hex;
  char buf[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", md[i]);
    hex += buf;
  }
  return hex;
}

bool FileServerDouble::waitForRecord(uint16_t code, std::chrono::milliseconds deadline) const {
  platform::UniqueLock g(lock_);
  return g.wait_for(changed_, deadline, [&]() TS_REQUIRES(lock_) {
    for (auto& r : records_)
      if (r.code == code) return true;
    return false;
  });
}

}  // namespace testsupport
