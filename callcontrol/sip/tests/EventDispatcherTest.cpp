// The one dispatcher of engine records: one owner per event code, the guard of named handlers, the groups, and
// the codes that the SIP channel's components own between them.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "callcontrol/sip/EventDispatcher.h"
#include "callcontrol/sip/SipChannel.h"
#include "testsupport/OwnerThread.h"

namespace callcontrol {
namespace {

using Group = TSIP_EventDispatcher::Group;

// Value-initialised, so fields other than Size and Code are zero, and a handler that looks
// something up by them has nothing real to find.
SIP_UA_EVENT RecordOf(int32_t Code) {
  SIP_UA_EVENT r{};
  r.Size = SIP_UA_EVENT_SIZE;
  r.Code = Code;
  return r;
}

// Each handler leaves its letter in ran, so the final comparison shows both which handlers ran and
// in what order.
TEST(EventDispatcher, EachCodeHasOneOwnerAndRunsOnlyItsHandler) {
  TSIP_EventDispatcher dispatcher;
  std::vector<std::string> ran;
  EXPECT_TRUE(dispatcher.Register(Group::Call, 256, "A", [&](const SIP_UA_EVENT&) { ran.push_back("A"); }));
  // Ownership of a code spans the groups: 256 already belongs to "A" in Group::Call, so a claim
  // from Group::Information is refused too and "B" must not turn up in ran.
  EXPECT_FALSE(dispatcher.Register(Group::Information, 256, "B", [&](const SIP_UA_EVENT&) { ran.push_back("B"); }));
  // A refused empty handler leaves no entry behind; the dispatch of 257 below returns false
  // because of that.
  EXPECT_FALSE(dispatcher.Register(Group::Call, 257, "empty", {}));
  EXPECT_TRUE(dispatcher.Register(Group::Information, 512, {}, [&](const SIP_UA_EVENT&) { ran.push_back("C"); }));

  EXPECT_TRUE(dispatcher.Dispatch(RecordOf(256)));
  EXPECT_FALSE(dispatcher.Dispatch(RecordOf(257)));
  // A group runs only its own codes.
  EXPECT_FALSE(dispatcher.Dispatch(Group::Information, RecordOf(256)));
  EXPECT_FALSE(dispatcher.Dispatch(Group::Call, RecordOf(512)));
  EXPECT_TRUE(dispatcher.Dispatch(Group::Information, RecordOf(512)));
  // Five dispatches were made but two found a handler: 256 without a group gave "A", 512 within
  // its own group gave "C".
  EXPECT_EQ(ran, (std::vector<std::string>{"A", "C"}));

  dispatcher.Clear();
  EXPECT_FALSE(dispatcher.Dispatch(RecordOf(256)));
  EXPECT_EQ(ran.size(), 2u);
}

// The name given to Register decides what happens to an exception: with a name it goes to the
// callback passed to the constructor, without one it reaches the caller of Dispatch.
TEST(EventDispatcher, NamedHandlersAreGuardedAndUnnamedOnesPassTheirErrorOn) {
  std::vector<std::string> reported;
  TSIP_EventDispatcher dispatcher([&](const std::string& Name) { reported.push_back(Name); });
  dispatcher.Register(Group::Call, 256, "GUARDED", [](const SIP_UA_EVENT&) { throw std::runtime_error("x"); });
  dispatcher.Register(Group::Information, 512, {}, [](const SIP_UA_EVENT&) { throw std::runtime_error("y"); });

  // True although the handler threw: the result tells that the code had a handler, not that the
  // handler succeeded.
  EXPECT_TRUE(dispatcher.Dispatch(RecordOf(256)));
  EXPECT_EQ(reported, std::vector<std::string>{"GUARDED"});
  EXPECT_THROW(dispatcher.Dispatch(RecordOf(512)), std::runtime_error);
  // The error of the unnamed handler was passed on without being reported as well, so the count
  // stays at one.
  EXPECT_EQ(reported.size(), 1u);
}

// Register is called from inside Dispatch on the same dispatcher, so Dispatch must neither hold a
// lock that Register needs nor lose the running handler when the table changes.
TEST(EventDispatcher, HandlersMayRegisterWhileTheyRun) {
  TSIP_EventDispatcher dispatcher;
  int late = 0;
  dispatcher.Register(Group::Call, 256, "A", [&](const SIP_UA_EVENT&) {
    dispatcher.Register(Group::Call, 257, "B", [&](const SIP_UA_EVENT&) { ++late; });
  });
  EXPECT_TRUE(dispatcher.Dispatch(RecordOf(256)));
  EXPECT_TRUE(dispatcher.Dispatch(RecordOf(257)));
  EXPECT_EQ(late, 1);
}

// The smallest channel that can be created: the call methods are stubs, as the test needs just the
// handlers registered by the base class and its components.
class CodeMapChannel : public TVKR_SIP_Channel {
 public:
  // Called here because, once this body has ended, virtual calls no longer reach this class's
  // overrides.
  ~CodeMapChannel() override { Unpublish(); }
  bool INITIALIZE_HANDLER(const TVKR_HandlerInfo*, uint32_t) override { return true; }
  uint32_t ACCEPT(uint32_t, const std::string&) override { return VKR_RESULT_NOT_IMPLEMENTED; }
  uint32_t REJECT(uint32_t, uint16_t, const std::string&) override { return VKR_RESULT_NOT_IMPLEMENTED; }
  uint32_t DIAL(uint32_t, const std::string&, const std::string&) override { return VKR_RESULT_NOT_IMPLEMENTED; }
  uint32_t CONNECT(uint32_t, const std::string&, int32_t) override { return VKR_RESULT_NOT_IMPLEMENTED; }
};

// The channel's components own the call events and the events that belong to no call, each code once, and leave
// the codes the channel never handled without a handler.
TEST(EventDispatcher, TheChannelsComponentsOwnEveryHandledCode) {
  testsupport::OwnerThread owner;
  std::unique_ptr<CodeMapChannel> channel;
  owner.InvokeSync([&] { channel = std::make_unique<CodeMapChannel>(); });
  // Call and Information name the group expected to own the code; both false means that no handler
  // is expected.
  struct Case {
    int32_t Code;
    bool Call, Information;
  };
  const std::vector<Case> cases = {
      {EVENT_CALL_INVITE, true, false},         {EVENT_CALL_PROCEEDING, true, false},
      {EVENT_CALL_GLOBAL_FAILURE, true, false}, {EVENT_CALL_NOTIFY, true, false},
      {EVENT_CALL_NO_ANSWER, false, false},     {EVENT_CALL_REDIRECTED, false, false},
      {EVENT_CALL_CANCELLED, false, false},     {EVENT_CALL_TIMEOUT, false, false},
      {EVENT_REGISTRATION_NEW, false, true},    {EVENT_REGISTRATION_TERMINATED, false, true},
      {EVENT_MESSAGE_NEW, false, true},         {EVENT_MESSAGE_FAILURE, false, true},
      {EVENT_MESSAGE_REDIRECTED, false, false}, {EVENT_MESSAGE_NEW_OPTIONS, false, true},
      {EVENT_WATCHER_REMOVED, false, true},     {EVENT_SUBSCRIPTION_UPDATE, false, true},
      {EVENT_SUBSCRIPTION_RELEASED, false, true}, {EVENT_NOTIFICATION_REQUEST_FAILURE, false, true},
      {EVENT_NONE, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Code);
    // Handles is asked without a group, so either flag makes the expected answer true.
    EXPECT_EQ(channel->EventDispatcher().Handles(c.Code), c.Call || c.Information);
    // Only codes without side effects are dispatched here: an empty record finds no call.
    if (c.Code >= EVENT_CALL_INVITE && c.Code <= EVENT_CALL_NOTIFY && c.Code != EVENT_CALL_INVITE &&
        c.Code != EVENT_CALL_NOTIFY)
      EXPECT_EQ(channel->HandleCallEvent(RecordOf(c.Code)), c.Call);
  }
  // Frees the channel on the thread that created it; left to the end of the scope, the unique_ptr
  // would free it on the test's thread.
  owner.InvokeSync([&] { channel.reset(); });
}

}  // namespace
}  // namespace callcontrol
