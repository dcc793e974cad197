#pragma once
// A SIP channel on the fake engine library for the presence and information-event tests: posted events are
// recorded, the local address is fixed, the housekeeping timer is off and the engine's pauses are zero.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Fields.h"
#include "callcontrol/tests/ComponentState.h"
#include "callcontrol/account/tests/AccountTestChannel.h"
#include "callcontrol/sip/SipChannel.h"
#include "testsupport/OwnerThread.h"
#include "testsupport/fakeengine/FakeEngineControl.h"

namespace callcontrol::testing {

struct Posted {
  uint16_t EventId;
  uint32_t CallID;
  std::string Calling, CallingDisplay, Called, Information, Text;
  // Of a text posted with POST_MESSAGE_TEXT: the message's key, and whether the text was whole.
  std::string MessageKey;
  bool Whole = true;
};

class PresenceTestChannel : public TVKR_SIP_Channel {
 public:
  ~PresenceTestChannel() override { Unpublish(); }
  PresenceTestChannel() {
    FinalizePauseMs = 0;
    AccountOf(*this).AccountPauseMs = 0;
    platform::KillTimer(WindowHandle(), kTimerId);
  }
  bool POST_MESSAGE(TVKR_Call* Call, uint16_t EventId, const TVKR_Event* Template, const char* Text) override {
    Keep(Make(Call, EventId, Template, Text ? Text : ""));
    return true;
  }
  bool POST_MESSAGE_TEXT(TVKR_Call* Call, uint16_t EventId, const TVKR_Event* Template, std::string_view Text,
                         bool Whole) override {
    // Kept whole in one step: a test that waits for the event on another thread never sees it without its text.
    Posted p = Make(Call, EventId, Template, std::string(Text));
    p.Whole = Whole;
    if (Template != nullptr) p.MessageKey = ReadShortText(Template->MessageKey);
    Keep(std::move(p));
    return true;
  }
  void GET_LOCAL_NETWORK_ADDRESS(std::string& Address) override { Address = "127.0.0.1"; }
  void GET_LOCAL_NETWORK_ADDRESS_LIST(std::string& List) override { List = LocalAddresses; }
  int32_t SIP_UNREGISTER() override {
    ++Unregistered;
    return TVKR_SIP_Channel::SIP_UNREGISTER();
  }
  std::vector<Posted> TakePosted() {
    std::lock_guard<std::mutex> hold(lock_);
    return std::exchange(posted_, {});
  }
  std::vector<Posted> Snapshot() {
    std::lock_guard<std::mutex> hold(lock_);
    return posted_;
  }
  // The listed keys of a presence list.
  static std::vector<std::string> Keys(const base::TThreadStringList& List) {
    std::vector<std::string> keys;
    for (int i = 0; i < List.GetCount(); ++i) keys.push_back(List.Get(i));
    return keys;
  }
  std::string LocalAddresses = "127.0.0.1";
  int Unregistered = 0;

 private:
  static Posted Make(TVKR_Call* Call, uint16_t EventId, const TVKR_Event* Template, std::string Text) {
    Posted p{EventId, Call ? Call->CallID.load() : 0, {}, {}, {}, {}, std::move(Text)};
    if (Template != nullptr) {
      p.Calling = ReadShortText(Template->CALLING_PARTY_ADDRESS);
      p.CallingDisplay = ReadShortText(Template->CallingPartyDisplay);
      p.Called = ReadShortText(Template->CALLED_PARTY_ADDRESS);
      p.Information = ReadShortText(Template->InformationText);
    }
    return p;
  }
  void Keep(Posted p) {
    std::lock_guard<std::mutex> hold(lock_);
    posted_.push_back(std::move(p));
  }
  std::mutex lock_;
  std::vector<Posted> posted_;
};

// The channel on the fake engine, registered as 100@example.test through the proxy example.test.
class PresenceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_.InvokeSync([&] { channel_ = std::make_unique<PresenceTestChannel>(); });
    ch().EngineLibrary = std::make_unique<TVKRD_SIP_Library>();
    ASSERT_TRUE(ch().EngineLibrary->INIT_INSTANCE(FakeEnginePath()));
    ch().EngineLibrary->SubscribeAnswerPauseMs = 0;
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
  PresenceTestChannel& ch() { return *channel_; }
  // The recorded calls of one export, each split into its fields (field 0 is the name).
  std::vector<std::vector<std::string>> callsOf(const std::string& name) {
    std::vector<std::vector<std::string>> out;
    for (const std::string& call : fake_->callsOf(name)) {
      std::vector<std::string> fields;
      for (int i = 0; i <= base::CountChar('\t', call); ++i) fields.push_back(base::GetField('\t', call, i));
      out.push_back(fields);
    }
    return out;
  }

  testsupport::OwnerThread owner_;
  std::unique_ptr<PresenceTestChannel> channel_;
  std::unique_ptr<testsupport::FakeEngineControl> fake_;
};

}  // namespace callcontrol::testing
