// CPU time of a complete call (INVITE, 200, ACK, BYE, 200) between two stacks on 127.0.0.1, beside the floor that
// libosip2 alone needs to parse and print the same messages; and the resident memory after many finished calls.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <osip2/osip.h>

#include "sipstack/MessageCheck.h"
#include "sipstack/Stack.h"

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

// Two stacks whose users answer, acknowledge and hang up at once.
class CallPair {
 public:
  CallPair() : alice_(options()), bob_(options()) {
    for (sipua::Stack* s : {&alice_, &bob_}) {
      s->init();
      s->listen_addr(IPPROTO_UDP, "127.0.0.1", 0, AF_INET, 0);
    }
    to_ = "sip:bob@127.0.0.1:" + std::to_string(bob_.listening_port());
    from_ = "sip:alice@127.0.0.1:" + std::to_string(alice_.listening_port());
    running_ = true;
    threads_.emplace_back([this] { pump(bob_, true); });
    threads_.emplace_back([this] { pump(alice_, false); });
  }
  ~CallPair() {
    running_ = false;
    for (auto& t : threads_) t.join();
    alice_.quit();
    bob_.quit();
  }
  void call() {
    osip_message_t* inv = nullptr;
    alice_.call_build_initial_invite(&inv, to_.c_str(), from_.c_str(), nullptr, nullptr);
    osip_message_set_body(inv, kSdp, strlen(kSdp));
    osip_message_set_content_type(inv, "application/sdp");
    std::unique_lock<std::mutex> g(mu_);
    int target = released_ + 2;
    g.unlock();
    alice_.call_send_initial_invite(inv);
    g.lock();
    cv_.wait_for(g, std::chrono::seconds(10), [&] { return released_ >= target; });
  }

 private:
  static sipua::Options options() {
    sipua::Options o;
    o.disableSrv = true;
    return o;
  }
  void pump(sipua::Stack& s, bool callee) {
    while (running_) {
      sipua::Event* e = s.event_wait(0, 20);
      if (!e) continue;
      if (callee && e->type == sipua::CALL_INVITE) {
        osip_message_t* ok = nullptr;
        if (s.call_build_answer(e->tid, 200, &ok) == 0) {
          osip_message_set_body(ok, kSdp, strlen(kSdp));
          osip_message_set_content_type(ok, "application/sdp");
          s.call_send_answer(e->tid, 200, ok);
        }
      } else if (!callee && e->type == sipua::CALL_ANSWERED) {
        s.call_send_ack(e->did, nullptr);
        s.call_terminate(e->cid, e->did);
      } else if (e->type == sipua::CALL_RELEASED) {
        std::lock_guard<std::mutex> g(mu_);
        ++released_;
        cv_.notify_all();
      }
      sipua::Stack::event_free(e);
    }
  }
  sipua::Stack alice_, bob_;
  std::string to_, from_;
  std::atomic<bool> running_{false};
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable cv_;
  int released_ = 0;
};

void BM_CompleteCall(benchmark::State& state) {
  CallPair pair;
  for (int i = 0; i < 20; ++i) pair.call();  // warm up
  for (auto _ : state) pair.call();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompleteCall)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

// The messages of one call as they cross the wire: each is parsed once and printed once on its way.
std::vector<std::string> callMessages() {
  std::string via = "Via: SIP/2.0/UDP 127.0.0.1:5070;rport=5070;branch=z9hG4bK1234567890abcdef;received=127.0.0.1\r\n";
  std::string common = "From: <sip:alice@127.0.0.1:5070>;tag=a1b2c3\r\nTo: <sip:bob@127.0.0.1:5080>";
  std::string tail = "Call-ID: 0123456789abcdef01234567@127.0.0.1\r\nMax-Forwards: 70\r\nUser-Agent: Quillet SIP\r\n";
  std::string sdp = kSdp;
  auto req = [&](const std::string& m, int cseq, bool tag, const std::string& body) {
    return m + " sip:bob@127.0.0.1:5080 SIP/2.0\r\n" + via + common + (tag ? ";tag=b1\r\n" : "\r\n") + tail +
           "CSeq: " + std::to_string(cseq) + " " + m + "\r\nContact: <sip:alice@127.0.0.1:5070>\r\n" +
           (body.empty() ? "" : "Content-Type: application/sdp\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  auto resp = [&](const std::string& s, int cseq, const std::string& m, const std::string& body) {
    return "SIP/2.0 " + s + "\r\n" + via + common + ";tag=b1\r\n" + tail + "CSeq: " + std::to_string(cseq) + " " + m +
           "\r\n" + (body.empty() ? "" : "Content-Type: application/sdp\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  return {req("INVITE", 1, false, sdp), resp("100 Trying", 1, "INVITE", ""), resp("200 OK", 1, "INVITE", sdp),
          req("ACK", 1, true, ""),      req("BYE", 2, true, ""),              resp("200 OK", 2, "BYE", "")};
}

void BM_ParseAndPrintFloor(benchmark::State& state) {
  sipua::ensureOsipGlobals();
  auto messages = callMessages();
  for (auto _ : state) {
    for (const auto& m : messages) {
      osip_event_t* ev = osip_parse(m.data(), m.size());
      char* out = nullptr;
      size_t len = 0;
      if (ev && ev->sip && osip_message_to_str(ev->sip, &out, &len) == 0) osip_free(out);
      if (ev) osip_event_free(ev);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseAndPrintFloor)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// Resident memory before and after 10,000 finished calls (counter rss_growth_kb).
void BM_MemoryAfterManyCalls(benchmark::State& state) {
  CallPair pair;
  for (int i = 0; i < 200; ++i) pair.call();
  long before = residentKb();
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) pair.call();
  }
  state.counters["rss_growth_kb"] = static_cast<double>(residentKb() - before);
}
BENCHMARK(BM_MemoryAfterManyCalls)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
