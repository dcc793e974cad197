/*
 * Loads a telephony service provider from a shared library, binds its exported entry points to
 * function pointers, and records what the provider reports back. Start must succeed before
 * OpenLine, because it sets the device id that OpenLine passes on. The provider's callbacks carry
 * no harness pointer, so the static handlers find the live object through gCurrent. They append to
 * the records under lock_ and notify changed_, which wakes WaitForEvents.
 */
#include "platform/tapi/ProviderHarness.h"
#include "platform/ThreadSafety.h"

#include <dlfcn.h>

#include <atomic>

namespace tapi {
namespace {
std::atomic<ProviderHarness*> gCurrent{nullptr};
}

ProviderHarness::ProviderHarness(const std::string& path) {
  ProviderHarness* expected = nullptr;
  // The exchange succeeds only from null, so of two constructors racing one throws, before it has
  // loaded anything and without disturbing the other's claim.
  if (!gCurrent.compare_exchange_strong(expected, this)) throw std::runtime_error("another provider harness is live");
  library_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library_) {
    // dlerror clears its message once read, so it is called a single time and the result kept.
    const char* error = ::dlerror();
    gCurrent = nullptr;
    throw std::runtime_error(std::string("cannot load provider: ") + (error ? error : path));
  }
  // One missing entry point fails the whole construction. The destructor does not run when a
  // constructor throws, so the handler must unload the library and free the slot itself.
  try {
    resolve(ProviderInit, "TSPI_ProviderInit");
    resolve(ProviderEnumDevices, "TSPI_ProviderEnumDevices");
    resolve(ProviderShutdown, "TSPI_ProviderShutdown");
    resolve(ProviderInstall, "TSPI_ProviderInstall");
    resolve(ProviderRemove, "TSPI_ProviderRemove");
    resolve(UIProviderInstall, "TUISPI_ProviderInstall");
    resolve(UIProviderRemove, "TUISPI_ProviderRemove");
    resolve(ProviderUIIdentify, "TSPI_ProviderUIIdentify");
    resolve(LineNegotiateTSPIVersion, "TSPI_LineNegotiateTSPIVersion");
    resolve(LineOpen, "TSPI_LineOpen");
    resolve(LineClose, "TSPI_LineClose");
    resolve(LineMakeCall, "TSPI_LineMakeCall");
    resolve(LineCloseCall, "TSPI_LineCloseCall");
    resolve(LineAnswer, "TSPI_LineAnswer");
    resolve(LineAccept, "TSPI_LineAccept");
    resolve(LineDrop, "TSPI_LineDrop");
    resolve(LineGetCallInfo, "TSPI_LineGetCallInfo");
    resolve(LineGetCallStatus, "TSPI_LineGetCallStatus");
    resolve(LineGetNumAddressIDs, "TSPI_LineGetNumAddressIDs");
    resolve(LineGetDevCaps, "TSPI_LineGetDevCaps");
    resolve(LineGetAddressCaps, "TSPI_LineGetAddressCaps");
    resolve(LineGetAddressStatus, "TSPI_LineGetAddressStatus");
    resolve(LineGetLineDevStatus, "TSPI_LineGetLineDevStatus");
    resolve(LineGetIcon, "TSPI_LineGetIcon");
    resolve(LineSetDefaultMediaDetection, "TSPI_LineSetDefaultMediaDetection");
    resolve(LineSetStatusMessages, "TSPI_LineSetStatusMessages");
  } catch (...) {
    ::dlclose(library_);
    gCurrent = nullptr;
    throw;
  }
}

ProviderHarness::~ProviderHarness() {
  ::dlclose(library_);
  gCurrent = nullptr;
}

// F is deduced from the slot, so the cast takes the type the member declares; nothing checks it
// against the library's real signature.
template <typename F>
void ProviderHarness::resolve(F& slot, const char* name) {
  void* symbol = ::dlsym(library_, name);
  if (!symbol) throw std::runtime_error(std::string("provider lacks ") + name);
  slot = reinterpret_cast<F>(symbol);
}

// Returns the first non-zero result and skips the later steps. The provider is initialised for one
// line and no phones, and the enumerated counts are discarded.
TResult ProviderHarness::Start(TDword permanentProviderId, TDword lineDeviceIdBase, TDword* negotiated) {
  TDword version = 0;
  TResult r = LineNegotiateTSPIVersion(lineDeviceIdBase, TAPI_VERSION_INSTALLER, TSPI_VERSION_HIGHEST, &version);
  if (r != 0) return r;
  if (negotiated) *negotiated = version;
  lineDeviceId_ = lineDeviceIdBase;
  TDword options = 0;
  r = ProviderInit(version, permanentProviderId, lineDeviceIdBase, 0, 1, 0, &OnCompletion, &options);
  if (r != 0) return r;
  TDword lines = 0, phones = 0;
  return ProviderEnumDevices(permanentProviderId, &lines, &phones, HPROVIDER{}, nullptr, nullptr);
}

TResult ProviderHarness::OpenLine(HTAPILINE htLine, HDRVLINE* hdLine) {
  return LineOpen(lineDeviceId_, htLine, hdLine, TSPI_VERSION_HIGHEST, &OnLineEvent);
}

// Returns a copy made under the lock, so the caller can walk it while callbacks keep appending.
std::vector<Completion> ProviderHarness::Completions() {
  platform::Lock guard(lock_);
  return completions_;
}

std::vector<LineEvent> ProviderHarness::Events() {
  platform::Lock guard(lock_);
  return events_;
}

// nextCall_ is not reset, so counted call handles do not repeat after a clear.
void ProviderHarness::ClearRecords() {
  platform::Lock guard(lock_);
  completions_.clear();
  events_.clear();
}

// The predicate is tested on entry too, so events recorded earlier can satisfy it at once. It runs
// with lock_ held and should look only at the vector it is given.
bool ProviderHarness::WaitForEvents(const std::function<bool(const std::vector<LineEvent>&)>& predicate,
                                    std::chrono::milliseconds timeout) {
  platform::UniqueLock guard(lock_);
  return guard.wait_for(changed_, timeout, [&]() TS_REQUIRES(lock_) { return predicate(events_); });
}

void ProviderHarness::SetNewCallHandle(std::function<HTAPICALL()> give) {
  platform::Lock guard(lock_);
  give_ = std::move(give);
}

void ProviderHarness::OnCompletion(TDword requestId, TResult result) {
  ProviderHarness* h = gCurrent.load();
  if (!h) return;
  platform::Lock guard(h->lock_);
  h->completions_.push_back({requestId, result});
  h->changed_.notify_all();
}

void ProviderHarness::OnLineEvent(HTAPILINE htLine, HTAPICALL htCall, TDword msg, uintptr_t p1, uintptr_t p2,
                                  uintptr_t p3) {
  ProviderHarness* h = gCurrent.load();
  if (!h) return;
  platform::Lock guard(h->lock_);
  // For a new call p2 is the address where the provider expects the call's handle. It is filled
  // before the event is recorded, so a woken waiter finds it set. Without a give_ function the
  // counter supplies it: from 4, the handle is 5.
  if (msg == LINE_NEWCALL && p2 != 0) {
    *reinterpret_cast<HTAPICALL*>(p2) = h->give_ ? h->give_() : static_cast<HTAPICALL>(++h->nextCall_);
  }
  h->events_.push_back({htLine, htCall, msg, p1, p2, p3});
  h->changed_.notify_all();
}

}  // namespace tapi
