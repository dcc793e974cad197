#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "testsupport/FreePort.h"
#include "testsupport/OtherUser.h"
#include "testsupport/WaitUntil.h"
#include "tsp/TspiLine.h"
#include "tsp/tests/LineHarness.h"
#include "testsupport/LoopbackDatagrams.h"

namespace tsp {
namespace {

using testing::EventDatagram;
using testing::LineEventRecord;
using testing::SendDatagram;
using testing::ServiceHarness;
using testing::UdpParty;
using namespace tapi;

constexpr HTAPILINE kLine{0x51};

uint16_t freePort() { return static_cast<uint16_t>(testsupport::FreeUdpTcpPort()); }

// A line opened by the harness, listening on a free port and sending its requests to `requests`.
struct OpenLine {
  explicit OpenLine(uint16_t requestPort, uint32_t makeCallWaitMs = 2000)
      : line(std::make_unique<TSPI_Line>(3, &ServiceHarness::EventProc, kLine,
                                         TspiLineOptions{freePort(), requestPort, makeCallWaitMs})) {
    EXPECT_TRUE(testsupport::waitUntil([&] { return line->ListenPort() != 0; }));
  }
  void Send(const std::string& text) { SendDatagram(line->ListenPort(), text); }
  ServiceHarness service;
  std::unique_ptr<TSPI_Line> line;
};



bool isState(const LineEventRecord& e, HTAPICALL call, TDword state) {
  return e.msg == LINE_CALLSTATE && e.htCall == call && e.p1 == state && e.p2 == 0 && e.htLine == kLine;
}

TEST(TspiLineEvents, IncomingCallThroughItsStates) {
  UdpParty requests;
  OpenLine l(requests.Port());
  l.Send(EventDatagram(0x200, "in-1", "200", "301"));
  ASSERT_TRUE(l.service.WaitForCount(2));
  auto events = l.service.Events();
  EXPECT_EQ(events[0].msg, LINE_NEWCALL);
  EXPECT_EQ(events[0].htCall, HTAPICALL{});
  auto call = l.line->FIND_CALL_ID("IN-1");
  ASSERT_TRUE(call);
  EXPECT_EQ(events[0].p1, static_cast<uintptr_t>(call->Handle()));
  EXPECT_TRUE(isState(events[1], ServiceHarness::NthCall(1), LINECALLSTATE_OFFERING));
  EXPECT_EQ(call->Origin(), LINECALLORIGIN_EXTERNAL);
  EXPECT_EQ(call->CalledParty, "200");
  EXPECT_EQ(call->CallingParty, "301");

  // A repeated event reports nothing; hold, retrieve, disconnect and release each report their state once.
  // The lower-case id in the events finds the call.
  for (uint16_t id : {0x200, 0x202, 0x202, 0x210, 0x212, 0x216, 0x20B}) l.Send(EventDatagram(id, " in-1 "));
  ASSERT_TRUE(l.service.WaitForCount(7));
  events = l.service.Events();
  ASSERT_EQ(events.size(), 7u);
  const TDword expected[] = {LINECALLSTATE_CONNECTED, LINECALLSTATE_ONHOLDPENDTRANSFER, LINECALLSTATE_CONNECTED,
                             LINECALLSTATE_DISCONNECTED, LINECALLSTATE_IDLE};
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(isState(events[i + 2], ServiceHarness::NthCall(1), expected[i])) << i;
  // Idle does not remove the call; it no longer counts as active.
  EXPECT_EQ(l.line->FIND_CALL_ID("in-1"), call);
  EXPECT_EQ(l.line->GET_ACTIVE_CALLS_COUNT(), 0u);
  // Every event came from the listener thread.
  for (const auto& e : events) EXPECT_NE(e.thread, std::this_thread::get_id());
}

// Another local account can reach the line's port, but it is not this user's main program: its events, bare or
// with a forged seal, make no call and get no answer, while the owner's still do.
TEST(TspiLineEvents, EventsFromAnotherLocalUserChangeNothing) {
  if (const std::string why = testsupport::OtherUser::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  UdpParty requests;
  OpenLine l(requests.Port());
  const uint16_t port = l.line->ListenPort();
  const std::string fake = EventDatagram(0x200, "fake-1", "200", "301");
  testsupport::OtherUser other([port, fake](testsupport::OtherUser& me) {
    const int fd = testsupport::SendFromLoopback(port, {fake, testsupport::ForgedSeal(fake)});
    if (fd < 0) return 3;
    me.signal();
    if (!me.awaitSignal()) return 2;
    char reply[256];
    return ::recv(fd, reply, sizeof reply, MSG_DONTWAIT) >= 0 ? 1 : 0;
  });
  ASSERT_TRUE(other.started());
  ASSERT_TRUE(other.awaitSignal());
  // Handled after the other account's datagrams (the listener reads in order).
  l.Send(EventDatagram(0x200, "real-1", "200", "301"));
  ASSERT_TRUE(l.service.WaitForCount(2));
  other.signal();
  EXPECT_EQ(other.exitCode(), 0) << "1: the other account got an answer";
  EXPECT_TRUE(l.line->FIND_CALL_ID("real-1"));
  EXPECT_FALSE(l.line->FIND_CALL_ID("fake-1"));
  EXPECT_EQ(l.service.Events().size(), 2u);
  EXPECT_TRUE(requests.Received().empty());
}

// A flood of new call ids makes no more calls than the line keeps.
TEST(TspiLineEvents, CallTableIsCapped) {
  UdpParty requests;
  OpenLine l(requests.Port());
  for (size_t i = 0; i < kMaxCalls + 10; ++i) l.Send(EventDatagram(0x200, "in-" + std::to_string(i), "200", "301"));
  // A state change of the first call, handled after every new call above.
  l.Send(EventDatagram(0x202, "in-0"));
  ASSERT_TRUE(l.service.WaitFor([](const auto& events) {
    return std::any_of(events.begin(), events.end(),
                       [](const auto& e) { return isState(e, ServiceHarness::NthCall(1), LINECALLSTATE_CONNECTED); });
  }));
  EXPECT_TRUE(l.line->FIND_CALL_ID("in-" + std::to_string(kMaxCalls - 1)));
  EXPECT_FALSE(l.line->FIND_CALL_ID("in-" + std::to_string(kMaxCalls)));
  EXPECT_EQ(l.line->GET_ACTIVE_CALLS_COUNT(), kMaxCalls);
}

TEST(TspiLineEvents, NewCallIdsMakeCallsWithOriginAndFirstState) {
  struct Case {
    uint16_t id;
    TDword origin, state;
  };
  const Case cases[] = {{0x201, LINECALLORIGIN_OUTBOUND, LINECALLSTATE_DIALTONE},
                        {0x202, LINECALLORIGIN_EXTERNAL, LINECALLSTATE_CONNECTED},
                        {0x203, LINECALLORIGIN_OUTBOUND, LINECALLSTATE_CONNECTED},
                        {0x204, LINECALLORIGIN_OUTBOUND, LINECALLSTATE_PROCEEDING},
                        {0x205, LINECALLORIGIN_OUTBOUND, LINECALLSTATE_RINGBACK}};
  UdpParty requests;
  OpenLine l(requests.Port());
  // State-only events and unknown ids for calls the line does not have create nothing.
  for (uint16_t id : {0x20B, 0x210, 0x212, 0x216, 0x2FF}) l.Send(EventDatagram(id, "none"));
  size_t n = 0;
  for (const Case& c : cases) {
    const std::string id = "new-" + std::to_string(c.id);
    l.Send(EventDatagram(c.id, id));
    n += 2;
    ASSERT_TRUE(l.service.WaitForCount(n)) << std::hex << c.id;
    auto events = l.service.Events();
    ASSERT_EQ(events.size(), n) << std::hex << c.id;
    EXPECT_EQ(events[n - 2].msg, LINE_NEWCALL);
    EXPECT_TRUE(isState(events[n - 1], ServiceHarness::NthCall(n / 2), c.state)) << std::hex << c.id;
    auto call = l.line->FIND_CALL_ID(id);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->Origin(), c.origin);
  }
  EXPECT_FALSE(l.line->FIND_CALL_ID("none"));
  EXPECT_EQ(l.line->GET_ACTIVE_CALLS_COUNT(), 5u);
}

TEST(TspiLineEvents, RefusedNewCallIsDroppedAtTheMainProgram) {
  UdpParty requests;
  OpenLine l(requests.Port());
  l.service.SetRefuse(true);
  l.Send(EventDatagram(0x200, "refused-1"));
  ASSERT_TRUE(requests.WaitForText("AC01;REFUSED-1"));
  EXPECT_FALSE(l.line->FIND_CALL_ID("refused-1"));
  EXPECT_EQ(l.line->GET_ACTIVE_CALLS_COUNT(), 0u);
  auto events = l.service.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].msg, LINE_NEWCALL);
}

TEST(TspiLineEvents, ListenerIsLoopbackOnlyWithoutAddressReuse) {
  UdpParty requests;
  OpenLine l(requests.Port());
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(l.line->ListenPort());
  // A second socket cannot share the port, even asking for reuse.
  EXPECT_NE(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
}

TEST(TspiLineCalls, AnswerRemoveAndCloseSendTheirRequests) {
  UdpParty requests;
  OpenLine l(requests.Port());
  l.Send(EventDatagram(0x200, "a"));
  l.Send(EventDatagram(0x200, "b"));
  ASSERT_TRUE(l.service.WaitForCount(4));
  auto a = l.line->FIND_CALL_ID("a");
  auto b = l.line->FIND_CALL_ID("b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(l.line->FindCall(a->Handle()), a);
  EXPECT_FALSE(l.line->FindCall(static_cast<HDRVCALL>(0x1234)));
  EXPECT_TRUE(a->CONNECT());
  EXPECT_TRUE(requests.WaitForText("AC00;A"));
  EXPECT_TRUE(a->ACCEPT());

  l.line->REMOVE_CALL(a);
  EXPECT_TRUE(requests.WaitForText("AC01;A"));
  EXPECT_FALSE(l.line->FindCall(a->Handle()));
  EXPECT_TRUE(isState(l.service.Events().back(), ServiceHarness::NthCall(1), LINECALLSTATE_IDLE));
  a.reset();  // the last owner: destroyed calls send no second drop

  l.line.reset();  // closing the line drops and reports the rest
  EXPECT_TRUE(requests.WaitForText("AC01;B"));
  EXPECT_TRUE(isState(l.service.Events().back(), ServiceHarness::NthCall(2), LINECALLSTATE_IDLE));
  b.reset();
  auto sent = requests.Received();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "AC01;A"), 1);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "AC01;B"), 1);
}

TEST(TspiLineMakeCall, RequestsAndReplies) {
  struct Case {
    const char* reply;  // nullptr: no reply
    TResult result;
  };
  const Case cases[] = {{"A009;out-1", 0}, {"A009;", LINEERR_RESOURCEUNAVAIL}, {nullptr, LINEERR_RESOURCEUNAVAIL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply ? c.reply : "no reply");
    UdpParty requests([&](const std::string&) -> std::optional<std::string> {
      if (!c.reply) return std::nullopt;
      return std::string(c.reply);
    });
    OpenLine l(requests.Port(), 300);
    HDRVCALL out = static_cast<HDRVCALL>(99);
    const std::u16string destination = u"+1 (555) 12-34 *9#";
    EXPECT_EQ(l.line->MAKE_CALL(1, static_cast<HTAPICALL>(77), nullptr, 0, destination, &out), c.result);
    EXPECT_EQ(requests.Received().front(), "A009;15551234*9#");
    if (c.result != 0) {
      EXPECT_EQ(out, HDRVCALL{});
      EXPECT_EQ(l.line->GET_ACTIVE_CALLS_COUNT(), 0u);
      continue;
    }
    auto call = l.line->FindCall(out);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->CallId(), "OUT-1");
    EXPECT_EQ(call->HtCall(), static_cast<HTAPICALL>(77));
    EXPECT_EQ(call->CalledParty, "+1 (555) 12-34 *9#");
    EXPECT_EQ(call->State(), LINECALLSTATE_UNKNOWN);
    EXPECT_EQ(l.line->GET_ACTIVE_CALLS_COUNT(), 1u);  // unknown counts as active
    EXPECT_TRUE(l.service.Events().empty());         // no state until an event comes
    // Events for the call use the service's handle for it and make no new call.
    l.Send(EventDatagram(0x204, "out-1"));
    ASSERT_TRUE(l.service.WaitForCount(1));
    EXPECT_TRUE(isState(l.service.Events()[0], static_cast<HTAPICALL>(77), LINECALLSTATE_PROCEEDING));
  }
}

// The main program reports the new call's first events before its reply reaches the provider.
TEST(TspiLineMakeCall, EventsThatOvertakeTheReplyBelongToTheNewCall) {
  std::atomic<OpenLine*> open{nullptr};
  UdpParty requests([&](const std::string& request) -> std::optional<std::string> {
    if (request.rfind("A009;", 0) != 0) return std::nullopt;
    OpenLine* line = open.load();
    line->Send(EventDatagram(0x201, "race-1"));
    line->Send(EventDatagram(0x204, "race-1"));
    line->Send(EventDatagram(0x200, "other-1"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return line->line->HeldEventCount() == 3; }));
    return std::string("A009;race-1");
  });
  auto l = std::make_unique<OpenLine>(requests.Port());
  open = l.get();
  HDRVCALL out{};
  ASSERT_EQ(l->line->MAKE_CALL(1, static_cast<HTAPICALL>(500), nullptr, 0, u"12", &out), 0);
  // Replayed in order once the call exists: its two states, then the other call's arrival.
  ASSERT_TRUE(l->service.WaitForCount(4));
  auto events = l->service.Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_TRUE(isState(events[0], static_cast<HTAPICALL>(500), LINECALLSTATE_DIALTONE));
  EXPECT_TRUE(isState(events[1], static_cast<HTAPICALL>(500), LINECALLSTATE_PROCEEDING));
  EXPECT_EQ(events[2].msg, LINE_NEWCALL);
  EXPECT_TRUE(isState(events[3], ServiceHarness::NthCall(1), LINECALLSTATE_OFFERING));
  EXPECT_EQ(l->line->FindCall(out), l->line->FIND_CALL_ID("RACE-1"));
  EXPECT_EQ(l->line->GET_ACTIVE_CALLS_COUNT(), 2u);
  l.reset();
}

// Events stream in while the service closes calls and then the line: nothing is used after it is freed.
TEST(TspiLineStress, EventsStreamWhileCallsAndLineClose) {
  UdpParty requests;
  for (int round = 0; round < 3; ++round) {
    auto l = std::make_unique<OpenLine>(requests.Port());
    const uint16_t port = l->line->ListenPort();
    std::atomic<bool> stop{false};
    std::thread sender([&] {
      const uint16_t ids[] = {0x200, 0x202, 0x210, 0x212, 0x216, 0x20B};
      for (int i = 0; !stop; ++i) {
        SendDatagram(port, EventDatagram(ids[i % 6], "s-" + std::to_string((i / 6) % 8)));
      }
    });
    std::thread closer([&] {
      while (!stop) {
        for (int k = 0; k < 8; ++k) {
          if (auto call = l->line->FIND_CALL_ID("s-" + std::to_string(k))) {
            l->line->REMOVE_CALL(call);
            (void)l->line->FindCall(call->Handle());
          }
        }
        (void)l->line->GET_ACTIVE_CALLS_COUNT();
      }
    });
    ASSERT_TRUE(l->service.WaitForCount(200));
    stop = true;
    closer.join();
    l->line.reset();  // while the sender may still be sending
    sender.join();
  }
}

}  // namespace
}  // namespace tsp
