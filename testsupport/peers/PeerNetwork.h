#pragma once
// A small telephone network on 127.0.0.1 around the two call-control libraries: kamailio as registrar and proxy
// with seven accounts (alice, bob, carol, dave, erin, 1001 and 1002, each with the password "<name>-secret"), the main
// library registered as alice (with media, its microphone and speaker files of the engine's file sound device),
// the instant-messaging library registered as bob for presence and messages (media off), and baresip phones for
// dave and erin on demand. The libraries are set up as the main program sets them
// up: the engine file by property, the handler for whole messages, the same registration calls.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "testsupport/peers/CallControlLibrary.h"
#include "testsupport/Baresip.h"
#include "testsupport/Kamailio.h"
#include "testsupport/TestEnvironment.h"

namespace testsupport::peers {

using namespace std::chrono_literals;

// Generous: the machine may be busy with other tests.
constexpr auto kDeadline = 30s;
constexpr double kMicrophoneTone = 1000;  // what alice's microphone file holds
constexpr double kDaveTone = 440;
constexpr double kErinTone = 600;

class PeerNetwork : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Gives `library` (a call-control library's file name without extension) a free first listening port in its
  // machine profile, so that channels of tests running at once do not meet.
  void useChannelPort(const std::string& library);
  // Lets the engine's file sound device stand in for the sound card: `microphone` is the WAV it reads (a 1000 Hz
  // tone when empty), speaker_ the file it writes.
  void useFileSoundDevice(const std::string& microphone = {});

  // Loads the main library and allocates its channel, with its machine profile and sound devices set up first.
  void loadAlice(const std::string& microphone = {});
  // The same for the instant-messaging library.
  void loadBob();
  // Starts the main library as alice (loading it first when loadAlice did not); `microphone` is the WAV its file
  // sound device reads (a 1000 Hz tone when empty). Registers and waits for the registrar's acceptance.
  void startAlice(const std::string& microphone = {});
  // Starts the instant-messaging library as bob (loaded first when needed), registered for presence and messages.
  void startBob();
  // A baresip phone for `user` (dave or erin) registered at kamailio, sending a long tone of `tone` Hz; with
  // `watch`, it subscribes to bob's presence.
  testsupport::Baresip& startPhone(const std::string& user, double tone, bool watch = false);

  // "user@127.0.0.1:port": an account's address of record at kamailio.
  std::string aor(const std::string& user) const;
  // "sip:user@127.0.0.1:port".
  std::string uri(const std::string& user) const { return "sip:" + aor(user); }
  // "user@127.0.0.1": an account's address as the libraries report it in their events (user and host only).
  static std::string address(const std::string& user) { return user + "@127.0.0.1"; }

  // Places a call from alice to `user` and waits until it is answered; its CallID.
  uint32_t call(const std::string& user);
  // Hangs up alice's call and waits for its release.
  void hangUp(uint32_t call);
  // Whether `wav` holds the tone `freq` in at least `share` of its 100 ms blocks from sample `from`, with at least
  // `minimum` samples there.
  static bool hears(const std::string& wav, double freq, size_t from = 0, double share = 0.5, size_t minimum = 4000);
  // For failure messages: a recording's length, level and share of blocks with the tone.
  static std::string describe(const std::string& wav, double freq);
  // Samples in alice's speaker file so far.
  size_t speakerLength() const;
  // Waits until alice's speaker has played `freq` for 1.5 s after sample `from` (so the call lasts that long).
  bool speakerHears(double freq, size_t from);

  // Messages that kamailio received (its log) holding every one of `parts`.
  bool kamailioSaw(std::initializer_list<std::string> parts) const;
  // The port of the Contact that `user` registered at kamailio; empty when it has not.
  std::string contactPort(const std::string& user) const;
  std::string diagnostics();

  std::unique_ptr<testsupport::TestEnvironment> env_;
  std::unique_ptr<testsupport::Kamailio> kamailio_;
  std::unique_ptr<CallControlLibrary> alice_, bob_;
  std::map<std::string, std::unique_ptr<testsupport::Baresip>> phones_;
  std::string speaker_;
  std::map<std::string, std::string> passwords_;
};

}  // namespace testsupport::peers
