// The built program and its contact directory, as a user meets them (app/tests/ProgramUser.h): what the user
// enters in the profile and the contact dialogs is stored by the directory's web service and comes back when the
// program is started again; and a directory whose host never answers holds up only what needs its answer, not the
// log-in's presence and instant messaging.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/tests/ProgramUser.h"
#include "testsupport/DirectoryStore.h"
#include "app/tests/OwnDisplay.h"
#include "testsupport/XDisplay.h"

namespace program_user {
namespace {

using testsupport::StagedProgram;

size_t LogCount(const std::string& part) { return StagedProgram::LogLinesWith(part).size(); }

// The requests kamailio received after `from` characters of its log that hold every one of `parts`.
size_t RequestsWith(const std::string& log, size_t from, const std::vector<std::string>& parts) {
  size_t count = 0;
  const std::string marker = "received from ";
  for (size_t at = log.find(marker, from); at != std::string::npos;) {
    const size_t next = log.find(marker, at + marker.size());
    const std::string message = log.substr(at, next == std::string::npos ? std::string::npos : next - at);
    bool all = true;
    for (const auto& part : parts) all = all && message.find(part) != std::string::npos;
    if (all) ++count;
    at = next;
  }
  return count;
}

// The program on an X server of the test's own, typed into as a user types, with a directory that keeps what it
// is given: the profile "Test User", the contact 1002.
class ProgramDirectoryTest : public ProgramUser {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProgramUser::SetUp());
    ASSERT_NO_FATAL_FAILURE(StartOwnDisplay(*env_, display_));
    store_ = std::make_unique<testsupport::DirectoryStore>(std::vector<std::string>{"DisplayName=Test User"},
                                                           std::vector<std::string>{"1002|Phone 1002"});
    const auto& certificates = testsupport::WebCertificates::Get();
    directory_ = std::make_unique<testsupport::WebServiceDouble>(
        store_->handler(),
        testsupport::WebServiceDouble::TlsFiles{certificates.serverCert, certificates.serverKey, ""});
    StagedProgram::WriteAutoLogin("1001", passwords_["1001"], directory_->hostPort(), "1001@" + registrar_,
                                  registrar_);
    StagedProgram::WriteLogLevel(9);
  }
  void TearDown() override {
    if (running_) running_->stop(std::chrono::seconds(10));
    running_.reset();
    display_.reset();
    ProgramUser::TearDown();
  }

  // Started and logged in, with the own profile taken from the directory (the `times`th time).
  void startLoggedIn(size_t times) {
    startProgram();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return contactsOf("1001") == 2 && LogCount("HTTPS\tres=ok\treqMyProfile") >= times; }, 150s, 200ms))
        << fullReport();
  }
  void quit() {
    ASSERT_EQ(later({"/EXEC:QUIT"}), 13);
    EXPECT_EQ(running_->waitExit(60s), 0) << fullReport();
    running_.reset();
  }

  std::string fullReport() const {
    return report() + "\n== X server:\n" + display_->log() + "\n== xdotool:\n" + display_->lastOutput();
  }

  std::unique_ptr<testsupport::XDisplay> display_;
  std::unique_ptr<testsupport::DirectoryStore> store_;
};

TEST_F(ProgramDirectoryTest, TheProfileAndAnAddedContactAreStoredAndComeBackAfterARestart) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn(1));

  // My profile: a new display name, and Update (the dialog's default button).
  ASSERT_EQ(later({"/EXEC:QVO_MY_PROFILE"}), 13);
  ASSERT_TRUE(display_->typeUntilClosed(running_->pid(), "^My [Pp]rofile$", [&](const std::string& window) {
    return display_->key(window, "ctrl+a") && display_->type(window, "Renamed User") &&
           display_->key(window, "Return");
  })) << fullReport();
  ASSERT_TRUE(testsupport::waitUntil([&] { return store_->profileValue("DisplayName") == "Renamed User"; }, 30s,
                                     100ms))
      << fullReport();

  // Add contact: a name and a chat address, and Add; the contact may see the presence (ticked for a new one).
  ASSERT_EQ(later({"/EXEC:QVO_ADD_CONTACT"}), 13);
  ASSERT_TRUE(display_->typeUntilClosed(running_->pid(), "^New [Cc]ontact$", [&](const std::string& window) {
    return display_->key(window, "ctrl+a") && display_->type(window, "Carol") && display_->key(window, "Tab") &&
           display_->key(window, "ctrl+a") && display_->type(window, "1003") && display_->key(window, "Return");
  })) << fullReport();
  ASSERT_TRUE(testsupport::waitUntil([&] { return !store_->contact("1003").empty(); }, 30s, 100ms)) << fullReport();
  EXPECT_EQ(store_->contact("1003").rfind("1003|Carol||1003|", 0), 0u) << store_->contact("1003");
  EXPECT_TRUE(testsupport::waitUntil([&] { return store_->profileValue("AllowPresence") == "1003"; }, 30s, 100ms))
      << store_->profileValue("AllowPresence") << fullReport();
  EXPECT_EQ(store_->profileValue("DisplayName"), "Renamed User");
  EXPECT_EQ(LogCount("not initialized"), 0u) << fullReport();
  ASSERT_NO_FATAL_FAILURE(quit());

  // Started again, the program has both from the directory: it watches the contact's presence, under the new
  // name of the profile.
  const size_t mark = kamailio_->log().size();
  ASSERT_NO_FATAL_FAILURE(startLoggedIn(2));
  EXPECT_TRUE(testsupport::waitUntil(
      [&] { return RequestsWith(kamailio_->log(), mark, {"SUBSCRIBE sip:1003@", "\"Renamed User (1001)\""}) > 0; },
      60s, 200ms))
      << fullReport();
  EXPECT_EQ(LogCount("EXCEPTION"), 0u) << fullReport();
  ASSERT_NO_FATAL_FAILURE(quit());
}

// The directory's host takes connections and never answers (as the registrar's port does when the log-in's server
// is the registrar): the log-in's presence and the instant-messaging registration do not wait for it.
class ProgramSilentDirectoryTest : public ProgramUser {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProgramUser::SetUp());
    // Plain TCP: the TLS handshake is read and never answered.
    directory_ = std::make_unique<testsupport::WebServiceDouble>(
        [](const testsupport::WebRequest&) { return testsupport::WebReply{"", true}; });
    StagedProgram::WriteAutoLogin("1001", passwords_["1001"], directory_->hostPort(), "1001@" + registrar_,
                                  registrar_);
    StagedProgram::WriteLogLevel(9);
  }
};

TEST_F(ProgramSilentDirectoryTest, PresenceAndInstantMessagingComeWithinThreeSecondsOfTheRegistration) {
  startProgram();
  std::vector<std::string> step;
  ASSERT_TRUE(testsupport::waitUntil([&] { return !(step = StagedProgram::LogLinesWith("\tOnLogin\tin")).empty(); },
                                     150s, 50ms))
      << report();
  const int64_t registered = LoggedAtMs(step.front());
  // The instant-messaging library's registration at kamailio, beside the main library's.
  ASSERT_TRUE(testsupport::waitUntil([&] { return contactsOf("1001") == 2; }, 60s, 50ms)) << report();
  const int64_t imRegistered = NowMs();
  // The own presence "online" handed to that library (for the watchers it notifies).
  std::vector<std::string> online;
  ASSERT_TRUE(testsupport::waitUntil(
      [&] {
        online.clear();
        for (const auto& line : StagedProgram::LogLinesWith("UA_BUILD_PRESENCE_MESSAGE_BODY"))
          if (line.find("\topen\tonline") != std::string::npos) online.push_back(line);
        return !online.empty();
      },
      60s, 50ms))
      << report();
  const int64_t presence = LoggedAtMs(online.front());
  std::printf("after the registration: instant messaging registered within %lld ms, presence online at %lld ms\n",
              static_cast<long long>(imRegistered - registered), static_cast<long long>(presence - registered));
  EXPECT_LE(imRegistered - registered, 3000) << report();
  EXPECT_LE(presence - registered, 3000) << report();
  // The rest of the log-in step ran without the directory's answer: the contacts were asked for, the step ended.
  EXPECT_EQ(LogCount("OnLogin\tout"), 1u) << report();
  EXPECT_EQ(LogCount("WBQ_ReqContactList\tout"), 1u) << report();
  ASSERT_EQ(later({"/EXEC:QUIT"}), 13);
  EXPECT_EQ(running_->waitExit(60s), 0) << report();
}

}  // namespace
}  // namespace program_user
