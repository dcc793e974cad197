#pragma once
// A channel with the operations the generic channel leaves open, and a handler that records what it gets.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/log/LogHook.h"
#include "callcontrol/channel/Channel.h"
#include "platform/Messages.h"
#include "platform/Process.h"

namespace callcontrol::testing {

class TestChannel : public TVKR_Channel {
 public:
  bool INITIALIZE_HANDLER(const TVKR_HandlerInfo* Info, uint32_t User) override {
    if (Info == nullptr) return false;
    SetHandler(Info->InterfaceVersion, Info->Handler, User);
    return true;
  }
  bool FINALIZE() override { return true; }
  uint32_t ACCEPT(uint32_t, const std::string&) override { return VKR_RESULT_NOT_IMPLEMENTED; }
  uint32_t REJECT(uint32_t, uint16_t, const std::string&) override { return VKR_RESULT_NOT_IMPLEMENTED; }
  uint32_t DISCONNECT(uint32_t, int32_t) override { return VKR_RESULT_NOT_IMPLEMENTED; }
  uint32_t DIAL(uint32_t, const std::string&, const std::string&) override { return VKR_RESULT_NOT_IMPLEMENTED; }
  uint32_t CONNECT(uint32_t, const std::string&, int32_t) override { return VKR_RESULT_NOT_IMPLEMENTED; }

  // A listed call with a fresh CallID.
  TVKR_CallRef AddNewCall() {
    auto call = std::make_shared<TVKR_Call>(this);
    call->CallID = NewCallID();
    EXPECT_EQ(ADD_CALL(call), call->CallID);
    return call;
  }
};

// One record as the handler saw it.
struct Received {
  std::vector<uint8_t> bytes;
  uint32_t size = 0;
  uint32_t user = 0;
  uint32_t threadId = 0;
};

// Records every call of the handler. The handler finds its recorder through the user value; OnRecord, when
// set, runs inside the handler (it may block or throw).
class Recorder {
 public:
  Recorder();
  ~Recorder();
  uint32_t user() const { return user_; }

  std::function<void(const Received&)> OnRecord;

  std::vector<Received> records() const {
    std::lock_guard<std::mutex> hold(lock_);
    return records_;
  }
  size_t count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return records_.size();
  }
  // Waits until at least n records arrived (5 s at most).
  bool waitFor(size_t n) const;

  static void Handler(void* Data, uint32_t Size, uint32_t User);

 private:
  void Add(const void* Data, uint32_t Size, uint32_t User);

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<Received> records_;
  uint32_t user_;
};

// The u16 at offset of a record's bytes, and the other widths.
uint16_t U16At(const std::vector<uint8_t>& bytes, size_t offset);
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset);
// The short text at offset.
std::string ShortTextAt(const std::vector<uint8_t>& bytes, size_t offset);

// Collects log lines while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  bool contains(const std::string& part) const;
  void clear();

 private:
  static int32_t Hook(int32_t Level, const char* Module, const char* Text, uint32_t Flags);
  base::LogHookFn saved_;
};

}  // namespace callcontrol::testing
