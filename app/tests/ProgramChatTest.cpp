// A chat between two users of the built program, as two people on one registrar have it: two program instances, a
// home of their own each, both call-control libraries as shipped (kamailio hands every message to both of a user's
// registrations), kamailio asking each sender for its credentials (407, then the message again with them), on an X
// server of the test's own: the test types and pastes into the chat windows. What each side keeps is read from its
// history files, which the program writes as each message is shown.
//  - "ok", a reply, "ok" again: every one arrives, once; no delivery warning for the challenged messages;
//  - a message to a user nobody is registered as (kamailio: 404) warns in its chat;
//  - a 4,000-byte text pasted arrives whole; a 70,000-byte one, more than one message carries over UDP, is told as
//    too long before it is sent and arrives marked as cut;
//  - the receiver killed (SIGKILL) right after a message was shown still has it in its history when it starts again,
//    and adds the next message after it.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/tests/TwoDesktopUsers.h"
#include "testsupport/FreePort.h"
#include "testsupport/Sipp.h"
#include "testsupport/StallReader.h"

namespace program_user {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::StagedProgram;
using testsupport::waitUntil;

const char* const kWarning = "Some of the messages could not be delivered";

// Everything the chat histories in `folder` hold, file after file.
std::string Histories(const std::string& folder) {
  std::string all;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    all += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return all;
}

// The history file of the conversation whose file name starts with `peer`; empty when there is none yet.
std::string HistoryOf(const std::string& folder, const std::string& peer) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().rfind(peer, 0) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return {};
}

// The resident memory of `pid` in MB.
double ResidentMb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}

// How often a shown message line (four blanks and the text, as the view writes a body line) is in `history`.
int Shown(const std::string& history, const std::string& text) {
  const std::string line = "    " + text + "<";
  int n = 0;
  for (size_t at = history.find(line); at != std::string::npos; at = history.find(line, at + 1)) ++n;
  return n;
}

class ProgramChatTest : public TwoDesktopUsers {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TwoDesktopUsers::SetUp());
    ASSERT_NO_FATAL_FAILURE(makeOtherUser("1002"));
    // Progress lines (a message shown and kept, the answers to sent messages) are in the logs.
    StagedProgram::WriteLogLevel(9);
    const std::string own = std::getenv("XDG_CONFIG_HOME");
    env_->setEnv("XDG_CONFIG_HOME", other_.configHome);
    StagedProgram::WriteLogLevel(9);
    env_->setEnv("XDG_CONFIG_HOME", own);
    senderChats_ = own + "/Quillet/1001/chats";
    receiverChats_ = other_.configHome + "/Quillet/1002/chats";
  }

  // Both logged in, each with both libraries registered. (A sanitizer build on a busy machine has taken more than a
  // minute from the start to the registrations.)
  void BothLoggedIn() {
    receiver_ = startAsOther({}, "receiver.out");
    ASSERT_TRUE(waitUntil([&] { return contactsOf("1002") == 2; }, 150s, 200ms)) << fullReport();
    startProgram();
    ASSERT_TRUE(waitUntil([&] { return contactsOf("1001") == 2; }, 150s, 200ms)) << fullReport();
  }

  // 1001 opens the chat with `peer` as a user does: the number into the number field, then the chat button.
  std::string OpenChat(const std::string& peer) {
    EXPECT_EQ(later({"/EXEC:QVO_NUMPAD:" + peer}), 13);
    EXPECT_EQ(later({"/EXEC:QVO_START_CHAT"}), 13);
    return waitWindow(running_->pid(), "^Conversation with " + peer + "$");
  }

  // Types `text` and Enter into the chat window `window` of `pid`, until the sender's own history in `chats` shows
  // it once more than before (a window just shown may not take keys yet: typed again only when nothing came).
  bool Say(pid_t pid, const std::string& window, const std::string& chats, const std::string& text) {
    const int before = Shown(Histories(chats), text);
    for (int attempt = 0; attempt < 3; ++attempt) {
      display_->type(window, text);
      display_->key(window, "Return");
      if (waitUntil([&] { return Shown(Histories(chats), text) > before; }, 30s, 100ms)) return true;
    }
    return false;
  }

  // Pastes what the clipboard holds into the chat window and sends it.
  bool PasteAndSend(const std::string& window, const std::string& text) {
    return putOnClipboard(text) && display_->key(window, "ctrl+v") && display_->key(window, "Return");
  }

  static size_t LogCount(const std::string& part, const std::string& dataHome = {}) {
    return StagedProgram::LogLinesWith(part, dataHome).size();
  }

  std::string senderChats_, receiverChats_;
};

TEST_F(ProgramChatTest, EveryWordArrivesTheDeliveryIsToldTruthfullyAndWhatWasShownSurvivesAKill) {
  ASSERT_NO_FATAL_FAILURE(BothLoggedIn());

  // "ok", a reply, "ok" again: all of it arrives, once each, though each message reaches both of 1002's libraries.
  const std::string toBob = OpenChat("1002");
  ASSERT_FALSE(toBob.empty()) << fullReport();
  ASSERT_TRUE(Say(running_->pid(), toBob, senderChats_, "ok")) << fullReport();
  ASSERT_TRUE(waitUntil([&] { return Shown(Histories(receiverChats_), "ok") == 1; }, 60s, 100ms)) << fullReport();
  const std::string toAlice = waitWindow(receiver_->pid(), "^Conversation with 1001");
  ASSERT_FALSE(toAlice.empty()) << fullReport();
  ASSERT_TRUE(Say(receiver_->pid(), toAlice, receiverChats_, "sure, see you")) << fullReport();
  ASSERT_TRUE(waitUntil([&] { return Shown(Histories(senderChats_), "sure, see you") == 1; }, 60s, 100ms))
      << fullReport();
  ASSERT_TRUE(Say(running_->pid(), toBob, senderChats_, "ok")) << fullReport();
  ASSERT_TRUE(Say(running_->pid(), toBob, senderChats_, "done")) << fullReport();
  ASSERT_TRUE(waitUntil([&] { return Shown(Histories(receiverChats_), "done") == 1; }, 60s, 100ms)) << fullReport();
  EXPECT_EQ(Shown(Histories(receiverChats_), "ok"), 2) << Histories(receiverChats_);
  EXPECT_EQ(Shown(Histories(receiverChats_), "sure, see you"), 1);

  // Each was challenged by kamailio and delivered with the credentials: no warning, in the window or its history.
  ASSERT_TRUE(waitUntil([&] { return LogCount("VKR_Event\tVKE_MESSAGE_ANSWERED") >= 3; }, 60s, 100ms))
      << fullReport();
  EXPECT_EQ(LogCount("ChatDeliveryFailed"), 0u) << fullReport();
  EXPECT_EQ(HistoryOf(senderChats_, "1002").find(kWarning), std::string::npos);

  // A real failure still warns: nobody is registered as 1099.
  const std::string toNobody = OpenChat("1099");
  ASSERT_FALSE(toNobody.empty()) << fullReport();
  ASSERT_TRUE(Say(running_->pid(), toNobody, senderChats_, "anyone there?")) << fullReport();
  EXPECT_TRUE(waitUntil([&] { return HistoryOf(senderChats_, "1099").find(kWarning) != std::string::npos; }, 60s,
                        100ms))
      << fullReport();
  EXPECT_EQ(HistoryOf(senderChats_, "1002").find(kWarning), std::string::npos);

  // A long text pasted goes whole; one longer than a message carries over UDP goes as far as it fits, marked.
  std::string page;
  for (int i = 0; page.size() < 4000; ++i) page += "word" + std::to_string(i) + " ";
  page.resize(4000);
  ASSERT_TRUE(PasteAndSend(toBob, page)) << fullReport();
  EXPECT_TRUE(waitUntil([&] { return Shown(Histories(receiverChats_), page) == 1; }, 60s, 100ms)) << fullReport();
  std::string book;
  for (int i = 0; book.size() < 70000; ++i) book += "line" + std::to_string(i) + " ";
  book.resize(70000);
  ASSERT_TRUE(PasteAndSend(toBob, book)) << fullReport();
  EXPECT_TRUE(waitUntil(
      [&] { return Histories(receiverChats_).find(" of 70000 bytes arrived]") != std::string::npos; }, 60s, 100ms))
      << fullReport();
  const std::string received = Histories(receiverChats_);
  EXPECT_NE(received.find("    " + book.substr(0, 50000)), std::string::npos);
  EXPECT_EQ(received.find(book.substr(65000, 100)), std::string::npos);

  // Killed right after a message was shown: it is in the history, and stays there through the next start.
  // The log is written behind the program's work, so the line is told by its stamp: a line that comes late for an
  // earlier message was stamped before this one was sent.
  const int64_t sentAt = NowMs();
  const auto shownSince = [&] {
    for (const std::string& line : StagedProgram::LogLinesWith("message shown and kept", other_.dataHome))
      if (LoggedAtMs(line) > sentAt) return true;
    return false;
  };
  ASSERT_TRUE(Say(running_->pid(), toBob, senderChats_, "before the crash")) << fullReport();
  ASSERT_TRUE(waitUntil(shownSince, 60s, 20ms)) << fullReport();
  ASSERT_EQ(::kill(receiver_->pid(), SIGKILL), 0);
  receiver_->waitExit(30s);
  const std::string kept = HistoryOf(receiverChats_, "1001");
  EXPECT_EQ(Shown(kept, "before the crash"), 1);
  const size_t logins = LogCount("OnLogin\tin", other_.dataHome);
  receiver_ = startAsOther({}, "receiver-again.out");
  ASSERT_TRUE(waitUntil([&] { return LogCount("OnLogin\tin", other_.dataHome) > logins; }, 150s, 200ms))
      << fullReport();
  ASSERT_TRUE(Say(running_->pid(), toBob, senderChats_, "after the restart")) << fullReport();
  ASSERT_TRUE(waitUntil([&] { return Shown(HistoryOf(receiverChats_, "1001"), "after the restart") == 1; }, 90s,
                        100ms))
      << fullReport();
  const std::string again = HistoryOf(receiverChats_, "1001");
  EXPECT_EQ(again.compare(0, kept.size(), kept), 0) << "the history kept its bytes";
  EXPECT_LT(again.find("    before the crash<"), again.find("    after the restart<"));

  // Both end in order.
  EXPECT_EQ(later({"/EXEC:QUIT"}), 13);
  EXPECT_EQ(startAsOther({"/EXEC:QUIT"}, "receiver-later.out")->waitExit(60s), 13);
  EXPECT_EQ(running_->waitExit(60s), 0) << fullReport();
  EXPECT_EQ(receiver_->waitExit(60s), 0) << fullReport();
}

// Three hundred strangers, one MESSAGE each, within three seconds (SIPp through kamailio, which hands each to both
// of 1001's libraries): a few windows of their own, then one that collects the others; no message is lost, each is
// in a history file, and the window's loop goes on. The loop's gaps and the program's memory are printed; the
// benchmark (bench/program_vs_engine, phase "flood") holds them to their goals on a build without sanitizers.
TEST_F(ProgramChatTest, AFloodOfStrangersOpensAFewWindowsAndLosesNoMessage) {
  constexpr int kSenders = 300;
  testsupport::StallReader stalls;
  env_->setEnv("QUILLET_STALL_FD", std::to_string(stalls.WriteEnd()));
  startProgram();
  env_->unsetEnv("QUILLET_STALL_FD");
  stalls.CloseWriteEnd();
  ASSERT_TRUE(waitUntil([&] { return contactsOf("1001") == 2; }, 150s, 200ms)) << fullReport();
  ASSERT_TRUE(waitUntil([&] { return LogCount("OnLogin\tin") >= 1; }, 60s, 100ms)) << fullReport();
  const double rssBefore = ResidentMb(running_->pid());
  const int64_t stalledBefore = stalls.Total();
  const auto steadyMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  const int64_t floodFrom = steadyMs();

  testsupport::Sipp flood(env_->makeDir("flood"), SIPP_SCENARIOS "/uac-message-flood.xml",
                          testsupport::FreeUdpTcpPort(), registrar_,
                          {"-s", "1001", "-m", std::to_string(kSenders), "-r", "100"});
  EXPECT_EQ(flood.waitExit(120s), 0) << flood.traces();
  ASSERT_TRUE(waitUntil([&] { return LogCount("message shown and kept") >= static_cast<size_t>(kSenders); }, 180s,
                        200ms))
      << LogCount("message shown and kept") << fullReport();
  const int64_t floodTo = steadyMs();

  const std::string histories = Histories(senderChats_);
  int missing = 0;
  for (int i = 1; i <= kSenders; ++i)
    if (Shown(histories, "flood message from guest" + std::to_string(i)) != 1) ++missing;
  EXPECT_EQ(missing, 0);
  const size_t windows = display_->windows(running_->pid(), "^(Conversation with|Messages from senders)").size();
  EXPECT_LE(windows, 4u) << "three strangers' windows and the collecting one";
  size_t files = 0;
  std::error_code ec;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(senderChats_, ec)) ++files;
  EXPECT_LE(files, 4u);
  const int64_t longest = stalls.LongestBetween(floodFrom, floodTo);
  std::printf("flood of %d strangers: %zu windows, %zu history files, the loop's longest gap %lld ms, stalled %lld ms"
              " in all, memory %+.1f MB\n",
              kSenders, windows, files, static_cast<long long>(longest),
              static_cast<long long>(stalls.Total() - stalledBefore), ResidentMb(running_->pid()) - rssBefore);
  // The window's goal, 200 ms, is the benchmark's (program_vs_engine flood); here, in a sanitizer build on a
  // machine as loaded as a test run leaves it, the window must never stand still through the flood.
  EXPECT_LE(longest, 3000) << stalls.Describe();

  EXPECT_EQ(later({"/EXEC:QUIT"}), 13);
  EXPECT_EQ(running_->waitExit(60s), 0) << fullReport();
}

}  // namespace
}  // namespace program_user
