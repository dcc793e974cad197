#include "callcontrol/account/EngineRetirement.h"

#include <chrono>
#include <mutex>
#include <vector>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/log/LogHook.h"
#include "callcontrol/binding/EngineRemovals.h"
#include "callcontrol/binding/VkrdSipLibrary.h"
#include "platform/Thread.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {

namespace {

// An engine in its last pause, and the thread that stops it once the pause is over. The engine object itself (its
// module) is freed by whoever waits for the retirement: a module freed on the retirement's own thread could meet
// the library's unload, which holds the loader's lock while it waits for that thread.
struct Retirement {
  std::shared_ptr<TVKRD_SIP_Library> Engine;
  std::unique_ptr<platform::Thread> Stopper;
};

struct Retirements {
  // The last of the library's objects to go waits for what is left (nothing, after the unload's own wait).
  ~Retirements() { WaitForRetiredEngines(); }
  platform::Mutex lock;
  std::vector<Retirement> list TS_GUARDED_BY(lock);
};

Retirements gRetirements;

// Waits for the retired engines when it goes. Made at the first retirement, after the library's static objects in
// use (the log among them), so at process exit it goes before them. A static object's destructor belongs to this
// library, which runs it at its unload at the latest; an atexit() entry could be kept for the process's exit
// (ThreadSanitizer's runtime keeps them) and then call into a library that is gone.
struct JoinAtExit {
  ~JoinAtExit() { WaitForRetiredEngines(); }
};

}  // namespace

void RetireEngine(std::unique_ptr<TVKRD_SIP_Library> Engine, uint32_t UserTag, uint32_t PauseMs) {
  if (!Engine) return;
  static JoinAtExit joinAtExit;
  Retirement retirement;
  retirement.Engine = std::shared_ptr<TVKRD_SIP_Library>(std::move(Engine));
  retirement.Stopper = std::make_unique<platform::Thread>(
      [engine = std::weak_ptr<TVKRD_SIP_Library>(retirement.Engine), UserTag, PauseMs](platform::Thread&) {
        WaitForRemovals(UserTag, std::chrono::milliseconds(PauseMs));
        try {
          if (auto alive = engine.lock()) alive->UA_FINALIZE();  // its threads end and its sockets close
        } catch (...) {
          base::LogMessage(0, "VKR_SIP_Channel30",
                           base::JoinTabFields({"FINALIZE", "EXCEPTION", "SIP", base::CurrentExceptionMessage()}));
        }
      });
  retirement.Stopper->Start();
  platform::Lock hold(gRetirements.lock);
  gRetirements.list.push_back(std::move(retirement));
}

void WaitForRetiredEngines() {
  std::vector<Retirement> list;
  {
    platform::Lock hold(gRetirements.lock);
    list.swap(gRetirements.list);
  }
  for (Retirement& retirement : list) {
    // Messages sent to the waiting thread are run meanwhile: an engine going may still log through a handler that
    // sends to it.
    retirement.Stopper->Join();
    retirement.Stopper.reset();
    retirement.Engine.reset();
  }
}

}  // namespace callcontrol
