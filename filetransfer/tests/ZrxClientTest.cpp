// The connection adapter on its own: the server's signals, and forwarders without a connection.
#include <gtest/gtest.h>

#include "filetransfer/ZrxTransfer.h"

namespace filetransfer {
namespace {

// A transfer with or without a go event whose body does nothing.
class Idle : public TZRX_NET_FileOperation {
 public:
  explicit Idle(bool goEvent) : TZRX_NET_FileOperation(nullptr, nullptr) { hasGoEvent_ = goEvent; }
  ~Idle() override { EndThread(); }
  int wait() { return WaitStopOrGo(0); }

 protected:
  void Execute() override {}
};

TEST(ZrxClient, ServerSignals) {
  struct Case {
    std::string text;
    bool goEvent;
    int wait;         // after the text: -1 nothing set, 1 go
    bool terminated;
  } cases[] = {
      {"EF03", true, 1, false},
      {"EF03", false, -1, false},  // a transfer without a go event ignores the start
      {"EF04", true, -1, true},    // stop sets the terminate flag, not StopEvent
      {"\x01" "EF04\x01", false, -1, true},
      {"A000", true, -1, false},
      {"", true, -1, false},
      {"EF03;extra;fields", true, 1, false},
      {"nonsense", true, -1, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    Idle op(c.goEvent);
    TZRX_NET_Client adapter(op);
    adapter.RECEIVE_STRING_HANDLER(c.text, 3);
    EXPECT_EQ(op.wait(), c.wait);
    EXPECT_EQ(op.Terminated(), c.terminated);
  }
}

// Without a connection every forwarder reports failure; none reports the neutral success.
TEST(ZrxClient, ForwardersWithoutConnection) {
  Idle op(true);
  TZRX_NET_Client adapter(op);
  std::string reply = "unchanged";
  EXPECT_FALSE(adapter.POST_STRING("EF05;x"));
  EXPECT_FALSE(adapter.REPLY_STRING("EF05;x", 4));
  EXPECT_FALSE(adapter.SEND_STRING("EF02;x", reply));
  const char block[1028] = {};
  EXPECT_FALSE(adapter.SEND_DATA(block, sizeof block));
  EXPECT_NE(adapter.GET_CONNECTION_STATE(), 6);
}

}  // namespace
}  // namespace filetransfer
