// Name look-ups against a scripted name server on 127.0.0.1: what is answered at once, what waits for what, and how
// long answers are kept.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "sipstack/net/Resolver.h"
#include "sipstack/tests/StackFixture.h"

namespace sipua::test {
namespace {

using namespace std::chrono_literals;

// What the server answers for a name.
struct Reply {
  enum Kind { kSilent, kA, kNoSuchName, kNoRecord, kServerFailure } kind = kSilent;
  unsigned ttl = 0;         // the A record's, or the SOA record's own
  unsigned soaMinimum = 0;  // 0: no SOA in the answer
};

std::string be32(unsigned v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A name server that answers each name as the test scripted it (unscripted names: never) and counts questions.
class ScriptedNameServer {
 public:
  ScriptedNameServer() {
    thread_ = std::thread([this] {
      while (!stop_) {
        std::string q = raw.receive(20ms);
        if (q.size() < 13) continue;
        std::string name;
        for (size_t i = 12; i < q.size() && q[i] != 0;) {
          size_t len = static_cast<unsigned char>(q[i]);
          if (!name.empty()) name += '.';
          name += q.substr(i + 1, len);
          i += len + 1;
        }
        Reply r;
        {
          std::lock_guard<std::mutex> g(mu_);
          ++asked_[name];
          auto it = script_.find(name);
          if (it != script_.end()) r = it->second;
        }
        if (r.kind == Reply::kSilent) continue;
        size_t questionEnd = 12 + name.size() + 2 + 4;  // the name, its root label, type and class
        std::string a = q.substr(0, questionEnd);
        int rcode = r.kind == Reply::kNoSuchName ? 3 : r.kind == Reply::kServerFailure ? 2 : 0;
        a[2] = static_cast<char>(0x81);
        a[3] = static_cast<char>(0x80 | rcode);
        a[6] = a[7] = a[8] = a[9] = a[10] = a[11] = 0;
        if (r.kind == Reply::kA) {
          a[7] = 1;
          a += std::string("\xc0\x0c\x00\x01\x00\x01", 6) + be32(r.ttl) + std::string("\x00\x04\x7f\x00\x00\x01", 6);
        } else if (r.soaMinimum) {
          a[9] = 1;  // the zone's SOA in the authority section
          std::string rdata = std::string("\x02ns\x00\x02hm\x00", 8) + be32(1) + be32(3600) + be32(600) +
                              be32(86400) + be32(r.soaMinimum);
          a += std::string("\xc0\x0c\x00\x06\x00\x01", 6) + be32(r.ttl) + std::string(1, 0) +
               std::string(1, static_cast<char>(rdata.size())) + rdata;
        }
        raw.sendTo(a, raw.lastFromPort);
      }
    });
  }
  ~ScriptedNameServer() {
    stop_ = true;
    thread_.join();
  }
  void script(const std::string& name, Reply r) {
    std::lock_guard<std::mutex> g(mu_);
    script_[name] = r;
  }
  int asked(const std::string& name) {
    std::lock_guard<std::mutex> g(mu_);
    return asked_[name];
  }
  RawUdp raw;

 private:
  std::mutex mu_;
  std::map<std::string, Reply> script_;
  std::map<std::string, int> asked_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class Resolving : public ::testing::Test {
 protected:
  void SetUp() override {
    resolver.start([] {});
    resolver.useServerForTests("127.0.0.1", dns.raw.port, 10000);
  }
  // Asks until the look-up has ended; Pending when it did not within the deadline.
  Resolver::Answer settle(const std::string& host, std::string* ip, std::chrono::milliseconds deadline = 5s) {
    int port = 0;
    Resolver::Answer a = Resolver::Answer::Pending;
    testsupport::waitUntil([&] { return (a = resolver.lookup(host, 5060, false, false, ip, &port)) !=
                                        Resolver::Answer::Pending; },
                           deadline);
    return a;
  }
  ScriptedNameServer dns;
  Resolver resolver;
};

// With three names waiting for a silent server, a hosts-file name and a numeric address are answered on the spot,
// and a name the server does answer is not queued behind the silent ones.
TEST_F(Resolving, NothingWaitsBehindSilentLookUps) {
  char hostsPath[] = "/tmp/quillet-hosts-XXXXXX";
  int fd = mkstemp(hostsPath);
  ASSERT_GE(fd, 0);
  ::close(fd);
  std::ofstream(hostsPath) << "# test hosts\n127.0.0.7 carol.hosts.test carol\n";
  resolver.useHostsFileForTests(hostsPath);
  dns.script("bob.test", {Reply::kA, 60, 0});

  std::string ip;
  int port = 0;
  for (const char* silent : {"hole1.test", "hole2.test", "hole3.test"})
    EXPECT_EQ(resolver.lookup(silent, 5060, false, false, &ip, &port), Resolver::Answer::Pending);
  ASSERT_TRUE(testsupport::waitUntil([&] { return dns.asked("hole3.test") > 0; }));

  EXPECT_EQ(resolver.lookup("Carol.Hosts.Test", 0, false, true, &ip, &port), Resolver::Answer::Ready);
  EXPECT_EQ(ip, "127.0.0.7");
  EXPECT_EQ(port, 5060);
  EXPECT_EQ(resolver.lookup("127.0.0.9", 5070, false, true, &ip, &port), Resolver::Answer::Ready);
  EXPECT_EQ(ip, "127.0.0.9");
  EXPECT_EQ(port, 5070);
  EXPECT_EQ(dns.asked("carol.hosts.test") + dns.asked("Carol.Hosts.Test"), 0);

  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(settle("bob.test", &ip), Resolver::Answer::Ready);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_LT(took, 5s) << "queued behind the silent look-ups (they wait 10 s)";
  std::printf("[          ] an answered name came %lld ms after its question, beside three silent ones\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_EQ(resolver.lookup("hole1.test", 5060, false, false, &ip, &port), Resolver::Answer::Pending);
  resolver.stop();  // ends the silent ones at once
  ::unlink(hostsPath);
}

// Answers are kept as long as DNS says: a record for its TTL, "no such name" and "no such record" for the lesser of
// the SOA record's TTL and its MINIMUM (RFC 2308), a failure without SOA only a few seconds.
TEST_F(Resolving, AnswersAreKeptForTheirLifetime) {
  struct Case {
    const char* name;
    Reply reply;
    bool ok;
    int keptSeconds;
  };
  const Case cases[] = {
      {"a.test", {Reply::kA, 60, 0}, true, 60},
      {"gone.test", {Reply::kNoSuchName, 600, 300}, false, 300},
      {"norecord.test", {Reply::kNoRecord, 120, 900}, false, 120},
      {"nosoa.test", {Reply::kNoSuchName, 0, 0}, false, 5},
      {"broken.test", {Reply::kServerFailure, 0, 0}, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dns.script(c.name, c.reply);
    std::string ip;
    ASSERT_EQ(settle(c.name, &ip), c.ok ? Resolver::Answer::Ready : Resolver::Answer::Failed);
    int asked = dns.asked(c.name);
    int port = 0;
    resolver.advanceClockForTests(std::chrono::seconds(c.keptSeconds - 1));
    EXPECT_EQ(resolver.lookup(c.name, 5060, false, false, &ip, &port),
              c.ok ? Resolver::Answer::Ready : Resolver::Answer::Failed);
    EXPECT_EQ(dns.asked(c.name), asked);
    resolver.advanceClockForTests(2s);
    EXPECT_EQ(resolver.lookup(c.name, 5060, false, false, &ip, &port), Resolver::Answer::Pending);
    EXPECT_EQ(settle(c.name, &ip), c.ok ? Resolver::Answer::Ready : Resolver::Answer::Failed);
    EXPECT_GT(dns.asked(c.name), asked);
  }
}

}  // namespace
}  // namespace sipua::test
