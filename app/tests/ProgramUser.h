#pragma once
// The built program as a user runs it, for the program-level suites: a staged program folder, a home of its own
// holding what a login with "Log in automatically" leaves behind, kamailio as registrar and proxy (accounts 1001
// to 1003), the directory's web service (a double) and the file sound device with a 1000 Hz microphone. Nothing
// in the program's environment steers its addresses, its ports or where its settings live: no QUILLET_LOCAL_IPV4,
// no QUILLET_REGISTRY_DIR, every setting at its fresh default but the login's and the libraries' SIP ports. Those
// are set as a user sets them on a machine where another SIP program holds the well-known ones: each library's
// machine profile in the home's settings names a free port (testsupport/ChannelPorts.h). The machine has an IPv4
// address besides loopback (a dummy interface gets one for the test when it has none), so a program that offered
// an interface's address instead of the route's would be caught.
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/tests/LogTimes.h"
#include "platform/registry/RegIniFile.h"
#include "testsupport/AudioAnalysis.h"
#include "testsupport/Baresip.h"
#include "testsupport/ChannelPorts.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Kamailio.h"
#include "testsupport/StagedProgram.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/WaitUntil.h"
#include "testsupport/WebServiceDouble.h"

namespace program_user {

using namespace std::chrono_literals;

constexpr double kMicrophoneTone = 1000;  // what the program's microphone file holds
constexpr double kPhoneTone = 440;        // what the phone 1002 sends
constexpr double kToneAmplitude = 0.5;    // of full scale, on both sides
// The level of such a sine: its RMS in dB of full scale.
inline double ToneLevel() { return 20 * std::log10(kToneAmplitude / std::sqrt(2.0)); }

// What a recording holds of one tone from a sample on: the 100 ms blocks in which the tone holds at least half
// the energy, and the median level of those blocks (dBFS).
struct Heard {
  size_t blocks = 0;
  double level = -200;
  double seconds() const { return static_cast<double>(blocks) / 10; }
};
inline Heard Listen(const std::vector<int16_t>& x, int rate, double freq, size_t from = 0) {
  const size_t block = static_cast<size_t>(rate / 10);
  std::vector<double> levels;
  for (size_t at = from; at + block <= x.size(); at += block) {
    const double level = testsupport::RmsDbfs(x.data() + at, block);
    if (level > -60 && testsupport::GoertzelShare(x.data() + at, block, freq, rate) >= 0.5) levels.push_back(level);
  }
  Heard heard;
  heard.blocks = levels.size();
  if (!levels.empty()) {
    std::nth_element(levels.begin(), levels.begin() + static_cast<long>(levels.size() / 2), levels.end());
    heard.level = levels[levels.size() / 2];
  }
  return heard;
}
inline std::string Describe(const Heard& heard, double freq) {
  return std::to_string(heard.seconds()) + " s of " + std::to_string(static_cast<int>(freq)) + " Hz at " +
         std::to_string(heard.level) + " dBFS (sent at " + std::to_string(ToneLevel()) + " dBFS)";
}

// Whether an interface that is up holds an IPv4 address outside 127.0.0.0/8.
inline bool HasAddressBesidesLoopback() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next)
    if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP) != 0)
      found = (ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr) >> 24) != 127;
  freeifaddrs(list);
  return found;
}

class ProgramUser : public ::testing::Test {
 protected:
  // The program's two call-control libraries, by the names of their machine profiles.
  static std::vector<std::string> Libraries() { return {"VKR_SIP30_OSIP", "VKR_SIP30_OSIP_IM"}; }

  void SetUp() override {
    env_ = std::make_unique<testsupport::TestEnvironment>();
    // The settings in the home's configuration folder, the addresses the program's own choice.
    env_->unsetEnv("QUILLET_REGISTRY_DIR");
    env_->unsetEnv("QUILLET_LOCAL_IPV4");
    env_->setEnv("QT_QPA_PLATFORM", "offscreen");  // the machine has no display
    ASSERT_NO_FATAL_FAILURE(ensureAddressBesidesLoopback());

    // The sound card: the microphone a file of a long 1000 Hz tone, the speaker a file written as it plays.
    const std::string microphone = env_->root() + "/microphone.wav";
    ASSERT_TRUE(testsupport::WriteWav(microphone, testsupport::Sine(8000, kMicrophoneTone, kToneAmplitude, 4.0), 8000));
    speaker_ = env_->root() + "/speaker.wav";
    env_->setEnv("QUILLET_AUDIO", "file");
    env_->setEnv("QUILLET_AUDIO_INPUT", microphone);
    env_->setEnv("QUILLET_AUDIO_OUTPUT", speaker_);

    passwords_ = {{"1001", "1001-secret"}, {"1002", "1002-secret"}, {"1003", "1003-secret"}};
    kamailio_ = std::make_unique<testsupport::Kamailio>(env_->makeDir("kamailio"), passwords_);
    ASSERT_TRUE(kamailio_->waitReady()) << kamailio_->log();
    registrar_ = "127.0.0.1:" + std::to_string(kamailio_->port());

    // The directory (the service's web server): the own profile and one contact, the phone.
    const auto& certificates = testsupport::WebCertificates::Get();
    directory_ = std::make_unique<testsupport::WebServiceDouble>(
        testsupport::DirectoryReplies{{"DisplayName=Test User"}, {"1002|Phone 1002"}, {}}.handler(),
        testsupport::WebServiceDouble::TlsFiles{certificates.serverCert, certificates.serverKey, ""});
    platform::RegIniFile(platform::RegRoot::CurrentUser, "\\Software\\LUMOX\\WBQ_Web")
        .WriteString("", "CAFile", certificates.caCert);
    // The login dialog's values after a login with "Log in automatically": the service account, and the SIP
    // account and server of the dialog's advanced settings (this build has no login service to give them).
    testsupport::StagedProgram::WriteAutoLogin("1001", passwords_["1001"], directory_->hostPort(),
                                               "1001@" + registrar_, registrar_);
    ASSERT_TRUE(testsupport::AllPortsGiven(testsupport::UseFreeChannelPorts(Libraries())));
    program_ = std::make_unique<testsupport::StagedProgram>(env_->makeDir("program"), QUILLET_PROGRAM);
  }

  void TearDown() override {
    if (running_) running_->stop(10s);
    running_.reset();
    phone_.reset();
    if (kamailio_) kamailio_->stop();
    kamailio_.reset();
    directory_.reset();
    if (!dummy_.empty()) runIp({"link", "del", dummy_});
    env_.reset();
  }

  // Starts the program as a user does (a first start) with `args`.
  void startProgram(const std::vector<std::string>& args = {}) { running_ = program_->start(args, "program.out"); }
  // Hands `args` to the running program as a later start does; that start ends with 13.
  int later(const std::vector<std::string>& args) { return program_->start(args, "later.out")->waitExit(60s); }
  bool running() { return running_ && running_->waitExit(0ms) == -1; }
  bool logHas(const std::string& part) const { return !testsupport::StagedProgram::LogLinesWith(part).empty(); }

  // A phone registered at kamailio as `user`, answering by itself, sending a long tone of `tone` Hz.
  std::unique_ptr<testsupport::Baresip> makePhone(const std::string& user, double tone) {
    const std::string folder = env_->makeDir(user);
    const std::string wav = folder + "/tone.wav";
    // Longer than a call: the phone hangs up when its source file ends.
    EXPECT_TRUE(testsupport::WriteWav(wav, testsupport::Sine(8000, tone, kToneAmplitude, 60.0), 8000));
    testsupport::Baresip::Options options;
    options.user = user;
    options.registrar = registrar_;
    options.password = passwords_[user];
    options.sourceWav = wav;
    auto phone = std::make_unique<testsupport::Baresip>(folder, options);
    EXPECT_TRUE(phone->running()) << phone->log();
    EXPECT_TRUE(testsupport::waitUntil([&] { return kamailio_->registered(user); }, 30s, 50ms))
        << kamailio_->log() << phone->log();
    return phone;
  }
  // The phone 1002, sending a long 440 Hz tone.
  testsupport::Baresip& startPhone() {
    phone_ = makePhone("1002", kPhoneTone);
    return *phone_;
  }

  // The contacts kamailio holds for `user` now (the program's two libraries register one each).
  size_t contactsOf(const std::string& user) const {
    const std::string locations = kamailio_->locationsOf(user);
    size_t count = 0;
    for (size_t at = locations.find("Address: "); at != std::string::npos; at = locations.find("Address: ", at + 1))
      ++count;
    return count;
  }

  // The speaker file so far and its rate.
  std::vector<int16_t> speaker(int* rate) const { return testsupport::ReadWav(speaker_, rate); }

  std::string report() const {
    std::string out;
    if (phone_) out += "\n== phone log:\n" + phone_->log();
    if (kamailio_) out += "\n== kamailio log:\n" + kamailio_->log();
    if (running_) out += "\n== program output:\n" + running_->logText();
    out += "\n== program log:\n" + testsupport::StagedProgram::Logs();
    return out;
  }

  std::unique_ptr<testsupport::TestEnvironment> env_;
  std::map<std::string, std::string> passwords_;
  std::unique_ptr<testsupport::Kamailio> kamailio_;
  std::string registrar_;
  std::unique_ptr<testsupport::WebServiceDouble> directory_;
  std::unique_ptr<testsupport::StagedProgram> program_;
  std::unique_ptr<testsupport::ChildProcess> running_;
  std::unique_ptr<testsupport::Baresip> phone_;
  std::string speaker_;

 private:
  int runIp(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::ChildProcess(argv, env_->root(), "ip.log").waitExit(10s);
  }
  // A dummy interface with an address of the documentation range when the machine has no address but loopback.
  void ensureAddressBesidesLoopback() {
    if (HasAddressBesidesLoopback()) return;
    dummy_ = "qlt" + std::to_string(getpid() % 100000);
    if (runIp({"link", "add", dummy_, "type", "dummy"}) != 0) {
      dummy_.clear();
      GTEST_FAIL() << "the machine has no address besides loopback and none can be added (needs root)";
    }
    ASSERT_EQ(runIp({"addr", "add", "198.51.100." + std::to_string(2 + getpid() % 250) + "/32", "dev", dummy_}), 0);
    ASSERT_EQ(runIp({"link", "set", dummy_, "up"}), 0);
    ASSERT_TRUE(HasAddressBesidesLoopback());
  }

  std::string dummy_;
};

}  // namespace program_user
