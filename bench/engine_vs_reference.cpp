// The engine library beside baresip, the reference phone, measured side by side on this machine: the same
// G.711 call with audio both ways to a far-end phone, the same SIPp load, the same INVITE probe, three
// repetitions, medians. Each side runs in a process of its own (the engine library in engine_host, which maps
// only what the engine library maps, see EngineHost.h), and the figures are that process's only: its CPU
// time from the kernel's CPU-time clock of the process, the rest from /proc.
//
// Two configurations, printed side by side:
//  - the microphone path: the engine on a sound card (the clocked card double, loaded under the sound library's
//    name) with echo cancelling on, as a user's calls run; baresip with its speex preprocessor on its file source;
//    its call once more with a far end that talks every other second, as in a conversation;
//  - both off: each sends a WAV file (the engine plays it into the call, the null device as card), the full run
//    with the SIPp load and the INVITE probe.
//
//   engine_vs_reference [repetitions]      (build-rel/bin; engine_host, the engine library and the card beside it)
//
// Both sides run each phase at the same time, so they share the machine's load; its load average is printed with
// each repetition.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/EngineHost.h"
#include "bench/EngineHostPhone.h"
#include "bench/ProcessFigures.h"
#include "testsupport/AudioAnalysis.h"
#include "testsupport/Baresip.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/FreePort.h"

namespace {

using namespace std::chrono_literals;
using namespace bench;
using Clock = std::chrono::steady_clock;

// The lengths of the phases. A smoke run (--smoke, which the test run makes) only shows that every phase still runs
// to its end, in seconds; its figures mean nothing.
struct Plan {
  int loadCalls;
  int loadRate;
  std::chrono::seconds callLength, idleWindow, settleAfterCall, afterLoadWindow, memoryAfterLoad;
  int probes;
};
constexpr Plan kMeasure{500, 50, 30s, 10s, 10s, 10s, 40s, 20};
constexpr Plan kSmoke{10, 10, 2s, 1s, 1s, 1s, 2s, 2};
Plan plan = kMeasure;

// ---------------------------------------------------------------- the two phones under test

testsupport::Baresip::Options baresipOptions(const std::string& user, const std::string& wav,
                                             bool preprocessor = false) {
  testsupport::Baresip::Options o;
  o.preprocessor = preprocessor;
  o.user = user;
  o.sourceWav = wav;
  o.record = false;    // the engine library records nothing either
  o.sipTrace = false;  // nor logs every message
  o.maxCalls = 1000;   // nor refuses calls beyond a few at once
  return o;
}

class ReferencePhone : public Phone {
 public:
  ReferencePhone(const std::string& folder, const std::string& wav, bool preprocessor)
      : baresip_(folder, baresipOptions("dave", wav, preprocessor)) {}
  bool running() const { return baresip_.running(); }
  pid_t pid() const override { return baresip_.pid(); }
  std::string uri() const override { return baresip_.uri(); }
  std::string user() const override { return "dave"; }
  int port() const override { return baresip_.port(); }
  bool dial(const std::string& target) override {
    return baresip_.command("dial " + target) && baresip_.waitEvent("CALL_ESTABLISHED", 20s);
  }
  bool hangUp() override { return baresip_.command("hangup") && baresip_.waitEvent("CALL_CLOSED", 20s); }

 private:
  testsupport::Baresip baresip_;
};

// ---------------------------------------------------------------- INVITE to 200, by a bare UDP probe

std::string headerValue(const std::string& msg, const std::string& name) {
  std::istringstream in(msg);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 &&
        line[name.size()] == ':')
      return line.substr(line.find_first_not_of(' ', name.size() + 1));
  }
  return {};
}

// One call by hand: INVITE, the time to its 200, ACK, BYE. Milliseconds, or -1 on failure.
double inviteTo200(const Phone& phone, int n) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int media = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);  // takes the phone's RTP, never read
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::bind(media, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int local = ntohs(a.sin_port);
  len = sizeof a;
  getsockname(media, reinterpret_cast<sockaddr*>(&a), &len);
  int mediaPort = ntohs(a.sin_port);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(phone.port()));

  std::string tag = "p" + std::to_string(getpid()) + "x" + std::to_string(n);
  std::string callId = "probe-" + tag + "@127.0.0.1";
  std::string ruri = "sip:" + phone.user() + "@127.0.0.1:" + std::to_string(phone.port());
  std::string from = "<sip:probe@127.0.0.1:" + std::to_string(local) + ">;tag=" + tag;
  auto via = [&](const std::string& branch) {
    return "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(local) + ";branch=z9hG4bK" + branch + tag + ";rport\r\n";
  };
  std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                    std::to_string(mediaPort) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
  std::string invite = "INVITE " + ruri + " SIP/2.0\r\n" + via("i") + "Max-Forwards: 70\r\nFrom: " + from +
                       "\r\nTo: <" + ruri + ">\r\nCall-ID: " + callId + "\r\nCSeq: 1 INVITE\r\nContact: <sip:probe@127.0.0.1:" +
                       std::to_string(local) + ">\r\nContent-Type: application/sdp\r\nContent-Length: " +
                       std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
  auto sendText = [&](const std::string& text) {
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  };
  auto receive = [&](std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::string();
    char buf[8192];
    ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    return got > 0 ? std::string(buf, static_cast<size_t>(got)) : std::string();
  };

  double ms = -1;
  std::string answer;
  auto start = Clock::now();
  sendText(invite);
  while (Clock::now() - start < 5s) {
    std::string m = receive(500ms);
    if (m.rfind("SIP/2.0 200", 0) == 0 && headerValue(m, "CSeq").find("INVITE") != std::string::npos) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      answer = m;
      break;
    }
    if (m.rfind("SIP/2.0 ", 0) == 0 && m.compare(8, 1, "1") != 0) break;  // refused
  }
  if (ms >= 0) {
    std::string toHeader = headerValue(answer, "To");
    std::string contact = headerValue(answer, "Contact");
    std::string target = ruri;
    if (size_t lt = contact.find('<'), gt = contact.find('>'); lt != std::string::npos && gt > lt)
      target = contact.substr(lt + 1, gt - lt - 1);
    std::string common = "Max-Forwards: 70\r\nFrom: " + from + "\r\nTo: " + toHeader + "\r\nCall-ID: " + callId + "\r\n";
    sendText("ACK " + target + " SIP/2.0\r\n" + via("a") + common + "CSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n");
    std::string bye = "BYE " + target + " SIP/2.0\r\n" + via("b") + common + "CSeq: 2 BYE\r\nContent-Length: 0\r\n\r\n";
    sendText(bye);
    auto byeStart = Clock::now();
    while (Clock::now() - byeStart < 5s) {
      std::string m = receive(500ms);
      if (m.empty()) {
        sendText(bye);
        continue;
      }
      if (m.rfind("SIP/2.0 200", 0) == 0 && headerValue(m, "CSeq").find("BYE") != std::string::npos) break;
    }
  }
  ::close(fd);
  ::close(media);
  return ms;
}

// ---------------------------------------------------------------- one repetition

struct Figures {
  double idleCpu10s = 0;     // ms of CPU in 10 s idle, listening
  long idleWakeups = 0;      // wake-ups in those 10 s
  int idleThreads = 0;
  double callCpu = 0;        // ms of CPU over a 30 s call
  double callRss = 0;        // MB in the call
  std::map<std::string, double> callWakeups;  // per second in the call, by thread name
  double loadCpuPerCall = 0; // ms
  int loadFailed = 0;        // SIPp's exit code (0: every call passed)
  double afterLoadCpuPerS = 0;
  double rssBeforeLoad = 0;
  double rssAfterLoad = 0;   // 40 s after the load
  double inviteTo200 = 0;    // median ms
  bool ok = true;
  std::string problem;
};

double median(std::vector<double> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs every phase on `phone` (with `callOnly`, idle and the call only); `start` is shared with the other side so
// both phases line up in time.
void measure(Phone& phone, const std::string& farEnd, const std::string& folder, const std::string& scenario,
             Clock::time_point start, bool callOnly, Figures& f) {
  pid_t pid = phone.pid();
  auto at = [&](std::chrono::seconds s) { std::this_thread::sleep_until(start + s); };
  // Idle, listening: from 3 s after start-up, for 10 s.
  at(3s);
  double run0 = runMs(pid);
  long wake0 = wakeups(pid);
  at(3s + plan.idleWindow);
  f.idleCpu10s = runMs(pid) - run0;
  f.idleWakeups = wakeups(pid) - wake0;
  f.idleThreads = threads(pid);

  // A 30 s call to the far end, with audio both ways.
  if (!phone.dial(farEnd)) {
    f.ok = false;
    f.problem = "the call to the far end was not established";
    return;
  }
  double cpu0 = cpuMs(pid);
  auto switches0 = wakeupsByThread(pid);
  auto callStart = Clock::now();
  std::this_thread::sleep_for(plan.callLength / 2);
  f.callRss = rssMb(pid);
  std::this_thread::sleep_for(plan.callLength / 2);
  f.callCpu = cpuMs(pid) - cpu0;
  f.callWakeups = wakeupRates(switches0, wakeupsByThread(pid),
                              std::chrono::duration<double>(Clock::now() - callStart).count());
  if (!phone.hangUp()) f.problem = "the hang-up was not confirmed";
  if (callOnly) return;

  // SIPp's load, after the call has settled.
  at(3s + plan.idleWindow + plan.callLength + plan.settleAfterCall);
  f.rssBeforeLoad = rssMb(pid);
  // Both sides start their SIPp at the same moment, each on ports that were free a moment before; now and then one
  // of them finds a port taken meanwhile and ends at once, before its first call, with its exit code for a socket it
  // could not bind. It then starts again on other ports.
  constexpr int kSippCannotBind = 254;
  cpu0 = cpuMs(pid);
  for (int attempt = 0; attempt < 3; ++attempt) {
    int sippPort = testsupport::FreeUdpTcpPort();
    int mediaPort = testsupport::FreeUdpTcpPort();
    std::vector<std::string> argv = {"sipp", "-sf", scenario, "-i", "127.0.0.1", "-mi", "127.0.0.1", "-p",
                                     std::to_string(sippPort), "-mp", std::to_string(mediaPort), "-m",
                                     std::to_string(plan.loadCalls), "-r", std::to_string(plan.loadRate), "-l", "200",
                                     "-s", phone.user(), "-nostdin", "-timeout", "120", "-timeout_error",
                                     "127.0.0.1:" + std::to_string(phone.port())};
    testsupport::ChildProcess sipp(argv, folder, "sipp.log");
    f.loadFailed = sipp.waitExit(180s);
    if (f.loadFailed != kSippCannotBind) break;
    std::ifstream log(folder + "/sipp.log");
    for (std::string line; std::getline(log, line);)
      if (line.find("rror") != std::string::npos) std::fprintf(stderr, "SIPp started again: %s\n", line.c_str());
  }
  f.loadCpuPerCall = (cpuMs(pid) - cpu0) / plan.loadCalls;
  auto loadEnd = Clock::now();

  // What the load leaves behind: CPU per second from 2 s after it, memory 40 s after it.
  std::this_thread::sleep_until(loadEnd + 2s);
  cpu0 = cpuMs(pid);
  std::this_thread::sleep_until(loadEnd + 2s + plan.afterLoadWindow);
  f.afterLoadCpuPerS = (cpuMs(pid) - cpu0) / std::chrono::duration<double>(plan.afterLoadWindow).count();
  std::this_thread::sleep_until(loadEnd + plan.memoryAfterLoad);
  f.rssAfterLoad = rssMb(pid);

  // INVITE to 200.
  std::vector<double> times;
  for (int i = 0; i < plan.probes; ++i) {
    times.push_back(inviteTo200(phone, i));
    std::this_thread::sleep_for(100ms);
  }
  f.inviteTo200 = median(times);
}

std::string fmt(double v, int decimals = 1) {
  if (v < 0) return "n/a";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string ratio(double ours, double theirs) {
  if (ours < 0 || theirs <= 0) return "-";
  return fmt(ours / theirs, 2);
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc >= 2 && std::string(argv[1]) == "--smoke";
  if (smoke) plan = kSmoke;
  int repetitions = smoke ? 1 : argc >= 2 ? std::max(1, std::atoi(argv[1])) : 3;
  signal(SIGPIPE, SIG_IGN);

  std::filesystem::path bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  std::string library = bin / "VKRD_KarspSIP.so", host = bin / "engine_host", card = bin / "libbench_clocked_card.so";
  for (const std::string& file : {library, host, card})
    if (!std::filesystem::exists(file)) {
      std::cerr << "not beside this program: " << file << "\n";
      return 2;
    }
  char base[] = "/tmp/quillet-cmp-XXXXXX";  // short: baresip cuts long paths
  if (!mkdtemp(base)) return 2;
  std::string folder = base;
  // Both phones under test send the same tone from a file a little longer than the call (baresip hangs up when its
  // source ends) and open it for every call they answer under the load; the card's microphone hears the same tone.
  // The far ends send theirs for longer.
  std::string wav = folder + "/tone.wav";
  testsupport::WriteWav(wav, testsupport::Sine(8000, 440, 0.5, 40), 8000);
  std::string farWav = folder + "/far.wav";
  testsupport::WriteWav(farWav, testsupport::Sine(8000, 1000, 0.5, 120), 8000);
  // A conversation: the far end talks one second and listens the next.
  std::string turnsWav = folder + "/turns.wav";
  auto turns = testsupport::Sine(8000, 1000, 0.5, 120);
  for (size_t i = 0; i < turns.size(); ++i)
    if ((i / 8000) % 2 == 1) turns[i] = 0;
  testsupport::WriteWav(turnsWav, turns, 8000);
  std::string scenario = std::string(SIPP_SCENARIOS) + "/uac-call.xml";

  // One configuration, both sides at once; false when a phone did not start.
  auto runPair = [&](const std::string& repFolder, bool microphonePath, Figures& a, Figures& b, std::string& load,
                     const std::string& far) {
    for (const char* sub : {"/far1", "/far2", "/ref", "/sipp1", "/sipp2"})
      std::filesystem::create_directories(repFolder + sub);
    testsupport::Baresip farOurs(repFolder + "/far1", baresipOptions("far", far));
    testsupport::Baresip farTheirs(repFolder + "/far2", baresipOptions("far", far));
    OurPhone us(host, library, wav, microphonePath ? card : std::string());
    ReferencePhone reference(repFolder + "/ref", wav, microphonePath);
    if (!us.running() || !reference.running() || !farOurs.running() || !farTheirs.running()) return false;
    load = loadAverage();
    auto start = Clock::now();
    std::thread t1([&] { measure(us, farOurs.uri(), repFolder + "/sipp1", scenario, start, microphonePath, a); });
    std::thread t2([&] { measure(reference, farTheirs.uri(), repFolder + "/sipp2", scenario, start, microphonePath, b); });
    t1.join();
    t2.join();
    load += " -> " + loadAverage();
    for (auto* f : {&a, &b})
      if (!f->ok || !f->problem.empty()) std::cerr << repFolder << ": " << f->problem << "\n";
    return true;
  };

  std::vector<Figures> ours, theirs, oursMic, theirsMic, oursTurns, theirsTurns;
  for (int rep = 0; rep < repetitions; ++rep) {
    std::string repFolder = folder + "/r" + std::to_string(rep);
    Figures a, b, am, bm, at, bt;
    std::string load, loadMic, loadTurns;
    if (!runPair(repFolder + "m", true, am, bm, loadMic, farWav) ||
        !runPair(repFolder + "t", true, at, bt, loadTurns, turnsWav) || !runPair(repFolder, false, a, b, load, farWav)) {
      std::cerr << "a phone did not start\n";
      return 3;
    }
    std::printf("repetition %d, microphone path (load average %s): call %s ms, %s MB; reference with speex_pp %s ms, "
                "%s MB\n",
                rep + 1, loadMic.c_str(), fmt(am.callCpu, 0).c_str(), fmt(am.callRss, 1).c_str(),
                fmt(bm.callCpu, 0).c_str(), fmt(bm.callRss, 1).c_str());
    std::printf("repetition %d, microphone path, far end talking every other second (load average %s): call %s ms; "
                "reference %s ms\n",
                rep + 1, loadTurns.c_str(), fmt(at.callCpu, 0).c_str(), fmt(bt.callCpu, 0).c_str());
    std::printf("repetition %d, both off (load average %s): ours idle %s ms/10s, call %s ms, load %s ms/call; "
                "reference %s, %s, %s\n",
                rep + 1, load.c_str(), fmt(a.idleCpu10s, 2).c_str(), fmt(a.callCpu, 0).c_str(),
                fmt(a.loadCpuPerCall, 3).c_str(), fmt(b.idleCpu10s, 2).c_str(), fmt(b.callCpu, 0).c_str(),
                fmt(b.loadCpuPerCall, 3).c_str());
    std::fflush(stdout);
    ours.push_back(a);
    theirs.push_back(b);
    oursMic.push_back(am);
    theirsMic.push_back(bm);
    oursTurns.push_back(at);
    theirsTurns.push_back(bt);
  }

  auto values = [](const std::vector<Figures>& v, double Figures::*field) {
    std::vector<double> x;
    for (const auto& f : v) x.push_back(f.*field);
    return x;
  };
  // Median and range: "12.3 (11.0-14.2)".
  auto spread = [](const std::vector<double>& x, int decimals) {
    if (median(x) < 0) return std::string("n/a");
    auto [lo, hi] = std::minmax_element(x.begin(), x.end());
    return fmt(median(x), decimals) + " (" + fmt(*lo, decimals) + "-" + fmt(*hi, decimals) + ")";
  };
  auto line = [](const std::string& name, const std::string& o, const std::string& t, const std::string& r) {
    std::printf("| %-44s | %24s | %24s | %5s |\n", name.c_str(), o.c_str(), t.c_str(), r.c_str());
  };
  auto row = [&](const std::vector<Figures>& o, const std::vector<Figures>& t, const char* name,
                 double Figures::*field, int decimals, const char* unit) {
    line(std::string(name) + " (" + unit + ")", spread(values(o, field), decimals), spread(values(t, field), decimals),
         ratio(median(values(o, field)), median(values(t, field))));
  };
  auto wakeRows = [&](const std::vector<Figures>& o, const std::vector<Figures>& t) {
    std::map<std::string, int> names;  // thread name -> 1 ours, 2 theirs, 3 both
    for (const auto& f : o)
      for (const auto& [n, r] : f.callWakeups) names[n] |= 1;
    for (const auto& f : t)
      for (const auto& [n, r] : f.callWakeups) names[n] |= 2;
    auto perName = [](const std::vector<Figures>& v, const std::string& n) {
      std::vector<double> x;
      for (const auto& f : v) {
        auto it = f.callWakeups.find(n);
        x.push_back(it == f.callWakeups.end() ? 0 : it->second);
      }
      return x;
    };
    for (const auto& [n, side] : names)
      line("  wake-ups/s in the call: " + n, side & 1 ? spread(perName(o, n), 1) : "", side & 2 ? spread(perName(t, n), 1) : "", "");
  };
  std::printf("\nmedians (and ranges) of %d repetitions, engine library vs baresip, side by side\n", repetitions);
  line("figure", "engine library", "baresip", "ratio");
  std::printf("microphone path: the engine on a clocked sound card with echo cancelling; baresip with speex_pp\n");
  row(oursMic, theirsMic, "caller CPU in a 30 s call", &Figures::callCpu, 0, "ms");
  row(oursTurns, theirsTurns, "  the far end talking every other second", &Figures::callCpu, 0, "ms");
  row(oursMic, theirsMic, "resident memory in a call", &Figures::callRss, 1, "MB");
  wakeRows(oursMic, theirsMic);
  std::printf("both off: each sends a WAV file\n");
  row(ours, theirs, "idle, listening, CPU per 10 s", &Figures::idleCpu10s, 2, "ms");
  auto idleWakeups = [&](const std::vector<Figures>& v) {
    std::vector<double> x;
    for (const auto& f : v) x.push_back(static_cast<double>(f.idleWakeups));
    return spread(x, 0) + " / " + std::to_string(v.back().idleThreads);
  };
  line("  wake-ups in those 10 s / threads", idleWakeups(ours), idleWakeups(theirs), "");
  row(ours, theirs, "caller CPU in a 30 s call", &Figures::callCpu, 0, "ms");
  row(ours, theirs, "resident memory in a call", &Figures::callRss, 1, "MB");
  wakeRows(ours, theirs);
  row(ours, theirs, "CPU per call under SIPp load", &Figures::loadCpuPerCall, 3, "ms");
  row(ours, theirs, "CPU per second after the load ends", &Figures::afterLoadCpuPerS, 2, "ms");
  row(ours, theirs, "resident memory before the load", &Figures::rssBeforeLoad, 1, "MB");
  row(ours, theirs, "resident memory 40 s after the load", &Figures::rssAfterLoad, 1, "MB");
  row(ours, theirs, "INVITE to 200, answering at once", &Figures::inviteTo200, 2, "ms");
  // The two sides of a repetition run at the same time, so each pair shares what the machine was doing; the ratio
  // within a pair moves less than the ratio of the two medians when the machine's speed drifts between repetitions.
  auto pairRatios = [&](const std::vector<Figures>& o, const std::vector<Figures>& t, const char* name) {
    std::vector<double> r;
    std::string each;
    for (size_t i = 0; i < o.size() && i < t.size(); ++i) {
      if (o[i].callCpu < 0 || t[i].callCpu <= 0) continue;
      r.push_back(o[i].callCpu / t[i].callCpu);
      each += (each.empty() ? "" : " ") + fmt(r.back(), 3);  // enough to show which side of 1
    }
    if (r.empty()) return;
    long atOrBelow = std::count_if(r.begin(), r.end(), [](double x) { return x <= 1.0; });
    std::printf("  %s: median %s, %ld of %zu at or below 1 (%s)\n", name, spread(r, 3).c_str(), atOrBelow, r.size(),
                each.c_str());
  };
  std::printf("call CPU, engine library / baresip within each repetition:\n");
  pairRatios(oursMic, theirsMic, "microphone path");
  pairRatios(oursTurns, theirsTurns, "far end talking every other second");
  pairRatios(ours, theirs, "both off");
  std::printf("SIPp exit codes (0: all %d calls passed): ours", plan.loadCalls);
  for (const auto& f : ours) std::printf(" %d", f.loadFailed);
  std::printf(", baresip");
  for (const auto& f : theirs) std::printf(" %d", f.loadFailed);
  std::printf("\nmemory after the load minus before (ours, MB):");
  for (const auto& f : ours) std::printf(" %+.2f", f.rssAfterLoad - f.rssBeforeLoad);
  std::printf("\n");
  std::filesystem::remove_all(folder);
  // A smoke run fails when a phase of ours did not run to its end.
  if (smoke && (!ours[0].ok || !ours[0].problem.empty() || ours[0].loadFailed != 0 || ours[0].inviteTo200 < 0)) {
    std::cerr << "the smoke run did not complete every phase\n";
    return 1;
  }
  return 0;
}
