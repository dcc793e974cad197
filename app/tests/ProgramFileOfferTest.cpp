// A file sent from one user of the built program to another, as two people on one registrar do it: two program
// instances, each with a home of its own and both call-control libraries as shipped, logged in at kamailio as 1001
// and 1002, on an X server (the display a desktop user has; the test types on its keyboard). The service's login
// answer names the file server (its "ftProxy" value), which the service plug-in hands over: a double of the plug-in
// lies in the program folder as a service's does, and the file server is the framework server double. 1001 puts
// 1002 into the number field and sends a file, chosen in the file dialog; 1002's receive window shows its name and
// size, Enter accepts it, and the file lands in 1002's desktop folder as it was sent.
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/tests/TwoDesktopUsers.h"
#include "testsupport/FileServerDouble.h"

namespace program_user {
namespace {

namespace fs = std::filesystem;

class ProgramFileOfferTest : public TwoDesktopUsers {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TwoDesktopUsers::SetUp());
    // The service plug-in that a service's users find in their program folder, answering the login with the
    // service's file server.
    fs::create_symlink(fs::path(QUILLET_PROGRAM).parent_path() / "FakeXqt.so",
                       fs::path(program_->folder()) / "XQT_Service.so");
    env_->setEnv("FAKE_XQT_LOGIN_ANSWER", "ftProxy=" + server_.entry());
    ASSERT_NO_FATAL_FAILURE(makeOtherUser("1002"));
  }

  testsupport::FileServerDouble server_;
};

TEST_F(ProgramFileOfferTest, AFileSentToAnotherUserThroughKamailioArrivesIdenticalWithItsNameAndSize) {
  using namespace std::chrono_literals;
  // Both logged in, each with both libraries registered: kamailio hands every message to both. (A sanitizer build
  // on a busy machine has taken more than a minute from the start to the registrations.)
  receiver_ = startAsOther({}, "receiver.out");
  ASSERT_TRUE(testsupport::waitUntil([&] { return contactsOf("1002") == 2; }, 150s, 200ms)) << fullReport();
  startProgram();
  ASSERT_TRUE(testsupport::waitUntil([&] { return contactsOf("1001") == 2; }, 150s, 200ms)) << fullReport();

  std::string content(256 * 1024 + 3, '\0');
  std::mt19937 random(128);
  for (char& c : content) c = static_cast<char>(random());
  const std::string sent = env_->writeFile("out/holiday photos.bin", content);

  // 1001: the recipient into the number field, "Send file", and the file chosen in the dialog that opens.
  ASSERT_EQ(later({"/EXEC:QVO_NUMPAD:1002"}), 13);
  ASSERT_EQ(later({"/EXEC:QVO_SEND_FILE"}), 13);
  ASSERT_TRUE(display_->typeUntilClosed(running_->pid(), "^Send a file$", [&](const std::string& chooser) {
    // The file name field: what it holds replaced by the file's path, and Enter.
    return display_->key(chooser, "ctrl+a") && display_->type(chooser, sent) && display_->key(chooser, "Return");
  })) << fullReport();
  ASSERT_TRUE(testsupport::waitUntil([&] { return !server_.recordsOf(0x1002).empty(); }, 60s, 50ms)) << fullReport();
  EXPECT_TRUE(server_.receivedData() == content);

  // 1002: one window offers the file with its name and size.
  const std::string offerTitle = "^(Incoming|Receive a) file$";
  ASSERT_TRUE(testsupport::waitUntil([&] { return !display_->windows(receiver_->pid(), offerTitle).empty(); }, 60s,
                                     100ms))
      << fullReport();
  // The window may be up before its log line is written (the log writer writes a moment later).
  std::vector<std::string> shown;
  testsupport::waitUntil(
      [&] { return !(shown = testsupport::StagedProgram::LogLinesWith("FileOfferReceived", other_.dataHome)).empty(); },
      10s, 100ms);
  ASSERT_EQ(shown.size(), 1u) << fullReport();
  EXPECT_NE(shown[0].find("\tholiday photos.bin\t256.0 KB (262147 bytes)"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find("\tFileOfferReceived\t1001\t"), std::string::npos) << shown[0];  // by the sender's alias

  // Enter accepts it: the file is downloaded into the desktop folder, as it was sent.
  ASSERT_TRUE(display_->typeUntilClosed(receiver_->pid(), offerTitle,
                              [&](const std::string& offer) { return display_->key(offer, "Return"); }))
      << fullReport();
  const std::string received = other_.home + "/Desktop/holiday photos.bin";
  EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::ReadFile(received) == content; }, 60s, 100ms))
      << fullReport();
  EXPECT_EQ(testsupport::StagedProgram::LogLinesWith("FileOfferReceived", other_.dataHome).size(), 1u);

  // Both end in order.
  EXPECT_EQ(later({"/EXEC:QUIT"}), 13);
  EXPECT_EQ(startAsOther({"/EXEC:QUIT"}, "receiver-later.out")->waitExit(60s), 13);
  EXPECT_EQ(running_->waitExit(60s), 0) << fullReport();
  EXPECT_EQ(receiver_->waitExit(60s), 0) << fullReport();
}

}  // namespace
}  // namespace program_user
