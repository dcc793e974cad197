// The listener and the broadcaster on loopback sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/net/UdpText.h"
#include "framework/wqm/WqmBroadcastThread.h"
#include "framework/wqm/WqmListenThread.h"
#include "framework/wqm/WqmMessage.h"
#include "framework/wqm/tests/WqmTestSupport.h"
#include "testsupport/FreePort.h"
#include "testsupport/WaitUntil.h"

namespace framework::wqm {
namespace {

using testsupport::waitUntil;
using wqmtest::UdpPeer;

// A listener with a message handler that records each request and answers with what `answer` makes of it.
class WqmRequestListener : public ::testing::Test {
 protected:
  using Answer = std::function<bool(const std::string& text, std::string& reply)>;

  // Starts the listener with its settings in place before Initialize and returns once the socket
  // is open. Port 0 in Initialize means the port given to SetPort. port_ is read back only after
  // the bind, when it is the port really in use.
  void start(Answer answer, std::vector<std::string> allowed = {}) {
    answer_ = std::move(answer);
    listener_ = std::make_unique<TWQM_NET_ListenThread>();
    listener_->SetReuseAddress(false);  // no other test may share the port
    listener_->SetBindAddress("127.0.0.1");
    listener_->SetAllowedSenders(std::move(allowed));
    listener_->SetPort(static_cast<uint16_t>(testsupport::FreeUdpTcpPort()));
    listener_->SetMessageHandler([this](TWQM_NET_ListenThread*, const std::string& host, int port,
                                        const std::string& text, std::string& reply) {
      {
        // The handler runs on the listener's thread while the test body reads the same vectors.
        // The request is recorded before the answer is made, so a test that has received a reply
        // can count on finding its request here.
        std::lock_guard<std::mutex> guard(lock_);
        requests_.push_back(host + " " + std::to_string(port) + " " + text);
        sizes_.push_back(text.size());
      }
      // Called after lock_ is released, so an answer function is free to use the recorded
      // requests.
      return answer_(text, reply);
    });
    ASSERT_TRUE(listener_->Initialize("", "JTQ_TSP", 0));
    ASSERT_TRUE(waitUntil([&] { return listener_->GetSocket() != -1; }));
    port_ = listener_->GetPort();
  }
  size_t requestCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_.size();
  }

  Answer answer_;
  uint16_t port_ = 0;
  std::mutex lock_;
  std::vector<std::string> requests_;
  // Filled together with requests_, so the same index means the same datagram; holds the length of
  // the text alone, without the host and port put before it there.
  std::vector<size_t> sizes_;
  // Last, so that its thread ends before the members it reports into go.
  std::unique_ptr<TWQM_NET_ListenThread> listener_;
};

TEST_F(WqmRequestListener, AnswersFromItsOwnSocketToTheSendersPort) {
  start([](const std::string& text, std::string& reply) {
    reply = "re:" + text;
    return true;
  });
  UdpPeer peer;
  // Announcement codes go to the message handler too: it takes every datagram.
  peer.sendTo(port_, "E001;;JTQ_TSP;;:2000;X");
  uint16_t from = 0;
  auto reply = peer.receive(5000, &from);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "re:E001;;JTQ_TSP;;:2000;X");
  // The reply must come from the listening port itself, so that the sender can match it to the
  // address it wrote to.
  EXPECT_EQ(from, port_);
  std::lock_guard<std::mutex> guard(lock_);
  EXPECT_EQ(requests_.at(0), "127.0.0.1 " + std::to_string(peer.port()) + " E001;;JTQ_TSP;;:2000;X");
}

TEST_F(WqmRequestListener, RepliesAreCutTo2048CharactersAndAtAZeroByte) {
  start([](const std::string& text, std::string& reply) {
    // The length 14 is given because a plain literal would end at its zero byte: 9 digits, the
    // zero and 4 letters. The listener should send only the 9 digits, and 2048 of the 3000
    // characters in the other case.
    reply = text == "long" ? std::string(3000, 'r') : std::string("123456789\0tail", 14);
    return true;
  });
  UdpPeer peer;
  peer.sendTo(port_, "long");
  auto reply = peer.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, std::string(2048, 'r'));
  peer.sendTo(port_, "zero");
  reply = peer.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "123456789");
}

TEST_F(WqmRequestListener, AnUnansweredRequestTimesOutAtTheSender) {
  start([](const std::string&, std::string& reply) {
    // Text left in the reply must not go out when the handler returns false. The count of one
    // request at the end shows that the datagram did arrive and was not simply lost.
    reply = "not sent";
    return false;
  });
  std::string reply;
  EXPECT_FALSE(UdpRequest("127.0.0.1", "127.0.0.1:" + std::to_string(port_), "A009;123", reply, 300));
  EXPECT_TRUE(reply.empty());
  EXPECT_EQ(requestCount(), 1u);
}

// Tests both sides of kReceiveBufferSize, which is 2049. The unwanted datagrams go first and the
// listener reads in order, so if either had been accepted its size, 2050 or 0, would stand ahead
// of 2049 and 4.
TEST_F(WqmRequestListener, Takes2049BytesWholeAndDropsLongerAndEmptyDatagrams) {
  start([](const std::string&, std::string&) { return false; });
  UdpPeer peer;
  peer.sendTo(port_, std::string(2050, 'b'));
  peer.sendTo(port_, "");
  peer.sendTo(port_, std::string(2049, 'a'));
  peer.sendTo(port_, "last");
  ASSERT_TRUE(waitUntil([&] { return requestCount() == 2; }));
  std::lock_guard<std::mutex> guard(lock_);
  EXPECT_EQ(sizes_, (std::vector<size_t>{2049, 4}));
}

TEST_F(WqmRequestListener, DropsSendersOutsideTheAllowedList) {
  start(
      [](const std::string& text, std::string& reply) {
        reply = text;
        return true;
      },
      {"127.0.0.2"});
  UdpPeer stranger("127.0.0.1"), allowed("127.0.0.2");
  // The stranger sends first. Once the allowed peer has its answer, the earlier datagram has been
  // dealt with too, which is why the stranger's receive below needs no waiting time.
  stranger.sendTo(port_, "from stranger");
  allowed.sendTo(port_, "from allowed");
  auto reply = allowed.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "from allowed");
  EXPECT_FALSE(stranger.receive(0));
  std::lock_guard<std::mutex> guard(lock_);
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0], "127.0.0.2 " + std::to_string(allowed.port()) + " from allowed");
}

TEST_F(WqmRequestListener, AnErrorOfTheHandlerEndsTheListenerCleanly) {
  wqmtest::LogCapture log;
  // The return type is spelled out because a body that only throws would be deduced as void, which
  // does not fit a handler returning bool.
  start([](const std::string&, std::string&) -> bool { throw std::runtime_error("request broke"); });
  UdpPeer peer;
  peer.sendTo(port_, "boom");
  // Finished() is awaited before the log and the socket are looked at, since the exception is
  // handled on the listener's thread.
  ASSERT_TRUE(waitUntil([&] { return listener_->Finished(); }));
  EXPECT_TRUE(log.Has({"EXECUTE", "EXCEPTION", "request broke"}));
  EXPECT_EQ(listener_->GetSocket(), -1);
}

TEST(WqmListener, InitializeRefusesAnEmptyServiceOrPortAndStartsOnce) {
  TWQM_NET_ListenThread listener;
  // A service of blanks counts as empty, even with a usable port.
  EXPECT_FALSE(listener.Initialize("", "  ", 41121));
  EXPECT_FALSE(listener.Started());
  // With both the set port and the argument 0 there is no port left to use. The refused calls
  // leave the thread unstarted, so the same object can still be started below.
  listener.SetPort(0);
  EXPECT_FALSE(listener.Initialize("", "S", 0));
  EXPECT_FALSE(listener.Started());

  listener.SetReuseAddress(false);
  listener.SetBindAddress("127.0.0.1");
  uint16_t port = static_cast<uint16_t>(testsupport::FreeUdpTcpPort());
  EXPECT_TRUE(listener.Initialize("g", "s", port));
  EXPECT_TRUE(listener.Started());
  // On a running listener Initialize returns true but ignores its arguments: group and service
  // remain "g" and "s", stored in upper case, and the port remains the first one.
  EXPECT_TRUE(listener.Initialize("other", "other", 1));
  EXPECT_EQ(listener.Group(), "G");
  EXPECT_EQ(listener.Service(), "S");
  ASSERT_TRUE(waitUntil([&] { return listener.GetSocket() != -1; }));
  EXPECT_EQ(listener.GetPort(), port);
}

TEST(WqmListener, BindsTheNextPortWhenItsPortIsTaken) {
  UdpPeer holder;  // bound without address reuse
  // Declared before the listener, so that it is destroyed after it and the callback never counts
  // into a variable that is gone.
  std::atomic<int> reports{0};
  TWQM_NET_ListenThread listener;
  listener.SetBindAddress("127.0.0.1");
  listener.SetServiceRegisterHandler(
      [&](TWQM_NET_ListenThread*, const std::string&, const std::string&, const std::string&, bool, uint32_t) {
        ++reports;
      });
  ASSERT_TRUE(listener.Initialize("", "S", holder.port()));
  ASSERT_TRUE(waitUntil([&] { return listener.GetSocket() != -1; }));
  EXPECT_GT(listener.GetPort(), holder.port());
  // The search moves upward from the wanted port and is limited to kBindAttempts, so the result
  // lies 1 to 100 ports above the taken one.
  EXPECT_LE(listener.GetPort(), holder.port() + kBindAttempts);
  UdpPeer peer;
  // Sent to the port the listener reports, which shows that GetPort follows the move and that the
  // new socket really receives.
  peer.sendTo(listener.GetPort(), "E001;;S;;:2000;X");
  EXPECT_TRUE(waitUntil([&] { return reports == 1; }));
}

TEST(WqmListener, AKeptPortIsTriedAgainUntilItIsFreeAndNeverLeft) {
  wqmtest::LogCapture log;
  auto holder = std::make_unique<UdpPeer>();
  const uint16_t port = holder->port();
  TWQM_NET_ListenThread listener;
  listener.SetBindAddress("127.0.0.1");
  listener.SetReuseAddress(false);
  listener.SetKeepPort(true);
  // A short pause between passes lets several of them fail, and the port be picked up again,
  // without slowing the test.
  listener.SetRetryWaitMs(10);
  std::atomic<int> requests{0};
  listener.SetMessageHandler([&](TWQM_NET_ListenThread*, const std::string&, int, const std::string&, std::string&) {
    ++requests;
    return false;
  });
  ASSERT_TRUE(listener.Initialize("", "S", port));
  // Several passes fail on the one port without trying the next one.
  ASSERT_TRUE(waitUntil([&] { return log.Has({"WARNING", "NO_FREE_PORT", std::to_string(port)}); }));
  // With SetKeepPort the next port must not even be tried. The log would name it if it had been,
  // because the holder blocks only the first.
  EXPECT_FALSE(log.Has({"BIND_SOCKET_FAILED", std::to_string(port + 1)}));
  EXPECT_EQ(listener.GetSocket(), -1);
  EXPECT_EQ(listener.GetPort(), port);
  // Frees the port while the listener is still retrying, so the bind that follows comes from a
  // later pass and not from a new start.
  holder.reset();
  ASSERT_TRUE(waitUntil([&] { return listener.GetSocket() != -1; }));
  EXPECT_EQ(listener.GetPort(), port);
  UdpPeer peer;
  peer.sendTo(port, "hello");
  EXPECT_TRUE(waitUntil([&] { return requests == 1; }));
}

TEST(WqmListener, RunningOutOfPortsWaitsAndStartsAgainFromItsPortWithoutWrapping) {
  // The highest port, held by another socket: raising it would wrap to 0, an ephemeral port.
  int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(65535);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(holder);
    // When another program holds the port, the test cannot arrange its own conflict or know how
    // long that one lasts, so it skips.
    GTEST_SKIP() << "port 65535 is in use on this machine";
  }
  wqmtest::LogCapture log;
  {
    // Lives in an inner block so that its thread ends while the port is still held; closing the
    // holder first would let a late pass bind it.
    TWQM_NET_ListenThread listener;
    listener.SetBindAddress("127.0.0.1");
    listener.SetRetryWaitMs(10);
    ASSERT_TRUE(listener.Initialize("", "S", 65535));
    ASSERT_TRUE(waitUntil([&] { return log.Has({"WARNING", "NO_FREE_PORT", "65535"}); }));
    EXPECT_TRUE(log.Has({"WARNING", "BIND_SOCKET_FAILED", "65535"}));
    // Log fields are separated by tabs, so this looks for a port field beginning with 0, which is
    // what 65535 + 1 would give in 16 bits.
    EXPECT_FALSE(log.Has({"BIND_SOCKET_FAILED", "\t0"}));
    EXPECT_EQ(listener.GetPort(), 65535);
    EXPECT_EQ(listener.GetSocket(), -1);
  }
  ::close(holder);
}

TEST(WqmListener, PostMessageSendsFromTheListeningSocketOnlyWhenAllowed) {
  wqmtest::LogCapture log;
  TWQM_NET_ListenThread listener;
  listener.SetReuseAddress(false);
  listener.SetBindAddress("127.0.0.1");
  ASSERT_TRUE(listener.Initialize("", "S", static_cast<uint16_t>(testsupport::FreeUdpTcpPort())));
  ASSERT_TRUE(waitUntil([&] { return listener.GetSocket() != -1; }));
  UdpPeer peer;
  // The socket is open at this point, so the warning comes from sending not being switched on. It
  // can be checked without waiting, because PostMessage logs before it returns.
  listener.PostMessage("127.0.0.1", peer.port(), "refused");
  EXPECT_TRUE(log.Has({"POST_MESSAGE", "WARNING", "INVALID_SOCKET"}));
  // The blank host is reported as a bad parameter although sending is still off, so the parameters
  // are looked at before that switch.
  listener.PostMessage(" ", peer.port(), "x");
  EXPECT_TRUE(log.Has({"POST_MESSAGE", "WARNING", "INVALID_PARAMETERS"}));

  listener.SetSendOnOwnSocket(true);
  // The explicit length 10 keeps the zero byte and "rest" in the string, so that the cut to
  // "hello" is made by PostMessage and not by the literal.
  listener.PostMessage("127.0.0.1", peer.port(), std::string("hello\0rest", 10));
  uint16_t from = 0;
  auto got = peer.receive(5000, &from);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "hello");
  EXPECT_EQ(from, listener.GetPort());
}

TEST(WqmBroadcaster, AnnouncesOnceAndUnregistersWhenDestroyed) {
  UdpPeer target;
  auto broadcaster = std::make_unique<TWQM_NET_BroadcastThread>();
  // A payload of 32 characters exists from construction, before any is given.
  EXPECT_EQ(broadcaster->Payload().size(), 32u);
  broadcaster->SetTargetPort(target.port());
  // A blank service is refused without using up the object: the next call on it starts normally.
  EXPECT_FALSE(broadcaster->Initialize("", " ", "h:1", "", false, "127.0.0.1"));
  ASSERT_TRUE(broadcaster->Initialize(" grp ", " media_control_server ", " srv7:2000 ", "", false, "127.0.0.1"));
  // Read back after the start, as the call gave no payload; the registration and the
  // unregistration must both carry this one, or a receiver that keys on it could not match them.
  std::string payload = broadcaster->Payload();
  uint16_t from = 0;
  auto first = target.receive(5000, &from);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "E001;GRP;MEDIA_CONTROL_SERVER;;SRV7:2000;" + payload);
  // Never from the port announcements go to, so that a listener there does not hear itself.
  EXPECT_NE(from, target.port());
  EXPECT_FALSE(target.receive(50));  // no repeat
  // Destroying the broadcaster sends the E002 message, with the same fields as the E001 before it.
  broadcaster.reset();
  auto last = target.receive();
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, "E002;GRP;MEDIA_CONTROL_SERVER;;SRV7:2000;" + payload);
}

TEST(WqmBroadcaster, RepeatsAfterEachIntervalWithTheGivenPayload) {
  UdpPeer target;
  TWQM_NET_BroadcastThread broadcaster;
  broadcaster.SetTargetPort(target.port());
  // Three messages arrive within moments instead of 10 seconds apart. They are read while the
  // broadcaster lives, so no unregistration gets among them.
  broadcaster.SetRepeatIntervalMs(10);
  ASSERT_TRUE(broadcaster.Initialize("", "S", "H:1", "PAY", true, "127.0.0.1"));
  for (int i = 0; i < 3; ++i) {
    auto got = target.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "E001;;S;;H:1;PAY");
  }
}

TEST(WqmBroadcaster, AFailedSendEndsTheThreadWithALogLine) {
  wqmtest::LogCapture log;
  TWQM_NET_BroadcastThread broadcaster;
  broadcaster.SetTargetPort(0);  // refused by the sending layer
  // The start itself succeeds, because the send happens later on the thread; the failure shows
  // only in Finished() and the log.
  ASSERT_TRUE(broadcaster.Initialize("", "S", "H:1", "", true, "127.0.0.1"));
  ASSERT_TRUE(waitUntil([&] { return broadcaster.Finished(); }));
  EXPECT_TRUE(log.Has({"EXECUTE", "EXCEPTION"}));
}

}  // namespace
}  // namespace framework::wqm
