#include "framework/bsyc/BlockSyncSock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/asn/Rose.h"
#include "testsupport/FrameworkTestServer.h"
#include "testsupport/WaitUntil.h"

namespace framework {
namespace {

using namespace std::chrono_literals;
using testsupport::FrameworkTestServer;
using testsupport::waitUntil;
namespace fwire = testsupport::fwire;

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// What the connection's handlers saw.
struct Seen {
  mutable std::mutex lock;
  std::vector<std::string> data;
  std::vector<std::pair<std::string, uint32_t>> events;
  std::vector<std::pair<uint32_t, uint32_t>> failing;  // ms since last packet, count
  int lost = 0;

  template <class F>
  auto with(F f) const {
    std::lock_guard g(lock);
    return f();
  }
};

TBsycOptions Fast(TBsycOptions o = TBsycOptions::Framework()) {
  o.PollMs = 5;
  return o;
}

class BlockSyncSockTest : public ::testing::Test {
 protected:
  void open(TBsycOptions options = Fast()) {
    sock = std::make_unique<TBlockSyncSock>(nullptr, options);
    sock->OnBSYC_DataReceived = [this](TBlockSyncSock&, const uint8_t* d, int32_t l) {
      std::lock_guard g(seen.lock);
      seen.data.emplace_back(reinterpret_cast<const char*>(d), static_cast<size_t>(l));
    };
    sock->OnBSYC_StringEventReceivedEx = [this](TBlockSyncSock&, const std::string& s, uint32_t id) {
      std::lock_guard g(seen.lock);
      seen.events.emplace_back(s, id);
    };
    sock->OnBSYC_ConnectionLost = [this](TBlockSyncSock&) {
      std::lock_guard g(seen.lock);
      ++seen.lost;
    };
    sock->OnBSYC_ConnectionFailing = [this](TBlockSyncSock&, uint32_t ms, uint32_t count) {
      std::lock_guard g(seen.lock);
      seen.failing.emplace_back(ms, count);
    };
    sock->SetIPAddress("127.0.0.1");
    sock->SetPort(server.portText());
  }
  void connect(TBsycOptions options = Fast()) {
    open(options);
    ASSERT_TRUE(sock->BSYC_Connect());
    ASSERT_TRUE(server.waitForClient());
    // The connection announces itself with a keep-alive.
    ASSERT_TRUE(server.waitForBody([](const std::string& b) { return b.empty(); }));
  }
  size_t dataCount() const { return seen.with([&] { return seen.data.size(); }); }

  FrameworkTestServer server;
  Seen seen;
  std::unique_ptr<TBlockSyncSock> sock;
};

// The double's own writer against the documented examples, so that the tests below compare with known bytes.
TEST(FrameworkTestServerBytes, DocumentedExamples) {
  EXPECT_EQ(fwire::InvokeText(5, "abc"), Bytes({0xA1, 0x0B, 0x02, 0x01, 0x05, 0x02, 0x01, 0x63, 0x04, 0x03, 'a', 'b', 'c'}));
  EXPECT_EQ(fwire::ResultEmpty(9), Bytes({0xA2, 0x03, 0x02, 0x01, 0x09}));
  EXPECT_EQ(fwire::StringFrame(0xB1, 5, "hi"), Bytes({0xB1, 0x08, 0, 0, 0x05, 0, 0, 0, 'h', 'i', 0x00}));
  EXPECT_EQ(fwire::Frame(""), Bytes({0x02, 0x00}));
  EXPECT_EQ(fwire::Length(127), Bytes({0x7F}));
  EXPECT_EQ(fwire::Length(128), Bytes({0x84, 0x80, 0x00, 0x00, 0x00}));
  EXPECT_EQ(fwire::Integer(-128), Bytes({0x02, 0x02, 0xFF, 0x80}));
  EXPECT_EQ(fwire::Integer(128), Bytes({0x02, 0x02, 0x00, 0x80}));
  fwire::Apdu a = fwire::ParseApdu(fwire::ResultText(8192, std::string(200, 't')));
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.invokeId, 8192);
  EXPECT_EQ(a.text.size(), 200u);
  EXPECT_FALSE(fwire::ParseApdu(Bytes({0xA2, 0x05, 0x02, 0x01})).ok);
}

TEST_F(BlockSyncSockTest, OutgoingBlocksHaveTheDocumentedBytes) {
  connect();
  EXPECT_EQ(server.bodies().at(0), "");  // the first block: 02 00

  ASSERT_TRUE(sock->BSYC_PostString("abc"));
  auto invoke = server.waitForBody([](const std::string& b) { return !b.empty() && b[0] == '\xA1'; });
  ASSERT_TRUE(invoke);
  EXPECT_EQ(*invoke, Bytes({0xA1, 0x0B, 0x02, 0x01, 0x00, 0x02, 0x01, 0x63, 0x04, 0x03, 'a', 'b', 'c'}));

  ASSERT_TRUE(sock->BSYC_SendRawString("abc", 3));
  EXPECT_TRUE(server.waitForBody([](const std::string& b) { return b == Bytes({0x00, 'a', 'b', 'c'}); }));

  ASSERT_TRUE(sock->BSYC_ReplyString("ok", 5));
  EXPECT_TRUE(server.waitForBody([](const std::string& b) { return b == fwire::ResultText(5, "ok"); }));
  ASSERT_TRUE(sock->BSYC_ReplyError(1, 6));
  EXPECT_TRUE(server.waitForBody([](const std::string& b) { return b == fwire::Error(6, 1); }));

  // Replies need an invoke id, and nothing is sent for a raw block without data.
  EXPECT_FALSE(sock->BSYC_ReplyString("x", 0));
  EXPECT_FALSE(sock->BSYC_ReplyError(1, 0));
  EXPECT_FALSE(sock->BSYC_SendRawString("abc", 0));
  EXPECT_FALSE(sock->BSYC_SendRawString(nullptr, 3));
  EXPECT_THROW(sock->BSYC_Reserved(), base::Exception);
}

TEST_F(BlockSyncSockTest, LargestBodyIsSentAndOneMoreByteIsRefused) {
  connect();
  const std::string largest(kBsycMaxBody, 'x');
  EXPECT_TRUE(sock->BSYC_SendBlock(largest.data(), static_cast<int32_t>(largest.size())));
  // Split across the two parts, one byte over.
  const std::string half(kBsycMaxBody / 2 + 1, 'y');
  EXPECT_FALSE(sock->BSYC_SendBlock(half.data(), static_cast<int32_t>(half.size()), half.data(),
                                    static_cast<int32_t>(half.size())));
  ASSERT_TRUE(sock->BSYC_SendRawString("end", 3));
  ASSERT_TRUE(server.waitForBody([](const std::string& b) { return b == Bytes({0x00, 'e', 'n', 'd'}); }));
  std::vector<std::string> bodies = server.bodies();
  ASSERT_GE(bodies.size(), 3u);
  // Nothing of the refused block reached the wire: the 65533-byte body is followed by the raw block.
  auto at = std::find(bodies.begin(), bodies.end(), largest);
  ASSERT_NE(at, bodies.end());
  EXPECT_EQ(*(at + 1), Bytes({0x00, 'e', 'n', 'd'}));
  EXPECT_EQ(sock->State(), 2);
}

TEST_F(BlockSyncSockTest, NothingIsSentOrReportedSentWhileNotConnected) {
  open();
  EXPECT_FALSE(sock->BSYC_SendBlock("a", 1));
  EXPECT_FALSE(sock->BSYC_PostString("a"));
  std::string r = "stale";
  EXPECT_EQ(sock->BSYC_SendString("a", r, 0), 0);
  EXPECT_EQ(r, "");
  EXPECT_FALSE(sock->BSYC_ReplyString("a", 3));
}

TEST_F(BlockSyncSockTest, RequestsGetTheirOwnAnswersByInvokeId) {
  // Each text request is answered with a result, an error, a reject or a string answer, as its text says.
  server.setBodyHandler([](FrameworkTestServer& s, const std::string& body) {
    fwire::Apdu a = fwire::ParseApdu(body);
    if (!a.ok || a.kind != 0xA1 || a.invokeId == 0) return;
    const auto id = static_cast<uint32_t>(a.invokeId);
    if (a.text == "result") s.sendFrame(fwire::ResultText(id, "R:" + a.text));
    if (a.text == "empty") s.sendFrame(fwire::ResultEmpty(id));
    if (a.text == "error") s.sendFrame(fwire::Error(id, 1));
    if (a.text == "reject") s.sendFrame(fwire::Reject(id));
    if (a.text == "b2") s.sendFrame(fwire::StringFrame(0xB2, id, "string answer"));
    if (a.text == "b3") s.sendFrame(fwire::StringFrame(0xB3, id, "other"));
  });
  connect();
  struct Case {
    const char* text;
    int32_t kind;
    const char* reply;
  };
  const Case cases[] = {
      {"result", 0xA2, "R:result"}, {"empty", 0xA2, ""},      {"error", 0xA3, ""},
      {"reject", 0xA4, ""},         {"b2", 0xB2, "string answer"}, {"b3", 0xB3, "other"},
  };
  for (const Case& c : cases) {
    std::string r;
    EXPECT_EQ(sock->BSYC_SendString(c.text, r, 0), c.kind) << c.text;
    EXPECT_EQ(r, c.reply) << c.text;
  }
  std::unique_ptr<TASN_Abstract> answer;
  TASN_Octet_String arg;
  arg.Value = "error";
  EXPECT_EQ(sock->BSYC_Invoke(ROSE_OPERATION_TEXT, &arg, 0, answer), 0xA3);
  ASSERT_NE(dynamic_cast<TASN_ROSE_Error*>(answer.get()), nullptr);
  EXPECT_EQ(sock->PendingCount(), 0u);
}

TEST_F(BlockSyncSockTest, ConcurrentRequestsAnsweredInReverseOrder) {
  // The handler owns what it collects: the server thread may still run it while this test's locals go.
  struct Held {
    std::mutex lock;
    std::vector<int64_t> ids;
  };
  auto held = std::make_shared<Held>();
  server.setBodyHandler([held](FrameworkTestServer& s, const std::string& body) {
    fwire::Apdu a = fwire::ParseApdu(body);
    if (!a.ok || a.kind != 0xA1) return;
    std::lock_guard g(held->lock);
    held->ids.push_back(a.invokeId);
    if (held->ids.size() < 4) return;
    for (auto it = held->ids.rbegin(); it != held->ids.rend(); ++it)
      s.sendFrame(fwire::ResultText(*it, std::to_string(*it)));
  });
  connect();
  std::vector<std::thread> callers;
  std::vector<std::pair<int32_t, std::string>> got(4);
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&, i] { got[i].first = sock->BSYC_SendString("q", got[i].second, 0); });
  for (auto& t : callers) t.join();
  std::vector<std::string> replies;
  for (auto& [kind, text] : got) {
    EXPECT_EQ(kind, 0xA2);
    replies.push_back(text);
  }
  std::sort(replies.begin(), replies.end());
  EXPECT_EQ(replies, (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST_F(BlockSyncSockTest, InvokeIdsWrapAfter8192) {
  server.answerTexts([](const std::string&) { return std::string("ok"); });
  connect();
  sock->SetLastInvokeID(8191);
  std::string r;
  ASSERT_EQ(sock->BSYC_SendString("a", r, 0), 0xA2);
  ASSERT_EQ(sock->BSYC_SendString("b", r, 0), 0xA2);
  ASSERT_TRUE(sock->BSYC_PostString("c"));
  EXPECT_EQ(server.waitForApdu(0xA1, "a")->invokeId, 8192);
  EXPECT_EQ(server.waitForApdu(0xA1, "b")->invokeId, 1);
  EXPECT_EQ(server.waitForApdu(0xA1, "c")->invokeId, 0);  // posts want no answer
}

TEST_F(BlockSyncSockTest, IncomingBodiesReachTheRightHandler) {
  connect();
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> data;  // what the data handler gets
  };
  const std::string lateResult = fwire::ResultText(7, "late");
  const std::string badInvoke = Bytes({0xA1, 0x03, 0x02, 0x05, 0x01});  // integer claims more than it has
  const std::string badResult = Bytes({0xA2, 0x84, 0xFF, 0xFF, 0x00, 0x00});
  const Case cases[] = {
      {"late result with no request waiting", lateResult, {lateResult}},
      {"result for invoke id 0", fwire::ResultText(0, "x"), {}},
      {"raw block", fwire::Raw("abc"), {"abc"}},
      {"other first byte", Bytes({0x05, 'x', 'y'}), {Bytes({0x05, 'x', 'y'})}},
      {"undecodable invoke", badInvoke, {badInvoke}},
      {"undecodable result", badResult, {badResult}},
      {"keep-alive", "", {}},
  };
  for (const Case& c : cases) {
    seen.with([&] {
      seen.data.clear();
      return 0;
    });
    const uint32_t empties = sock->EmptyBlocksReceived();
    ASSERT_TRUE(server.sendFrame(c.body));
    ASSERT_TRUE(server.sendFrame(fwire::Raw("mark")));  // everything before it has been handled
    ASSERT_TRUE(waitUntil([&] { return seen.with([&] { return !seen.data.empty() && seen.data.back() == "mark"; }); }))
        << c.what;
    auto data = seen.with([&] { return seen.data; });
    data.pop_back();
    EXPECT_EQ(data, c.data) << c.what;
    EXPECT_EQ(sock->EmptyBlocksReceived() - empties, c.body.empty() ? 1u : 0u) << c.what;
  }
  EXPECT_TRUE(seen.with([&] { return seen.events.empty(); }));
  EXPECT_EQ(sock->State(), 2);
}

TEST_F(BlockSyncSockTest, StringEventsAndInvokesAreAnsweredAsDocumented) {
  connect();
  // The documented string event: text "hi", invoke id 5.
  ASSERT_TRUE(server.sendFrame(Bytes({0xB1, 0x08, 0, 0, 0x05, 0, 0, 0, 'h', 'i', 0x00})));
  ASSERT_TRUE(waitUntil([&] { return seen.with([&] { return seen.events.size() == 1; }); }));
  EXPECT_EQ(seen.with([&] { return seen.events[0]; }), std::make_pair(std::string("hi"), 5u));
  // A text invoke goes the same way.
  ASSERT_TRUE(server.sendFrame(fwire::InvokeText(9, "text invoke")));
  ASSERT_TRUE(waitUntil([&] { return seen.with([&] { return seen.events.size() == 2; }); }));
  EXPECT_EQ(seen.with([&] { return seen.events[1]; }), std::make_pair(std::string("text invoke"), 9u));

  // An invoke that no handler takes: id 5 gets an empty text result, id 0 none.
  const std::string noArgument = fwire::Invoke(0, 99, "");
  ASSERT_TRUE(server.sendFrame(noArgument));
  ASSERT_TRUE(server.sendFrame(fwire::Invoke(5, 99, "")));
  auto reply = server.waitForApdu(0xA2);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->invokeId, 5);
  EXPECT_EQ(reply->operation, 99);
  EXPECT_TRUE(reply->hasText);
  EXPECT_EQ(reply->text, "");
  EXPECT_EQ(server.bodies().size(), 2u);  // the keep-alive and this one answer
}

TEST_F(BlockSyncSockTest, StringEventHandlerAnswersThroughARoseResult) {
  open();
  sock->OnBSYC_StringEventReceivedEx = nullptr;
  sock->OnBSYC_StringEventReceived = [](TBlockSyncSock&, const std::string& s, std::string& r) { r = "re:" + s; };
  ASSERT_TRUE(sock->BSYC_Connect());
  ASSERT_TRUE(server.waitForClient());
  ASSERT_TRUE(server.sendFrame(fwire::StringFrame(0xB1, 12, "ping")));
  auto reply = server.waitForApdu(0xA2);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->invokeId, 12);
  EXPECT_EQ(reply->text, "re:ping");
}

TEST_F(BlockSyncSockTest, UnhandledStringEventGoesToDataAndGetsAnEmptyAnswer) {
  open();
  sock->OnBSYC_StringEventReceivedEx = nullptr;
  ASSERT_TRUE(sock->BSYC_Connect());
  ASSERT_TRUE(server.waitForClient());
  const std::string event = fwire::StringFrame(0xB1, 4, "nobody");
  ASSERT_TRUE(server.sendFrame(event));
  auto reply = server.waitForApdu(0xA2);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->invokeId, 4);
  EXPECT_EQ(reply->text, "");
  EXPECT_EQ(seen.with([&] { return seen.data; }), std::vector<std::string>{event});
}

TEST_F(BlockSyncSockTest, TransferPresetLeavesUnhandledInvokesUnanswered) {
  connect(Fast(TBsycOptions::FileTransfer()));
  sock->OnBSYC_StringEventReceivedEx = nullptr;  // not read while no block arrives
  ASSERT_TRUE(server.sendFrame(fwire::Invoke(5, 99, "")));
  ASSERT_TRUE(server.sendFrame(fwire::Raw("mark")));
  ASSERT_TRUE(waitUntil([&] { return dataCount() == 1; }));
  EXPECT_EQ(server.bodies().size(), 1u);  // only the opening keep-alive
}

TEST_F(BlockSyncSockTest, BlocksSplitByteByByteAndOddLengthFields) {
  connect();
  // Length fields 0 and 1 carry nothing; then a string event and a raw block, one byte per write.
  std::string stream = Bytes({0x00, 0x00, 0x01, 0x00});
  stream += fwire::Frame(fwire::StringFrame(0xB1, 3, "split"));
  stream += fwire::Frame(fwire::Raw(std::string(300, 'z')));  // past one length byte
  ASSERT_TRUE(server.send(stream, 1ms));
  ASSERT_TRUE(waitUntil([&] { return dataCount() == 1; }, 10s));
  EXPECT_EQ(seen.with([&] { return seen.events; }),
            (std::vector<std::pair<std::string, uint32_t>>{{"split", 3}}));
  EXPECT_EQ(seen.with([&] { return seen.data[0]; }), std::string(300, 'z'));
  EXPECT_EQ(sock->State(), 2);
}

TEST_F(BlockSyncSockTest, TruncatedBlockEndsTheConnectionCleanly) {
  connect();
  std::atomic<int32_t> kind{-1};
  std::thread waiter([&] {
    std::string r;
    kind = sock->BSYC_SendString("never answered", r, 60000);
  });
  ASSERT_TRUE(server.waitForApdu(0xA1, "never answered"));
  // The length announces 100 bytes; 3 come, then the peer goes.
  ASSERT_TRUE(server.send(Bytes({0x66, 0x00, 0xA1, 0x01, 0x02})));
  server.dropClient();
  waiter.join();  // woken by the loss, long before its wait ends
  EXPECT_EQ(kind, 0);
  EXPECT_TRUE(waitUntil([&] { return seen.with([&] { return seen.lost == 1; }); }));
  EXPECT_EQ(sock->State(), 0);
  EXPECT_TRUE(seen.with([&] { return seen.data.empty(); }));
}

TEST_F(BlockSyncSockTest, PeerStoppingInsideABlockIsDroppedAfterTheSilenceLimit) {
  TBsycOptions options = Fast();
  options.SilenceMs = 200;
  connect(options);
  // 100 bytes announced, 3 sent, and the peer stays connected but silent; then half a length field.
  for (const std::string& stall : {Bytes({0x66, 0x00, 0x00, 'a', 'b'}), Bytes({0x05})}) {
    const int lostBefore = seen.with([&] { return seen.lost; });
    if (sock->State() != 2) {
      ASSERT_TRUE(sock->BSYC_Connect());
      ASSERT_TRUE(server.waitForClient());
    }
    ASSERT_TRUE(server.send(stall));
    EXPECT_TRUE(waitUntil([&] { return seen.with([&] { return seen.lost == lostBefore + 1; }); }));
    EXPECT_EQ(sock->State(), 0);
    EXPECT_TRUE(server.waitForNoClient());
  }
  EXPECT_EQ(dataCount(), 0u);
}

TEST_F(BlockSyncSockTest, WaitsOfRequests) {
  TBsycOptions options = Fast();
  options.MinWaitMs = 300;
  options.TimeoutsBeforeDrop = 0;  // the unanswered requests below keep the link
  connect(options);
  sock->Timeout = 150;
  using Clock = std::chrono::steady_clock;
  auto waited = [&](int32_t wait) {
    auto start = Clock::now();
    std::string r;
    EXPECT_EQ(sock->BSYC_SendString("unanswered", r, wait), 0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };
  EXPECT_GE(waited(20), 300);   // a short wait is raised to the minimum
  EXPECT_GE(waited(500), 500);  // a longer one is kept
  auto byTimeout = waited(0);   // none given: Timeout
  EXPECT_GE(byTimeout, 150);
  EXPECT_LT(byTimeout, 300);
  EXPECT_EQ(sock->PendingCount(), 0u);

  // The answer that comes after its waiter gave up goes to the data handler, once.
  const std::string late = fwire::ResultText(3, "late");
  ASSERT_TRUE(server.sendFrame(late));
  ASSERT_TRUE(waitUntil([&] { return dataCount() == 1; }));
  EXPECT_EQ(seen.with([&] { return seen.data[0]; }), late);
}

TEST_F(BlockSyncSockTest, InvokeOnTheReaderThreadIsRefused) {
  open();
  std::atomic<bool> done{false};
  std::string error;
  sock->OnBSYC_StringEventReceivedEx = [&](TBlockSyncSock& s, const std::string&, uint32_t) {
    std::unique_ptr<TASN_Abstract> answer;
    try {
      s.BSYC_Invoke(ROSE_OPERATION_TEXT, nullptr, 0, answer);
    } catch (const EBlockSyncSockError& e) {
      error = e.Message();
    }
    done = true;
  };
  ASSERT_TRUE(sock->BSYC_Connect());
  ASSERT_TRUE(server.waitForClient());
  ASSERT_TRUE(server.sendFrame(fwire::StringFrame(0xB1, 0, "x")));
  ASSERT_TRUE(waitUntil([&] { return done.load(); }));
  EXPECT_EQ(error, "TBlockSyncSock Operation would block");
}

TEST_F(BlockSyncSockTest, KeepAlivesWhileIdle) {
  TBsycOptions options = Fast();
  options.KeepAliveMs = 40;
  connect(options);
  EXPECT_TRUE(waitUntil([&] { return server.keepAlivesReceived() >= 4; }));
}

TEST_F(BlockSyncSockTest, FailingNoticesOnlyAfterKeepAlivesAndSpacedApart) {
  TBsycOptions options = Fast();
  options.SilenceMs = 150;
  options.NoticeGapMs = 100;
  connect(options);
  // A peer that sends data but never a keep-alive is never reported, however long it is silent.
  ASSERT_TRUE(server.sendFrame(fwire::Raw("data")));
  ASSERT_TRUE(waitUntil([&] { return dataCount() == 1; }));
  EXPECT_FALSE(waitUntil([&] { return seen.with([&] { return !seen.failing.empty(); }); }, 400ms));

  // Once it sent keep-alives and then falls silent: notices with a rising count, more than 100 ms apart.
  server.setKeepAliveInterval(20);
  ASSERT_TRUE(waitUntil([&] { return sock->EmptyBlocksReceived() >= 2; }));
  server.setKeepAliveInterval(0);
  ASSERT_TRUE(waitUntil([&] { return seen.with([&] { return seen.failing.size() >= 3; }); }));
  auto failing = seen.with([&] { return seen.failing; });
  for (size_t i = 0; i < failing.size(); ++i) {
    EXPECT_GE(failing[i].first, 150u);
    EXPECT_EQ(failing[i].second, i + 1);
    if (i > 0) {
      // The silence grows with the reader's clock: its steps are the gaps between notices.
      EXPECT_GT(failing[i].first - failing[i - 1].first, 100u);
    }
  }
  // A block arriving resets the count: the next silence starts again at 1.
  ASSERT_TRUE(server.sendFrame(""));
  const size_t before = seen.with([&] { return seen.failing.size(); });
  ASSERT_TRUE(waitUntil([&] { return seen.with([&] { return seen.failing.size() > before; }); }));
  // A notice already due may come before the keep-alive is read; the first one after it counts 1.
  auto after = seen.with([&] { return seen.failing; });
  bool restarted = false;
  for (size_t i = before; i < after.size(); ++i) restarted = restarted || after[i].second == 1;
  if (!restarted) {
    ASSERT_TRUE(waitUntil([&] {
      return seen.with([&] {
        for (size_t i = before; i < seen.failing.size(); ++i)
          if (seen.failing[i].second == 1) return true;
        return false;
      });
    }));
  }
  EXPECT_EQ(sock->State(), 2);  // notices do not close the connection
}

TEST_F(BlockSyncSockTest, TransferPresetReportsSilenceOnlyWhileRequestsWait) {
  TBsycOptions options = Fast(TBsycOptions::FileTransfer());
  options.SilenceMs = 100;
  options.NoticeGapMs = 50;
  connect(options);
  server.sendFrame("");  // keep-alives alone do not make silence count here
  ASSERT_TRUE(waitUntil([&] { return sock->EmptyBlocksReceived() == 1; }));
  EXPECT_FALSE(waitUntil([&] { return seen.with([&] { return !seen.failing.empty(); }); }, 300ms));
  std::string r;
  sock->Timeout = 600;
  EXPECT_EQ(sock->BSYC_SendString("unanswered", r, 0), 0);
  EXPECT_FALSE(seen.with([&] { return seen.failing.empty(); }));
}

TEST_F(BlockSyncSockTest, ConnectFailureAndLossReports) {
  // A port where nothing listens: false, state 0, and no loss reported.
  {
    FrameworkTestServer closed;
    open();
    sock->SetPort(closed.portText());
  }
  EXPECT_FALSE(sock->BSYC_Connect());
  EXPECT_EQ(sock->State(), 0);
  EXPECT_EQ(seen.with([&] { return seen.lost; }), 0);

  // Connect, lose, connect again on the same object: one report per loss.
  sock->SetPort(server.portText());
  ASSERT_TRUE(sock->BSYC_Connect());
  ASSERT_TRUE(waitUntil([&] { return server.acceptedCount() == 1 && server.keepAlivesReceived() == 1; }))
      << server.acceptedCount() << " " << server.keepAlivesReceived() << " " << int(sock->State());
  server.dropClient();
  ASSERT_TRUE(waitUntil([&] { return seen.with([&] { return seen.lost == 1; }); }));
  ASSERT_TRUE(sock->BSYC_Connect());
  ASSERT_TRUE(waitUntil([&] { return server.acceptedCount() == 2 && server.clientConnected(); }));
  ASSERT_TRUE(server.sendFrame(fwire::Raw("again")));
  ASSERT_TRUE(waitUntil([&] { return dataCount() == 1; }));
  sock->BSYC_Disconnect();
  EXPECT_EQ(seen.with([&] { return seen.lost; }), 2);
  sock->BSYC_Disconnect();
  EXPECT_EQ(seen.with([&] { return seen.lost; }), 2);
}

// The loss handler takes its owner's lock while another thread sends under that lock: the handler must not be
// called with the send lock held, or the two threads wait on each other.
TEST_F(BlockSyncSockTest, LossHandlerNeverRunsUnderTheSendLock) {
  connect();
  std::recursive_mutex ownerLock;
  sock->OnBSYC_ConnectionLost = [&](TBlockSyncSock&) {
    std::lock_guard g(ownerLock);
    std::lock_guard s(seen.lock);
    ++seen.lost;
  };
  std::atomic<bool> stop{false};
  std::thread poster([&] {
    while (!stop) {
      bool refused = false;
      {
        std::lock_guard g(ownerLock);
        try {
          sock->BSYC_PostString("report");
        } catch (const EBlockSyncSockError&) {
          refused = true;
        }
      }
      // The lock is no fair one: taken again at once, on a loaded machine it could stay with this thread for
      // seconds while the handler waits for it. Once the connection is gone, the handler gets its turn.
      if (refused) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ASSERT_TRUE(server.waitForApdu(0xA1, "report"));
  std::thread closer([&] { sock->BSYC_Disconnect(); });
  EXPECT_TRUE(waitUntil([&] { return seen.with([&] { return seen.lost == 1; }); }));
  stop = true;
  closer.join();
  poster.join();
}

TEST_F(BlockSyncSockTest, DestroyWhileBlocksFlowBothWays) {
  connect();
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    while (!stop && server.sendFrame(fwire::StringFrame(0xB1, 0, "event"))) {
    }
  });
  std::thread sender([&] {
    std::string r;
    while (!stop) sock->BSYC_SendString("q", r, 50);
  });
  ASSERT_TRUE(waitUntil([&] { return seen.with([&] { return seen.events.size() > 50; }); }));
  stop = true;
  sender.join();
  sock.reset();
  flood.join();
  SUCCEED();
}

}  // namespace
}  // namespace framework
