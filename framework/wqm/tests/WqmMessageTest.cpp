// The message text form and the announcement reader.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/wqm/WqmListenThread.h"
#include "framework/wqm/WqmMessage.h"
#include "framework/wqm/tests/WqmTestSupport.h"
#include "testsupport/FreePort.h"
#include "testsupport/WaitUntil.h"

namespace framework::wqm {
namespace {

// An empty field keeps its separator, so both texts hold five semicolons and a field is found by
// its position: with no group, E001 is followed by two semicolons in a row.
TEST(WqmMessage, IsWrittenAsCodeAndFiveFieldsAndReadBack) {
  std::string text = BuildWqmMessage(REGISTER_SERVICE_PROVIDER, "", "MEDIA_CONTROL_SERVER", "", "SRV7:2000", "0F1E");
  EXPECT_EQ(text, "E001;;MEDIA_CONTROL_SERVER;;SRV7:2000;0F1E");
  EXPECT_EQ(BuildWqmMessage(UNREGISTER_SERVICE_PROVIDER, "G", "S", "", "H:1", "P"), "E002;G;S;;H:1;P");
}

TEST(WqmMessage, OutgoingTextIsCutAt2048CharactersAndAtTheFirstZeroByte) {
  struct Case {
    std::string in;
    size_t expectedLength;
  };
  // The zero byte is added as a string of length 1, because a literal would end at it. The input
  // is 9 + 1 + 5 = 15 characters long, and only the first 9 may come out.
  std::string withZero = "123456789" + std::string(1, '\0') + "after";
  for (const Case& c : {Case{std::string(3000, 'x'), 2048}, Case{std::string(2048, 'x'), 2048},
                        Case{withZero, 9}, Case{"", 0}}) {
    std::string out = CutOutgoingText(c.in);
    EXPECT_EQ(out.size(), c.expectedLength);
    EXPECT_EQ(out, c.in.substr(0, c.expectedLength));
  }
}

TEST(WqmMessage, AnnouncedAddressTakesTheSendersHostForAnEmptyHostPart) {
  struct Case {
    const char* field;
    bool requirePort;
    const char* expected;
  };
  for (const Case& c : {Case{":2000", true, "127.0.0.9:2000"}, Case{" :2000", true, "127.0.0.9:2000"},
                        Case{"SRV7:2000", true, "SRV7:2000"}, Case{"SRV1", true, ""}, Case{"SRV1:", true, ""},
                        Case{"", true, ""}, Case{"SRV1", false, "SRV1"}, Case{":", false, "127.0.0.9:"}}) {
    EXPECT_EQ(AnnouncedAddress(c.field, "127.0.0.9", c.requirePort), c.expected) << c.field;
  }
}

// One report of the service-register handler.
struct Report {
  std::string group, address, payload;
  bool registering;
  bool operator==(const Report&) const = default;
};

class WqmAnnouncementReader : public ::testing::Test {
 protected:
  // A running listener of `service` in `group`; the cases are handed to its reader directly, as from 10.0.0.7.
  void start(const std::string& group, const std::string& service) {
    listener_.SetReuseAddress(false);
    listener_.SetServiceRegisterHandler([this](TWQM_NET_ListenThread*, const std::string& g, const std::string& a,
                                               const std::string& p, bool r, uint32_t) {
      std::lock_guard<std::mutex> guard(lock_);
      reports_.push_back({g, a, p, r});
    });
    ASSERT_TRUE(listener_.Initialize(group, service, static_cast<uint16_t>(testsupport::FreeUdpTcpPort())));
  }
  // Empties the list under the lock while handing it out, so each call returns just the reports
  // made since the one before and the cases stay apart.
  std::vector<Report> take() {
    std::lock_guard<std::mutex> guard(lock_);
    return std::exchange(reports_, {});
  }
  std::mutex lock_;
  std::vector<Report> reports_;
  // Last, so that its thread ends before the members it reports into go.
  TWQM_NET_ListenThread listener_;
};

TEST_F(WqmAnnouncementReader, ReportsOnlyUsableAnnouncementsOfItsServiceAndGroup) {
  // Lower case and outer blanks are deliberate: the two checks below expect the names trimmed and
  // in upper case.
  start("a", " media_control_server ");
  EXPECT_EQ(listener_.Group(), "A");
  EXPECT_EQ(listener_.Service(), "MEDIA_CONTROL_SERVER");
  struct Case {
    std::string text;
    std::optional<Report> expected;
    std::vector<std::string> logged;
  };
  SetWqmLogLevel(5);
  // Another group, another service or an empty service is passed over with no report, while a
  // matching message with an unusable address or an unknown code must also be logged. The tab
  // before REGISTER_SERVICE_PROVIDER matters: Has looks for substrings, and the bare name would
  // also be found inside UNREGISTER_SERVICE_PROVIDER. The last text is built with a length, as its
  // leading zero bytes would otherwise end it at once.
  const Case cases[] = {
      {"E001;A;MEDIA_CONTROL_SERVER;;:2000;X", Report{"A", "10.0.0.7:2000", "X", true}, {}},
      {"E001;a ; media_control_server ;;SRV7:2000;X", Report{"A", "SRV7:2000", "X", true}, {}},
      {";E002;A;MEDIA_CONTROL_SERVER;;SRV7:2000;X", Report{"A", "SRV7:2000", "X", false}, {}},
      {"E001;B;MEDIA_CONTROL_SERVER;;SRV7:2000;X", std::nullopt, {}},
      {"E001;A;OTHER;;SRV7:2000;X", std::nullopt, {}},
      {"E001;A;;;SRV7:2000;X", std::nullopt, {}},
      {"E002;A;MEDIA_CONTROL_SERVER;;SRV1;X", std::nullopt,
       {"WARNING", "UNREGISTER_SERVICE_PROVIDER", "INVALID_SERVER_ADDRESS"}},
      {"E001;A;MEDIA_CONTROL_SERVER;;SRV1;X", std::nullopt,
       {"WARNING", "\tREGISTER_SERVICE_PROVIDER", "INVALID_SERVER_ADDRESS"}},
      {"E001;A;MEDIA_CONTROL_SERVER;;;X", std::nullopt, {"\tREGISTER_SERVICE_PROVIDER", "INVALID_SERVER_ADDRESS"}},
      {"E003;A;MEDIA_CONTROL_SERVER;;SRV7:2000;X", std::nullopt, {"UNKNOWN_MESSAGE", "E003"}},
      {"", std::nullopt, {}},
      {"zz;;;;;;;;", std::nullopt, {}},
      {std::string("\0\0E001;A;MEDIA_CONTROL_SERVER;;H:1;X", 35), std::nullopt, {}},
  };
  for (const Case& c : cases) {
    // A new capture for each case clears the lines of the one before, so a match can't come from
    // an earlier message.
    wqmtest::LogCapture log;
    listener_.HandleMessage("10.0.0.7", 5555, c.text);
    std::vector<Report> got = take();
    if (c.expected) {
      EXPECT_EQ(got, std::vector<Report>{*c.expected}) << c.text;
    } else {
      EXPECT_TRUE(got.empty()) << c.text;
    }
    // An empty list means that logging is not checked for the case, not that nothing may be
    // logged.
    if (!c.logged.empty()) {
      EXPECT_TRUE(log.Has(c.logged)) << c.text;
    }
  }
}

TEST_F(WqmAnnouncementReader, ListenerWithoutGroupAcceptsEveryGroup) {
  start("", "MEDIA_CONTROL_SERVER");
  listener_.HandleMessage("10.0.0.7", 5555, "E001;B;MEDIA_CONTROL_SERVER;;:2000;X");
  listener_.HandleMessage("10.0.0.7", 5555, "E001;;MEDIA_CONTROL_SERVER;;:2000;X");
  // The reports carry the group of the message, "B" and then "", and come in the order of the
  // calls.
  EXPECT_EQ(take(), (std::vector<Report>{{"B", "10.0.0.7:2000", "X", true}, {"", "10.0.0.7:2000", "X", true}}));
}

TEST_F(WqmAnnouncementReader, AnErrorOfTheHandlerIsLoggedAndTheListenerGoesOn) {
  start("", "S");
  // Replaces the handler that start() installed. If the exception got out of HandleMessage, the
  // test would fail there, before the log is checked.
  listener_.SetServiceRegisterHandler(
      [](TWQM_NET_ListenThread*, const std::string&, const std::string&, const std::string&, bool, uint32_t) {
        throw std::runtime_error("handler broke");
      });
  wqmtest::LogCapture log;
  listener_.HandleMessage("10.0.0.7", 5555, "E001;;S;;H:1;X");
  EXPECT_TRUE(log.Has({"EXCEPTION", "REGISTER_SERVICE_PROVIDER", "handler broke"}));
}

}  // namespace
}  // namespace framework::wqm
