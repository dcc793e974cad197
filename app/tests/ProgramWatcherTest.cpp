// The built program and the parties that watch its user's presence or write to the user, as a user meets them
// (app/tests/ProgramUser.h: kamailio given with its port as the server, the directory's double with the contact
// "1002|Phone 1002"), on an X server of the test's own where the test answers the watcher's question as a user does.
// A party's SUBSCRIBE is answered at once and pending while the user decides; the name a party gives itself takes
// no contact over; a contact at the server is named as the contact, with the server's port or without.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/tests/ProgramUser.h"
#include "testsupport/FreePort.h"
#include "testsupport/Sipp.h"
#include "app/tests/OwnDisplay.h"
#include "testsupport/XDisplay.h"

namespace program_user {
namespace {

namespace fs = std::filesystem;
using testsupport::StagedProgram;

size_t LogCount(const std::string& part) { return StagedProgram::LogLinesWith(part).size(); }

// The messages kamailio received that hold every one of `parts`.
size_t ReceivedWith(const std::string& log, const std::vector<std::string>& parts) {
  size_t count = 0;
  const std::string marker = "received from ";
  for (size_t at = log.find(marker); at != std::string::npos;) {
    const size_t next = log.find(marker, at + marker.size());
    const std::string message = log.substr(at, next == std::string::npos ? std::string::npos : next - at);
    bool all = true;
    for (const auto& part : parts) all = all && message.find(part) != std::string::npos;
    if (all) ++count;
    at = next;
  }
  return count;
}

// The contact records the program uploaded to the directory ("contact" and "imAlias" of each).
struct Upload {
  std::string contact, imAlias;
};

class ProgramWatcherTest : public ProgramUser {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProgramUser::SetUp());
    ASSERT_NO_FATAL_FAILURE(StartOwnDisplay(*env_, display_));
    StagedProgram::WriteLogLevel(9);
  }
  void TearDown() override {
    if (running_) running_->stop(std::chrono::seconds(10));
    running_.reset();
    watcherPhone_.reset();
    display_.reset();
    ProgramUser::TearDown();
  }

  // Started and logged in: both libraries registered, the contacts taken from the directory, and the own presence
  // published (a library takes watchers once it has a presence to tell them).
  void startLoggedIn() {
    startProgram();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
          return contactsOf("1001") == 2 && LogCount("HTTPS\tres=ok\tgetContacts") >= 1 &&
                 LogCount("UA_BUILD_PRESENCE_MESSAGE_BODY") >= 1;
        },
        150s, 200ms))
        << fullReport();
  }
  // Presses Enter in the program's watcher question as a user does (OK is its default button) until it closes.
  bool answerQuestion() {
    return display_->typeUntilClosed(running_->pid(), kQuestion,
                                     [&](const std::string& window) { return display_->key(window, "Return"); });
  }
  static constexpr const char* kQuestion = "^Authori[sz]ation request$";
  std::vector<Upload> uploads() const {
    std::vector<Upload> out;
    for (const testsupport::WebRequest& request : directory_->requests())
      if (request.field("addContact") == "1")
        out.push_back({request.field("contact").value_or(""), request.field("imAlias").value_or("")});
    return out;
  }
  void quit() {
    ASSERT_EQ(later({"/EXEC:QUIT"}), 13);
    EXPECT_EQ(running_->waitExit(60s), 0) << fullReport();
    running_.reset();
  }

  std::string fullReport() const {
    std::string out = report();
    if (watcherPhone_) out += "\n== watching phone:\n" + watcherPhone_->log();
    return out + "\n== X server:\n" + display_->log() + "\n== xdotool:\n" + display_->lastOutput();
  }

  std::unique_ptr<testsupport::XDisplay> display_;
  std::unique_ptr<testsupport::Baresip> watcherPhone_;
};

// A party unknown to the user, calling itself "Anyone (1002)", watches: accepted (202) within a second and pending
// (the scenario checks the NOTIFY), asked about once although it refreshes while the question is open, active with
// the presence once the user allows it, and added as a contact of its own: the contact 1002 stays as it was.
TEST_F(ProgramWatcherTest, AnUnknownWatcherIsPendingAtOnceAskedOnceAndTakesNoContactOver) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  const std::string folder = env_->makeDir("sipp-watcher");
  testsupport::Sipp watcher(folder, std::string(SIPP_SCENARIOS) + "/uac-watcher-asked.xml",
                            testsupport::FreeUdpTcpPort(), registrar_,
                            {"-s", "1001", "-trace_rtt", "-rtt_freq", "1"});
  // The refresh came while the question was open, and was answered pending too.
  ASSERT_TRUE(testsupport::waitUntil(
      [&] {
        return ReceivedWith(kamailio_->log(), {"NOTIFY sip:anyone@", "Subscription-State: pending"}) >= 2;
      },
      60s, 100ms))
      << watcher.traces() << fullReport();
  ASSERT_TRUE(answerQuestion()) << watcher.traces() << fullReport();
  EXPECT_EQ(watcher.waitExit(60s), 0) << watcher.traces() << fullReport();

  // The 202's response time, as the watcher measured it.
  std::string times;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().ends_with("_rtt.csv")) times = testsupport::ReadFile(entry.path().string());
  const size_t line = times.find('\n');
  ASSERT_NE(line, std::string::npos) << times;
  const std::string sample = times.substr(line + 1);  // "date;milliseconds;rtd"
  const size_t semicolon = sample.find(';');
  ASSERT_NE(semicolon, std::string::npos) << times;
  EXPECT_LT(std::stod(sample.substr(semicolon + 1)), 1000.0) << times;

  // The party is a contact of its own; 1002 was not uploaded, so not changed.
  ASSERT_TRUE(testsupport::waitUntil([&] { return !uploads().empty(); }, 30s, 100ms)) << fullReport();
  for (const Upload& upload : uploads()) {
    EXPECT_EQ(upload.contact, "anyone");
    EXPECT_EQ(upload.imAlias, "anyone");
  }
  // One question, for the party's own address (the log is whole once the program has ended).
  ASSERT_NO_FATAL_FAILURE(quit());
  EXPECT_EQ(LogCount("\tHandleWatcherRequest\t"), 1u) << fullReport();
  EXPECT_EQ(LogCount("\tHandleWatcherRequest\tanyone\t"), 1u) << fullReport();
}

// With the server given with its port, a message from 1002 opens the chat with the contact 1002 (not with
// "1002@127.0.0.1"), and 1002 watching is the contact 1002: named as the contact, and nothing added.
TEST_F(ProgramWatcherTest, ChatAndWatcherWindowsNameTheContactWithTheServersPort) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  testsupport::Sipp message(env_->makeDir("sipp-message"), std::string(SIPP_SCENARIOS) + "/uac-message-from-user.xml",
                            testsupport::FreeUdpTcpPort(), registrar_,
                            {"-s", "1001", "-key", "from", "1002", "-au", "1002", "-ap", passwords_["1002"]});
  EXPECT_EQ(message.waitExit(30s), 0) << message.traces() << fullReport();
  EXPECT_TRUE(testsupport::waitUntil(
      [&] { return !display_->windows(running_->pid(), "^Conversation with 1002$").empty(); }, 30s, 100ms))
      << fullReport();

  // 1002's phone watches the user's presence.
  const std::string folder = env_->makeDir("watching-phone");
  const std::string wav = folder + "/tone.wav";
  ASSERT_TRUE(testsupport::WriteWav(wav, testsupport::Sine(8000, kPhoneTone, kToneAmplitude, 60.0), 8000));
  testsupport::Baresip::Options options;
  options.user = "1002";
  options.registrar = registrar_;
  options.password = passwords_["1002"];
  options.sourceWav = wav;
  options.presence = true;
  options.contacts = {"sip:1001@" + registrar_};
  watcherPhone_ = std::make_unique<testsupport::Baresip>(folder, options);
  ASSERT_TRUE(watcherPhone_->running()) << watcherPhone_->log();
  ASSERT_TRUE(answerQuestion()) << fullReport();
  EXPECT_TRUE(testsupport::waitUntil(
      [&] { return ReceivedWith(kamailio_->log(), {"NOTIFY sip:1002", "Subscription-State: active"}) >= 1; }, 30s,
      100ms))
      << fullReport();

  // The chat was the contact's, and so was the question (the log is whole once the program has ended); the chat's
  // history keeps the conversation under the contact, its heading naming the contact's alias.
  ASSERT_NO_FATAL_FAILURE(quit());
  EXPECT_EQ(LogCount("\tReceiveChatMessage\t1002\t"), 1u) << fullReport();
  EXPECT_EQ(LogCount("\tHandleWatcherRequest\t1002\tcontact\t1002"), 1u) << fullReport();
  EXPECT_TRUE(uploads().empty()) << fullReport();
  std::string history;
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(std::getenv("HOME")))
    if (entry.path().parent_path().filename() == "chats") {
      files.push_back(entry.path().filename().string());
      history += testsupport::ReadFile(entry.path().string());
    }
  EXPECT_EQ(files, std::vector<std::string>{"1002.html"});
  EXPECT_NE(history.find("1002 said:"), std::string::npos) << history;
  EXPECT_EQ(history.find("@127.0.0.1"), std::string::npos) << history;
}

}  // namespace
}  // namespace program_user
