// A file sent from one user of the built program to another, as two people on one registrar do it: two program
// instances, each with a home of its own and both call-control libraries as shipped, logged in at kamailio as 1001
// and 1002, on an X server (the display a desktop user has; the test types on its keyboard). The service's login
// answer names the file server (its "ftProxy" value), which the service plug-in hands over: a double of the plug-in
// lies in the program folder as a service's does, and the file server is the framework server double. 1001 puts
// 1002 into the number field and sends a file, chosen in the file dialog; 1002's receive window shows its name and
// size, Enter accepts it, and the file lands in 1002's desktop folder as it was sent.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/tests/ProgramUser.h"
#include "testsupport/FileServerDouble.h"
#include "testsupport/XDisplay.h"

namespace program_user {
namespace {

namespace fs = std::filesystem;

// Another user of the machine: a home of their own, with the program's settings and logs there.
struct OtherUser {
  std::string home;
  std::string configHome;
  std::string dataHome;
  std::vector<std::string> environment;  // NAME=value, for `env`
};

class ProgramFileOfferTest : public ProgramUser {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProgramUser::SetUp());
    display_ = std::make_unique<testsupport::XDisplay>(env_->makeDir("x"));
    ASSERT_TRUE(display_->ready()) << display_->log();
    env_->setEnv("DISPLAY", display_->name());
    env_->setEnv("QT_QPA_PLATFORM", "xcb");
    // The sanitizer build's leak check leaves libdbus's own buffer alone (see the file).
    const char* lsan = std::getenv("LSAN_OPTIONS");
    env_->setEnv("LSAN_OPTIONS", std::string(lsan ? lsan : "") + (lsan && *lsan ? ":" : "") +
                                     "suppressions=" + QUILLET_LSAN_X11_SUPPRESSIONS);
    // The service plug-in that a service's users find in their program folder, answering the login with the
    // service's file server.
    fs::create_symlink(fs::path(QUILLET_PROGRAM).parent_path() / "FakeXqt.so",
                       fs::path(program_->folder()) / "XQT_Service.so");
    env_->setEnv("FAKE_XQT_LOGIN_ANSWER", "ftProxy=" + server_.entry());
    ASSERT_NO_FATAL_FAILURE(makeOtherUser("1002"));
  }
  void TearDown() override {
    if (receiver_) receiver_->stop(std::chrono::seconds(10));
    receiver_.reset();
    if (running_) running_->stop(std::chrono::seconds(10));
    display_.reset();
    ProgramUser::TearDown();
  }

  // The home of `user`, with what a login with "Log in automatically" leaves in it, and a desktop folder.
  void makeOtherUser(const std::string& user) {
    other_.home = env_->makeDir(user + "/home");
    other_.configHome = env_->makeDir(user + "/home/.config");
    other_.dataHome = env_->makeDir(user + "/home/.local/share");
    env_->makeDir(user + "/home/Desktop");
    const std::string runtime = env_->makeDir(user + "/run");
    fs::permissions(runtime, fs::perms::owner_all);
    other_.environment = {"HOME=" + other_.home,
                          "XDG_CONFIG_HOME=" + other_.configHome,
                          "XDG_DATA_HOME=" + other_.dataHome,
                          "XDG_DOCUMENTS_DIR=" + env_->makeDir(user + "/home/Documents"),
                          "XDG_RUNTIME_DIR=" + runtime,
                          "QUILLET_AUDIO_OUTPUT=" + env_->root() + "/" + user + "/speaker.wav"};
    // Their settings are written where their program reads them.
    const std::string own = std::getenv("XDG_CONFIG_HOME");
    env_->setEnv("XDG_CONFIG_HOME", other_.configHome);
    testsupport::StagedProgram::WriteAutoLogin(user, passwords_[user], directory_->hostPort(),
                                               user + "@" + registrar_, registrar_);
    platform::RegIniFile(platform::RegRoot::CurrentUser, "\\Software\\LUMOX\\WBQ_Web")
        .WriteString("", "CAFile", testsupport::WebCertificates::Get().caCert);
    const bool ports = testsupport::AllPortsGiven(testsupport::UseFreeChannelPorts(Libraries()));
    env_->setEnv("XDG_CONFIG_HOME", own);
    ASSERT_TRUE(ports);
  }
  // The program started by the other user with `args`.
  std::unique_ptr<testsupport::ChildProcess> startAsOther(const std::vector<std::string>& args,
                                                          const std::string& logName) {
    std::vector<std::string> argv{"env"};
    argv.insert(argv.end(), other_.environment.begin(), other_.environment.end());
    argv.push_back(program_->program());
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<testsupport::ChildProcess>(argv, program_->folder(), logName);
  }

  // Types into the window of process `pid` titled `title` as a user does until it has closed: `keys` gets the
  // window's id and types. A window just shown may not take keys yet (its field gets the focus once the window has
  // settled), so a window still there after a while is typed into again; `keys` must therefore do the same thing
  // when repeated. False when the window never showed or never closed.
  bool typeUntilClosed(pid_t pid, const std::string& title, const std::function<bool(const std::string&)>& keys) {
    using namespace std::chrono_literals;
    std::vector<std::string> shown;
    if (!testsupport::waitUntil([&] { return !(shown = display_->windows(pid, title)).empty(); }, 60s, 100ms))
      return false;
    for (int attempt = 0; attempt < 6; ++attempt) {
      // The keys may also fail because the window has just closed: the wait below tells.
      keys(shown.front());
      if (testsupport::waitUntil([&] { return (shown = display_->windows(pid, title)).empty(); }, 10s, 100ms))
        return true;
    }
    return false;
  }

  std::string fullReport() {
    std::string out = report();
    if (receiver_) out += "\n== receiver's output:\n" + receiver_->logText();
    out += "\n== receiver's log:\n" + testsupport::StagedProgram::Logs(other_.dataHome);
    out += "\n== X server:\n" + display_->log() + "\n== xdotool:\n" + display_->lastOutput();
    return out;
  }

  testsupport::FileServerDouble server_;
  std::unique_ptr<testsupport::XDisplay> display_;
  OtherUser other_;
  std::unique_ptr<testsupport::ChildProcess> receiver_;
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
  ASSERT_TRUE(typeUntilClosed(running_->pid(), "^Send a file$", [&](const std::string& chooser) {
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
  EXPECT_NE(shown[0].find("\t1001@127.0.0.1"), std::string::npos) << shown[0];

  // Enter accepts it: the file is downloaded into the desktop folder, as it was sent.
  ASSERT_TRUE(typeUntilClosed(receiver_->pid(), offerTitle,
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
