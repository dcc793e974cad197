#include "app/binding/CallbackGate.h"

#include <poll.h>

#include <algorithm>
#include <map>
#include <thread>

#include "platform/Messages.h"

namespace app {
namespace {

// The gates that host-record plug-ins are found by. A pass enters its gate under this lock, and a gate leaves the
// map under it, so a pass never reaches a gate that is going.
struct TGateRegistry {
  platform::Mutex lock;
  std::map<void*, TCallbackGate*> gates TS_GUARDED_BY(lock);
};

TGateRegistry& GateRegistry() {
  static TGateRegistry* registry = new TGateRegistry;  // outlives every static binding
  return *registry;
}

// Runs the sends waiting for the calling thread, and nothing posted, for at most `slice`.
void ServeSentMessages(std::chrono::milliseconds slice) {
  platform::MSG msg;
  platform::PeekMessage(&msg, nullptr, 0, 0, platform::PM_NOREMOVE);
  pollfd fd{platform::SentMessagesFd(), POLLIN, 0};
  poll(&fd, 1, static_cast<int>(slice.count()));
  platform::PeekMessage(&msg, nullptr, 0, 0, platform::PM_NOREMOVE);
}

}  // namespace

void ServeSentMessagesFor(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  const bool pumping = platform::HasQueue();
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    if (!pumping) {
      std::this_thread::sleep_for(left);
      return;
    }
    ServeSentMessages(std::min(left, std::chrono::milliseconds(50)));
  }
}

TCallbackGate::~TCallbackGate() { Register(nullptr); }

bool TCallbackGate::Enter() {
  platform::Lock guard(lock_);
  if (closed_) return false;
  ++inside_;
  return true;
}

void TCallbackGate::Leave() {
  platform::Lock guard(lock_);
  if (--inside_ == 0) left_.notify_all();
}

bool TCallbackGate::Close(std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  {
    platform::Lock guard(lock_);
    closed_ = true;
  }
  const bool pumping = platform::HasQueue();
  for (;;) {
    {
      platform::UniqueLock guard(lock_);
      if (inside_ == 0) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      // Without a queue nothing can be sent to this thread: the callbacks inside finish by themselves.
      if (!pumping) {
        guard.wait_until(left_, until);
        continue;
      }
    }
    ServeSentMessages(std::chrono::milliseconds(5));
  }
}

void TCallbackGate::Open() {
  platform::Lock guard(lock_);
  closed_ = false;
}

bool TCallbackGate::Closed() const {
  platform::Lock guard(lock_);
  return closed_;
}

void TCallbackGate::Register(void* handle) {
  TGateRegistry& registry = GateRegistry();
  platform::Lock guard(registry.lock);
  if (handle_) {
    auto it = registry.gates.find(handle_);
    if (it != registry.gates.end() && it->second == this) registry.gates.erase(it);
  }
  handle_ = handle;
  if (handle_) registry.gates[handle_] = this;
}

TCallbackPass::TCallbackPass(void* handle) {
  TGateRegistry& registry = GateRegistry();
  platform::Lock guard(registry.lock);
  auto it = registry.gates.find(handle);
  if (it == registry.gates.end()) return;
  passed_ = it->second->Enter();
  if (passed_) gate_ = it->second;
}

TCallbackPass::TCallbackPass(TCallbackGate& gate) {
  passed_ = gate.Enter();
  if (passed_) gate_ = &gate;
}

TCallbackPass::~TCallbackPass() {
  if (gate_) gate_->Leave();
}

}  // namespace app
