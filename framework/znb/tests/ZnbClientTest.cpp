#include "framework/znb/ZnbNetClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "base/props/PropertyList.h"
#include "base/props/ZnbConst.h"
#include "framework/znb/tests/LogCapture.h"
#include "testsupport/FrameworkTestServer.h"
#include "testsupport/WaitUntil.h"

namespace framework {
namespace {

using namespace std::chrono_literals;
using testsupport::FrameworkTestServer;
using testsupport::waitUntil;
namespace fwire = testsupport::fwire;

const std::string kOpening = "\x01" "A000\x01";

TZnbClientOptions Fast() {
  TZnbClientOptions o;
  o.ConnectWaitMs = 5000;
  o.ConnectPollMs = 10;
  o.InnerWaitMs = 40;
  o.OpeningLimitMs = 5000;
  o.TimerIntervalMs = 40;
  o.RetryPauseMs = 200;
  o.PauseStepMs = 20;
  o.ReconnectDelayMs = 100;
  o.Connection.PollMs = 5;
  o.Connection.RequestTimeoutMs = 400;
  return o;
}

// What the client's events saw.
struct Seen {
  mutable std::mutex lock;
  std::vector<int32_t> links;
  std::vector<std::pair<std::string, uint32_t>> texts;
  std::vector<std::string> userMessages;

  std::vector<int32_t> linkStates() const {
    std::lock_guard g(lock);
    return links;
  }
  size_t textCount() const {
    std::lock_guard g(lock);
    return texts.size();
  }
  bool sawText(const std::string& text) const {
    std::lock_guard g(lock);
    for (auto& t : texts)
      if (t.first == text) return true;
    return false;
  }
};

// The link states of `seen` contain `pattern` as a run, `times` times.
bool Contains(const std::vector<int32_t>& seen, const std::vector<int32_t>& pattern, int times = 1) {
  int found = 0;
  for (size_t i = 0; i + pattern.size() <= seen.size(); ++i)
    if (std::equal(pattern.begin(), pattern.end(), seen.begin() + static_cast<long>(i))) ++found;
  return found >= times;
}

bool IsText(const std::string& body, const std::string& text, uint8_t kind = 0xA1) {
  fwire::Apdu a = fwire::ParseApdu(body);
  return a.ok && a.kind == kind && a.hasText && a.text == text;
}

class ZnbClientTest : public ::testing::Test {
 protected:
  void make(TZnbClientOptions options = Fast()) {
    client = std::make_unique<TZNB_NET_Client>(options);
    client->SET_ON_CONNECTION_STATE_CHANGE([this](TZNB_NET_Client&, int32_t link, int32_t) {
      std::lock_guard g(seen.lock);
      if (seen.links.empty() || seen.links.back() != link) seen.links.push_back(link);
    });
    client->SET_ON_STRING_EVENT([this](TBlockSyncSock*, const std::string& text, uint32_t id) {
      std::lock_guard g(seen.lock);
      seen.texts.emplace_back(text, id);
    });
    client->SetServer("127.0.0.1", server.portText());
    client->AfterConstruction();
  }
  // The server opens every session with 0xA000 (invoke id 77).
  void serverOpens() {
    server.setConnectHandler([](FrameworkTestServer& s) { s.sendFrame(fwire::InvokeText(77, kOpening)); });
  }
  void connected(TZnbClientOptions options = Fast()) {
    serverOpens();
    make(options);
    ASSERT_EQ(client->NET_CONNECT(true), ZNB_RESULT_OK);
    // The opening sets the network state just after the link state.
    if (options.AcceptWithoutLogOn) {
      ASSERT_TRUE(waitUntil([&] { return network() == NETWORK_LAYER_STATE_LOGGED; }));
    }
  }
  int32_t link() { return client->GET_CONNECTION_STATE(0); }
  int32_t network() { return client->GET_CONNECTION_STATE(1); }

  FrameworkTestServer server;
  Seen seen;
  std::unique_ptr<TZNB_NET_Client> client;
};

TEST_F(ZnbClientTest, WaitingConnectCompletesTheServersOpening) {
  connected();
  EXPECT_EQ(link(), LINK_LAYER_STATE_CONNECTED);
  // The opening sets the network state just after the link state.
  EXPECT_TRUE(waitUntil([&] { return network() == NETWORK_LAYER_STATE_LOGGED; }));
  // The answer is exactly "A000;1" for the opening's invoke id.
  auto reply = server.waitForApdu(0xA2);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->invokeId, 77);
  EXPECT_EQ(reply->text, "A000;1");
  // Events come on the thread that changed the state, so only runs set by one thread keep their order.
  EXPECT_TRUE(waitUntil([&] { return Contains(seen.linkStates(), {2, 3, 4}) && Contains(seen.linkStates(), {6}); }));
  EXPECT_TRUE(waitUntil([&] { return seen.sawText(kOpening); }));  // the opening is passed on too
  // Connected already: OK at once, no second connection.
  EXPECT_EQ(client->NET_CONNECT(true), ZNB_RESULT_OK);
  EXPECT_EQ(server.acceptedCount(), 1);
}

// Without the implicit log-on the opening leaves the network layer where the link change left it: reset to idle
// by the program's client, untouched by the file-transfer library's.
TEST_F(ZnbClientTest, OpeningWithoutImplicitLogOnByPreset) {
  serverOpens();
  struct Case {
    const char* name;
    TZnbClientOptions options;
    int32_t network;
  };
  Case cases[] = {{"program", Fast(), NETWORK_LAYER_STATE_IDLE}, {"file transfer", Fast(), NETWORK_LAYER_STATE_CREATE}};
  cases[1].options.Connection = TBsycOptions::FileTransfer();
  cases[1].options.Connection.PollMs = 5;
  cases[1].options.ResetOnLeavingConnected = true;
  for (Case& c : cases) {
    c.options.AcceptWithoutLogOn = false;
    make(c.options);
    ASSERT_EQ(client->NET_CONNECT(true), ZNB_RESULT_OK) << c.name;
    ASSERT_TRUE(server.waitForApdu(0xA2)) << c.name;
    EXPECT_TRUE(waitUntil([&] { return network() == c.network; })) << c.name << " " << network();
    client.reset();
    server.clearBodies();
  }
}

TEST_F(ZnbClientTest, WaitingConnectWithoutOpeningTimesOutAndDisconnects) {
  TZnbClientOptions options = Fast();
  options.ConnectWaitMs = 800;  // runs out before the unopened connection would be dropped
  make(options);
  EXPECT_EQ(client->NET_CONNECT(true), ZNB_ERROR_TIMEOUT);
  // "EA01" goes out before the connection is closed.
  EXPECT_TRUE(server.waitForBody([](const std::string& b) { return IsText(b, "EA01"); }));
  EXPECT_TRUE(server.waitForNoClient());
  EXPECT_FALSE(client->AutoConnect());
  EXPECT_TRUE(waitUntil([&] { return link() == LINK_LAYER_STATE_IDLE; }));
}

TEST_F(ZnbClientTest, ConnectRefusesBadParametersAndUnreachableServers) {
  make();
  client->SetServer(" ", "1");
  EXPECT_EQ(client->NET_CONNECT(true), ZNB_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(client->NET_CONNECT(false), ZNB_ERROR_INVALID_PARAMETERS);
  {
    FrameworkTestServer closed;
    client->SetServer("127.0.0.1", closed.portText());
  }
  EXPECT_EQ(client->NET_CONNECT(true), ZNB_ERROR_NETWORK);
  // State events come on the thread that changed the state: the failure's may follow the disconnect's.
  EXPECT_TRUE(waitUntil([&] { return Contains(seen.linkStates(), {3, 4}) && Contains(seen.linkStates(), {7}); }))
      << ::testing::PrintToString(seen.linkStates());
}

TEST_F(ZnbClientTest, AutomaticModeRetriesAnUnreachableServerUntilDisconnected) {
  make();
  {
    FrameworkTestServer closed;
    client->SetServer("127.0.0.1", closed.portText());
  }
  EXPECT_EQ(client->NET_CONNECT(false), ZNB_RESULT_OK);
  ASSERT_TRUE(waitUntil([&] { return Contains(seen.linkStates(), {4, 7, 2}, 2); }));
  client->NET_DISCONNECT();
  EXPECT_FALSE(client->AutoConnect());
  ASSERT_TRUE(waitUntil([&] { return link() == LINK_LAYER_STATE_IDLE; }));
  // An attempt already under way may finish; then the client thread waits to be asked again. Automatic mode
  // would try again about every 300 ms.
  bool quiet = false;
  for (int round = 0; round < 5 && !quiet; ++round) {
    const size_t settled = seen.linkStates().size();
    quiet = !waitUntil([&] { return seen.linkStates().size() > settled; }, 600ms);
  }
  EXPECT_TRUE(quiet) << ::testing::PrintToString(seen.linkStates());
}

TEST_F(ZnbClientTest, AutomaticModeDropsAConnectionNeverOpenedAndTriesAgain) {
  TZnbClientOptions options = Fast();
  options.OpeningLimitMs = 300;
  make(options);
  ASSERT_EQ(client->NET_CONNECT(false), ZNB_RESULT_OK);
  ASSERT_TRUE(server.waitForClient());
  EXPECT_TRUE(waitUntil([&] { return Contains(seen.linkStates(), {4, 5, 9, 2, 4, 5}); }))
      << ::testing::PrintToString(seen.linkStates());
  EXPECT_TRUE(waitUntil([&] { return server.acceptedCount() >= 2; }));
}

// Changes made on two threads at once (the run loop and the reader do so) reach the handler in the order they were
// made: the last state reported is the state the link is in.
TEST_F(ZnbClientTest, StateChangesFromTwoThreadsAreReportedInOrder) {
  make();
  ASSERT_TRUE(waitUntil([&] { return link() == LINK_LAYER_STATE_IDLE; }));
  int wrong = 0;
  for (int round = 0; round < 300; ++round) {
    std::atomic<bool> go{false};
    auto set = [&](int32_t state) {
      while (!go) std::this_thread::yield();
      client->SET_CONNECTION_STATE(0, state);
    };
    std::thread a(set, LINK_LAYER_STATE_CLIENT_CONNECTED), b(set, LINK_LAYER_STATE_CONNECTED);
    go = true;
    a.join();
    b.join();
    const std::vector<int32_t> states = seen.linkStates();  // both calls have returned: nothing is left to report
    if (states.empty() || states.back() != link()) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(ZnbClientTest, LossAndReconnectInAutomaticMode) {
  serverOpens();
  make();
  ASSERT_EQ(client->NET_CONNECT(false), ZNB_RESULT_OK);
  ASSERT_TRUE(waitUntil([&] { return link() == LINK_LAYER_STATE_CONNECTED; }));
  server.dropClient();
  ASSERT_TRUE(waitUntil([&] { return server.acceptedCount() == 2 && link() == LINK_LAYER_STATE_CONNECTED; }));
  // The loss is reported by the reader and by the run loop, whose events may interleave.
  EXPECT_TRUE(waitUntil([&] {
    auto states = seen.linkStates();
    return Contains(states, {6}, 2) && Contains(states, {9}) && Contains(states, {2, 4});
  }))
      << ::testing::PrintToString(seen.linkStates());
  EXPECT_TRUE(waitUntil([&] { return network() == NETWORK_LAYER_STATE_LOGGED; }));  // set just after the link
}

TEST_F(ZnbClientTest, ConnectionTimerCanDropTheConnection) {
  serverOpens();
  make();
  std::atomic<int> ticks{0};
  std::atomic<bool> drop{false};
  client->SET_ON_CONNECTION_TIMER([&](TZNB_NET_Client&) {
    ++ticks;
    return !drop;
  });
  ASSERT_EQ(client->NET_CONNECT(true), ZNB_RESULT_OK);
  ASSERT_TRUE(waitUntil([&] { return ticks >= 2; }));  // called again and again while it answers true
  EXPECT_TRUE(server.clientConnected());
  drop = true;
  EXPECT_TRUE(server.waitForNoClient());
  // Closed once: the reader seeing its connection end adds no second "disconnected", before or after "idle".
  EXPECT_TRUE(waitUntil([&] { return Contains(seen.linkStates(), {6, 9, 2}); }))
      << ::testing::PrintToString(seen.linkStates());
  EXPECT_FALSE(waitUntil([&] { return link() != LINK_LAYER_STATE_IDLE; }, 200ms));
}

TEST_F(ZnbClientTest, DisconnectPostsCloseBeforeClosing) {
  connected();
  client->NET_DISCONNECT();
  auto bodies = server.bodies();
  EXPECT_TRUE(server.waitForBody([](const std::string& b) { return IsText(b, "EA01"); }));
  EXPECT_TRUE(server.waitForNoClient());
  EXPECT_TRUE(waitUntil([&] { return link() == LINK_LAYER_STATE_IDLE; }));
  EXPECT_TRUE(Contains(seen.linkStates(), {10})) << ::testing::PrintToString(seen.linkStates());
  // An opening still being completed when the link went down leaves no "logged on" behind.
  EXPECT_TRUE(waitUntil([&] { return network() == NETWORK_LAYER_STATE_IDLE; }));
  EXPECT_FALSE(waitUntil([&] { return network() != NETWORK_LAYER_STATE_IDLE; }, 200ms));
  // Without a connection nothing is sent.
  std::string answer;
  EXPECT_EQ(client->SEND_STRING("EA14", answer, 0), 0);
  EXPECT_FALSE(client->POST_STRING("x"));
  EXPECT_FALSE(client->REPLY_STRING("x", 3));
  EXPECT_FALSE(client->SEND_DATA("abcd", 4));
}

TEST_F(ZnbClientTest, LogOnAcceptedRefusedAndUnanswered) {
  base::TZNB_PropertyList properties;
  properties.SetValue("USER_DOMAIN", "sales");
  properties.SetValue("USER_NAME", "Alice");
  properties.SetValue("USER_ID", "42");
  const std::string accepted = "\x01" "EA02\x01" "1\x01" + properties.GetText();
  server.setBodyHandler([&](FrameworkTestServer& s, const std::string& body) {
    fwire::Apdu a = fwire::ParseApdu(body);
    if (!a.ok || a.kind != 0xA1 || a.invokeId == 0) return;
    const std::string user = GetMessageField(a.text, 1);
    if (user == "alice") s.sendFrame(fwire::ResultText(a.invokeId, accepted));
    if (user == "bob") s.sendFrame(fwire::ResultText(a.invokeId, "\x01" "EA02\x01" "-2147479547"));
    if (user == "dave") s.sendFrame(fwire::Error(a.invokeId, 1));
  });
  TZnbClientOptions options = Fast();
  options.OpeningLimitMs = 60000;  // a refused log-on would otherwise get the connection dropped
  connected(options);
  LogCapture log;
  struct Case {
    const char* user;
    int32_t result;
    int32_t network;
  };
  const Case cases[] = {
      {"bob", ZNB_ERROR_NOT_LOGGED_ON, NETWORK_LAYER_STATE_LOG_FAILED},
      {"carol", ZNB_ERROR_GENERAL, NETWORK_LAYER_STATE_LOG_FAILED},  // unanswered
      {"dave", ZNB_ERROR_GENERAL, NETWORK_LAYER_STATE_LOG_FAILED},
      {"alice", ZNB_RESULT_OK, NETWORK_LAYER_STATE_LOGGED},
  };
  for (const Case& c : cases) {
    client->SetLogOn(c.user, "s3cret;pw", "");
    std::string answer;
    EXPECT_EQ(client->NET_LOG_ON(answer), c.result) << c.user;
    EXPECT_EQ(network(), c.network) << c.user;
  }
  EXPECT_EQ(client->UserID(), 42);
  EXPECT_EQ(client->UserName(), "Alice");
  EXPECT_EQ(client->DomainName(), "sales");
  // On the wire the password is scrambled and the empty domain is left out; no log line holds it.
  EXPECT_TRUE(server.waitForBody(
      [](const std::string& b) { return IsText(b, "EA02;alice;" + base::ScrambleToHex("s3cret;pw")); }));
  EXPECT_EQ(log.count("s3cret"), 0);
  EXPECT_GE(log.count("ZNB_NET_UserPassword=***"), 4);

  // No user: nothing is sent.
  const size_t before = server.bodies().size();
  client->SetLogOn("", "pw", "");
  std::string answer;
  EXPECT_EQ(client->NET_LOG_ON(answer), ZNB_ERROR_GENERAL);
  EXPECT_EQ(server.bodies().size(), before);
}

TEST_F(ZnbClientTest, RequestsAnsweredRefusedAndUnanswered) {
  server.setBodyHandler([](FrameworkTestServer& s, const std::string& body) {
    fwire::Apdu a = fwire::ParseApdu(body);
    if (!a.ok || a.kind != 0xA1 || a.invokeId == 0) return;
    const auto id = static_cast<uint32_t>(a.invokeId);
    if (a.text == "ok") s.sendFrame(fwire::ResultText(id, "fine"));
    if (a.text == "empty") s.sendFrame(fwire::ResultText(id, ""));
    if (a.text == "error") s.sendFrame(fwire::Error(id, 1));
    if (a.text == "reject") s.sendFrame(fwire::Reject(id));
    if (a.text == "string") s.sendFrame(fwire::StringFrame(0xB2, id, "as string"));
    if (a.text == "string error") s.sendFrame(fwire::StringFrame(0xB3, id, "no"));
  });
  connected();
  struct Case {
    const char* text;
    int32_t type;
    const char* answer;
  };
  const Case cases[] = {
      {"ok", 0xA2, "fine"},         {"empty", 0xA3, ""},          {"error", 0xA3, ""},
      {"reject", 0xA4, ""},         {"string", 0xA2, "as string"}, {"string error", 0xA3, "no"},
      {"unanswered", 0, ""},
  };
  for (const Case& c : cases) {
    std::string answer;
    EXPECT_EQ(client->SEND_STRING(c.text, answer, 0), c.type) << c.text;
    EXPECT_EQ(answer, c.answer) << c.text;
  }
  EXPECT_TRUE(client->POST_STRING("posted"));
  EXPECT_TRUE(server.waitForBody([](const std::string& b) { return IsText(b, "posted"); }));
  EXPECT_TRUE(client->REPLY_STRING("reply", 12));
  EXPECT_TRUE(server.waitForBody([](const std::string& b) { return b == fwire::ResultText(12, "reply"); }));
  EXPECT_TRUE(client->SEND_DATA("\x05\x00\x00\x00z", 5));
  EXPECT_TRUE(server.waitForBody([](const std::string& b) { return b == fwire::Raw(std::string("\x05\x00\x00\x00z", 5)); }));
}

// An operation that records the data blocks routed to it.
class RecordingOperation : public TZNB_NET_Operation {
 public:
  RecordingOperation() : TZNB_NET_Operation(-1, OPERATION_KIND_QUERY) {}
  ~RecordingOperation() override { Stop(); }
  void DATA_RECEIVED(const uint8_t* data, int32_t length) override {
    std::lock_guard g(lock);
    blocks.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  }
  std::mutex lock;
  std::vector<std::string> blocks;
};

std::string Le32(int32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  return out;
}

TEST_F(ZnbClientTest, ServerMessagesAndDataAreRouted) {
  serverOpens();
  make();
  client->SET_ON_USER_MESSAGE([&](TBlockSyncSock*, const std::string& text, uint32_t) {
    std::lock_guard g(seen.lock);
    seen.userMessages.push_back(text);
  });
  auto* operation = new RecordingOperation;
  ASSERT_TRUE(client->ADD_OPERATION(operation));
  const int32_t opId = operation->OperationID();
  ASSERT_EQ(client->NET_CONNECT(true), ZNB_RESULT_OK);
  LogCapture log;

  const std::string general = "\x01" "EA10\x01" "x";
  const std::string streamOpen = "\x01" "EA06\x01" "1";
  const std::string failure = "\x01" "EA05\x01" + std::to_string(opId);
  const std::string strayFailure = "\x01" "EA05\x01" "999";
  const std::string userRemoved = "\x01" "EA13\x01" "bob";
  const std::string last = "\x01" "EA1F\x01" "end";
  for (const std::string& text : {general, streamOpen, failure, strayFailure, userRemoved})
    ASSERT_TRUE(server.sendFrame(fwire::StringFrame(0xB1, 0, text)));
  ASSERT_TRUE(server.sendFrame(fwire::Raw("abc")));                  // under 4 bytes: dropped silently
  ASSERT_TRUE(server.sendFrame(fwire::Raw(Le32(999))));              // no such operation: warning
  ASSERT_TRUE(server.sendFrame(fwire::Raw(Le32(opId) + "rows")));    // to the operation
  ASSERT_TRUE(server.sendFrame(fwire::StringFrame(0xB1, 0, last)));  // in order after everything above
  ASSERT_TRUE(waitUntil([&] { return seen.sawText(last); }));

  EXPECT_TRUE(seen.sawText(general));
  EXPECT_FALSE(seen.sawText(streamOpen));  // reaches no event
  EXPECT_TRUE(seen.sawText(failure));
  EXPECT_TRUE(seen.sawText(userRemoved));
  EXPECT_EQ(seen.userMessages, std::vector<std::string>{userRemoved});
  EXPECT_EQ(operation->State(), OPERATION_STATE_FAILED);
  EXPECT_EQ(log.count("OPERATION_EXCEPTION\tINVALID_OPERATION_ID\t999"), 1);
  EXPECT_TRUE(waitUntil([&] { return std::lock_guard(operation->lock), operation->blocks.size() == 1; }));
  EXPECT_EQ(operation->blocks[0], Le32(opId) + "rows");
  EXPECT_EQ(log.count("HANDLE_DATA_RECEIVED\t"), 1);  // one warning: the 3-byte block made none
  EXPECT_EQ(log.count("INVALID_OPERATION_ID\t999"), 2);
}

TEST_F(ZnbClientTest, DataHandlerTakesOverDataBlocks) {
  serverOpens();
  make();
  std::mutex lock;
  std::vector<std::string> data;
  client->SET_ON_DATA_RECEIVED([&](TBlockSyncSock*, const uint8_t* d, int32_t l) {
    std::lock_guard g(lock);
    data.emplace_back(reinterpret_cast<const char*>(d), static_cast<size_t>(l));
  });
  ASSERT_EQ(client->NET_CONNECT(true), ZNB_RESULT_OK);
  ASSERT_TRUE(server.sendFrame(fwire::Raw("xyz")));
  ASSERT_TRUE(server.sendFrame(fwire::Raw("wxyz")));
  ASSERT_TRUE(waitUntil([&] { return std::lock_guard(lock), !data.empty(); }));
  EXPECT_EQ(data, std::vector<std::string>{"wxyz"});
}

// Exposes the failing report for a table of silences.
class ExposedClient : public TZNB_NET_Client {
 public:
  using TZNB_NET_Client::HANDLE_CONNECTION_FAILING;
  using TZNB_NET_Client::TZNB_NET_Client;
  ~ExposedClient() override { Shutdown(); }
};

TEST(ZnbClientFailing, LongSilenceClosesShortSilenceWarns) {
  ExposedClient client(TZnbClientOptions::Framework());
  client.AfterConstruction();
  TBlockSyncSock connection;
  LogCapture log;
  client.HANDLE_CONNECTION_FAILING(connection, 30000, 1);
  EXPECT_EQ(log.count("HANDLE_CONNECTION_FAILING\tTZNB_NET_Client"), 1);
  EXPECT_EQ(log.count("WARNING\tLAST_PACKET_TIME = 30000\tFAIL_COUNT = 1"), 1);
  client.HANDLE_CONNECTION_FAILING(connection, 30001, 2);
  EXPECT_EQ(log.count("EXCEPTION\tLAST_PACKET_TIME = 30001\tFAIL_COUNT = 2"), 1);
}

TEST_F(ZnbClientTest, SilentServerIsClosedAfterTheFailingLimit) {
  TZnbClientOptions options = Fast();
  options.Connection.SilenceMs = 100;
  options.Connection.NoticeGapMs = 30;
  options.FailingCloseMs = 250;
  server.setKeepAliveInterval(20);
  connected(options);
  ASSERT_TRUE(waitUntil([&] { return server.keepAlivesSent() >= 2; }));
  LogCapture log;
  server.setKeepAliveInterval(0);
  ASSERT_TRUE(server.waitForNoClient());
  EXPECT_GE(log.count("HANDLE_CONNECTION_FAILING\t"), 2);
  EXPECT_GE(log.count("\tWARNING\tLAST_PACKET_TIME"), 1);
  EXPECT_EQ(log.count("\tEXCEPTION\tLAST_PACKET_TIME"), 1);
  EXPECT_TRUE(waitUntil([&] { return Contains(seen.linkStates(), {6, 9, 2}); }))
      << ::testing::PrintToString(seen.linkStates());
}

// A server that stays connected but is no use drops the link, which then connects again: one that trickles a block
// a byte at a time (the block is not whole within the silence limit), and one that sends keep-alives but answers
// no request (a few time-outs in a row).
TEST_F(ZnbClientTest, TricklingOrUnansweringServerDropsTheLinkWhichReconnects) {
  TZnbClientOptions options = Fast();
  options.Connection.SilenceMs = 300;
  options.Connection.TimeoutsBeforeDrop = 3;
  options.Connection.RequestTimeoutMs = 100;
  server.setKeepAliveInterval(20);
  serverOpens();
  make(options);
  ASSERT_EQ(client->NET_CONNECT(false), ZNB_RESULT_OK);
  ASSERT_TRUE(waitUntil([&] { return link() == LINK_LAYER_STATE_CONNECTED; }));

  // 100 body bytes announced, then one byte every 30 ms: 3 s for the whole block.
  std::string block = std::string("\x66\x00", 2) + std::string(100, 'x');
  std::thread trickle([&] { server.send(block, std::chrono::milliseconds(30)); });
  EXPECT_TRUE(waitUntil([&] { return server.acceptedCount() == 2 && link() == LINK_LAYER_STATE_CONNECTED; },
                        std::chrono::milliseconds(2000)));
  trickle.join();
  ASSERT_TRUE(waitUntil([&] { return server.acceptedCount() == 2 && link() == LINK_LAYER_STATE_CONNECTED; }));

  // Keep-alives go on, but no request is answered.
  LogCapture log;
  for (int i = 0; i < 3; ++i) {
    std::string answer;
    EXPECT_EQ(client->SEND_STRING("unanswered", answer, 0), 0);
  }
  EXPECT_EQ(log.count("requests in a row unanswered"), 1);
  EXPECT_TRUE(waitUntil([&] { return server.acceptedCount() == 3 && link() == LINK_LAYER_STATE_CONNECTED; }));
}

TEST_F(ZnbClientTest, WaitingConnectAfterTheRunLoopEndedDoesNotHang) {
  make();
  {
    FrameworkTestServer closed;
    client->SetServer("127.0.0.1", closed.portText());
  }
  ASSERT_EQ(client->NET_CONNECT(false), ZNB_RESULT_OK);
  ASSERT_TRUE(waitUntil([&] { return Contains(seen.linkStates(), {4, 7}); }));
  client->SetServer("", "");  // the next attempt finds no address: state 8, the run loop ends
  ASSERT_TRUE(waitUntil([&] { return Contains(seen.linkStates(), {8}); }));
  client->SetServer("127.0.0.1", server.portText());
  EXPECT_EQ(client->NET_CONNECT(true), ZNB_ERROR_GENERAL);
  EXPECT_EQ(server.acceptedCount(), 0);
}

TEST_F(ZnbClientTest, DestroyWhileMessagesFlowBothWays) {
  server.answerTexts([](const std::string& text) { return "re:" + text; });
  connected();
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    while (!stop && server.sendFrame(fwire::StringFrame(0xB1, 0, "\x01" "EA10\x01" "flood"))) {
    }
  });
  std::thread sender([&] {
    std::string answer;
    while (!stop) client->SEND_STRING("q", answer, 50);
  });
  ASSERT_TRUE(waitUntil([&] { return seen.textCount() > 50; }));
  stop = true;
  sender.join();
  client.reset();
  flood.join();
  EXPECT_TRUE(server.waitForNoClient());
}

}  // namespace
}  // namespace framework
