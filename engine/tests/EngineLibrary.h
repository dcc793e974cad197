#pragma once
// A copy of the engine library loaded by its Windows-style name and driven only through its exports, with the
// records its callback delivers collected per user tag.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "engine/SipUaApi.h"
#include "platform/DynLib.h"

namespace engine::testing {

// Records delivered to the callback, kept per user tag (1 to 7).
class EventLog {
 public:
  static EventLog& forTag(int32_t tag);
  static void callback(const SIP_UA_EVENT* event);

  void clear();
  // Waits for the first record with `code` (and matching `extra`), removes it and everything before it.
  // Fails the test and returns a zeroed record when none arrives in time.
  SIP_UA_EVENT waitFor(int32_t code, const std::function<bool(const SIP_UA_EVENT&)>& extra = nullptr,
                       std::chrono::milliseconds deadline = std::chrono::seconds(20));
  // Whether a record with `code` is queued now.
  bool has(int32_t code);
  // The whole body the callback took for the record waitFor returned last (through the library's
  // _SIP_UA_GetEventBody while the record was being handed over), and what that call answered (0 when the record
  // told of no more body than it holds).
  std::string lastWholeBody();
  int32_t lastWholeBodyResult();

  // The library whose records come with this tag: the callback takes their whole bodies from it.
  std::atomic<decltype(&_SIP_UA_GetEventBody)> bodySource{nullptr};

 private:
  struct Delivered {
    SIP_UA_EVENT record;
    std::string wholeBody;
    int32_t wholeBodyResult = 0;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Delivered> events_;
  Delivered last_;
};

// The value of a short text field.
inline std::string shortText(const uint8_t* field) { return std::string(reinterpret_cast<const char*>(field + 1)); }

struct EngineLibrary {
  explicit EngineLibrary(const char* windowsName);
  ~EngineLibrary();

  platform::LibHandle handle = nullptr;
  decltype(&_SIP_UA_Initialize) Initialize = nullptr;
  decltype(&_SIP_UA_Finalize) Finalize = nullptr;
  decltype(&_SIP_UA_Listen) Listen = nullptr;
  decltype(&_SIP_UA_SetUserAgent) SetUserAgent = nullptr;
  decltype(&_SIP_UA_SetProperty) SetProperty = nullptr;
  decltype(&_SIP_UA_RegisterInitiate) RegisterInitiate = nullptr;
  decltype(&_SIP_UA_RegisterUpdate) RegisterUpdate = nullptr;
  decltype(&_SIP_UA_RegisterRemove) RegisterRemove = nullptr;
  decltype(&_SIP_UA_Invite) Invite = nullptr;
  decltype(&_SIP_UA_ReInvite) ReInvite = nullptr;
  decltype(&_SIP_UA_CallAcknowledge) CallAcknowledge = nullptr;
  decltype(&_SIP_UA_CallAnswer) CallAnswer = nullptr;
  decltype(&_SIP_UA_CallDeflect) CallDeflect = nullptr;
  decltype(&_SIP_UA_CallRefuse) CallRefuse = nullptr;
  decltype(&_SIP_UA_CallTerminate) CallTerminate = nullptr;
  decltype(&_SIP_UA_CallTransfer) CallTransfer = nullptr;
  decltype(&_SIP_UA_InfoSend) InfoSend = nullptr;
  decltype(&_SIP_UA_GetMessageBody) GetMessageBody = nullptr;
  decltype(&_SIP_UA_SubscribeInitiate) SubscribeInitiate = nullptr;
  decltype(&_SIP_UA_SubscribeRefresh) SubscribeRefresh = nullptr;
  decltype(&_SIP_UA_SubscribeRemove) SubscribeRemove = nullptr;
  decltype(&_SIP_UA_SubscribeAnswer) SubscribeAnswer = nullptr;
  decltype(&_SIP_UA_SubscribeNotify) SubscribeNotify = nullptr;
  decltype(&_SIP_UA_MessageSend) MessageSend = nullptr;
  decltype(&_SIP_UA_MessageAcknowledge) MessageAcknowledge = nullptr;
  decltype(&_SIP_UA_GetEventBody) GetEventBody = nullptr;
  uint32_t (*Terminate)(uint32_t, uint32_t) = nullptr;
  uint32_t (*UnHold)(uint32_t) = nullptr;

  // Initializes with `tag` and listens on 127.0.0.1 (UDP, or TCP) on a port the kernel had free.
  // Returns the port, 0 on failure.
  int start(int32_t tag, bool tcp = false);
};

// A suite that drives both engine libraries, loaded once for the suite: a() as "VKRD_KarspSIP.DLL", b() as
// "VKRD_SIP.DLL".
class TwoEngineLibraries : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    a_ = new EngineLibrary("VKRD_KarspSIP.DLL");
    b_ = new EngineLibrary("VKRD_SIP.DLL");
  }
  static void TearDownTestSuite() {
    delete a_;
    delete b_;
    a_ = b_ = nullptr;
  }
  static EngineLibrary& a() { return *a_; }
  static EngineLibrary& b() { return *b_; }
  static inline EngineLibrary* a_ = nullptr;
  static inline EngineLibrary* b_ = nullptr;
};

// A port on 127.0.0.1 that was free a moment ago.
int freePort(bool tcp);

}  // namespace engine::testing
