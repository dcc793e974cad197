/*
 * Keeps what a channel's handler and the log hook receive, so that tests can inspect it. A plain
 * handler function gets only a user number, so each recorder registers itself under its own number
 * and the handler looks it up there. Log lines go to one process-wide list that all captures
 * share.
 */
#include "callcontrol/channel/tests/TestChannel.h"

#include <chrono>
#include <map>

namespace callcontrol::testing {
namespace {

std::mutex registryLock;
std::map<uint32_t, Recorder*> recorders;
uint32_t nextUser = 100;

std::mutex logLock;
std::vector<std::string> logLines;

}  // namespace

Recorder::Recorder() {
  std::lock_guard<std::mutex> hold(registryLock);
  user_ = nextUser++;
  recorders[user_] = this;
}

Recorder::~Recorder() {
  std::lock_guard<std::mutex> hold(registryLock);
  recorders.erase(user_);
}

bool Recorder::waitFor(size_t n) const {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, std::chrono::seconds(5), [&] { return records_.size() >= n; });
}

// The registry lock is released before Add, so a blocking OnRecord does not hold up other
// recorders. The recorder must therefore outlive the deliveries made to it.
void Recorder::Handler(void* Data, uint32_t Size, uint32_t User) {
  Recorder* recorder = nullptr;
  {
    std::lock_guard<std::mutex> hold(registryLock);
    auto it = recorders.find(User);
    if (it != recorders.end()) recorder = it->second;
  }
  if (recorder == nullptr) {
    ADD_FAILURE() << "handler called for an unknown user value " << User;
    return;
  }
  recorder->Add(Data, Size, User);
}

void Recorder::Add(const void* Data, uint32_t Size, uint32_t User) {
  Received r;
  r.bytes.assign(static_cast<const uint8_t*>(Data), static_cast<const uint8_t*>(Data) + Size);
  r.size = Size;
  r.user = User;
  r.threadId = platform::CurrentThreadId();
  {
    std::lock_guard<std::mutex> hold(lock_);
    records_.push_back(r);
  }
  changed_.notify_all();
  // Runs after the record is stored and without the lock, so waitFor and count work while OnRecord
  // blocks, and a throw loses no record.
  if (OnRecord) OnRecord(r);
}

uint16_t U16At(const std::vector<uint8_t>& bytes, size_t offset) {
  uint16_t v;
  std::memcpy(&v, bytes.data() + offset, sizeof(v));
  return v;
}

uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t v;
  std::memcpy(&v, bytes.data() + offset, sizeof(v));
  return v;
}

// The first byte is the length: bytes 2, 'h', 'i' give "hi".
std::string ShortTextAt(const std::vector<uint8_t>& bytes, size_t offset) {
  return std::string(reinterpret_cast<const char*>(bytes.data() + offset + 1), bytes[offset]);
}

// Captures that overlap must end in reverse order, as each puts back the hook it found.
LogCapture::LogCapture() : saved_(base::LogHook.exchange(&Hook)) { clear(); }

LogCapture::~LogCapture() { base::LogHook.store(saved_); }

int32_t LogCapture::Hook(int32_t, const char* Module, const char* Text, uint32_t) {
  std::lock_guard<std::mutex> hold(logLock);
  logLines.push_back(std::string(Module) + "\t" + Text);
  return -1;
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> hold(logLock);
  return logLines;
}

bool LogCapture::contains(const std::string& part) const {
  for (const std::string& line : lines())
    if (line.find(part) != std::string::npos) return true;
  return false;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> hold(logLock);
  logLines.clear();
}

}  // namespace callcontrol::testing
