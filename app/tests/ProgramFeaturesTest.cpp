// Features of the built program as a user meets them, against kamailio and baresip phones, with the fixture of
// the calls suite (no setting a user never sets): the answering machine keeps a caller's message as a recording
// in the call list, an attended transfer joins two phones (on ports of their own) to each other, a blind transfer
// hands the phone to its target and ends the program's call, calls that cannot carry sound never ring (and one
// without an offer gets the program's), and a contact whose address names its server's port shows the presence
// its server notifies.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/tests/ProgramUser.h"
#include "testsupport/FreePort.h"
#include "testsupport/Sipp.h"

namespace program_user {
namespace {

namespace fs = std::filesystem;

constexpr double kGreetingTone = 2000;
constexpr double kSecondPhoneTone = 600;
// The answering machine's ring limit: 15 rings of its 1 s timer before it answers.
constexpr auto kRingLimit = 15s;

std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ProgramFeaturesTest : public ProgramUser {
 protected:
  void TearDown() override {
    secondPhone_.reset();
    ProgramUser::TearDown();
  }

  // The program logged in with both libraries registered.
  void startLoggedIn() {
    startProgram();
    ASSERT_TRUE(testsupport::waitUntil([&] { return contactsOf("1001") >= 2; }, 90s, 100ms)) << report();
  }

  // The program's recordings (WAV files below the data folder).
  static std::vector<std::string> Recordings() {
    std::vector<std::string> found;
    std::error_code ec;
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data == nullptr) return found;
    for (const auto& entry : fs::recursive_directory_iterator(data, ec))
      if (entry.is_regular_file() && entry.path().parent_path().filename() == "Recordings") found.push_back(entry.path());
    return found;
  }

  std::unique_ptr<testsupport::Baresip> secondPhone_;
};

TEST_F(ProgramFeaturesTest, TheAnsweringMachineKeepsTheCallersMessageInTheCallListAndEachCallRingsTheFullLimit) {
  // The call-list service (its stand-in as the plug-in of the program folder) and the desktop's opener of files.
  fs::create_symlink(QUILLET_CALL_LIST_DOUBLE, program_->folder() + "/YMT_CallList.so");
  const std::string callList = env_->root() + "/call-list.txt";
  env_->setEnv("QUILLET_TEST_CALL_LIST", callList);
  const std::string desktop = env_->makeDir("desktop");
  const std::string opened = env_->root() + "/opened.txt";
  std::ofstream(desktop + "/xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << opened << "'\n";
  ::chmod((desktop + "/xdg-open").c_str(), 0755);
  env_->setEnv("PATH", desktop + ":" + std::getenv("PATH"));
  const std::string greeting = env_->root() + "/greeting.wav";
  ASSERT_TRUE(testsupport::WriteWav(greeting, testsupport::Sine(8000, kGreetingTone, kToneAmplitude, 4.0), 8000));

  // The window logs each command it carries out (level 7): a later start's line waits in the window's queue while
  // the log-in's dialogs are open, so the first call waits until the machine is on, as a user switches it on
  // before a call comes.
  testsupport::StagedProgram::WriteLogLevel(7);
  startPhone();
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  ASSERT_EQ(later({"/EXEC:QVO_ANSWERING_MACHINE_FILE:" + greeting}), 13);
  ASSERT_EQ(later({"/EXEC:QVO_ANSWERING_MACHINE"}), 13);  // on
  ASSERT_TRUE(testsupport::waitUntil([&] { return logHas("cmd=QVO_ANSWERING_MACHINE\tctrl="); }, 60s, 100ms))
      << report();

  // Two calls: each rings the full limit before the machine answers; the caller hears the greeting and talks.
  for (int call = 1; call <= 2; ++call) {
    const std::string name = "call " + std::to_string(call);
    const size_t recordingsBefore = Recordings().size();
    const auto dialled = std::chrono::steady_clock::now();
    ASSERT_TRUE(phone_->command("dial sip:1001@" + registrar_)) << name;
    ASSERT_TRUE(phone_->waitEvent("CALL_ESTABLISHED", kRingLimit + 45s)) << name << report();
    const auto rang = std::chrono::steady_clock::now() - dialled;
    EXPECT_GE(rang, kRingLimit - 2s) << name << ": answered after "
                                     << std::chrono::duration_cast<std::chrono::seconds>(rang).count() << " s";
    // The message is recorded from 1 s before the greeting's end: 5 s of it on disk (A-law, 8000 bytes a second,
    // behind its header) hold 4 s of the caller alone.
    std::string message;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
          const std::vector<std::string> now = Recordings();
          if (now.size() <= recordingsBefore) return false;
          for (const std::string& file : now) {
            std::error_code ec;
            if (fs::file_size(file, ec) > 44 + 5 * 8000 && !ec) message = file;
          }
          return !message.empty();
        },
        45s, 100ms))
        << name << report();
    ASSERT_TRUE(phone_->command("hangup")) << name;
    ASSERT_TRUE(phone_->waitEvent("CALL_CLOSED", 30s)) << name << report();

    int rate = 8000;
    const Heard greeted = Listen(testsupport::ReadWav(phone_->recording("dec"), &rate), rate, kGreetingTone);
    EXPECT_GE(greeted.seconds(), 2.5) << name << ": the caller heard " << Describe(greeted, kGreetingTone);

    // The call list gets the call with its recording, a WAV file that holds the caller's tone.
    std::string listed;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
          const std::string text = ReadAll(callList);
          const size_t at = text.find("filename=" + message);
          if (at == std::string::npos) return false;
          listed = text.substr(at + 9, text.find_first_of("|\n", at) - at - 9);
          return true;
        },
        30s, 100ms))
        << name << ": " << message << " not in the call list:\n" << ReadAll(callList) << report();
    EXPECT_EQ(listed, message);
    const Heard recorded = Listen(testsupport::ReadWav(message, &rate), rate, kPhoneTone);
    EXPECT_EQ(rate, 8000);
    EXPECT_GE(recorded.seconds(), 3) << name << ": the message holds " << Describe(recorded, kPhoneTone);
    EXPECT_NEAR(recorded.level, ToneLevel(), 3) << name << ": the message holds " << Describe(recorded, kPhoneTone);

    // Its replay opens that file with the desktop's player.
    ASSERT_EQ(later({"/EXEC:QVO_REPLAYCONVERSATION:" + message}), 13) << name;
    EXPECT_TRUE(testsupport::waitUntil([&] { return ReadAll(opened).find(message + "\n") != std::string::npos; },
                                       30s, 100ms))
        << name << ": opened " << ReadAll(opened) << report();
  }

  EXPECT_EQ(later({"/EXEC:QUIT"}), 13);
  EXPECT_EQ(running_->waitExit(60s), 0) << report();
}

TEST_F(ProgramFeaturesTest, AnAttendedTransferJoinsTheTwoPhonesAndEndsTheProgramsCalls) {
  startPhone();
  // The second phone, 1003, sends a tone of its own; each phone listens on a port of its own (not 5060).
  secondPhone_ = makePhone("1003", kSecondPhoneTone);
  ASSERT_TRUE(secondPhone_->running() && kamailio_->registered("1003")) << kamailio_->log();
  EXPECT_NE(phone_->port(), 5060);
  EXPECT_NE(secondPhone_->port(), 5060);

  // The program calls 1002, then 1003 (the first call waits on hold), and transfers 1002 to 1003.
  startProgram({"1002"});
  ASSERT_TRUE(phone_->waitEvent("CALL_ESTABLISHED", 90s)) << report();
  ASSERT_EQ(later({"1003"}), 13);
  ASSERT_TRUE(secondPhone_->waitEvent("CALL_ESTABLISHED", 30s)) << report() << secondPhone_->log();
  ASSERT_EQ(later({"/EXEC:QVO_TRANSFER_TO_CONTACT 1002"}), 13);

  // 1002 calls 1003 in place of the program, at the address 1003 gave as its Contact, replacing the program's
  // call to it; the program's two calls end.
  ASSERT_TRUE(phone_->waitEvent("CALL_ESTABLISHED", 30s)) << report() << secondPhone_->log();
  const std::string log = phone_->log();
  const size_t referTo = log.find("Refer-To: <sip:1003");
  ASSERT_NE(referTo, std::string::npos) << log;
  const std::string referred = log.substr(referTo, log.find('\n', referTo) - referTo);
  EXPECT_NE(referred.find("@127.0.0.1:" + std::to_string(secondPhone_->port())), std::string::npos) << referred;
  EXPECT_NE(referred.find("?Replaces="), std::string::npos) << referred;
  EXPECT_NE(referred.find("%3Bto-tag%3D"), std::string::npos) << referred;
  EXPECT_TRUE(phone_->waitEvent("CALL_CLOSED", 30s)) << report();
  EXPECT_TRUE(secondPhone_->waitEvent("CALL_CLOSED", 30s)) << report() << secondPhone_->log();

  // They hear each other: 2 s of each one's tone at the other.
  int rate = 8000;
  Heard first, second;
  EXPECT_TRUE(testsupport::waitUntil(
      [&] {
        first = Listen(testsupport::ReadWav(phone_->recording("dec"), &rate), rate, kSecondPhoneTone);
        second = Listen(testsupport::ReadWav(secondPhone_->recording("dec"), &rate), rate, kPhoneTone);
        return first.seconds() >= 2 && second.seconds() >= 2;
      },
      30s, 200ms))
      << "1002 heard " << Describe(first, kSecondPhoneTone) << "; 1003 heard " << Describe(second, kPhoneTone)
      << report() << secondPhone_->log();
  EXPECT_TRUE(phone_->command("hangup"));
  EXPECT_TRUE(secondPhone_->waitEvent("CALL_CLOSED", 30s)) << secondPhone_->log();

  EXPECT_EQ(later({"/EXEC:QUIT"}), 13);
  EXPECT_EQ(running_->waitExit(60s), 0) << report();
  EXPECT_FALSE(logHas("EXCEPTION")) << report();
}

// The program transfers its call with 1002 to 1003 without consultation: once 1003 answers, 1002 holds exactly
// one call, the one with 1003, and the program's call has ended (the program hung up; it does not keep the
// phone's first call open and go on talking into it).
TEST_F(ProgramFeaturesTest, ABlindTransferHandsThePhoneToTheTargetAndEndsTheProgramsCall) {
  testsupport::StagedProgram::WriteLogLevel(7);
  startPhone();
  secondPhone_ = makePhone("1003", kSecondPhoneTone);
  ASSERT_TRUE(secondPhone_->running() && kamailio_->registered("1003")) << kamailio_->log();
  startProgram({"1002"});
  ASSERT_TRUE(phone_->waitEvent("CALL_ESTABLISHED", 90s)) << report();

  // A number that is no party of another call: a transfer without consultation.
  ASSERT_EQ(later({"/EXEC:QVO_TRANSFER_TO_CONTACT 1003"}), 13);
  ASSERT_TRUE(secondPhone_->waitEvent("CALL_ESTABLISHED", 30s)) << report() << secondPhone_->log();
  const auto answered = std::chrono::steady_clock::now();
  const auto left = [&] {
    using std::chrono::milliseconds;
    return std::max(std::chrono::duration_cast<milliseconds>(answered + 5s - std::chrono::steady_clock::now()), 0ms);
  };
  // The program's call ends (the phone sees it closed) within 5 s of the target's answer...
  EXPECT_TRUE(phone_->waitEvent("CALL_CLOSED", left())) << report();
  // ...and the phone holds one call, with 1003.
  std::string calls;
  auto oneCallWithTheTarget = [&] {
    return phone_->command("listcalls", 5s, &calls) && calls.find("calls (1)") != std::string::npos &&
           calls.find("1003") != std::string::npos;
  };
  EXPECT_TRUE(testsupport::waitUntil(oneCallWithTheTarget, left(), 100ms)) << calls << report();
  EXPECT_TRUE(testsupport::waitUntil([&] { return logHas("VKE_RELEASE_IND"); }, 10s, 100ms)) << report();
  EXPECT_FALSE(logHas("VKE_INFO_DISPLAY")) << "the transfer was reported failed" << report();

  EXPECT_TRUE(phone_->command("hangup"));
  EXPECT_TRUE(secondPhone_->waitEvent("CALL_CLOSED", 30s)) << secondPhone_->log();
  EXPECT_EQ(later({"/EXEC:QUIT"}), 13);
  EXPECT_EQ(running_->waitExit(60s), 0) << report();
}

// Calls that cannot carry sound never ring: an offer of garbage, of codecs the program lacks, on the address
// 0.0.0.0 or with its audio stream declined (port 0) is refused with 488 and a Warning (the program's two
// libraries both answer for the account; the proxy passes one refusal on). A call without an offer rings, the
// program's answer carries its offer, and with the caller's answer in the ACK the call carries sound both ways:
// SIPp echoes what the program sends, and the program hears its own microphone come back.
TEST_F(ProgramFeaturesTest, CallsThatCannotCarrySoundAreRefusedBeforeTheyRingAndOneWithoutAnOfferGetsOurs) {
  testsupport::StagedProgram::WriteLogLevel(7);
  startProgram();
  ASSERT_TRUE(testsupport::waitUntil([&] { return contactsOf("1001") >= 2; }, 90s, 100ms)) << report();
  auto scenario = [](const char* name) { return std::string(SIPP_SCENARIOS) + "/" + name; };
  auto offer = [](const char* connection, const char* port, const char* formats, const char* attribute) {
    return std::vector<std::string>{"-s", "1001", "-key", "connection", connection, "-key", "audio_port", port,
                                    "-key", "formats", formats, "-key", "attribute", attribute};
  };
  struct Refused {
    const char* name;
    const char* scenario;
    std::vector<std::string> arguments;
    const char* warning;  // what the program's main library refuses it with
  };
  const Refused refused[] = {
      {"garbage", "uac-invite-garbage.xml", {"-s", "1001"}, "304 "},
      {"only codecs the program lacks", "uac-invite-offer.xml", offer("127.0.0.1", "4000", "18", "rtpmap:18 G729/8000"),
       "305 "},
      {"no address to send to", "uac-invite-offer.xml", offer("0.0.0.0", "4000", "0", "rtpmap:0 PCMU/8000"), "304 "},
      {"the audio stream declined", "uac-invite-offer.xml", offer("127.0.0.1", "0", "0", "rtpmap:0 PCMU/8000"), "304 "},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    const size_t before = testsupport::StagedProgram::LogLinesWith("OFFER_REFUSED").size();
    testsupport::Sipp call(env_->makeDir(std::string("sipp-") + r.name), scenario(r.scenario),
                           testsupport::FreeUdpTcpPort(), registrar_, r.arguments);
    EXPECT_EQ(call.waitExit(60s), 0) << call.traces() << report();
    // The log writer writes its lines a little later.
    std::vector<std::string> lines;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return (lines = testsupport::StagedProgram::LogLinesWith("OFFER_REFUSED")).size() > before; }, 30s,
        100ms))
        << report();
    EXPECT_EQ(lines.size(), before + 1);
    EXPECT_NE(lines.back().find(r.warning), std::string::npos) << lines.back();
  }
  EXPECT_FALSE(logHas("VKE_SETUP_IND")) << "a call that cannot carry sound rang" << report();

  // Without an offer: answered by itself, with the program's offer; the caller answers in the ACK.
  ASSERT_EQ(later({"/EXEC:QVO_AUTO_ANSWER"}), 13);
  ASSERT_TRUE(testsupport::waitUntil([&] { return logHas("cmd=QVO_AUTO_ANSWER\tctrl="); }, 60s, 100ms)) << report();
  int rate = 8000;
  const size_t from = speaker(&rate).size();
  testsupport::Sipp call(env_->makeDir("sipp-no-offer"), scenario("uac-invite-no-offer.xml"),
                         testsupport::FreeUdpTcpPort(), registrar_,
                         {"-s", "1001", "-mp", std::to_string(testsupport::FreeUdpTcpPort()), "-rtp_echo"});
  Heard heard;
  EXPECT_TRUE(testsupport::waitUntil(
      [&] {
        heard = Listen(speaker(&rate), rate, kMicrophoneTone, from);
        return heard.seconds() >= 2;
      },
      60s, 200ms))
      << "the program heard " << Describe(heard, kMicrophoneTone) << call.traces() << report();
  EXPECT_TRUE(logHas("VKE_SETUP_IND")) << report();
  EXPECT_EQ(later({"/EXEC:QVO_DISCONNECT"}), 13);
  EXPECT_EQ(call.waitExit(60s), 0) << call.traces() << report();

  EXPECT_EQ(later({"/EXEC:QUIT"}), 13);
  EXPECT_EQ(running_->waitExit(60s), 0) << report();
}

TEST_F(ProgramFeaturesTest, AContactWhoseServerHasAPortShowsThePresenceItsServerNotifies) {
  // The contact 1003 at the server given with its port; its phone a SIPp presentity registered there, which
  // answers the subscription with an XPIDF document naming that address.
  const std::string address = "1003@" + registrar_;
  const int port = testsupport::FreeUdpTcpPort();
  testsupport::Sipp presentity(env_->makeDir("sipp-presence"), std::string(SIPP_SCENARIOS) + "/uas-subscribe-xpidf.xml",
                               port, "", {"-key", "entity", address});
  ASSERT_TRUE(presentity.waitBound(port, 30s)) << presentity.traces();
  testsupport::Sipp registration(env_->makeDir("sipp-register"), std::string(SIPP_SCENARIOS) + "/uac-register-number.xml",
                                 testsupport::FreeUdpTcpPort(), registrar_,
                                 {"-key", "number", "1003", "-key", "contact_port", std::to_string(port), "-au", "1003",
                                  "-ap", passwords_["1003"]});
  ASSERT_EQ(registration.waitExit(30s), 0) << registration.traces() << kamailio_->log();
  // The directory lists the contact (its number and instant-messaging alias the address as the user added it),
  // and the program logs in.
  const auto& certificates = testsupport::WebCertificates::Get();
  directory_ = std::make_unique<testsupport::WebServiceDouble>(
      testsupport::DirectoryReplies{{"DisplayName=Test User"}, {address + "|Phone 1003||" + address}, {}}.handler(),
      testsupport::WebServiceDouble::TlsFiles{certificates.serverCert, certificates.serverKey, ""});
  testsupport::StagedProgram::WriteAutoLogin("1001", passwords_["1001"], directory_->hostPort(), "1001@" + registrar_,
                                             registrar_);
  testsupport::StagedProgram::WriteLogLevel(9);
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());

  // The contact's presence as the document gives it, on the contact's entry.
  EXPECT_TRUE(testsupport::waitUntil(
      [&] { return logHas("Contact update\topen;onthephone;Back at four"); }, 60s, 100ms))
      << presentity.traces() << report();
  EXPECT_FALSE(logHas("entity is not the subscription's")) << report();
  presentity.stop();

  EXPECT_EQ(later({"/EXEC:QUIT"}), 13);
  EXPECT_EQ(running_->waitExit(60s), 0) << report();
}

}  // namespace
}  // namespace program_user
