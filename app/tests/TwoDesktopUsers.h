#pragma once
// Two users of one machine, each running the built program as shipped (both call-control libraries, a home of
// their own, no address override) on an X server of the test's own, the display a desktop user has: the test types
// into their windows on the server's keyboard (xdotool) and pastes what it put on the clipboard. The first user
// (1001) is ProgramUser's program; the second (1002 by default) runs from a home made here.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/tests/ProgramUser.h"
#include "app/tests/OwnDisplay.h"
#include "testsupport/XDisplay.h"

namespace program_user {

// Another user of the machine: a home of their own, with the program's settings and logs there.
struct OtherUser {
  std::string user;
  std::string home;
  std::string configHome;
  std::string dataHome;
  std::vector<std::string> environment;  // NAME=value, for `env`
};

class TwoDesktopUsers : public ProgramUser {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProgramUser::SetUp());
    ASSERT_NO_FATAL_FAILURE(StartOwnDisplay(*env_, display_));
  }
  void TearDown() override {
    clipboard_.reset();
    if (receiver_) receiver_->stop(std::chrono::seconds(10));
    receiver_.reset();
    if (running_) running_->stop(std::chrono::seconds(10));
    display_.reset();
    ProgramUser::TearDown();
  }

  // The home of `user`, with what a login with "Log in automatically" leaves in it, and a desktop folder.
  void makeOtherUser(const std::string& user) {
    other_.user = user;
    other_.home = env_->makeDir(user + "/home");
    other_.configHome = env_->makeDir(user + "/home/.config");
    other_.dataHome = env_->makeDir(user + "/home/.local/share");
    env_->makeDir(user + "/home/Desktop");
    const std::string runtime = env_->makeDir(user + "/run");
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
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

  // The window of process `pid` titled `title` once it shows; empty when it does not within a minute.
  std::string waitWindow(pid_t pid, const std::string& title) {
    using namespace std::chrono_literals;
    std::vector<std::string> shown;
    testsupport::waitUntil([&] { return !(shown = display_->windows(pid, title)).empty(); }, 60s, 100ms);
    return shown.empty() ? std::string() : shown.front();
  }

  // Puts `text` on the X clipboard, as copying it in another program does: a helper program owns the clipboard
  // (and hands the text to whoever pastes it) until the next call or the test's end.
  bool putOnClipboard(const std::string& text) {
    using namespace std::chrono_literals;
    clipboard_.reset();
    const std::string folder = env_->makeDir("clipboard-" + std::to_string(++clipboards_));
    const std::string file = env_->writeFile("clipboard-" + std::to_string(clipboards_) + "/text", text);
    clipboard_ = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{QUILLET_CLIPBOARD_OWNER, file, folder + "/owning"}, folder, "owner.log");
    return testsupport::waitUntil([&] { return std::filesystem::exists(folder + "/owning"); }, 30s, 20ms);
  }

  std::string fullReport() {
    std::string out = report();
    if (receiver_) out += "\n== receiver's output:\n" + receiver_->logText();
    out += "\n== receiver's log:\n" + testsupport::StagedProgram::Logs(other_.dataHome);
    out += "\n== X server:\n" + display_->log() + "\n== xdotool:\n" + display_->lastOutput();
    return out;
  }

  std::unique_ptr<testsupport::XDisplay> display_;
  OtherUser other_;
  std::unique_ptr<testsupport::ChildProcess> receiver_;

 private:
  std::unique_ptr<testsupport::ChildProcess> clipboard_;
  int clipboards_ = 0;
};

}  // namespace program_user
