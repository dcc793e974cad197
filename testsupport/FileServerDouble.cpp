#include "testsupport/FileServerDouble.h"

#include <openssl/evp.h>

#include <cstdio>

namespace testsupport {

FileServerDouble::FileServerDouble() {
  server_.setConnectHandler([](FrameworkTestServer& s) { s.sendFrame(fwire::InvokeText(77, "\x01" "A000\x01")); });
  server_.setBodyHandler([this](FrameworkTestServer&, const std::string& body) { onBody(body); });
}

void FileServerDouble::setAnswerFields(std::string fileId, std::string periods, std::string bps) {
  std::lock_guard g(lock_);
  fileId_ = std::move(fileId);
  periods_ = std::move(periods);
  bps_ = std::move(bps);
}

bool FileServerDouble::sendStart() {
  uint32_t id;
  {
    std::lock_guard g(lock_);
    id = nextInvoke_++;
  }
  return server_.sendFrame(fwire::InvokeText(id, "EF03"));
}

bool FileServerDouble::sendStop() {
  uint32_t id;
  {
    std::lock_guard g(lock_);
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
      rec.code = static_cast<uint16_t>(static_cast<uint8_t>(r[0]) | static_cast<uint8_t>(r[1]) << 8);
      rec.length = static_cast<uint16_t>(static_cast<uint8_t>(r[2]) | static_cast<uint8_t>(r[3]) << 8);
    }
    rec.padded = r.size() == 1028 && rec.length <= 1024;
    if (rec.padded) {
      rec.data = r.substr(4, rec.length);
      for (size_t i = 4 + rec.length; i < r.size(); ++i)
        if (r[i] != 0) rec.padded = false;
    }
    {
      std::lock_guard g(lock_);
      records_.push_back(std::move(rec));
    }
    changed_.notify_all();
    return;
  }
  fwire::Apdu a = fwire::ParseApdu(body);
  if (!a.ok || a.kind != 0xA1 || a.operation != 99 || !a.hasText) return;
  if (a.text.rfind("EF01", 0) != 0) return;
  Mode mode;
  std::string answer;
  bool autoStart;
  {
    std::lock_guard g(lock_);
    requests_.push_back(a.text);
    mode = mode_;
    autoStart = autoStart_;
    answer = "EF81;" + (mode == Mode::Busy ? std::string("max_connections_limit") : fileId_) + ";" + periods_ + ";" + bps_;
  }
  changed_.notify_all();
  switch (mode) {
    case Mode::Accept:
      server_.sendFrame(fwire::ResultText(a.invokeId, answer));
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

std::vector<std::string> FileServerDouble::requests() const {
  std::lock_guard g(lock_);
  return requests_;
}

std::vector<FileServerDouble::Record> FileServerDouble::records() const {
  std::lock_guard g(lock_);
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
  std::unique_lock g(lock_);
  return changed_.wait_for(g, deadline, [&] {
    for (auto& r : records_)
      if (r.code == code) return true;
    return false;
  });
}

}  // namespace testsupport
