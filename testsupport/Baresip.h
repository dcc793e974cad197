#pragma once
// baresip as the far-end phone on 127.0.0.1 for integration tests: one account (registered or direct), audio
// from a WAV file, what it sends and receives recorded to WAV files, driven and observed over its TCP control
// port (JSON in netstrings).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/FreePort.h"
#include "platform/ThreadSafety.h"

namespace testsupport {

class Baresip {
 public:
  struct Options {
    std::string user = "dave";
    // Empty: a direct account without registration; else "127.0.0.1:port" of the registrar.
    std::string registrar;
    std::string password;
    std::string answerMode = "auto";
    std::string sourceWav;  // 16-bit mono 8 kHz; baresip hangs up when it ends
    bool presence = false;  // load the presence module (answers SUBSCRIBE for presence with pidf NOTIFYs)
    // Its address book: with `presence`, it subscribes to each of these addresses (sent to the address's host and
    // port, so "sip:alice@127.0.0.1:<proxy port>" goes through the proxy).
    std::vector<std::string> contacts = {};
    bool record = true;     // record each call's audio both ways (recording())
    bool sipTrace = true;   // every SIP message in its log
    int maxCalls = 0;       // calls at once before it answers busy; 0 keeps its default (4)
    bool preprocessor = false;  // load its speex preprocessor (noise suppression and gain on what it sends)
  };

  // A control event: its type (e.g. "CALL_ESTABLISHED") and its parameter.
  struct Event {
    std::string type;
    std::string param;
  };

  // `folder` should have a short path: baresip cuts its recordings' paths at about 100 characters.
  Baresip(const std::string& folder, Options options) : folder_(folder), options_(std::move(options)) {
    std::filesystem::create_directories(folder_ + "/rec");
    // baresip also takes sip port + 1 for TLS, and a port may be taken between our choice and its bind: retry.
    for (int attempt = 0; attempt < 5 && !control_; ++attempt) {
      port_ = FreeUdpTcpPort();
      controlPort_ = FreeUdpTcpPort();
      if (port_ == 0 || controlPort_ == 0 || controlPort_ == port_ + 1 || controlPort_ == port_) continue;
      writeConfig();
      std::vector<std::string> argv = {"baresip", "-f", folder_};
      if (options_.sipTrace) argv.insert(argv.begin() + 1, "-s");
      process_ = std::make_unique<ChildProcess>(argv, folder_, "baresip.log");
      connectControl();
      if (!control_) process_->stop(std::chrono::seconds(3), std::chrono::milliseconds(300));
    }
  }
  ~Baresip() { stop(); }
  Baresip(const Baresip&) = delete;
  Baresip& operator=(const Baresip&) = delete;

  bool running() const { return control_ != nullptr; }
  pid_t pid() const { return process_ ? process_->pid() : -1; }
  int port() const { return port_; }
  // The address of its account, e.g. "sip:dave@127.0.0.1:5070".
  std::string uri() const {
    return "sip:" + options_.user + "@127.0.0.1:" +
           (options_.registrar.empty() ? std::to_string(port_) : options_.registrar.substr(10));
  }
  std::string log() const { return process_ ? process_->logText() : std::string(); }

  // Sends a control command ("dial sip:…", "hangup", "hold", "resume", "accept", "listcalls"); true when baresip
  // took it. `data` gets its reply's text (JSON escapes as they came).
  bool command(const std::string& text, std::chrono::milliseconds deadline = std::chrono::seconds(10),
               std::string* data = nullptr) {
    if (!control_) return false;
    std::string token = "t" + std::to_string(++tokens_);
    std::string verb = text.substr(0, text.find(' '));
    std::string params = text.size() > verb.size() ? text.substr(verb.size() + 1) : std::string();
    std::string json = "{\"command\":\"" + verb + "\",\"params\":\"" + params + "\",\"token\":\"" + token + "\"}";
    std::string frame = std::to_string(json.size()) + ":" + json + ",";
    if (::send(control_->fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
      return false;
    platform::UniqueLock lock(control_->mutex);
    std::string reply;
    bool answered = lock.wait_for(control_->changed, deadline, [&]() TS_REQUIRES(control_->mutex) {
      for (const auto& r : control_->replies)
        if (r.find("\"token\":\"" + token + "\"") != std::string::npos) return reply = r, true;
      return false;
    });
    if (data != nullptr) {
      const size_t at = reply.find("\"data\":\"");
      data->clear();
      // The text up to its closing quote (one that no backslash escapes).
      for (size_t i = at == std::string::npos ? reply.size() : at + 8; i < reply.size() && reply[i] != '"'; ++i) {
        if (reply[i] == '\\' && i + 1 < reply.size()) *data += reply[i++];
        *data += reply[i];
      }
    }
    return answered && reply.find("\"ok\":true") != std::string::npos;
  }

  // Waits for the first control event of `type` not taken before; false when none comes in time.
  bool waitEvent(const std::string& type, std::chrono::milliseconds deadline, Event* out = nullptr) {
    if (!control_) return false;
    platform::UniqueLock lock(control_->mutex);
    return lock.wait_for(control_->changed, deadline, [&]() TS_REQUIRES(control_->mutex) {
      for (auto& e : control_->events) {
        if (e.type != type || e.taken) continue;
        e.taken = true;
        if (out) *out = Event{e.type, e.param};
        return true;
      }
      return false;
    });
  }

  // The recordings of the last call: what baresip received ("dec") or sent ("enc"); empty when none.
  std::string recording(const std::string& kind) const {
    std::string found;
    for (const auto& f : std::filesystem::directory_iterator(folder_ + "/rec")) {
      std::string name = f.path().filename().string();
      if (name.size() > kind.size() + 4 && name.compare(name.size() - kind.size() - 4, std::string::npos,
                                                         kind + ".wav") == 0 && f.path().string() > found)
        found = f.path().string();
    }
    return found;
  }

  // TERM (graceful: it un-registers), TERM again after 0.3 s (at once), then KILL.
  void stop() {
    if (control_) {
      control_->stop = true;
      ::shutdown(control_->fd, SHUT_RDWR);
      if (control_->reader.joinable()) control_->reader.join();
      ::close(control_->fd);
      control_.reset();
    }
    if (process_) process_->stop(std::chrono::seconds(3), std::chrono::milliseconds(300));
  }

 private:
  struct Control {
    int fd = -1;
    std::atomic<bool> stop{false};
    platform::Mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> replies TS_GUARDED_BY(mutex);
    struct Entry {
      std::string type, param;
      bool taken = false;
    };
    std::vector<Entry> events TS_GUARDED_BY(mutex);
    std::thread reader;
  };

  void writeConfig() {
    std::mt19937 random{std::random_device{}()};
    int rtpBase = 40000 + 2 * static_cast<int>(random() % 5000);
    std::ofstream cfg(folder_ + "/config");
    cfg << "sip_listen 127.0.0.1:" << port_ << "\n"
        << "net_interface 127.0.0.1\n"
        << "dns_server 127.0.0.1:53\n"
        << "audio_source aufile," << options_.sourceWav << "\n"
        << "audio_player aubridge,nil\naudio_alert aubridge,nil\n"
        << "ausrc_srate 8000\nauplay_srate 8000\nausrc_channels 1\nauplay_channels 1\n"
        << "rtp_ports " << rtpBase << "-" << rtpBase + 200 << "\nstatmode_default off\n"
        << "snd_path " << folder_ << "/rec\n"
        << "ctrl_tcp_listen 127.0.0.1:" << controlPort_ << "\n"
        << (options_.maxCalls > 0 ? "call_max_calls " + std::to_string(options_.maxCalls) + "\n" : std::string())
        << "module_path /usr/lib/baresip/modules\n"
        << "module g711.so\nmodule aufile.so\nmodule aubridge.so\n" << (options_.record ? "module sndfile.so\n" : "")
        << (options_.preprocessor ? "module speex_pp.so\n" : "")
        << "module_tmp account.so\nmodule_app menu.so\nmodule_app ctrl_tcp.so\n";
    if (!options_.contacts.empty()) {  // the address book must be loaded before the presence module reads it
      cfg << "module_app contact.so\n";
      std::ofstream book(folder_ + "/contacts");
      for (const auto& c : options_.contacts) book << "<" << c << ">" << (options_.presence ? ";presence=p2p" : "") << "\n";
    }
    if (options_.presence) cfg << "module_app presence.so\n";
    std::ofstream acc(folder_ + "/accounts");
    if (options_.registrar.empty())
      acc << "<sip:" << options_.user << "@127.0.0.1:" << port_ << ">;regint=0";
    else
      acc << "<sip:" << options_.user << "@" << options_.registrar << ";transport=udp>;auth_pass="
          << options_.password << ";regint=600";
    acc << ";answermode=" << options_.answerMode << ";ptime=20;mwi=no\n";
  }

  // Connects to the control port once baresip listens on it; leaves control_ empty when it never does.
  void connectControl() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
      if (process_->waitExit(std::chrono::milliseconds(20)) != -1) return;  // it ended: a port was taken
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      sa.sin_port = htons(static_cast<uint16_t>(controlPort_));
      if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        control_ = std::make_unique<Control>();
        control_->fd = fd;
        control_->reader = std::thread([c = control_.get()] { readLoop(*c); });
        return;
      }
      ::close(fd);
    }
  }

  static std::string field(const std::string& json, const std::string& name) {
    std::string key = "\"" + name + "\":\"";
    size_t at = json.find(key);
    if (at == std::string::npos) return {};
    std::string value;
    for (size_t i = at + key.size(); i < json.size() && json[i] != '"'; ++i) {
      if (json[i] == '\\' && i + 1 < json.size()) ++i;
      value += json[i];
    }
    return value;
  }

  static void readLoop(Control& c) {
    std::string buffer;
    char chunk[4096];
    while (!c.stop) {
      pollfd p{c.fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<size_t>(n));
      for (;;) {  // netstrings: length, ':', text, ','
        size_t colon = buffer.find(':');
        if (colon == std::string::npos || colon > 9) break;
        size_t length = std::stoul(buffer.substr(0, colon));
        if (buffer.size() < colon + 1 + length + 1) break;
        std::string json = buffer.substr(colon + 1, length);
        buffer.erase(0, colon + 1 + length + 1);
        platform::Lock lock(c.mutex);
        if (json.find("\"event\":true") != std::string::npos)
          c.events.push_back({field(json, "type"), field(json, "param")});
        else
          c.replies.push_back(json);
        c.changed.notify_all();
      }
    }
  }

  std::string folder_;
  Options options_;
  int port_ = 0;
  int controlPort_ = 0;
  int tokens_ = 0;
  std::unique_ptr<ChildProcess> process_;
  std::unique_ptr<Control> control_;
};

}  // namespace testsupport
