/*
 * Builds a SIP network on loopback for the tests: a kamailio registrar, two call-control libraries
 * (Alice and Bob) and baresip phones kept by user name. SetUp() starts the registrar first, since
 * each start function registers its party there and waits for proof of it: an event for the
 * libraries, the registrar's log for the phones. call() and hangUp() then act for Alice, while the
 * checks read sound files and that log.
 */
#include "testsupport/peers/PeerNetwork.h"

#include <future>
#include <vector>

#include "platform/Process.h"
#include "platform/registry/Registry.h"
#include "testsupport/AudioAnalysis.h"
#include "testsupport/ChannelPorts.h"
#include "testsupport/WaitUntil.h"

namespace testsupport::peers {
void PeerNetwork::SetUp() {
  env_ = std::make_unique<testsupport::TestEnvironment>();
  // Every address the libraries offer stays on loopback.
  env_->setEnv("QUILLET_LOCAL_IPV4", "127.0.0.1");
  // The same table is given to the registrar and used to register, so a user started later has to
  // be in it.
  passwords_ = {{"alice", "alice-secret"}, {"bob", "bob-secret"}, {"carol", "carol-secret"},
                {"dave", "dave-secret"},   {"erin", "erin-secret"}, {"1001", "1001-secret"},
                {"1002", "1002-secret"}};
  kamailio_ = std::make_unique<testsupport::Kamailio>(env_->makeDir("kamailio"), passwords_);
  ASSERT_TRUE(kamailio_->waitReady()) << kamailio_->log();
}

void PeerNetwork::TearDown() {
  // The libraries first, while the registrar still answers their unregistrations. Freeing a channel pauses for
  // its unregistration to go out: the two libraries and the phones go at the same time.
  std::vector<std::future<void>> ends;
  ends.push_back(std::async(std::launch::async, [this] { alice_.reset(); }));
  ends.push_back(std::async(std::launch::async, [this] { bob_.reset(); }));
  ends.push_back(std::async(std::launch::async, [this] { phones_.clear(); }));
  for (auto& end : ends) end.get();
  // Null when SetUp() failed before making it: gtest runs TearDown() even then. env_ goes last, as
  // kamailio and the phones work in folders it made.
  if (kamailio_) kamailio_->stop();
  kamailio_.reset();
  env_.reset();
}

std::string PeerNetwork::aor(const std::string& user) const {
  return user + "@127.0.0.1:" + std::to_string(kamailio_->port());
}

void PeerNetwork::useChannelPort(const std::string& library) {
  ASSERT_TRUE(testsupport::AllPortsGiven(testsupport::UseFreeChannelPorts({library}))) << "no SIP port for " << library;
}

void PeerNetwork::useFileSoundDevice(const std::string& microphone) {
  std::string mic = microphone;
  if (mic.empty()) {
    mic = env_->root() + "/microphone.wav";
    ASSERT_TRUE(testsupport::WriteWav(mic, testsupport::Sine(8000, kMicrophoneTone, 0.5, 2.0), 8000));
  }
  // The engine's file sound device: the microphone file (looped) and a speaker file written as it plays.
  speaker_ = env_->root() + "/speaker.wav";
  env_->setEnv("QUILLET_AUDIO", "file");
  env_->setEnv("QUILLET_AUDIO_INPUT", mic);
  env_->setEnv("QUILLET_AUDIO_OUTPUT", speaker_);
}

void PeerNetwork::loadAlice(const std::string& microphone) {
  // ASSERT_* only leaves the function it stands in; without this wrapper a failed step would not
  // stop loadAlice().
  ASSERT_NO_FATAL_FAILURE(useFileSoundDevice(microphone));
  ASSERT_NO_FATAL_FAILURE(useChannelPort("VKR_SIP30_OSIP"));
  alice_ = std::make_unique<CallControlLibrary>(platform::ProgramFolder() + "/VKR_SIP30_OSIP.so");
  ASSERT_TRUE(alice_->loaded()) << alice_->error();
  ASSERT_TRUE(alice_->allocate()) << alice_->error();
}

void PeerNetwork::startAlice(const std::string& microphone) {
  // A test that called loadAlice() itself keeps that library, and microphone is then not used.
  if (!alice_) {
    ASSERT_NO_FATAL_FAILURE(loadAlice(microphone));
  }
  ASSERT_TRUE(alice_->initialize({{"library_file_name", platform::ProgramFolder() + "/VKRD_SIP.dll"}}))
      << alice_->error();
  int32_t rid = -1;
  const std::string account = aor("alice"), registrar = "127.0.0.1:" + std::to_string(kamailio_->port());
  alice_->run([&] {
    rid = alice_->api().VKR_SIP_Register(alice_->channel(), account.c_str(), passwords_["alice"].c_str(),
                                         registrar.c_str(), "", "", 115);
  });
  ASSERT_NE(rid, -1);
  ReceivedEvent registered;
  ASSERT_TRUE(alice_->waitEvent(VKE_ACCOUNT_REGISTERED, kDeadline, &registered)) << diagnostics();
  // rfind() from position 0 tests for a prefix: registration 3 has to give a text that starts with
  // "$REGISTER:3,200,".
  EXPECT_EQ(registered.Information.rfind("$REGISTER:" + std::to_string(rid) + ",200,", 0), 0u)
      << registered.Information;
}

void PeerNetwork::loadBob() {
  // No useFileSoundDevice() here, unlike in loadAlice(): startBob() sets disable_media_library.
  ASSERT_NO_FATAL_FAILURE(useChannelPort("VKR_SIP30_OSIP_IM"));
  bob_ = std::make_unique<CallControlLibrary>(platform::ProgramFolder() + "/VKR_SIP30_OSIP_IM.so");
  ASSERT_TRUE(bob_->loaded()) << bob_->error();
  ASSERT_TRUE(bob_->allocate()) << bob_->error();
}

void PeerNetwork::startBob() {
  if (!bob_) {
    ASSERT_NO_FATAL_FAILURE(loadBob());
  }
  ASSERT_TRUE(bob_->initialize({{"library_file_name", platform::ProgramFolder() + "/VKRD_SIP_IM.dll"},
                           {"disable_media_library", "1"}}))
      << bob_->error();
  int32_t rid = -1;
  const std::string account = aor("bob"), registrar = "127.0.0.1:" + std::to_string(kamailio_->port());
  // The realm is given: taken from the address, it would keep the registrar's port ("127.0.0.1:<port>") and
  // the engine answers no challenge of the registrar's realm "127.0.0.1" with it.
  bob_->run([&] {
    rid = bob_->api().VKR_SIP_Register(bob_->channel(), account.c_str(), passwords_["bob"].c_str(), registrar.c_str(),
                                       "127.0.0.1", "PRESENCE,IM", 120);
  });
  ASSERT_NE(rid, -1);
  ReceivedEvent registered;
  ASSERT_TRUE(bob_->waitEvent(VKE_ACCOUNT_REGISTERED, kDeadline, &registered)) << diagnostics();
  EXPECT_EQ(registered.Information.rfind("$REGISTER:" + std::to_string(rid) + ",200,", 0), 0u)
      << registered.Information;
}

// Uses EXPECT_* since a function that returns a value cannot hold ASSERT_*, so it runs on after a
// failure. The reference stays good while other phones are added, until this user's phone is
// started again or TearDown() clears phones_.
testsupport::Baresip& PeerNetwork::startPhone(const std::string& user, double tone, bool watch) {
  const std::string folder = env_->makeDir(user);
  const std::string wav = folder + "/tone.wav";
  // Longer than any scenario: baresip hangs up when its source file ends.
  EXPECT_TRUE(testsupport::WriteWav(wav, testsupport::Sine(8000, tone, 0.5, 60.0), 8000));
  testsupport::Baresip::Options options;
  options.user = user;
  options.registrar = "127.0.0.1:" + std::to_string(kamailio_->port());
  options.password = passwords_[user];
  options.sourceWav = wav;
  if (watch) {
    options.presence = true;
    options.contacts = {uri("bob")};
  }
  auto& phone = phones_[user];
  phone = std::make_unique<testsupport::Baresip>(folder, options);
  EXPECT_TRUE(phone->running()) << phone->log();
  // Registered once kamailio took its authorised REGISTER (the phone may have reported it before the control
  // connection was up).
  EXPECT_TRUE(testsupport::waitUntil(
      [&] { return kamailioSaw({"REGISTER sip:", "Authorization: Digest username=\"" + user + "\""}); }, kDeadline,
      20ms))
      << phone->log();
  return *phone;
}

uint32_t PeerNetwork::call(const std::string& user) {
  uint32_t id = 0;
  int32_t ok = 0;
  alice_->run([&] {
    ok = alice_->api().VKR_Setup(alice_->channel(), user.c_str(), "", "", "", "", "", 3, &id);
  });
  EXPECT_NE(ok, 0) << "VKR_Setup to " << user;
  // An id of 0 would make the wait below accept any call's event.
  EXPECT_NE(id, 0u);
  EXPECT_TRUE(alice_->waitEvent(VKE_CONNECT_ACK, kDeadline, nullptr, id)) << diagnostics();
  return id;
}

void PeerNetwork::hangUp(uint32_t call) {
  int32_t ok = 0;
  alice_->run([&] { ok = alice_->api().VKR_Disconnect(alice_->channel(), call, 0); });
  EXPECT_NE(ok, 0);
  EXPECT_TRUE(alice_->waitEvent(VKE_RELEASE_IND, kDeadline, nullptr, call)) << diagnostics();
}

bool PeerNetwork::hears(const std::string& wav, double freq, size_t from, double share, size_t minimum) {
  std::vector<int16_t> samples = testsupport::ReadWav(wav);
  // With from 8000 and minimum 12000 the file needs 20000 samples; a shorter one is refused before
  // its tone is measured.
  return samples.size() >= from + minimum && testsupport::ToneBlockShare(samples, freq, 8000, from) >= share;
}

std::string PeerNetwork::describe(const std::string& wav, double freq) {
  std::vector<int16_t> samples = testsupport::ReadWav(wav);
  return wav + ": " + std::to_string(samples.size()) + " samples, " +
         std::to_string(testsupport::RmsDbfs(samples.data(), samples.size())) + " dBFS, " +
         std::to_string(testsupport::ToneBlockShare(samples, freq, 8000)) + " of its blocks at " +
         std::to_string(static_cast<int>(freq)) + " Hz";
}

// Taken before a change, this length can serve as from in speakerHears(), which then judges only
// what played afterwards.
size_t PeerNetwork::speakerLength() const { return testsupport::ReadWav(speaker_).size(); }

bool PeerNetwork::speakerHears(double freq, size_t from) {
  // The file is read anew at each poll, as it grows while sound plays. 12000 samples are 1.5
  // seconds at 8000 Hz, and at least half of the blocks must carry the tone.
  return testsupport::waitUntil([&] { return hears(speaker_, freq, from, 0.5, 12000); }, kDeadline, 50ms);
}

bool PeerNetwork::kamailioSaw(std::initializer_list<std::string> parts) const {
  // The log holds one "received from" block per message.
  const std::string log = kamailio_->log();
  const std::string marker = "received from ";
  for (size_t at = log.find(marker); at != std::string::npos;) {
    // The search starts past the current marker, or it would find it again. The last block runs to
    // the end of the log and, with next at npos, ends the loop.
    size_t next = log.find(marker, at + marker.size());
    std::string block = log.substr(at, next == std::string::npos ? std::string::npos : next - at);
    bool all = true;
    for (const auto& p : parts) all = all && block.find(p) != std::string::npos;
    if (all) return true;
    at = next;
  }
  return false;
}

std::string PeerNetwork::contactPort(const std::string& user) const {
  const std::string log = kamailio_->log(), contact = "Contact: <sip:" + user + "@127.0.0.1:";
  for (size_t at = log.find("REGISTER sip:"); at != std::string::npos; at = log.find("REGISTER sip:", at + 1)) {
    size_t c = log.find(contact, at);
    // The Contact must come before the next "received from", or it belongs to a later message. In
    // the last message that search gives npos, which no position exceeds.
    if (c == std::string::npos || c > log.find("received from", at)) continue;
    size_t from = c + contact.size();
    return log.substr(from, log.find_first_not_of("0123456789", from) - from);
  }
  return {};
}

// Tests each part for null, so it also works half-way through a setup. In the assertions it is
// streamed only on failure, so the logs are not gathered when a check passes.
std::string PeerNetwork::diagnostics() {
  std::string out;
  if (alice_) out += "\nalice events: " + alice_->eventList();
  if (bob_) out += "\nbob events: " + bob_->eventList();
  for (auto& [user, phone] : phones_) out += "\n== " + user + " log:\n" + phone->log();
  if (kamailio_) out += "\n== kamailio log:\n" + kamailio_->log();
  out += "\n== library log:\n" + LibraryLogTail();
  return out;
}

}  // namespace testsupport::peers
