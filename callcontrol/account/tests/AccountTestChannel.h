#pragma once
// A SIP channel for the tests of settings, start, stop and account: the call operations answer "not implemented",
// posted events are recorded instead of queued, engine records are collected, the tick is the test's and the
// housekeeping timer is off.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "callcontrol/tests/ComponentState.h"
#include "callcontrol/sip/SipChannel.h"
#include "callcontrol/tests/TestProcess.h"
#include "platform/registry/Registry.h"
#include "testsupport/OwnerThread.h"

namespace callcontrol::testing {

struct PostedEvent {
  uint16_t EventId;
  uint16_t Cause;
  std::string Information;
};

class AccountTestChannel : public TVKR_SIP_Channel {
 public:
  // The channel leaves the table before this class goes, so no engine callback meets a half-destroyed channel.
  ~AccountTestChannel() override { Unpublish(); }
  AccountTestChannel() {
    FinalizePauseMs = 0;
    AccountOf(*this).AccountPauseMs = 0;
    SetClock(nullptr, [this] { return tick.load(); });
    // The tests drive the status events themselves.
    platform::KillTimer(WindowHandle(), kTimerId);
  }
  uint32_t ACCEPT(uint32_t, const std::string&) override { return VKR_RESULT_NOT_IMPLEMENTED; }
  uint32_t REJECT(uint32_t, uint16_t, const std::string&) override { return VKR_RESULT_NOT_IMPLEMENTED; }
  uint32_t DISCONNECT(uint32_t, int32_t) override { return VKR_RESULT_NOT_IMPLEMENTED; }
  uint32_t DIAL(uint32_t, const std::string&, const std::string&) override { return VKR_RESULT_NOT_IMPLEMENTED; }
  uint32_t CONNECT(uint32_t, const std::string&, int32_t) override { return VKR_RESULT_NOT_IMPLEMENTED; }

  bool POST_MESSAGE(TVKR_Call*, uint16_t EventId, const TVKR_Event* Template, const char*) override {
    PostedEvent e{EventId, 0, {}};
    if (Template != nullptr) {
      e.Cause = Template->Cause;
      e.Information.assign(Template->InformationText.Chars, Template->InformationText.Length);
    }
    std::lock_guard<std::mutex> hold(lock);
    posted.push_back(e);
    return true;
  }
  void MESSAGE_NOTIFY_HANDLER(const SIP_UA_EVENT& Record) override {
    std::lock_guard<std::mutex> hold(lock);
    records.push_back(Record);
  }
  // Records what the routing of properties hands on.
  int32_t SET_SUPPLEMENTARY_SERVICE_CODE(const std::string& Name, const std::string& Value) override {
    routed.push_back("SVC " + Name + "=" + Value);
    return serviceResult;
  }
  bool RTP_SET_PROPERTY(const std::string& Name, const std::string& Value) override {
    routed.push_back("RTP " + Name + "=" + Value);
    return rtpResult;
  }
  std::vector<std::string> routed;
  int32_t serviceResult = 0;
  bool rtpResult = true;

  std::vector<PostedEvent> Posted() {
    std::lock_guard<std::mutex> hold(lock);
    return posted;
  }
  std::vector<SIP_UA_EVENT> Records() {
    std::lock_guard<std::mutex> hold(lock);
    return records;
  }

  std::atomic<uint32_t> tick{1000};
  std::mutex lock;
  std::vector<PostedEvent> posted;
  std::vector<SIP_UA_EVENT> records;
};

// The fake engine library in the program folder.
inline std::string FakeEnginePath() { return (std::filesystem::path(ProgramFolder()) / "FakeEngine.so").string(); }

// Deletes the key in both stores.
inline void DeleteKeyEverywhere(const std::string& Key) {
  for (auto root : {platform::RegRoot::CurrentUser, platform::RegRoot::LocalMachine}) {
    platform::Registry reg(root);
    reg.DeleteKey(Key);
  }
}

// A channel made and freed on its own owner thread (which owns its window and pumps), as on a GUI thread.
class OwnedChannel {
 public:
  OwnedChannel() {
    owner_.InvokeSync([&] { channel_ = std::make_unique<AccountTestChannel>(); });
  }
  ~OwnedChannel() {
    owner_.InvokeSync([&] { channel_.reset(); });
  }
  AccountTestChannel& operator*() { return *channel_; }
  AccountTestChannel* operator->() { return channel_.get(); }
  template <class F>
  void run(F&& f) {
    owner_.InvokeSync([&] { f(*channel_); });
  }

 private:
  testsupport::OwnerThread owner_;
  std::unique_ptr<AccountTestChannel> channel_;
};

}  // namespace callcontrol::testing
