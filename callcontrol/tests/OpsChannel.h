#pragma once
// A SIP channel for tests against the fake engine library: no pauses and no housekeeping timer, a fixed local
// address, and every posted event recorded as "<event id>:<CallID>:<information text>". OpsChannelTest starts one
// on its own thread with the fake engine and the media binding, registered as 100@example.test.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "callcontrol/tests/ComponentState.h"
#include "callcontrol/EventRecord.h"
#include "callcontrol/sip/SipChannel.h"
#include "callcontrol/tests/TestProcess.h"
#include "platform/Messages.h"
#include "testsupport/OwnerThread.h"
#include "testsupport/fakeengine/FakeEngineControl.h"

namespace callcontrol {

class OpsChannel : public TVKR_SIP_Channel {
 public:
  // The channel leaves the table before this class goes, so no engine callback meets a half-destroyed channel.
  ~OpsChannel() override { Unpublish(); }
  OpsChannel() {
    CallOpsOf(*this).CallPauseMs = 0;
    FinalizePauseMs = 0;
    MediaOf(*this).CloseChannelPauseMs = 0;
    platform::KillTimer(WindowHandle(), kTimerId);
  }
  bool POST_MESSAGE(TVKR_Call* Call, uint16_t EventId, const TVKR_Event* Template, const char*) override {
    std::lock_guard<std::mutex> hold(lock);
    posted.push_back(std::to_string(EventId) + ":" + std::to_string(Call ? Call->CallID.load() : 0) + ":" +
                     (Template ? ReadShortText(Template->InformationText) : ""));
    return true;
  }
  void GET_LOCAL_NETWORK_ADDRESS(std::string& Address) override { Address = LocalAddress; }
  // Throws while ThrowTones is set, as the media library's tones may.
  uint32_t PLAY_TOUCH_TONES(const std::string& Digits, uint32_t Flags) override {
    if (ThrowTones) throw std::runtime_error("the tones failed");
    return TVKR_SIP_Channel::PLAY_TOUCH_TONES(Digits, Flags);
  }
  std::atomic<bool> ThrowTones{false};
  std::string LocalAddress = "127.0.0.1";
  std::vector<std::string> Posted() {
    std::lock_guard<std::mutex> hold(lock);
    return posted;
  }
  std::mutex lock;
  std::vector<std::string> posted;
};

class OpsChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_.InvokeSync([&] { channel_ = std::make_unique<OpsChannel>(); });
    ch().EngineLibrary = std::make_unique<TVKRD_SIP_Library>();
    ASSERT_TRUE(ch().EngineLibrary->INIT_INSTANCE(testing::ProgramFolder() + "/FakeEngine.so"));
    ch().MediaLibrary = std::make_unique<TPKRD_RTP_Library>(ch().EngineLibrary->Module());
    ASSERT_TRUE(ch().MediaLibrary->INITIALIZE());
    ch().MediaLibrary->SET_PROPERTY("PKR_DISABLE_RECORD_CALL", "1");
    AccountOf(ch()).RegisteredAddress = "100@example.test";
    AccountOf(ch()).RegisteredDomain = "example.test";
    AccountOf(ch()).RegisteredProxy = "example.test";
    fake_ = std::make_unique<testsupport::FakeEngineControl>(ch().EngineLibrary->Module());
    fake_->reset();
  }
  void TearDown() override {
    owner_.InvokeSync([&] { channel_.reset(); });
    fake_.reset();
  }
  OpsChannel& ch() { return *channel_; }

  testsupport::OwnerThread owner_;
  std::unique_ptr<OpsChannel> channel_;
  std::unique_ptr<testsupport::FakeEngineControl> fake_;
};

}  // namespace callcontrol
