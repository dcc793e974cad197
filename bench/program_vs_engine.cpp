// The program at the engine's cost: the built program as a user runs it (staged with its libraries, offscreen,
// logged in automatically to kamailio with the directory's web service double giving its contacts), measured
// beside the engine library alone (engine_host, as engine_vs_reference runs it) in the same window:
//  - idle, logged in: CPU and wake-ups per second over 60 s, each thread's wake-ups beside, and the resident memory
//    at its end (the program's largest mappings beside);
//  - a 30 s call: the program calls a baresip phone through kamailio, engine_host calls another directly, both at
//    once, both on the clocked sound card (loaded under the sound library's name); CPU of each and their ratio;
//  - exec to the main window beside a bare Qt window (StartupProbe.h), medians;
//  - contacts: a start with 10, 1,000 and 10,000 contacts in the directory, CPU from exec until the program has
//    settled (three quiet half seconds in a row, after its registration); and a start with 10,000 contacts that
//    have chat addresses, 1,000 of them users whose presence kamailio serves (a responder holds their locations)
//    and 9,000 unknown to it: over the first 5 minutes after the registration, the longest gap of the window's event
//    loop, when the CPU settled (the process's own CPU time), the SUBSCRIBEs kamailio received per contact and the
//    peak resident memory;
//  - a chat of 10,000 messages: the history in the fresh home, the chat opened as a user meets it (a MESSAGE from
//    a SIP client through kamailio opens its window, which reads the history): CPU from the message until settled
//    and the growth of the program's memory, beside the same with no history; at the program's end the history
//    must still hold every byte it had;
//  - the call recording's hand-over: two programs in a 30 s call at once, each with a phone of its own, one as it
//    starts (every call's audio handed to the program as data records) and one with call recording switched off
//    (the media profile's PKRD-RTP-DISABLE-RECORD-CALL); CPU of each, their ratio within each repetition (a pair
//    shares the machine's state), and each one's wake-ups by thread;
//  - a flood of 300 strangers, one MESSAGE each within three seconds (SIPp through kamailio): the longest gap of the
//    window's event loop and its gaps added up (the program's probe) until every message is in a history file, the
//    growth of the program's memory, and how many history files (so windows) the flood made;
//  - the login dialog open, not logged in: the automatic login goes to a registrar that never answers; wake-ups and
//    CPU per second while the dialog waits for it, and after the attempt has failed, before its retry.
// Goals: idle <= 1 ms/s and <= 5 wake-ups/s; the call <= 1.3 x the engine's; start-up <= 4 x the bare window;
// contacts <= 2 s at 10,000 and linear; with presence, gaps <= 200 ms, settled within 30 s, <= 1.2 SUBSCRIBEs per
// contact and <= 150 MB; the chat <= 200 ms and <= 20 MB; the recorded call <= 1.05 x the one without; the flood's
// gaps <= 200 ms, <= 50 MB and at most four windows; the login dialog <= 2 wake-ups/s and <= 0.3 ms/s. The
// machine's load average is printed with every figure; a figure that was not measured shows "-".
//
//   build-bench/bin/program_vs_engine [repetitions] [phase...]
//     repetitions: 3 by default; --smoke runs each phase briefly, as the test run does, and its figures mean nothing.
//     phase: idle, call, start, contacts (with presence), presence (that start alone), chat, record, flood or login
//     (all of them when none is named), to look at one figure while working on it.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/EngineHostPhone.h"
#include "bench/ProcessFigures.h"
#include "bench/StartupProbe.h"
#include "bench/SubscribeResponder.h"
#include "testsupport/AudioAnalysis.h"
#include "testsupport/Baresip.h"
#include "testsupport/ChannelPorts.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/FreePort.h"
#include "testsupport/Kamailio.h"
#include "testsupport/Sipp.h"
#include "testsupport/StagedProgram.h"
#include "testsupport/StallReader.h"
#include "testsupport/WebServiceDouble.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Plan {
  // A stretch of time from a moment the phase names.
  struct Window {
    std::chrono::seconds from, length;
  };
  std::chrono::seconds idleWindow, callLength, settleDeadline;
  // The login dialog's windows, from its attempt's first REGISTER: waiting for the registrar (its stage gives up at
  // 30 s), and after it gave up (its retry comes 30 s later).
  Window loginWaiting, loginFailed;
  int starts;
  std::vector<int> contacts;
  int chatMessages;
  int floodSenders;
  // Contacts with chat addresses, how many of them kamailio knows, and how long they are watched.
  int presenceContacts, presenceKnown;
  std::chrono::seconds presenceWindow;
};
const Plan kMeasure{60s, 30s, 300s, {10s, 18s}, {33s, 25s}, 10, {10, 1000, 10000}, 10000, 300, 10000, 1000, 300s};
// A smoke run proves each phase runs; a sanitizer build may never settle, so it waits for that briefly.
const Plan kSmoke{1s, 2s, 10s, {1s, 1s}, {2s, 1s}, 1, {10}, 300, 20, 20, 2, 5s};
Plan plan = kMeasure;

struct Phases {
  bool idle = true, call = true, start = true, contacts = true, chat = true, record = true, flood = true,
       presence = true, login = true;
};
Phases phases;

// A figure; "-" for one that was not measured (the phase did not run, or gave nothing), which the figures hold as -1.
std::string fmt(double v, int decimals = 1) {
  if (v < 0) return "-";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The ratio of two figures; "-" unless both were measured.
std::string ratio(double ours, double theirs) { return ours < 0 || theirs <= 0 ? "-" : fmt(ours / theirs, 2); }

std::string spread(const std::vector<double>& v, int decimals) {
  if (v.empty()) return "n/a";
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return fmt(median(v), decimals) + " (" + fmt(*lo, decimals) + "-" + fmt(*hi, decimals) + ")";
}

// The world the programs run in: a home of their own (fresh for each start), kamailio with the accounts 1001 and
// 1003 (programs) and 1002 and 1004 (baresip phones), and the directory's double of each home.
class World {
 public:
  explicit World(const std::string& root, const std::string& bin) : root_(root), bin_(bin) {
    unsetenv("QUILLET_REGISTRY_DIR");
    unsetenv("QUILLET_LOCAL_IPV4");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);  // the machine has no display
    std::filesystem::create_directories(root_ + "/kamailio");
    kamailio_ = std::make_unique<testsupport::Kamailio>(root_ + "/kamailio", passwords_);
    registrar_ = "127.0.0.1:" + std::to_string(kamailio_->port());
  }
  bool ready() const { return kamailio_->waitReady(); }
  const std::string& registrar() const { return registrar_; }
  testsupport::Kamailio& kamailio() { return *kamailio_; }
  // The home of a start by that name.
  std::string home(const std::string& name) const { return root_ + "/" + name; }

  // A fresh home whose settings log `account` in automatically, a directory giving `contacts` contacts (`records`
  // first when given, else the phone 1002), and the program staged there, started. With `recordingOff` the home's
  // media profile switches call recording off.
  std::unique_ptr<testsupport::ChildProcess> startProgram(const std::string& name, int contacts,
                                                          const std::vector<std::string>& args = {},
                                                          const std::string& account = "1001",
                                                          bool recordingOff = false,
                                                          const std::vector<std::string>& records = {}) {
    const std::string home = this->home(name);
    std::filesystem::remove_all(home);
    for (const char* sub : {"/.config", "/.local/share", "/.cache", "/runtime", "/program"})
      std::filesystem::create_directories(home + sub);
    std::filesystem::permissions(home + "/runtime", std::filesystem::perms::owner_all);
    enterHome(name);

    std::vector<std::string> lines = records;
    if (lines.empty()) lines.push_back("1002|Phone 1002");
    for (int i = static_cast<int>(lines.size()); i < contacts; ++i)
      lines.push_back(std::to_string(20000 + i) + "|Contact " + std::to_string(i));
    const auto& certificates = testsupport::WebCertificates::Get();
    auto& directory = directories_[name];
    directory = std::make_unique<testsupport::WebServiceDouble>(
        testsupport::DirectoryReplies{{"DisplayName=Bench User"}, lines, {}}.handler(),
        testsupport::WebServiceDouble::TlsFiles{certificates.serverCert, certificates.serverKey, ""});
    platform::RegIniFile(platform::RegRoot::CurrentUser, "\\Software\\LUMOX\\WBQ_Web")
        .WriteString("", "CAFile", certificates.caCert);
    testsupport::StagedProgram::WriteAutoLogin(account, passwords_[account], directory->hostPort(),
                                               account + "@" + registrar_, registrar_);
    if (recordingOff)
      platform::RegIniFile(platform::RegRoot::LocalMachine, "\\SOFTWARE\\LUMOX\\Quillet")
          .WriteBool("PKRD-RTP-PROFILE", "PKRD-RTP-DISABLE-RECORD-CALL", true);
    // Its libraries' SIP ports, as a user sets them where another SIP program holds the well-known ones.
    if (!testsupport::AllPortsGiven(testsupport::UseFreeChannelPorts({"VKR_SIP30_OSIP", "VKR_SIP30_OSIP_IM"})))
      std::fprintf(stderr, "no free SIP port for the program's libraries: they take their default ones\n");
    auto& program = programs_[name];
    program = std::make_unique<testsupport::StagedProgram>(home + "/program", bin_ + "/Quillet");
    current_ = name;
    // The machine has no sound card: the clocked card stands in for it under the sound library's name, loaded
    // before anything looks for that name (as engine_host loads it).
    setenv("LD_PRELOAD", (bin_ + "/libbench_clocked_card.so").c_str(), 1);
    auto running = program->start(args, "program.out");
    unsetenv("LD_PRELOAD");
    return running;
  }
  // Hands `args` to the running program of the home `name` (the last one started when empty) as a later start
  // does.
  bool later(const std::vector<std::string>& args, const std::string& name = {}) {
    const std::string& which = name.empty() ? current_ : name;
    enterHome(which);
    return programs_.at(which)->start(args, "later.out")->waitExit(60s) == 13;
  }

  // As startProgram, logging in to `registrar` in place of kamailio.
  std::unique_ptr<testsupport::ChildProcess> startProgramFor(const std::string& registrar, const std::string& name) {
    const std::string kamailio = std::exchange(registrar_, registrar);
    auto running = startProgram(name, 10);
    registrar_ = kamailio;
    return running;
  }

  std::map<std::string, std::string> passwords_{
      {"1001", "1001-secret"}, {"1002", "1002-secret"}, {"1003", "1003-secret"}, {"1004", "1004-secret"}};

 private:
  // The home's folders become the user's (for the starts that follow).
  void enterHome(const std::string& name) {
    const std::string home = this->home(name);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
  }

  std::string root_, bin_, registrar_, current_;
  std::unique_ptr<testsupport::Kamailio> kamailio_;
  std::map<std::string, std::unique_ptr<testsupport::WebServiceDouble>> directories_;
  std::map<std::string, std::unique_ptr<testsupport::StagedProgram>> programs_;
};

// Waits until `pred` holds or the deadline passes.
template <class Pred>
bool waitFor(Pred pred, std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// CPU of `pid` from its start until it has settled: three half seconds in a row with under 25 ms of CPU each (5 %
// of a processor: the program's idle figure is far below it, but a busy machine raises it a good deal); -1 when
// it has not settled by the deadline.
double cpuUntilSettled(pid_t pid, std::chrono::seconds deadline) {
  const auto end = Clock::now() + deadline;
  double last = bench::cpuMs(pid);
  int quiet = 0;
  double settledAt = last;
  while (quiet < 3 && Clock::now() < end) {
    std::this_thread::sleep_for(500ms);
    const double now = bench::cpuMs(pid);
    if (now - last < 25) {
      if (quiet++ == 0) settledAt = last;
    } else {
      quiet = 0;
    }
    last = now;
  }
  return quiet >= 3 ? settledAt : -1;
}

// Wake-ups and CPU per second of the login dialog's window, each thread's wake-ups.
struct LoginWindow {
  double wakeupsPerS = -1, cpuPerS = -1;
  std::map<std::string, double> wakeupsByThread;
};

struct Figures {
  double idleCpuPerS = -1, idleWakeupsPerS = -1, engineIdleCpuPerS = -1, engineIdleWakeupsPerS = -1;
  // Resident memory at the end of the idle window (MB), the program's and the engine's; the program's by mapping.
  double idleRssMb = -1, engineIdleRssMb = -1;
  std::vector<std::pair<std::string, double>> idleRssByMapping;
  std::map<std::string, double> idleWakeupsByThread, idleCpuByThread;
  double callCpu = -1, engineCallCpu = -1;
  std::map<std::string, double> callWakeupsByThread;
  // Processor time per second of the call (ms/s) by thread name, the program's and the engine's.
  std::map<std::string, double> callCpuByThread, engineCallCpuByThread;
  std::map<int, double> contactsCpu;
  // The start with contacts that have chat addresses: the longest gap of the window's loop (ms), when the CPU
  // settled after the registration (s) and the CPU until then (ms), SUBSCRIBEs per contact and peak memory (MB).
  double presenceGapMs = -1, presenceSettledS = -1, presenceSettleCpuMs = -1, presenceSubscribes = -1,
         presencePeakMb = -1;
  // The chat's opening with no history and with the long one: CPU (ms) and memory growth (MB).
  double chatCpu = -1, chatMb = -1, emptyChatCpu = -1, emptyChatMb = -1;
  // The call with the recording's hand-over and the same call without it, side by side: CPU (ms), and each one's
  // wake-ups per second by thread name.
  double recordedCallCpu = -1, unrecordedCallCpu = -1;
  std::map<std::string, double> recordedWakeupsByThread, unrecordedWakeupsByThread;
  std::map<std::string, double> recordedCpuByThread, unrecordedCpuByThread;  // ms/s
  std::string recordLoad;
  // The flood: the loop's longest gap and its gaps added up (ms), memory growth (MB), history files made.
  double floodLongestGap = -1, floodStalled = -1, floodMb = -1, floodFiles = -1;
  // The login dialog open, not logged in: waiting for the registrar, and after its attempt failed.
  LoginWindow loginWaiting, loginFailed;
  std::string load;
  std::string problem;
};

// Idle and the call: the program logged in beside engine_host, both on the clocked card.
void measureIdleAndCall(World& world, const std::string& folder, const std::string& bin, Figures& f) {
  const std::string farWav = folder + "/far.wav";
  testsupport::WriteWav(farWav, testsupport::Sine(8000, 1000, 0.5, 120), 8000);
  testsupport::Baresip::Options phoneOptions;
  phoneOptions.user = "1002";
  phoneOptions.registrar = world.registrar();
  phoneOptions.password = world.passwords_["1002"];
  phoneOptions.sourceWav = farWav;
  phoneOptions.record = false;
  phoneOptions.sipTrace = false;
  std::filesystem::create_directories(folder + "/1002");
  testsupport::Baresip phone(folder + "/1002", phoneOptions);
  testsupport::Baresip::Options farOptions = phoneOptions;
  farOptions.user = "far";
  farOptions.registrar.clear();
  farOptions.password.clear();
  std::filesystem::create_directories(folder + "/far");
  testsupport::Baresip far(folder + "/far", farOptions);
  bench::OurPhone engine(bin + "/engine_host", bin + "/VKRD_KarspSIP.so", farWav, bin + "/libbench_clocked_card.so");
  if (!phone.running() || !far.running() || !engine.running()) {
    f.problem = "a phone did not start";
    return;
  }
  auto program = world.startProgram("idle", 10);
  const pid_t pid = program->pid();
  if (!waitFor([&] { return world.kamailio().registered("1001") && world.kamailio().registered("1002"); }, 90s)) {
    f.problem = "the program did not register";
    return;
  }
  // Settled after the log-in (its directory, presence and contacts), then the idle window.
  cpuUntilSettled(pid, plan.settleDeadline);
  f.load = bench::loadAverage();
  double cpu0 = bench::cpuMs(pid), engineCpu0 = bench::cpuMs(engine.pid());
  long wake0 = bench::wakeups(pid), engineWake0 = bench::wakeups(engine.pid());
  auto threads0 = bench::wakeupsByThread(pid);
  const auto idleRun0 = bench::runMsByThread(pid);
  auto start = Clock::now();
  if (phases.idle) std::this_thread::sleep_for(plan.idleWindow);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.idleCpuPerS = (bench::cpuMs(pid) - cpu0) / seconds;
  f.idleRssMb = bench::rssMb(pid);
  f.engineIdleRssMb = bench::rssMb(engine.pid());
  f.idleRssByMapping = bench::rssByMapping(pid);
  f.idleWakeupsPerS = static_cast<double>(bench::wakeups(pid) - wake0) / seconds;
  f.engineIdleCpuPerS = (bench::cpuMs(engine.pid()) - engineCpu0) / seconds;
  f.engineIdleWakeupsPerS = static_cast<double>(bench::wakeups(engine.pid()) - engineWake0) / seconds;
  // Without the idle window there is no idle figure: rates over the few microseconds between the samples would be
  // counts divided by almost nothing.
  if (phases.idle) {
    f.idleWakeupsByThread = bench::wakeupRates(threads0, bench::wakeupsByThread(pid), seconds);
    f.idleCpuByThread = bench::threadRates(idleRun0, bench::runMsByThread(pid), seconds);
  } else {
    f.idleCpuPerS = f.idleWakeupsPerS = f.engineIdleCpuPerS = f.engineIdleWakeupsPerS = -1;
    f.idleRssMb = f.engineIdleRssMb = -1;
    f.idleRssByMapping.clear();
  }
  if (!phases.call) {
    world.later({"/EXEC:QUIT"});
    program->waitExit(30s);
    return;
  }

  // The call: both dial at once; the window starts once both are established.
  std::thread engineDial([&] {
    if (!engine.dial(far.uri())) f.problem = "the engine's call was not established";
  });
  const bool programDialled = world.later({"1002"}) && phone.waitEvent("CALL_ESTABLISHED", 30s);
  engineDial.join();
  if (!programDialled) f.problem = "the program's call was not established";
  if (!f.problem.empty()) return;
  cpu0 = bench::cpuMs(pid);
  engineCpu0 = bench::cpuMs(engine.pid());
  threads0 = bench::wakeupsByThread(pid);
  const auto run0 = bench::runMsByThread(pid), engineRun0 = bench::runMsByThread(engine.pid());
  start = Clock::now();
  std::this_thread::sleep_for(plan.callLength);
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.callCpu = bench::cpuMs(pid) - cpu0;
  f.engineCallCpu = bench::cpuMs(engine.pid()) - engineCpu0;
  f.callWakeupsByThread = bench::wakeupRates(threads0, bench::wakeupsByThread(pid), seconds);
  f.callCpuByThread = bench::threadRates(run0, bench::runMsByThread(pid), seconds);
  f.engineCallCpuByThread = bench::threadRates(engineRun0, bench::runMsByThread(engine.pid()), seconds);
  f.load += " -> " + bench::loadAverage();
  if (!world.later({"/EXEC:QVO_DISCONNECT"}) || !phone.waitEvent("CALL_CLOSED", 30s))
    f.problem = "the program's hang-up was not confirmed";
  if (!engine.hangUp()) f.problem = "the engine's hang-up was not confirmed";
  world.later({"/EXEC:QUIT"});
  program->waitExit(30s);
}

// The recording's hand-over: two programs logged in at once (1001 as it starts, 1003 with call recording off),
// each calling a phone of its own (1002, 1004); both calls measured in the same window.
void measureRecording(World& world, const std::string& folder, Figures& f) {
  const std::string farWav = folder + "/record-far.wav";
  testsupport::WriteWav(farWav, testsupport::Sine(8000, 1000, 0.5, 120), 8000);
  std::vector<std::unique_ptr<testsupport::Baresip>> phones;
  for (const char* user : {"1002", "1004"}) {
    testsupport::Baresip::Options options;
    options.user = user;
    options.registrar = world.registrar();
    options.password = world.passwords_[user];
    options.sourceWav = farWav;
    options.record = false;
    options.sipTrace = false;
    std::filesystem::create_directories(folder + "/" + user);
    phones.push_back(std::make_unique<testsupport::Baresip>(folder + "/" + user, options));
    if (!phones.back()->running()) {
      f.problem = std::string("the phone ") + user + " did not start";
      return;
    }
  }
  auto recorded = world.startProgram("rec-on", 10, {}, "1001", false);
  auto unrecorded = world.startProgram("rec-off", 10, {}, "1003", true);
  auto quit = [&] {
    for (const char* home : {"rec-on", "rec-off"}) world.later({"/EXEC:QUIT"}, home);
    recorded->waitExit(30s);
    unrecorded->waitExit(30s);
  };
  if (!waitFor([&] {
        for (const char* user : {"1001", "1002", "1003", "1004"})
          if (!world.kamailio().registered(user)) return false;
        return true;
      }, 120s)) {
    f.problem = "the programs of the recording phase did not register";
    quit();
    return;
  }
  cpuUntilSettled(recorded->pid(), plan.settleDeadline);
  cpuUntilSettled(unrecorded->pid(), plan.settleDeadline);
  const bool dialled = world.later({"1002"}, "rec-on") && world.later({"1004"}, "rec-off") &&
                       phones[0]->waitEvent("CALL_ESTABLISHED", 30s) && phones[1]->waitEvent("CALL_ESTABLISHED", 30s);
  if (!dialled) {
    f.problem = "a call of the recording phase was not established";
    quit();
    return;
  }
  f.recordLoad = bench::loadAverage();
  const double on0 = bench::cpuMs(recorded->pid()), off0 = bench::cpuMs(unrecorded->pid());
  const auto onThreads0 = bench::wakeupsByThread(recorded->pid());
  const auto offThreads0 = bench::wakeupsByThread(unrecorded->pid());
  const auto onRun0 = bench::runMsByThread(recorded->pid()), offRun0 = bench::runMsByThread(unrecorded->pid());
  const auto start = Clock::now();
  std::this_thread::sleep_for(plan.callLength);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.recordedCallCpu = bench::cpuMs(recorded->pid()) - on0;
  f.unrecordedCallCpu = bench::cpuMs(unrecorded->pid()) - off0;
  f.recordedWakeupsByThread = bench::wakeupRates(onThreads0, bench::wakeupsByThread(recorded->pid()), seconds);
  f.unrecordedWakeupsByThread = bench::wakeupRates(offThreads0, bench::wakeupsByThread(unrecorded->pid()), seconds);
  f.recordedCpuByThread = bench::threadRates(onRun0, bench::runMsByThread(recorded->pid()), seconds);
  f.unrecordedCpuByThread = bench::threadRates(offRun0, bench::runMsByThread(unrecorded->pid()), seconds);
  f.recordLoad += " -> " + bench::loadAverage();
  for (const char* home : {"rec-on", "rec-off"})
    if (!world.later({"/EXEC:QVO_DISCONNECT"}, home)) f.problem = "a hang-up of the recording phase was refused";
  for (auto& phone : phones)
    if (!phone->waitEvent("CALL_CLOSED", 30s)) f.problem = "a hang-up of the recording phase was not confirmed";
  quit();
}

void measureContacts(World& world, Figures& f) {
  for (int n : plan.contacts) {
    auto program = world.startProgram("contacts" + std::to_string(n), n);
    const pid_t pid = program->pid();
    if (!waitFor([&] { return world.kamailio().registered("1001"); }, 120s)) {
      f.problem = "the program with " + std::to_string(n) + " contacts did not register";
      return;
    }
    f.contactsCpu[n] = cpuUntilSettled(pid, plan.settleDeadline);
    std::printf("  %d contacts: %.0f ms of CPU to settled (load average %s)\n", n, f.contactsCpu[n],
                bench::loadAverage().c_str());
    world.later({"/EXEC:QUIT"});
    program->waitExit(30s);
  }
}

// The SUBSCRIBE requests kamailio logged from `from` on: all of them, those of the dialog package, and those that
// came without credentials (each of which it challenged).
struct SubscribeCount {
  int all = 0, dialog = 0, unauthenticated = 0;
};
SubscribeCount countSubscribes(const std::string& log, size_t from) {
  SubscribeCount count;
  const std::string marker = "received from ";
  for (size_t at = log.find(marker, from); at != std::string::npos;) {
    const size_t next = log.find(marker, at + marker.size());
    const size_t line = log.find('\n', at);
    if (line != std::string::npos && log.compare(line + 1, 10, "SUBSCRIBE ") == 0) {
      std::string message = log.substr(line + 1, (next == std::string::npos ? log.size() : next) - line - 1);
      std::transform(message.begin(), message.end(), message.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      ++count.all;
      if (message.find("\nevent: dialog") != std::string::npos) ++count.dialog;
      if (message.find("\nproxy-authorization:") == std::string::npos) ++count.unauthenticated;
    }
    at = next;
  }
  return count;
}

// Contacts with chat addresses: the first `presenceKnown` are users kamailio holds a location for (at the
// responder, which serves their presence), the others unknown to it. Watched from the registration on for the
// presence window: the window's loop (the program's own stall probe), the process's CPU time every half second,
// what kamailio received, and the peak of the resident memory.
void measurePresenceContacts(World& world, Figures& f) {
  bench::SubscribeResponder responder;
  if (!responder.ready()) {
    f.problem = "the presence responder did not start";
    return;
  }
  std::vector<std::string> known, records;
  for (int i = 0; i < plan.presenceKnown; ++i) known.push_back(std::to_string(30000 + i));
  if (!world.kamailio().addLocations(known, responder.hostPort())) {
    f.problem = "kamailio did not take the known users' locations";
    return;
  }
  // The known users spread through the list, as they are in a directory.
  const int every = std::max(1, plan.presenceContacts / std::max(1, plan.presenceKnown));
  for (int i = 0; i < plan.presenceContacts; ++i) {
    const bool isKnown = i % every == 0 && i / every < plan.presenceKnown;
    records.push_back(std::to_string(20000 + i) + "|Contact " + std::to_string(i) + "||" +
                      (isKnown ? known[static_cast<size_t>(i / every)] : std::to_string(40000 + i)));
  }
  const size_t mark = world.kamailio().log().size();
  testsupport::StallReader stalls;
  setenv("QUILLET_STALL_FD", std::to_string(stalls.WriteEnd()).c_str(), 1);
  auto program = world.startProgram("presence", plan.presenceContacts, {}, "1001", false, records);
  unsetenv("QUILLET_STALL_FD");
  stalls.CloseWriteEnd();
  const pid_t pid = program->pid();
  if (!waitFor([&] { return world.kamailio().registered("1001"); }, 120s)) {
    f.problem = "the program with presence contacts did not register";
    return;
  }
  const auto registered = Clock::now();
  const auto sinceRegistration = [&] { return std::chrono::duration<double>(Clock::now() - registered).count(); };
  const int64_t from = std::chrono::duration_cast<std::chrono::milliseconds>(registered.time_since_epoch()).count();
  // Settled: three half seconds in a row under 25 ms of CPU each, as the contacts figure counts it.
  double last = bench::cpuMs(pid), quietFromS = 0, quietFromCpu = 0;
  int quiet = 0;
  std::vector<double> perTenSeconds;  // the CPU of each 10 s from the registration on
  while (sinceRegistration() < static_cast<double>(plan.presenceWindow.count())) {
    const double halfFrom = sinceRegistration();
    std::this_thread::sleep_for(500ms);
    const double now = bench::cpuMs(pid);
    const size_t slot = static_cast<size_t>(halfFrom / 10);
    if (perTenSeconds.size() <= slot) perTenSeconds.resize(slot + 1, 0);
    perTenSeconds[slot] += now - last;
    if (f.presenceSettledS < 0) {
      if (now - last < 25) {
        if (quiet++ == 0) {
          quietFromS = halfFrom;
          quietFromCpu = last;
        }
        if (quiet >= 3) {
          f.presenceSettledS = quietFromS;
          f.presenceSettleCpuMs = quietFromCpu;
        }
      } else {
        quiet = 0;
      }
    }
    last = now;
  }
  const int64_t to = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  f.presenceGapMs = static_cast<double>(stalls.LongestBetween(from, to));
  f.presencePeakMb = bench::peakRssMb(pid);
  const SubscribeCount subscribes = countSubscribes(world.kamailio().log(), mark);
  f.presenceSubscribes = static_cast<double>(subscribes.all) / plan.presenceContacts;
  std::printf("  %d contacts with presence (%d known): longest gap %.0f ms, settled %.1f s after the registration "
              "(%.0f ms of CPU from exec), %.0f ms of CPU in %lld s, %d SUBSCRIBEs (%d dialog, %d without "
              "credentials; the known users' server took %d), peak %.0f MB (load average %s)\n",
              plan.presenceContacts, plan.presenceKnown, f.presenceGapMs, f.presenceSettledS, f.presenceSettleCpuMs,
              last, static_cast<long long>(plan.presenceWindow.count()), subscribes.all, subscribes.dialog,
              subscribes.unauthenticated, responder.subscribes(), f.presencePeakMb, bench::loadAverage().c_str());
  std::printf("    longest gaps (ms, and when they ended, s after the registration):");
  for (const auto& [end, gap] : stalls.LongestGaps(from, to, 5))
    std::printf(" %lld at %.1f", static_cast<long long>(gap), static_cast<double>(end - from) / 1000);
  std::printf("\n    CPU (ms) in each 10 s from the registration:");
  for (const double ms : perTenSeconds) std::printf(" %.0f", ms);
  std::printf("\n");
  world.later({"/EXEC:QUIT"});
  program->waitExit(30s);
}

// The login dialog open, not logged in: the automatic login goes to a registrar that never answers (a socket of
// the benchmark's that takes the REGISTERs and reads none). Two windows from the attempt's first REGISTER: while
// the dialog waits for the registration (from 10 s, once what the attempt's start set off has settled, until its
// stage gives up at 30 s), and once it has given up, before the retry it arms for 30 s later. Wake-ups and CPU per
// second in each, each thread's wake-ups beside.
void measureLoginDialog(World& world, Figures& f) {
  int port = 0;
  const int hole = testsupport::LoopbackSocket(SOCK_DGRAM, port);
  if (hole < 0) {
    f.problem = "no socket for the silent registrar";
    return;
  }
  const std::string silent = "127.0.0.1:" + std::to_string(port);
  auto program = world.startProgramFor(silent, "login");
  const pid_t pid = program->pid();
  pollfd registering{hole, POLLIN, 0};
  if (::poll(&registering, 1, 60000) != 1)
    std::fprintf(stderr, "the login sent nothing to the silent registrar in 60 s (its SIP ports taken?): the windows "
                         "may hold other attempts\n");
  const auto attempt = Clock::now();
  auto window = [&](const Plan::Window& w, LoginWindow& into) {
    std::this_thread::sleep_until(attempt + w.from);
    const double cpu0 = bench::cpuMs(pid);
    const long wake0 = bench::wakeups(pid);
    const auto threads0 = bench::wakeupsByThread(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_until(start + w.length);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    into.cpuPerS = (bench::cpuMs(pid) - cpu0) / seconds;
    into.wakeupsPerS = static_cast<double>(bench::wakeups(pid) - wake0) / seconds;
    into.wakeupsByThread = bench::wakeupRates(threads0, bench::wakeupsByThread(pid), seconds);
  };
  window(plan.loginWaiting, f.loginWaiting);
  window(plan.loginFailed, f.loginFailed);
  std::printf("  login dialog, not logged in: waiting for the registrar %.2f wake-ups/s, %.3f ms/s; after the failed "
              "attempt %.2f wake-ups/s, %.3f ms/s (load average %s)\n",
              f.loginWaiting.wakeupsPerS, f.loginWaiting.cpuPerS, f.loginFailed.wakeupsPerS, f.loginFailed.cpuPerS,
              bench::loadAverage().c_str());
  program->stop();
  ::close(hole);
}

// A history of `messages` messages as the chat window keeps one: an HTML document, each message a heading
// paragraph and a line.
std::string ChatHistory(const std::string& peer, int messages) {
  std::string html =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
      "<html><head><meta name=\"qrichtext\" content=\"1\" /><meta charset=\"utf-8\" /><style type=\"text/css\">\n"
      "p, li { white-space: pre-wrap; }\n</style></head><body style=\" font-family:'Sans Serif'; font-size:9pt; "
      "font-weight:400; font-style:normal;\">";
  for (int i = 0; i < messages; ++i) {
    html += "\n<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; "
            "text-indent:0px;\"><span style=\" font-family:'Verdana'; font-size:8pt; font-weight:700; color:#000080;\">" +
            (i % 2 ? peer : std::string("1001")) + " said:</span></p>";
    html += "\n<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; "
            "text-indent:0px;\"><span style=\" font-family:'Verdana'; font-size:10pt; color:#000000;\">    message " +
            std::to_string(i) + " of the long conversation, a line of ordinary length</span></p>";
  }
  return html + "</body></html>";
}

// Opens a chat as a user meets it: a MESSAGE from a SIP client through kamailio opens the window, which reads the
// history of that client's conversation (`messages` messages, none for 0). CPU from the message until settled
// and the growth of the program's memory; at the program's end the history must still start with every byte it
// had (the window adds what it gained).
bool measureChat(World& world, const std::string& folder, int messages, double& cpu, double& mb, std::string& problem) {
  const std::string name = "chat" + std::to_string(messages);
  const int sippPort = testsupport::FreeUdpTcpPort();
  auto program = world.startProgram(name, 10);
  const pid_t pid = program->pid();
  // The conversation's file: the sender as the program names it (a user at the registrar by the short name), in the
  // chats folder of the user.
  const std::string chats = world.home(name) + "/.config/Quillet/1001/chats";
  const std::string history = chats + "/sipp.html";
  const std::string saved = messages > 0 ? ChatHistory("sipp", messages) : std::string();
  if (messages > 0) {
    std::filesystem::create_directories(chats);
    std::FILE* out = std::fopen(history.c_str(), "wb");
    if (out == nullptr || std::fwrite(saved.data(), 1, saved.size(), out) != saved.size()) problem = "no history";
    if (out != nullptr) std::fclose(out);
    if (!problem.empty()) return false;
  }
  if (!waitFor([&] { return world.kamailio().registered("1001"); }, 120s)) {
    problem = "the program for the chat did not register";
    return false;
  }
  cpuUntilSettled(pid, plan.settleDeadline);
  const double cpu0 = bench::cpuMs(pid), rss0 = bench::rssMb(pid);
  testsupport::Sipp sipp(folder + "/" + name, std::string(SIPP_SCENARIOS) + "/uac-message.xml", sippPort,
                         world.registrar(), {"-s", "1001"});
  const bool delivered = sipp.waitExit(60s) == 0;
  const double settled = cpuUntilSettled(pid, plan.settleDeadline);
  cpu = settled >= 0 ? settled - cpu0 : -1;
  mb = bench::rssMb(pid) - rss0;
  world.later({"/EXEC:QUIT"});
  program->waitExit(30s);
  if (!delivered) problem = "the chat message was not delivered";
  std::string kept;
  if (messages > 0) {
    kept = bench::readAll(history);
    if (kept.size() <= saved.size() || kept.compare(0, saved.size(), saved) != 0)
      problem = "the chat's history did not keep its bytes and add the new message (" + std::to_string(kept.size()) +
                " bytes, had " + std::to_string(saved.size()) + ")";
  }
  std::printf("  chat of %d messages: %.0f ms of CPU from the message to settled, %+.1f MB (load average %s)\n",
              messages, cpu, mb, bench::loadAverage().c_str());
  return problem.empty();
}

// Every history file in `folder`, one after another.
std::string AllHistories(const std::string& folder) {
  std::string all;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) all += bench::readAll(entry.path().string());
  return all;
}

// Strangers flood the program: `plan.floodSenders` of them, one MESSAGE each, 100 a second, through kamailio. The
// loop's gaps (the program's probe) from the first message until every one is in a history file, the growth of
// the program's memory by then, and how many history files there are.
bool measureFlood(World& world, const std::string& folder, Figures& f) {
  testsupport::StallReader stalls;
  setenv("QUILLET_STALL_FD", std::to_string(stalls.WriteEnd()).c_str(), 1);
  auto program = world.startProgram("flood", 10);
  unsetenv("QUILLET_STALL_FD");
  stalls.CloseWriteEnd();
  const pid_t pid = program->pid();
  const std::string chats = world.home("flood") + "/.config/Quillet/1001/chats";
  if (!waitFor([&] { return world.kamailio().registered("1001"); }, 120s)) {
    f.problem = "the program for the flood did not register";
    return false;
  }
  cpuUntilSettled(pid, plan.settleDeadline);
  const double rss0 = bench::rssMb(pid);
  const int64_t stalled0 = stalls.Total();
  const size_t gaps0 = stalls.Describe().size();
  testsupport::Sipp flood(folder + "/flood", std::string(SIPP_SCENARIOS) + "/uac-message-flood.xml",
                          testsupport::FreeUdpTcpPort(), world.registrar(),
                          {"-s", "1001", "-m", std::to_string(plan.floodSenders), "-r", "100"});
  const bool sent = flood.waitExit(120s) == 0;
  auto kept = [&] {
    const std::string all = AllHistories(chats);
    int n = 0;
    for (size_t at = all.find("flood message from guest"); at != std::string::npos;
         at = all.find("flood message from guest", at + 1))
      ++n;
    return n;
  };
  const bool all = waitFor([&] { return kept() >= plan.floodSenders; }, 300s);
  cpuUntilSettled(pid, plan.settleDeadline);
  f.floodMb = bench::rssMb(pid) - rss0;
  // The gaps since the flood began.
  int64_t longest = 0;
  std::istringstream lines(stalls.Describe().substr(gaps0));
  for (long long end = 0, gap = 0; lines >> end >> gap;) longest = std::max<int64_t>(longest, gap);
  f.floodLongestGap = static_cast<double>(longest);
  f.floodStalled = static_cast<double>(stalls.Total() - stalled0);
  std::error_code ec;
  f.floodFiles = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(chats, ec)) ++f.floodFiles;
  world.later({"/EXEC:QUIT"});
  program->waitExit(30s);
  if (!sent) f.problem = "SIPp's flood was not answered: " + flood.traces().substr(0, 2000);
  else if (!all) f.problem = "the flood's messages did not all reach a history (" + std::to_string(kept()) + ")";
  std::printf("  flood of %d strangers: longest gap %.0f ms, %.0f ms of gaps in all, %+.1f MB, %.0f history files; "
              "the loop's gaps of 50 ms or more since its start: %s (load average %s)\n",
              plan.floodSenders, f.floodLongestGap, f.floodStalled, f.floodMb, f.floodFiles,
              stalls.Describe().empty() ? "none" : ("longest " + std::to_string(stalls.Longest()) + " ms").c_str(),
              bench::loadAverage().c_str());
  return f.problem.empty();
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc >= 2 && std::string(argv[1]) == "--smoke";
  if (smoke) plan = kSmoke;
  const int repetitions = smoke ? 1 : argc >= 2 ? std::max(1, std::atoi(argv[1])) : 3;
  if (argc >= 3) {
    phases = Phases{false, false, false, false, false, false, false, false, false};
    for (int i = 2; i < argc; ++i) {
      const std::string name = argv[i];
      if (name == "idle") phases.idle = true;
      else if (name == "call") phases.call = true;
      else if (name == "start") phases.start = true;
      else if (name == "contacts") phases.contacts = phases.presence = true;
      else if (name == "presence") phases.presence = true;
      else if (name == "chat") phases.chat = true;
      else if (name == "record") phases.record = true;
      else if (name == "flood") phases.flood = true;
      else if (name == "login") phases.login = true;
      else {
        std::fprintf(stderr, "unknown phase: %s (idle, call, start, contacts, presence, chat, record, flood, login)\n",
                     name.c_str());
        return 2;
      }
    }
  }
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);

  const std::string bin = bench::ProgramFolder();
  for (const char* file : {"Quillet", "app_startup_bare", "engine_host", "VKRD_KarspSIP.so", "libbench_clocked_card.so"})
    if (!std::filesystem::exists(bin + "/" + file)) {
      std::fprintf(stderr, "not beside this program: %s\n", file);
      return 2;
    }
  char base[] = "/tmp/quillet-pve-XXXXXX";  // short: baresip cuts long paths
  if (!mkdtemp(base)) return 2;
  const std::string folder = base;

  std::vector<Figures> runs;
  std::vector<double> programStarts, bareStarts;
  std::string startLoad;
  {
    World world(folder, bin);
    if (!world.ready()) {
      std::fprintf(stderr, "kamailio did not start\n");
      return 3;
    }
    for (int rep = 0; rep < repetitions; ++rep) {
      Figures f;
      const std::string repFolder = folder + "/r" + std::to_string(rep);
      std::filesystem::create_directories(repFolder);
      if (phases.idle || phases.call) measureIdleAndCall(world, repFolder, bin, f);
      if (f.problem.empty() && phases.contacts) measureContacts(world, f);
      if (f.problem.empty() && phases.presence) measurePresenceContacts(world, f);
      if (f.problem.empty() && phases.chat && measureChat(world, repFolder, 0, f.emptyChatCpu, f.emptyChatMb, f.problem))
        measureChat(world, repFolder, plan.chatMessages, f.chatCpu, f.chatMb, f.problem);
      if (f.problem.empty() && phases.record) {
        measureRecording(world, repFolder, f);
        std::printf("  the call with the recording's hand-over %.0f ms, without it %.0f ms (load average %s)\n",
                    f.recordedCallCpu, f.unrecordedCallCpu, f.recordLoad.c_str());
      }
      if (f.problem.empty() && phases.flood) measureFlood(world, repFolder, f);
      if (f.problem.empty() && phases.login) measureLoginDialog(world, f);
      if (!f.problem.empty()) std::fprintf(stderr, "repetition %d: %s\n", rep + 1, f.problem.c_str());
      std::printf("repetition %d (load average %s): idle %s ms/s, %s wake-ups/s (engine %s ms/s, %s/s); call %s ms, "
                  "engine %s ms\n",
                  rep + 1, f.load.c_str(), fmt(f.idleCpuPerS, 2).c_str(), fmt(f.idleWakeupsPerS, 1).c_str(),
                  fmt(f.engineIdleCpuPerS, 2).c_str(), fmt(f.engineIdleWakeupsPerS, 1).c_str(),
                  fmt(f.callCpu, 0).c_str(), fmt(f.engineCallCpu, 0).c_str());
      std::fflush(stdout);
      runs.push_back(f);
    }
  }
  // Start-up: the two programs in turn, each with a fresh home, no peers needed.
  startLoad = bench::loadAverage();
  for (int i = 0; phases.start && i < plan.starts * repetitions; ++i) {
    const double program = bench::TimeToShown(bin + "/Quillet", folder + "/start");
    const double bare = bench::TimeToShown(bin + "/app_startup_bare", folder + "/start");
    if (program > 0) programStarts.push_back(program * 1000);
    if (bare > 0) bareStarts.push_back(bare * 1000);
  }
  startLoad += " -> " + bench::loadAverage();
  std::filesystem::remove_all(folder);

  auto values = [&](double Figures::*field) {
    std::vector<double> v;
    for (const auto& f : runs)
      if (f.*field >= 0) v.push_back(f.*field);
    return v;
  };
  auto line = [](const std::string& name, const std::string& program, const std::string& engine,
                 const std::string& ratio, const char* goal) {
    std::printf("| %-40s | %22s | %22s | %6s | %-18s |\n", name.c_str(), program.c_str(), engine.c_str(),
                ratio.c_str(), goal);
  };
  std::printf("\nmedians (and ranges) of %d repetitions; the program logged in, offscreen, beside the engine library "
              "in engine_host\n",
              repetitions);
  line("figure", "program", "engine / bare window", "ratio", "goal");
  line("idle CPU (ms/s)", spread(values(&Figures::idleCpuPerS), 2), spread(values(&Figures::engineIdleCpuPerS), 2), "",
       "<= 1 ms/s");
  line("idle wake-ups (/s)", spread(values(&Figures::idleWakeupsPerS), 1),
       spread(values(&Figures::engineIdleWakeupsPerS), 1), "", "<= 5/s");
  line("idle resident memory (MB)", spread(values(&Figures::idleRssMb), 1), spread(values(&Figures::engineIdleRssMb), 1),
       ratio(median(values(&Figures::idleRssMb)), median(values(&Figures::engineIdleRssMb))), "");
  std::vector<double> callRatios;
  for (const auto& f : runs)
    if (f.callCpu >= 0 && f.engineCallCpu > 0) callRatios.push_back(f.callCpu / f.engineCallCpu);
  line("CPU in a " + std::to_string(plan.callLength.count()) + " s call (ms)", spread(values(&Figures::callCpu), 0),
       spread(values(&Figures::engineCallCpu), 0), fmt(median(callRatios), 2), "<= 1.3 x");
  line("exec to main window (ms)", spread(programStarts, 1), spread(bareStarts, 1),
       ratio(median(programStarts), median(bareStarts)), "<= 4 x");
  for (int n : plan.contacts) {
    std::vector<double> v;
    for (const auto& f : runs)
      if (auto it = f.contactsCpu.find(n); it != f.contactsCpu.end() && it->second >= 0) v.push_back(it->second);
    line("contacts " + std::to_string(n) + ": CPU to settled (ms)", spread(v, 0), "", "", n >= 10000 ? "<= 2000 ms" : "");
  }
  const std::string presence = "presence " + std::to_string(plan.presenceContacts);
  line(presence + ": longest gap (ms)", spread(values(&Figures::presenceGapMs), 0), "", "", "<= 200 ms");
  line(presence + ": settled after (s)", spread(values(&Figures::presenceSettledS), 1), "", "", "<= 30 s");
  line(presence + ": CPU to settled (ms)", spread(values(&Figures::presenceSettleCpuMs), 0), "", "", "");
  line(presence + ": SUBSCRIBEs per contact", spread(values(&Figures::presenceSubscribes), 2), "", "", "<= 1.2");
  line(presence + ": peak memory (MB)", spread(values(&Figures::presencePeakMb), 0), "", "", "<= 150 MB");
  line("chat of " + std::to_string(plan.chatMessages) + " messages: CPU to open (ms)", spread(values(&Figures::chatCpu), 0),
       spread(values(&Figures::emptyChatCpu), 0), "", "<= 200 ms");
  line("chat of " + std::to_string(plan.chatMessages) + " messages: memory (MB)", spread(values(&Figures::chatMb), 1),
       spread(values(&Figures::emptyChatMb), 1), "", "<= 20 MB");
  std::vector<double> recordRatios;
  for (const auto& f : runs)
    if (f.recordedCallCpu >= 0 && f.unrecordedCallCpu > 0)
      recordRatios.push_back(f.recordedCallCpu / f.unrecordedCallCpu);
  line("CPU in a " + std::to_string(plan.callLength.count()) + " s call, recorded | not (ms)",
       spread(values(&Figures::recordedCallCpu), 0), spread(values(&Figures::unrecordedCallCpu), 0),
       fmt(median(recordRatios), 3), "<= 1.05 x");
  if (!recordRatios.empty()) {
    std::printf("recorded / not recorded within each repetition:");
    for (double r : recordRatios) std::printf(" %.3f", r);
    std::printf("\n");
  }
  if (!runs.empty() && !runs.back().recordedWakeupsByThread.empty()) {
    std::printf("wake-ups per second by thread in the call, recorded | not recorded (last repetition):\n");
    std::map<std::string, std::pair<double, double>> byName;
    for (const auto& [name, rate] : runs.back().recordedWakeupsByThread) byName[name].first = rate;
    for (const auto& [name, rate] : runs.back().unrecordedWakeupsByThread) byName[name].second = rate;
    for (const auto& [name, rates] : byName)
      if (rates.first >= 0.05 || rates.second >= 0.05)
        std::printf("  %-20s %8.2f | %8.2f\n", name.c_str(), rates.first, rates.second);
    std::printf("processor time by thread in the call, ms/s, recorded | not recorded (last repetition):\n");
    byName.clear();
    for (const auto& [name, rate] : runs.back().recordedCpuByThread) byName[name].first = rate;
    for (const auto& [name, rate] : runs.back().unrecordedCpuByThread) byName[name].second = rate;
    for (const auto& [name, rates] : byName)
      if (rates.first >= 0.005 || rates.second >= 0.005)
        std::printf("  %-20s %8.3f | %8.3f\n", name.c_str(), rates.first, rates.second);
  }
  const std::string flood = "flood of " + std::to_string(plan.floodSenders) + " strangers: ";
  line(flood + "longest gap (ms)", spread(values(&Figures::floodLongestGap), 0), "", "", "<= 200 ms");
  line(flood + "gaps in all (ms)", spread(values(&Figures::floodStalled), 0), "", "", "");
  line(flood + "memory (MB)", spread(values(&Figures::floodMb), 1), "", "", "<= 50 MB");
  line(flood + "history files", spread(values(&Figures::floodFiles), 0), "", "", "<= 4");
  for (const auto& [name, window] : {std::pair{"waiting", &Figures::loginWaiting}, std::pair{"failed", &Figures::loginFailed}}) {
    std::vector<double> wakeups, cpu;
    for (const auto& f : runs)
      if ((f.*window).wakeupsPerS >= 0) {
        wakeups.push_back((f.*window).wakeupsPerS);
        cpu.push_back((f.*window).cpuPerS);
      }
    line(std::string("login dialog, ") + name + ": wake-ups (/s)", spread(wakeups, 2), "", "", "<= 2/s");
    line(std::string("login dialog, ") + name + ": CPU (ms/s)", spread(cpu, 3), "", "", "<= 0.3 ms/s");
  }
  // Where the idle memory lies: the largest mappings of the last repetition.
  if (!runs.empty() && !runs.back().idleRssByMapping.empty()) {
    std::printf("resident memory idle by mapping, MB (last repetition, largest first):\n");
    const auto& mappings = runs.back().idleRssByMapping;
    for (size_t i = 0; i < mappings.size() && i < 8; ++i)
      std::printf("  %-40s %8.1f\n", mappings[i].first.c_str(), mappings[i].second);
  }
  // Where the wake-ups go: each thread name's rate, the last repetition's.
  if (!runs.empty()) {
    std::printf("wake-ups per second by thread, idle | in the call (last repetition):\n");
    std::map<std::string, std::pair<double, double>> byName;
    for (const auto& [name, rate] : runs.back().idleWakeupsByThread) byName[name].first = rate;
    for (const auto& [name, rate] : runs.back().callWakeupsByThread) byName[name].second = rate;
    for (const auto& [name, rates] : byName)
      if (rates.first >= 0.05 || rates.second >= 0.05)
        std::printf("  %-20s %8.2f | %8.2f\n", name.c_str(), rates.first, rates.second);
  }
  if (!runs.empty() && runs.back().loginWaiting.wakeupsPerS >= 0) {
    std::printf("wake-ups per second by thread, login dialog waiting | failed (last repetition):\n");
    std::map<std::string, std::pair<double, double>> byName;
    for (const auto& [name, rate] : runs.back().loginWaiting.wakeupsByThread) byName[name].first = rate;
    for (const auto& [name, rate] : runs.back().loginFailed.wakeupsByThread) byName[name].second = rate;
    for (const auto& [name, rates] : byName)
      if (rates.first >= 0.05 || rates.second >= 0.05)
        std::printf("  %-20s %8.2f | %8.2f\n", name.c_str(), rates.first, rates.second);
  }
  // Where the time goes: each thread name's processor time, idle and in the call, the engine's call beside.
  if (!runs.empty()) {
    std::printf("processor time by thread, ms/s, program idle | program in the call | engine in the call (last "
                "repetition):\n");
    std::map<std::string, std::array<double, 3>> byName;
    for (const auto& [name, rate] : runs.back().idleCpuByThread) byName[name][0] = rate;
    for (const auto& [name, rate] : runs.back().callCpuByThread) byName[name][1] = rate;
    for (const auto& [name, rate] : runs.back().engineCallCpuByThread) byName[name][2] = rate;
    for (const auto& [name, rates] : byName)
      if (rates[0] >= 0.005 || rates[1] >= 0.01 || rates[2] >= 0.01)
        std::printf("  %-20s %8.2f | %8.2f | %8.2f\n", name.c_str(), rates[0], rates[1], rates[2]);
  }
  std::printf("load average: start-up %s; %ld cores\n", startLoad.c_str(), sysconf(_SC_NPROCESSORS_ONLN));
  // A smoke run fails when a phase did not run to its end.
  bool complete = !phases.start || (!programStarts.empty() && !bareStarts.empty());
  for (const auto& f : runs)
    complete = complete && f.problem.empty() && (!phases.call || f.callCpu >= 0) &&
               (!phases.contacts || !f.contactsCpu.empty()) && (!phases.record || f.recordedCallCpu >= 0) &&
               (!phases.presence || f.presencePeakMb >= 0) && (!phases.login || f.loginFailed.wakeupsPerS >= 0);
  if (!complete) {
    std::fprintf(stderr, "not every phase ran to its end\n");
    return 1;
  }
  return 0;
}
