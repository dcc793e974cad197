#pragma once
// The engine library in engine_host (EngineHost.h), a process of its own, driven through a pipe as a phone: it
// listens on 127.0.0.1, answers every call, and dials and hangs up when told.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace bench {

using namespace std::chrono_literals;

class Phone {
 public:
  virtual ~Phone() = default;
  virtual pid_t pid() const = 0;
  virtual std::string uri() const = 0;   // where SIPp and the probe call it
  virtual std::string user() const = 0;  // the Request-URI user it takes calls for
  virtual int port() const = 0;
  virtual bool dial(const std::string& target) = 0;  // true once the call is established
  virtual bool hangUp() = 0;                         // true once it has ended
};

// The engine library in engine_host, driven through a pipe.
class OurPhone : public Phone {
  using Clock = std::chrono::steady_clock;

 public:
  // `card` empty: the WAV file is the microphone; else the sound-card library the host loads.
  OurPhone(const std::string& host, const std::string& library, const std::string& wav, const std::string& card) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      if (card.empty())
        execl(host.c_str(), host.c_str(), library.c_str(), wav.c_str(), static_cast<char*>(nullptr));
      else
        execl(host.c_str(), host.c_str(), library.c_str(), wav.c_str(), card.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    toHost_ = in[1];
    fromHost_ = out[0];
    std::string line = readLine(10s);
    if (line.rfind("ready ", 0) == 0) port_ = std::atoi(line.c_str() + 6);
  }
  ~OurPhone() override {
    send("quit");
    if (toHost_ >= 0) ::close(toHost_);
    if (pid_ > 0) {
      for (int i = 0; i < 300 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fromHost_ >= 0) ::close(fromHost_);
  }
  bool running() const { return port_ > 0; }
  pid_t pid() const override { return pid_; }
  std::string uri() const override { return "sip:bench@127.0.0.1:" + std::to_string(port_); }
  std::string user() const override { return "bench"; }
  int port() const override { return port_; }
  bool dial(const std::string& target) override {
    send("dial " + target);
    return readLine(20s) == "established";
  }
  bool hangUp() override {
    send("hangup");
    return readLine(20s) == "closed";
  }

 private:
  void send(const std::string& line) {
    std::string text = line + "\n";
    if (toHost_ >= 0) (void)!::write(toHost_, text.data(), text.size());
  }
  std::string readLine(std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return {};
      pollfd p{fromHost_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[256];
      ssize_t n = ::read(fromHost_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int toHost_ = -1, fromHost_ = -1, port_ = 0;
  std::string buffer_;
};

}  // namespace bench
