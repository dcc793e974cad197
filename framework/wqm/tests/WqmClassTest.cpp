// The service class: its registration list between the listener and the owner, and its two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "framework/wqm/WqmNetClass.h"
#include "framework/wqm/tests/WqmTestSupport.h"
#include "testsupport/FreePort.h"
#include "testsupport/WaitUntil.h"

namespace framework::wqm {
namespace {

using testsupport::waitUntil;
using wqmtest::UdpPeer;

class WqmServiceClass : public ::testing::Test {
 protected:
  TWQM_ServiceRegisterHandler recorder() {
    return [this](TWQM_NET_ListenThread*, const std::string& g, const std::string& a, const std::string& p, bool r,
                  uint32_t) {
      std::lock_guard<std::mutex> guard(lock_);
      if (a == "MARK:1") {
        lastMarker_ = p;
        return;
      }
      reports_.push_back(std::string(r ? "+" : "-") + g + "\\" + a + "\\" + p);
    };
  }
  // Listens for MEDIA_CONTROL_SERVER at a free port, the owner's handler set before or after the start.
  void listen(bool handlerFirst) {
    wqm_.SetPort(static_cast<uint16_t>(testsupport::FreeUdpTcpPort()));
    if (handlerFirst) wqm_.SetServiceRegisterHandler(recorder());
    ASSERT_TRUE(wqm_.Initialize("", "", "", "", "", false, "MEDIA_CONTROL_SERVER"));
    if (!handlerFirst) wqm_.SetServiceRegisterHandler(recorder());
    ASSERT_TRUE(waitUntil([&] { return wqm_.Listener()->GetSocket() != -1; }));
  }
  // Sends the texts and then a marker registration with a fresh payload; the listener reads in order, so once
  // the marker is reported every text before it has been handled.
  void deliver(const std::vector<std::string>& texts) {
    for (const std::string& t : texts) peer_.sendTo(wqm_.Listener()->GetPort(), t);
    std::string marker = "M" + std::to_string(++markers_);
    peer_.sendTo(wqm_.Listener()->GetPort(), "E001;" + markerGroup_ + ";MEDIA_CONTROL_SERVER;;MARK:1;" + marker);
    ASSERT_TRUE(waitUntil([&] {
      std::lock_guard<std::mutex> guard(lock_);
      return lastMarker_ == marker;
    }));
  }
  std::vector<std::string> reports() {
    std::lock_guard<std::mutex> guard(lock_);
    return reports_;
  }

  UdpPeer peer_;
  std::mutex lock_;
  std::vector<std::string> reports_;
  std::string lastMarker_;
  int markers_ = 0;
  std::string markerGroup_;
  // Last, so that its thread ends before the members it reports into go.
  TWQM_NET_Class wqm_;
};

const std::string kRegister1 = "E001;;MEDIA_CONTROL_SERVER;;SRV7:2000;P1";
const std::string kUnregister1 = "E002;;MEDIA_CONTROL_SERVER;;SRV7:2000;P1";

TEST_F(WqmServiceClass, HandlerSetBeforeStartHearsEachRegistrationOnce) {
  listen(true);
  deliver({kRegister1, kRegister1, "E002;;MEDIA_CONTROL_SERVER;;SRV7:2000;UNKNOWN",
           "e001;;media_control_server;;srv7:2000;p1", "E001;;MEDIA_CONTROL_SERVER;;SRV7:2000;P2", kUnregister1,
           kUnregister1});
  EXPECT_EQ(reports(), (std::vector<std::string>{"+\\SRV7:2000\\P1", "+\\SRV7:2000\\P2", "-\\SRV7:2000\\P1"}));
  std::vector<std::string> keys;
  for (const std::string& k : wqm_.Registrations()) {
    if (k.find("MARK:1") == std::string::npos) keys.push_back(k);
  }
  EXPECT_EQ(keys, std::vector<std::string>{"\\SRV7:2000\\P2"});
}

TEST_F(WqmServiceClass, HandlerSetAfterStartHearsEveryArrival) {
  listen(false);
  deliver({kRegister1, kRegister1, kUnregister1, kUnregister1});
  EXPECT_EQ(reports(), (std::vector<std::string>{"+\\SRV7:2000\\P1", "+\\SRV7:2000\\P1", "-\\SRV7:2000\\P1",
                                                 "-\\SRV7:2000\\P1"}));
}

TEST_F(WqmServiceClass, AFloodOfDistinctAnnouncementsStopsAtTheCap) {
  wqm_.SetMaxRegistrations(3);  // the marker takes a place too
  wqmtest::LogCapture log;
  listen(true);
  deliver({"E001;;MEDIA_CONTROL_SERVER;;SRV7:2000;P1"});
  for (const char* payload : {"P2", "P3", "P4"}) {
    peer_.sendTo(wqm_.Listener()->GetPort(), std::string("E001;;MEDIA_CONTROL_SERVER;;SRV7:2000;") + payload);
  }
  ASSERT_TRUE(waitUntil([&] { return log.Has({"WARNING", "TOO_MANY_REGISTRATIONS", "P4"}); }));
  EXPECT_TRUE(log.Has({"WARNING", "TOO_MANY_REGISTRATIONS", "P3"}));
  EXPECT_EQ(reports(), (std::vector<std::string>{"+\\SRV7:2000\\P1", "+\\SRV7:2000\\P2"}));
  EXPECT_EQ(wqm_.Registrations().size(), 3u);
}

TEST_F(WqmServiceClass, AnnouncesAndIgnoresItsOwnAnnouncements) {
  markerGroup_ = "GRP";
  uint16_t port = static_cast<uint16_t>(testsupport::FreeUdpTcpPort());
  wqm_.SetPort(port);
  wqm_.SetServiceRegisterHandler(recorder());
  ASSERT_TRUE(wqm_.Initialize("grp", "MEDIA_CONTROL_SERVER", "srv9:3000;other:1", "OWN", "127.0.0.1", true,
                              "MEDIA_CONTROL_SERVER"));
  ASSERT_NE(wqm_.Listener(), nullptr);
  ASSERT_NE(wqm_.Broadcaster(), nullptr);
  EXPECT_EQ(wqm_.Broadcaster()->Address(), "SRV9:3000");
  ASSERT_TRUE(waitUntil([&] { return wqm_.Listener()->GetSocket() != -1; }));
  // The listener hears the announcement, as the next marker shows, and keeps it to itself.
  deliver({"E001;GRP;MEDIA_CONTROL_SERVER;;SRV9:3000;OWN", "E001;GRP;MEDIA_CONTROL_SERVER;;SRV8:3000;PEER"});
  EXPECT_EQ(reports(), std::vector<std::string>{"+GRP\\SRV8:3000\\PEER"});
  // A second start with the same services changes nothing.
  TWQM_NET_ListenThread* listener = wqm_.Listener();
  EXPECT_TRUE(wqm_.Initialize("grp", "MEDIA_CONTROL_SERVER", "x:1", "", "127.0.0.1", true, "MEDIA_CONTROL_SERVER"));
  EXPECT_EQ(wqm_.Listener(), listener);
  wqm_.Finalize();
  EXPECT_EQ(wqm_.Listener(), nullptr);
  EXPECT_EQ(wqm_.Broadcaster(), nullptr);
}

TEST_F(WqmServiceClass, RefusesToStartWithoutAService) {
  wqmtest::LogCapture log;
  EXPECT_FALSE(wqm_.Initialize("", "", "a:1", "", "", false, ""));
  EXPECT_TRUE(log.Has({"INITIALIZE", "WARNING", "INVALID_PARAMETERS"}));
  EXPECT_EQ(wqm_.Listener(), nullptr);
  EXPECT_EQ(wqm_.Broadcaster(), nullptr);
}

}  // namespace
}  // namespace framework::wqm
