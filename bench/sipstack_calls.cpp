// CPU time of a complete call (INVITE, 200, ACK, BYE, 200) between two stacks on 127.0.0.1, beside the floor that
// libosip2 alone needs to parse and print the same messages; and the resident memory after many finished calls.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <osip2/osip.h>

#include "bench/Smoke.h"
#include "sipstack/Parser.h"
#include "sipstack/Stack.h"
#include "platform/ThreadSafety.h"

namespace {

const char* kSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n";

long residentKb() {
  FILE* f = fopen("/proc/self/statm", "r");
  long pages = 0, rss = 0;
  if (f) {
    if (fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
    fclose(f);
  }
  return rss * (sysconf(_SC_PAGESIZE) / 1024);
}

// Two stacks: the benchmark's own thread is the caller's user, who acknowledges and hangs up at once; a thread of
// its own is the callee's user, who answers at once.
class CallPair {
 public:
  // With `wire`, every message either stack sends is appended to it as it went out.
  explicit CallPair(int proto, std::vector<std::string>* wire = nullptr, int t1Ms = 500)
      : alice_(options(t1Ms)), bob_(options(t1Ms)) {
    for (sipua::Stack* s : {&alice_, &bob_}) {
      if (wire)
        s->set_log_callback([this, wire](sipua::LogLevel, const std::string& text) {
          if (text.rfind("sent to ", 0) != 0 || text.find('\n') == std::string::npos) return;
          platform::Lock g(mu_);
          wire->push_back(text.substr(text.find('\n') + 1));
        });
      s->init();
      s->listen_addr(proto, "127.0.0.1", 0, AF_INET, 0);
    }
    std::string tcp = proto == IPPROTO_TCP ? ";transport=tcp" : "";
    to_ = "sip:bob@127.0.0.1:" + std::to_string(bob_.listening_port()) + tcp;
    from_ = "sip:alice@127.0.0.1:" + std::to_string(alice_.listening_port()) + tcp;
    running_ = true;
    callee_ = std::thread([this] { answerCalls(); });
  }
  ~CallPair() {
    running_ = false;
    callee_.join();
    alice_.quit();
    bob_.quit();
  }
  // One call, until the caller's side has released it. The callee's user finishes each call on its own thread, as
  // a separate program would: it is not waited for (drain() does that, once, at the end of a batch of calls).
  void call() {
    osip_message_t* inv = nullptr;
    alice_.call_build_initial_invite(&inv, to_.c_str(), from_.c_str(), nullptr, nullptr);
    osip_message_set_body(inv, kSdp, strlen(kSdp));
    osip_message_set_content_type(inv, "application/sdp");
    ++calls_;
    alice_.call_send_initial_invite(inv);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (bool released = false; !released && std::chrono::steady_clock::now() < deadline;) {
      sipua::Event* e = alice_.event_wait(0, 100);
      if (!e) continue;
      if (e->type == sipua::CALL_ANSWERED) {
        alice_.call_send_ack(e->did, nullptr);
        alice_.call_terminate(e->cid, e->did);
      }
      released = e->type == sipua::CALL_RELEASED;
      sipua::Stack::event_free(e);
    }
  }
  // Until the callee's user has seen the release of call number `upTo`.
  void waitForCallee(long upTo) {
    platform::UniqueLock g(mu_);
    g.wait_for(cv_, std::chrono::seconds(10), [&]() TS_REQUIRES(mu_) { return calleeReleased_ >= upTo; });
  }
  void drain() { waitForCallee(calls_); }

 private:
  static sipua::Options options(int t1Ms) {
    sipua::Options o;
    o.disableSrv = true;
    o.t1Ms = t1Ms;
    return o;
  }
  void answerCalls() {
    pthread_setname_np(pthread_self(), "callee user");
    while (running_) {
      sipua::Event* e = bob_.event_wait(0, 20);
      if (!e) continue;
      if (e->type == sipua::CALL_INVITE) {
        osip_message_t* ok = nullptr;
        if (bob_.call_build_answer(e->tid, 200, &ok) == 0) {
          osip_message_set_body(ok, kSdp, strlen(kSdp));
          osip_message_set_content_type(ok, "application/sdp");
          bob_.call_send_answer(e->tid, 200, ok);
        }
      } else if (e->type == sipua::CALL_RELEASED) {
        platform::Lock g(mu_);
        ++calleeReleased_;
        cv_.notify_all();
      }
      sipua::Stack::event_free(e);
    }
  }
  sipua::Stack alice_, bob_;
  std::string to_, from_;
  std::atomic<bool> running_{false};
  std::thread callee_;
  platform::Mutex mu_;
  std::condition_variable cv_;
  long calls_ = 0;  // the calling thread's own
  long calleeReleased_ TS_GUARDED_BY(mu_) = 0;
};

// The messages of one call exactly as the two stacks put them on the wire.
std::vector<std::string> callMessages() {
  std::vector<std::string> wire;
  CallPair pair(IPPROTO_UDP, &wire);
  pair.call();
  pair.drain();
  return wire;
}

// Each message of a call is printed once by its sender and parsed once by its receiver.
void parseAndPrint(const std::vector<std::string>& messages) {
  for (const auto& m : messages) {
    osip_event_t* ev = osip_parse(m.data(), m.size());
    char* out = nullptr;
    size_t len = 0;
    if (ev && ev->sip && osip_message_to_str(ev->sip, &out, &len) == 0) osip_free(out);
    if (ev) osip_event_free(ev);
  }
}

void BM_ParseAndPrintFloor(benchmark::State& state) {
  sipua::ensureOsipGlobals();
  auto messages = callMessages();
  state.counters["messages"] = static_cast<double>(messages.size());
  for (auto _ : state) parseAndPrint(messages);
  state.SetItemsProcessed(state.iterations());
}

double cpuMicros(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// The floor beside each call benchmark, so that every row shows its own ratio (x_floor). It is measured on every
// CPU this process may use, each in turn, and the mean over them is the floor: a call's threads run wherever the
// scheduler puts them, and on a virtual machine the same loop takes up to 1.7 times as long on some CPUs as on
// others, so a floor taken on whichever one CPU its thread landed on would move the ratio by that much. A row
// whose threads share one CPU measures the floor on that CPU alone.
class Floor {
 public:
  // Once more on every CPU; a row measures before and after its calls, and the floor is the mean of both.
  void measure() {
    static const std::vector<std::string> messages = [] {
      sipua::ensureOsipGlobals();
      return callMessages();
    }();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    pthread_getaffinity_np(pthread_self(), sizeof(allowed), &allowed);
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (!CPU_ISSET(c, &allowed)) continue;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(c, &one);
      if (pthread_setaffinity_np(pthread_self(), sizeof(one), &one) != 0) continue;
      for (int i = 0; i < bench::SmokeOr(2, 50); ++i) parseAndPrint(messages);  // warm up
      const int rounds = bench::SmokeOr(10, 1000);
      double start = cpuMicros(CLOCK_THREAD_CPUTIME_ID);
      for (int i = 0; i < rounds; ++i) parseAndPrint(messages);
      double us = (cpuMicros(CLOCK_THREAD_CPUTIME_ID) - start) / rounds;
      auto& slot = perCpu_[c];
      slot.first += us;
      slot.second += 1;
    }
    pthread_setaffinity_np(pthread_self(), sizeof(allowed), &allowed);
  }
  double mean() const {
    double sum = 0;
    for (const auto& [cpu, s] : perCpu_) sum += s.first / s.second;
    return perCpu_.empty() ? 0 : sum / static_cast<double>(perCpu_.size());
  }
  double min() const { return extreme([](double a, double b) { return a < b; }); }
  double max() const { return extreme([](double a, double b) { return a > b; }); }
  // "cpu:us" for each CPU, for the row's label.
  std::string perCpu() const {
    std::string out = "floor per cpu";
    char buf[32];
    for (const auto& [cpu, s] : perCpu_) {
      snprintf(buf, sizeof(buf), " %d:%.0f", cpu, s.first / s.second);
      out += buf;
    }
    return out;
  }
  // The counters every call row shows beside its CPU per call.
  void report(benchmark::State& state, double perCallUs) const {
    state.counters["floor_us"] = mean();
    state.counters["floor_min_us"] = min();
    state.counters["floor_max_us"] = max();
    state.counters["x_floor"] = perCallUs / mean();
    state.SetLabel(perCpu());
  }

 private:
  template <class Better>
  double extreme(Better better) const {
    double best = 0;
    bool first = true;
    for (const auto& [cpu, s] : perCpu_) {
      double us = s.first / s.second;
      if (first || better(us, best)) best = us;
      first = false;
    }
    return best;
  }
  std::map<int, std::pair<double, int>> perCpu_;  // cpu: sum of microseconds, measurements
};
BENCHMARK(BM_ParseAndPrintFloor)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// Keeps every thread the benchmark starts on one CPU while it lives, as the floor runs on one: spread over several
// CPUs, each hand-off between the stack threads and the users also pays for waking another CPU, which on a virtual
// machine costs about as much as the call itself.
class OneCpu {
 public:
  explicit OneCpu(bool on) : on_(on) {
    if (!on_) return;
    pthread_getaffinity_np(pthread_self(), sizeof(saved_), &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &saved_)) {
        CPU_SET(c, &one);
        break;
      }
    pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
  }
  ~OneCpu() {
    if (on_) pthread_setaffinity_np(pthread_self(), sizeof(saved_), &saved_);
  }

 private:
  bool on_;
  cpu_set_t saved_{};
};

// Args: the transport, and whether all threads share one CPU (1) or go where the scheduler puts them (0).
// On UDP every finished transaction waits out its RFC 3261 timers (up to 64*T1 = 32 s) before it goes; the stack
// keeps those out of the way of live ones. TCP has no such waits.
void BM_CompleteCall(benchmark::State& state) {
  OneCpu pin(state.range(1) != 0);  // before the pair, whose threads inherit it
  Floor floor;
  floor.measure();
  CallPair pair(static_cast<int>(state.range(0)));
  for (int i = 0; i < 20; ++i) pair.call();  // warm up
  pair.drain();
  double start = cpuMicros(CLOCK_PROCESS_CPUTIME_ID);
  for (auto _ : state) pair.call();
  pair.drain();  // the callee's share of the last calls too
  double perCall = (cpuMicros(CLOCK_PROCESS_CPUTIME_ID) - start) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
  floor.measure();
  floor.report(state, perCall);
}
BENCHMARK(BM_CompleteCall)
    ->ArgNames({"proto", "one_cpu"})
    ->ArgsProduct({{IPPROTO_UDP, IPPROTO_TCP}, {1, 0}})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);


// For scale: the six datagrams of a call bounced between two threads over loopback UDP with nothing else done,
// the least any two parties that talk over sockets pay for the hand-offs of a call. Spread over CPUs on a virtual
// machine this alone comes to several times the parse-and-print floor.
void BM_BareExchange(benchmark::State& state) {
  OneCpu pin(state.range(0) != 0);
  Floor floor;
  floor.measure();
  int a = ::socket(AF_INET, SOCK_DGRAM, 0), b = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{}, sb{};
  for (auto [fd, addr] : {std::pair{a, &sa}, std::pair{b, &sb}}) {
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(*addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(addr), len);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(addr), &len);
  }
  std::atomic<bool> running{true};
  std::thread echo([&] {
    char buf[2048];
    while (running) {
      pollfd p{b, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      ssize_t n = ::recv(b, buf, sizeof(buf), 0);
      if (n > 0) ::sendto(b, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    }
  });
  std::string datagram(600, 'x');
  char buf[2048];
  double start = cpuMicros(CLOCK_PROCESS_CPUTIME_ID);
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      ::sendto(a, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&sb), sizeof(sb));
      pollfd p{a, POLLIN, 0};
      if (::poll(&p, 1, 1000) > 0) ::recv(a, buf, sizeof(buf), 0);
    }
  }
  double perCall = (cpuMicros(CLOCK_PROCESS_CPUTIME_ID) - start) / static_cast<double>(state.iterations());
  running = false;
  echo.join();
  ::close(a);
  ::close(b);
  floor.measure();
  floor.report(state, perCall);
}
BENCHMARK(BM_BareExchange)
    ->ArgName("one_cpu")
    ->Arg(1)
    ->Arg(0)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Resident memory before and after 10,000 finished calls (counter rss_growth_kb). On UDP a finished transaction
// keeps what absorbing repeats needs until its last timer (64*T1, 3.2 s with the T1 of 50 ms used here); the growth
// is measured once that has passed, so it shows whether the memory of a flood comes back. A smoke run makes 100
// calls with a T1 of 10 ms.
void BM_MemoryAfterManyCalls(benchmark::State& state) {
  const bool udp = state.range(0) == IPPROTO_UDP;
  const int t1 = udp ? bench::SmokeOr(10, 50) : 500;
  const int calls = bench::SmokeOr(100, 10000);
  CallPair pair(static_cast<int>(state.range(0)), nullptr, t1);
  for (int i = 0; i < 200; ++i) pair.call();
  pair.drain();
  if (udp) std::this_thread::sleep_for(std::chrono::milliseconds(64 * t1 + 500));
  long before = residentKb();
  long peak = before;
  for (auto _ : state) {
    for (int i = 0; i < calls; ++i) {
      pair.call();
      if (i % (calls / 10) == calls / 10 - 1) peak = std::max(peak, residentKb());
    }
    pair.drain();
    if (udp) std::this_thread::sleep_for(std::chrono::milliseconds(64 * t1 + 500));
  }
  state.counters["rss_growth_kb"] = static_cast<double>(residentKb() - before);
  state.counters["rss_peak_growth_kb"] = static_cast<double>(peak - before);
}
BENCHMARK(BM_MemoryAfterManyCalls)
    ->ArgName("proto")
    ->Arg(IPPROTO_UDP)
    ->Arg(IPPROTO_TCP)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

QUILLET_BENCHMARK_MAIN()
