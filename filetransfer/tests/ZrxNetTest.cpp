#include "filetransfer/ZrxNet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "testsupport/FrameworkTestServer.h"
#include "testsupport/WaitUntil.h"

namespace filetransfer {
namespace {

using namespace std::chrono_literals;
using namespace framework;
using testsupport::FrameworkTestServer;
using testsupport::waitUntil;
namespace fwire = testsupport::fwire;

const std::string kOpening = "\x01" "A000\x01";

// The library's profile with its waits shortened; the behaviours stay as they are.
TZnbClientOptions Fast(uint32_t requestTimeoutMs = 5000) {
  TZnbClientOptions o = ZrxClientOptions();
  o.ConnectPollMs = 10;
  o.InnerWaitMs = 40;
  o.TimerIntervalMs = 40;
  o.RetryPauseMs = 200;
  o.PauseStepMs = 20;
  o.ReconnectDelayMs = 100;
  o.Connection.PollMs = 5;
  o.Connection.RequestTimeoutMs = requestTimeoutMs;
  return o;
}

bool IsText(const std::string& body, const std::string& text, uint8_t kind = 0xA1) {
  fwire::Apdu a = fwire::ParseApdu(body);
  return a.ok && a.kind == kind && a.hasText && a.text == text;
}

class ZrxNetTest : public ::testing::Test {
 protected:
  void make(TZnbClientOptions options = Fast()) {
    client = std::make_unique<TZrxNetClient>(options);
    client->SET_ON_CONNECTION_STATE_CHANGE([this](TZNB_NET_Client&, int32_t link, int32_t) {
      std::lock_guard g(lock);
      if (links.empty() || links.back() != link) links.push_back(link);
    });
    client->SET_ON_STRING_EVENT([this](TBlockSyncSock*, const std::string& text, uint32_t id) {
      std::lock_guard g(lock);
      texts.emplace_back(text, id);
    });
    client->SET_ON_DATA_RECEIVED([this](TBlockSyncSock*, const uint8_t* d, int32_t l) {
      std::lock_guard g(lock);
      data.emplace_back(reinterpret_cast<const char*>(d), static_cast<size_t>(l));
    });
    client->SetServer("127.0.0.1", server.portText());
    client->AfterConstruction();
  }
  void connected(TZnbClientOptions options = Fast()) {
    server.setConnectHandler([](FrameworkTestServer& s) { s.sendFrame(fwire::InvokeText(77, kOpening)); });
    make(options);
    ASSERT_EQ(client->NET_CONNECT(true), ZNB_RESULT_OK);
    ASSERT_TRUE(waitUntil([&] { return client->GET_CONNECTION_STATE(1) == NETWORK_LAYER_STATE_LOGGED; }));
  }
  bool sawText(const std::string& text) {
    std::lock_guard g(lock);
    for (auto& t : texts)
      if (t.first == text) return true;
    return false;
  }
  std::vector<std::string> dataSeen() {
    std::lock_guard g(lock);
    return data;
  }

  FrameworkTestServer server;
  std::mutex lock;
  std::vector<int32_t> links;
  std::vector<std::pair<std::string, uint32_t>> texts;
  std::vector<std::string> data;
  std::unique_ptr<TZrxNetClient> client;
};

// What the transfer adapter uses, end to end: connect, the opening, requests, posts, replies, data both ways,
// and the disconnect.
TEST_F(ZrxNetTest, ConnectTalkAndDisconnect) {
  server.answerTexts([](const std::string& text) -> std::optional<std::string> {
    if (text == "ask") return std::string("told");
    return std::nullopt;
  });
  connected();
  auto opened = server.waitForApdu(0xA2);  // the opening is answered "A000;1"-style for its invoke id
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->invokeId, 77);

  std::string answer;
  EXPECT_EQ(client->SEND_STRING("ask", answer), 0xA2);
  EXPECT_EQ(answer, "told");
  EXPECT_TRUE(client->POST_STRING("note"));
  EXPECT_TRUE(server.waitForBody([](const std::string& b) { return IsText(b, "note"); }));

  // A text of the server with 120 ";"-separated fields reaches the handler whole, with its invoke id, and is
  // answered by the owner.
  std::string many = "\x01" "EA10\x01";
  for (int i = 0; i < 120; ++i) many += (i ? ";f" : "f") + std::to_string(i);
  ASSERT_TRUE(server.sendFrame(fwire::InvokeText(41, many)));
  ASSERT_TRUE(waitUntil([&] { return sawText(many); }));
  EXPECT_TRUE(client->REPLY_STRING("thanks", 41));
  EXPECT_TRUE(server.waitForBody([](const std::string& b) {
    fwire::Apdu a = fwire::ParseApdu(b);
    return a.ok && a.kind == 0xA2 && a.invokeId == 41 && a.text == "thanks";
  }));

  EXPECT_TRUE(client->SEND_DATA("block", 5));
  EXPECT_TRUE(server.waitForBody([](const std::string& b) { return b == fwire::Raw("block"); }));

  client->DISCONNECT();
  EXPECT_TRUE(server.waitForBody([](const std::string& b) { return IsText(b, "EA01"); }));
  EXPECT_TRUE(server.waitForNoClient());
  EXPECT_TRUE(waitUntil([&] { return client->GET_CONNECTION_STATE(0) == LINK_LAYER_STATE_IDLE; }));
  // Leaving "connected" resets the network state.
  EXPECT_EQ(client->GET_CONNECTION_STATE(1), NETWORK_LAYER_STATE_IDLE);
}

// Raw bodies: a leading 0x00 marks raw data and is removed; any other first byte that is neither ROSE nor a
// string frame is data too and arrives whole.
TEST_F(ZrxNetTest, RawBodiesReachTheDataHandler) {
  connected();
  const std::string five = std::string("\x05" "abcdef", 7);
  ASSERT_TRUE(server.sendFrame(five));
  ASSERT_TRUE(server.sendFrame(fwire::Raw("wxyz")));
  ASSERT_TRUE(waitUntil([&] { return dataSeen().size() == 2; }));
  EXPECT_EQ(dataSeen(), (std::vector<std::string>{five, "wxyz"}));
}

// The library leaves an invoke that is not a text message unanswered; a text after it is handled normally.
TEST_F(ZrxNetTest, InvokeOtherThanTextGetsNoReply) {
  connected();
  server.clearBodies();
  ASSERT_TRUE(server.sendFrame(fwire::Invoke(12, 7, fwire::Integer(1))));
  ASSERT_TRUE(server.sendFrame(fwire::InvokeText(13, "\x01" "EA10\x01" "x")));
  ASSERT_TRUE(waitUntil([&] { return sawText("\x01" "EA10\x01" "x"); }));
  ASSERT_TRUE(client->REPLY_STRING("seen", 13));
  ASSERT_TRUE(server.waitForBody([](const std::string& b) { return fwire::ParseApdu(b).invokeId == 13; }));
  for (const std::string& b : server.bodies()) EXPECT_NE(fwire::ParseApdu(b).invokeId, 12) << "answered";
}

// An answer after the request's wait finds nothing waiting and is dropped: it reaches no handler and is not
// taken for the answer of the next request.
TEST_F(ZrxNetTest, LateAnswerIsDropped) {
  std::atomic<int64_t> firstId{-1};
  server.setBodyHandler([&](FrameworkTestServer& s, const std::string& body) {
    fwire::Apdu a = fwire::ParseApdu(body);
    if (!a.ok || a.kind != 0xA1 || a.invokeId == 0) return;
    if (a.text == "slow") {
      firstId = a.invokeId;  // answered later, by the test
    } else if (a.text == "fast") {
      s.sendFrame(fwire::ResultText(a.invokeId, "fast answer"));
    }
  });
  connected(Fast(300));
  std::string answer;
  EXPECT_EQ(client->SEND_STRING("slow", answer), 0);
  ASSERT_GT(firstId.load(), 0);
  ASSERT_TRUE(server.sendFrame(fwire::ResultText(firstId, "late answer")));
  EXPECT_EQ(client->SEND_STRING("fast", answer), 0xA2);
  EXPECT_EQ(answer, "fast answer");
  EXPECT_FALSE(sawText("late answer"));
  EXPECT_TRUE(dataSeen().empty());
}

// A request waiting for its answer returns as soon as the connection is closed, long before its wait ends.
TEST_F(ZrxNetTest, WaitingRequestWakesOnDisconnect) {
  connected(Fast(60000));
  auto request = std::async(std::launch::async, [&] {
    std::string answer;
    return client->SEND_STRING("never answered", answer);
  });
  ASSERT_TRUE(server.waitForApdu(0xA1, std::string("never answered")));
  client->DISCONNECT();
  ASSERT_EQ(request.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(request.get(), 0);
}

// The state handler runs outside the client's state lock: another thread can read the state meanwhile.
TEST_F(ZrxNetTest, StateHandlerRunsOutsideTheStateLock) {
  std::atomic<int> readsDone{0}, readsStuck{0};
  server.setConnectHandler([](FrameworkTestServer& s) { s.sendFrame(fwire::InvokeText(77, kOpening)); });
  client = std::make_unique<TZrxNetClient>(Fast());
  client->SET_ON_CONNECTION_STATE_CHANGE([&](TZNB_NET_Client& c, int32_t link, int32_t) {
    if (link != LINK_LAYER_STATE_CONNECTED) return;
    auto read = std::async(std::launch::async, [&c] { return c.GET_CONNECTION_STATE(0); });
    (read.wait_for(2s) == std::future_status::ready ? readsDone : readsStuck)++;
  });
  client->SetServer("127.0.0.1", server.portText());
  client->AfterConstruction();
  ASSERT_EQ(client->NET_CONNECT(true), ZNB_RESULT_OK);
  ASSERT_TRUE(waitUntil([&] { return readsDone + readsStuck > 0; }));
  EXPECT_EQ(readsStuck.load(), 0);
  client.reset();  // the handler refers to this test's counters
}

// Framing guards the library keeps: a block over the 16-bit length is refused whole, and length fields 0 and 1
// are skipped without losing the connection.
TEST_F(ZrxNetTest, FramingGuards) {
  connected();
  const std::string big(65534, 'b');  // with the raw marker and the length: 65537 bytes
  EXPECT_FALSE(client->SEND_DATA(big.data(), static_cast<int32_t>(big.size())));
  ASSERT_TRUE(client->SEND_DATA("after", 5));
  ASSERT_TRUE(server.waitForBody([](const std::string& b) { return b == fwire::Raw("after"); }));
  for (const std::string& b : server.bodies()) EXPECT_LT(b.size(), 1000u);

  ASSERT_TRUE(server.send(std::string("\x00\x00\x01\x00", 4)));
  ASSERT_TRUE(server.sendFrame(fwire::Raw("good")));
  ASSERT_TRUE(waitUntil([&] { return !dataSeen().empty(); }));
  EXPECT_EQ(dataSeen(), std::vector<std::string>{"good"});
  EXPECT_EQ(client->GET_CONNECTION_STATE(0), LINK_LAYER_STATE_CONNECTED);
}

// An unreachable server: the network failure (or the time-out, whichever comes first), and the client can
// be asked again.
TEST_F(ZrxNetTest, UnreachableServer) {
  int port;
  {
    FrameworkTestServer closed;
    port = closed.port();
  }
  client = std::make_unique<TZrxNetClient>(Fast());
  client->SetServer("127.0.0.1", std::to_string(port));
  client->AfterConstruction();
  const int32_t result = client->NET_CONNECT(true);
  EXPECT_TRUE(result == ZNB_ERROR_NETWORK || result == ZNB_ERROR_TIMEOUT) << std::hex << result;
  std::string answer;
  EXPECT_EQ(client->SEND_STRING("x", answer), 0);
  EXPECT_FALSE(client->POST_STRING("x"));
}

}  // namespace
}  // namespace filetransfer
