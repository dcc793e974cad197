/*
 * Runs the network tests on a worker thread that waits between runs. Start raises running_ and
 * wakes Loop, which calls Run; Run does the SIP, HTTP, UDP and TCP tests in that order and writes
 * through Append into a buffer that the form empties with TakeOutput. aborted_ is looked at
 * between tests, terminated_ ends the loop, and running_ falls after the closing texts. counter_
 * numbers the tests that ran, untested_ counts those without an address and allPassed_ remembers a
 * failure; together they choose the closing texts.
 */
#include "app/nettest/NetTestThread.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <stdexcept>

#include "app/nettest/SipOptionsProbe.h"
#include "framework/net/BlockSock.h"
#include "framework/net/UdpText.h"

namespace app {
namespace {

constexpr std::size_t kEchoReplyCap = 256;  // "Hello #n#" and an address fit many times over

// The steady clock keeps a duration right when the system time is changed during a test.
int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

std::string Trim(const std::string& s) {
  std::size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

std::vector<std::string> SplitCommas(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = s.find(',', start);
    std::string entry = Trim(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    // Empty entries are dropped, so "a, ,b," gives "a" and "b", and an empty setting gives no
    // tests.
    if (!entry.empty()) out.push_back(entry);
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

// First word and the rest of an entry.
std::pair<std::string, std::string> FirstWord(const std::string& entry) {
  std::size_t blank = entry.find(' ');
  // An entry without a name is shown under its own text: "5060" gives port and name "5060", while
  // "5060 SIP 1" gives "5060" and "SIP 1".
  if (blank == std::string::npos) return {entry, entry};
  return {entry.substr(0, blank), Trim(entry.substr(blank + 1))};
}

std::string NowText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return buffer;
}

// Reporting fewer bytes than were handed over would make the library end the transfer with a write
// error.
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

// The transfer library is opened when the first address is checked, not with the program: it and the libraries
// it needs were a good part of what every start of the program had to map and bind. It is found as the program
// would have found it at start-up (by its versioned name) and stays open to the end.
struct TransferCalls {
  decltype(&curl_easy_init) init = nullptr;
  decltype(&curl_easy_setopt) setopt = nullptr;
  decltype(&curl_easy_perform) perform = nullptr;
  decltype(&curl_easy_getinfo) getinfo = nullptr;
  decltype(&curl_easy_cleanup) cleanup = nullptr;
};

// Null when the library or one of its calls is missing.
const TransferCalls* Transfer() {
  // The static makes the lookup happen once, even with several threads, and a failed lookup is
  // remembered as null too.
  static const TransferCalls* const calls = []() -> const TransferCalls* {
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return nullptr;
    static TransferCalls found;
    found.init = reinterpret_cast<decltype(found.init)>(dlsym(lib, "curl_easy_init"));
    found.setopt = reinterpret_cast<decltype(found.setopt)>(dlsym(lib, "curl_easy_setopt"));
    found.perform = reinterpret_cast<decltype(found.perform)>(dlsym(lib, "curl_easy_perform"));
    found.getinfo = reinterpret_cast<decltype(found.getinfo)>(dlsym(lib, "curl_easy_getinfo"));
    found.cleanup = reinterpret_cast<decltype(found.cleanup)>(dlsym(lib, "curl_easy_cleanup"));
    if (!found.init || !found.setopt || !found.perform || !found.getinfo || !found.cleanup) return nullptr;
    return &found;
  }();
  return calls;
}

// The HTTP status of a GET of url; 0 when no answer came. Certificates are verified; only http and https.
long HttpStatus(const std::string& url, uint32_t timeoutMs) {
  const TransferCalls* t = Transfer();
  if (t == nullptr) return 0;
  CURL* curl = t->init();
  if (curl == nullptr) return 0;
  t->setopt(curl, CURLOPT_URL, url.c_str());
  t->setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  t->setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody);
  // The option call is variadic and reads a long here, so the cast is needed.
  t->setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
  // Keeps the library from using signals for its timeouts, which would not suit a worker thread.
  t->setopt(curl, CURLOPT_NOSIGNAL, 1L);
  t->setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  t->setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  long status = 0;
  // Redirects are not followed by default, so a 301 is returned as 301, which TestHttp counts as a
  // failure.
  if (t->perform(curl) == CURLE_OK) t->getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  t->cleanup(curl);
  return status;
}

}  // namespace

// Takes what follows the second '#': a reply "Hello #2#host:4000" gives "host:4000". A reply with
// fewer than two signs gives an empty text, which EchoShowsNat takes as no sign of NAT.
std::string EchoSeenAddress(const std::string& reply) {
  std::string capped = reply.substr(0, kEchoReplyCap);
  std::size_t first = capped.find('#');
  if (first == std::string::npos) return {};
  std::size_t second = capped.find('#', first + 1);
  if (second == std::string::npos) return {};
  return Trim(capped.substr(second + 1));
}

std::string TestUrlHost(const std::string& url) {
  std::size_t from = url.find("://");
  from = from == std::string::npos ? 0 : from + 3;
  const std::size_t end = url.find_first_of("/?#", from);
  std::string authority = url.substr(from, end == std::string::npos ? std::string::npos : end - from);
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  // Without a closing bracket, find gives npos and npos + 1 is 0, so the host comes out empty and
  // Run reports the test as not run.
  if (!authority.empty() && authority.front() == '[') return authority.substr(0, authority.find(']') + 1);
  return Trim(authority.substr(0, authority.find(':')));
}

std::pair<std::string, std::string> SipServerAddress(const std::string& server) {
  const std::string text = Trim(server);
  std::string host = text, port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    host = text.substr(0, close == std::string::npos ? std::string::npos : close + 1);
    if (close != std::string::npos && close + 1 < text.size() && text[close + 1] == ':') port = text.substr(close + 2);
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    host = text.substr(0, text.find(':'));
    port = text.substr(text.find(':') + 1);
  }
  return {Trim(host), port.empty() ? "5060" : Trim(port)};
}

bool EchoShowsNat(const std::string& seenAddress, const std::string& localIps) {
  std::string ip = seenAddress.substr(0, seenAddress.rfind(':'));
  in_addr parsed{};
  // A text that is not an IPv4 address proves nothing, so no NAT is reported.
  if (ip.empty() || inet_pton(AF_INET, ip.c_str(), &parsed) != 1) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = localIps.find('\t', start);
    // Whole entries are compared, as a search in the list would find an address ending in .1
    // inside one ending in .12.
    if (localIps.substr(start, tab == std::string::npos ? std::string::npos : tab - start) == ip) return false;
    if (tab == std::string::npos) return true;
    start = tab + 1;
  }
}

tNetTestThread::tNetTestThread(TNetTestSettings settings, std::vector<std::string> texts, TNetTestTimings timings)
    : settings_(std::move(settings)), texts_(std::move(texts)), timings_(timings) {
  thread_ = std::thread([this] { Loop(); });
}

tNetTestThread::~tNetTestThread() {
  aborted_ = true;  // a run in progress stops after its current test
  {
    // Set under the lock so that the change can't fall between Loop's check and its wait, where
    // the wake-up would be lost.
    platform::Lock guard(wakeLock_);
    terminated_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void tNetTestThread::Start() {
  if (running_) throw std::runtime_error(T(29));
  allPassed_ = true;
  // Cleared before running_ is raised, or the new run could still see the last run's abort.
  aborted_ = false;
  {
    platform::Lock guard(wakeLock_);
    running_ = true;
  }
  wake_.notify_all();
}

void tNetTestThread::Abort() {
  Append(T(30));
  // Only a flag: a test in progress goes on to its end, and the next Start clears it.
  aborted_ = true;
}

std::string tNetTestThread::TakeOutput() {
  platform::Lock guard(outputLock_);
  std::string taken;
  // The swap empties the buffer in the same locked step, so each text is handed out once.
  taken.swap(output_);
  return taken;
}

void tNetTestThread::Append(const std::string& text) {
  platform::Lock guard(outputLock_);
  // The break goes between texts only; the first one after a TakeOutput has none, as the memo
  // starts a new line itself.
  if (!output_.empty()) output_ += "\n";
  output_ += text;
}


std::string tNetTestThread::T(int index, const std::vector<std::string>& args) const {
  if (index < 0 || static_cast<std::size_t>(index) >= texts_.size()) return {};
  return FormatNetText(texts_[static_cast<std::size_t>(index)], args);
}

void tNetTestThread::Loop() {
  for (;;) {
    {
      platform::UniqueLock lock(wakeLock_);
      // Both flags end the wait early. After a plain timeout neither is set, and the loop waits
      // again.
      lock.wait_for(wake_, std::chrono::milliseconds(timings_.LoopMs),
                    [this] { return terminated_.load() || running_.load(); });
      if (terminated_) return;
      if (!running_) continue;
    }
    Run();
  }
}

void tNetTestThread::Result(bool ok, const std::string& name, int64_t ms, const std::string& remark) {
  if (!ok) allPassed_ = false;
  Append("    " + T(ok ? 21 : 22, {name, std::to_string(ms)}) + remark);
}

std::string tNetTestThread::At(const std::string& name, const std::string& address) const {
  return T(38, {name, address});
}

void tNetTestThread::TestSip() {
  const auto [host, port] = SipServerAddress(settings_.SipServer);
  // Checked before counter_ goes up, so a test that can't run takes no number.
  if (host.empty()) {
    NotTested(32, T(36), 1);
    return;
  }
  ++counter_;
  Append(T(17, {std::to_string(counter_)}) + " " + T(36));
  Append("  " + T(20));
  auto start = std::chrono::steady_clock::now();
  const TSipProbeAnswer answer = ProbeSipServer(host, port, timings_.UdpWaitMs, 3);
  // Status 200 with reason "OK" shows as "200 OK", without a reason as "200". The status doesn't
  // decide the result: Answered alone does.
  const std::string status = std::to_string(answer.Status) + (answer.Reason.empty() ? "" : " " + answer.Reason);
  Result(answer.Answered, At(T(36), host + ":" + port), MsSince(start));
  if (answer.Answered) Append("    " + T(37, {status}));
}

void tNetTestThread::TestHttp() {
  ++counter_;
  Append(T(17, {std::to_string(counter_)}) + " " + T(18));
  Append("  " + T(20));
  auto start = std::chrono::steady_clock::now();
  bool ok = HttpStatus(settings_.TestUrl, timings_.HttpTimeoutMs) == 200;
  Result(ok, At(T(18), settings_.TestUrl), MsSince(start));
}

void tNetTestThread::TestUdp(const std::string& entry, const std::string& localIps) {
  auto [port, name] = FirstWord(entry);
  ++counter_;
  Append(T(17, {std::to_string(counter_)}) + " " + name);
  Append("  " + T(20));
  auto start = std::chrono::steady_clock::now();
  std::string reply;
  bool answered = false;
  // Up to three requests, ending with the first answer. An exception counts as an unanswered
  // attempt, and the time shown covers all attempts made.
  for (int attempt = 1; attempt <= 3 && !answered; ++attempt) {
    ++udpTries_;
    try {
      answered = framework::UdpRequest("", settings_.UdpEchoServer + ":" + port,
                                       "Hello #" + std::to_string(attempt) + "#", reply, timings_.UdpWaitMs);
    } catch (const std::exception&) {
      answered = false;
    }
  }
  std::string remark;
  if (answered && EchoShowsNat(EchoSeenAddress(reply), localIps)) remark = "; " + T(23);
  Result(answered, At(name, settings_.UdpEchoServer + ":" + port), MsSince(start), remark);
}

void tNetTestThread::NotTested(int text, const std::string& names, int count) {
  Append(T(text, {names}));
  // allPassed_ is left alone: a test that could not run is not a failed one.
  untested_ += count;
}

void tNetTestThread::TestTcp(const std::string& entry) {
  auto [hostPort, name] = FirstWord(entry);
  // "host:21323 ZRX" gives host, port 21323 and the name "ZRX"; without a colon the port is 80.
  // ":80 WEB", from an account without a server, has no host and is reported as not tested.
  std::string host = hostPort, port = "80";
  if (std::size_t colon = hostPort.rfind(':'); colon != std::string::npos) {
    host = hostPort.substr(0, colon);
    port = hostPort.substr(colon + 1);
  }
  if (host.empty()) {
    NotTested(32, name, 1);
    return;
  }
  ++counter_;
  Append(T(17, {std::to_string(counter_)}) + " " + name);
  Append("  " + T(20));
  auto start = std::chrono::steady_clock::now();
  bool ok = true;
  try {
    framework::TBlockSock sock;
    sock.IPAddress = host;
    sock.Port = port;
    sock.ConnectTimeoutMs = timings_.TcpConnectMs;
    sock.SConnect();
    sock.Disconnect();
  } catch (const std::exception&) {
    ok = false;
  }
  Result(ok, At(name, host + ":" + port), MsSince(start));
}

void tNetTestThread::Run() {
  Append(T(15, {NowText()}) + "\n");
  allPassed_ = true;
  counter_ = 0;
  std::string localIps;
  try {
    localIps = framework::TBlockSock::GetLocalIPAddresses('\t');
    if (localIps == "0.0.0.0") throw std::runtime_error("no local addresses");
  } catch (const std::exception&) {
    Append(T(16));
  }
  // The loopback address is added so that an echo server on this computer is not taken for a sign
  // of NAT.
  localIps += (localIps.empty() ? "" : "\t") + std::string("127.0.0.1");

  untested_ = 0;
  // An empty setting skips the test silently, while ":5060" names a port but no host and is
  // counted as not tested.
  if (!aborted_ && !settings_.SipServer.empty()) TestSip();
  if (!aborted_ && !settings_.TestUrl.empty()) {
    if (TestUrlHost(settings_.TestUrl).empty())
      NotTested(32, T(18), 1);
    else
      TestHttp();
  }
  const std::vector<std::string> udpEntries = SplitCommas(settings_.UdpTestPorts);
  // Without an echo server one line names all the UDP tests, and each of them is counted: six
  // ports add 6 to untested_.
  if (!aborted_ && !udpEntries.empty() && Trim(settings_.UdpEchoServer).empty()) {
    std::string names;
    for (const std::string& entry : udpEntries) names += (names.empty() ? "" : ", ") + FirstWord(entry).second;
    NotTested(33, names, static_cast<int>(udpEntries.size()));
  } else {
    for (const std::string& entry : udpEntries) {
      if (aborted_) break;
      TestUdp(entry, localIps);
    }
  }
  for (const std::string& entry : SplitCommas(settings_.TcpTests)) {
    if (aborted_) break;
    TestTcp(entry);
  }
  // An aborted run gets no verdict, since some of its tests may not have run.
  if (aborted_) {
    Append(T(25, {NowText()}));
  } else {
    Append(T(26, {NowText()}));
    if (counter_ == 0) {
      // Nothing ran, so nothing passed: either no server is known yet or no test is set up.
      Append(untested_ > 0 ? T(39) : T(40));
    } else if (!AllPassed()) {
      // A failure outweighs tests that could not run; their number follows on a line of its own.
      Append(T(28));
      if (untested_ > 0) Append(T(35, {std::to_string(untested_)}));
    } else {
      Append(untested_ > 0 ? T(34, {std::to_string(untested_)}) : T(27));
    }
  }
  running_ = false;  // after the closing texts, so that whoever sees the run ended finds them in the buffer
}

}  // namespace app
