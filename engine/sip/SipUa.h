#pragma once
// The library's one SIP user agent: the stack, the user tag, the client's callback, the event thread that turns
// the stack's events into SIP_UA_EVENT records (answering some requests itself), and the properties.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "engine/SipUaEvent.h"
#include "engine/sip/SipTrace.h"
#include "sipstack/Stack.h"
#include "platform/ThreadSafety.h"

namespace engine::sip {

enum ForcedAddress { kForceContact, kForceContactHost, kForceViaHost, kForceRouteHost, kForcedAddressCount };

class SipUa {
 public:
  // The user agent of this copy of the library.
  static SipUa& instance();

  SipUa();
  ~SipUa();
  SipUa(const SipUa&) = delete;
  SipUa& operator=(const SipUa&) = delete;

  int32_t initialize(int32_t userTag);
  void finalize();
  int32_t listen(const char* address, uint16_t port, SIP_UA_EVENT_CALLBACK callback);
  void setUserAgent(const char* text);
  int32_t setProperty(const char* name, const char* value);

  // An answer to a server transaction with an optional body; the forced Contact replaces the stack's. When
  // the answer cannot be built, the stack sends 400 instead.
  int sendCallAnswer(int tid, int status, const char* contentType, const char* body);
  // An answer to a request outside dialogs.
  int optionsAnswer(int tid, int status);

  sipua::Stack& stack() { return stack_; }
  std::string forcedAddress(ForcedAddress which) const;

  // Hands a record built elsewhere in the library (the media side) to the client's callback, with size and
  // user tag set, when a callback is set. Safe from any thread.
  void deliver(SIP_UA_EVENT& record);

  // The whole body of the record the callback is being given on this thread, when its BodyId is bodyId: at most
  // size bytes into buffer, and the body's length; -6 when there is no such body.
  static int32_t copyEventBody(int32_t bodyId, char* buffer, int32_t size);

 private:
  void stopEventThread() TS_REQUIRES(mutex_);
  void eventLoop();
  void handleEvent(const sipua::Event& event);
  // The record's code for an event, after the automatic answers; 0 when nothing is delivered.
  int32_t answerAndClassify(const sipua::Event& event);
  int32_t answerRequestInCall(const sipua::Event& event);
  int32_t answerRequestOutsideCalls(const sipua::Event& event);
  void sendReferNotify(int did);

  sipua::Stack stack_;
  std::atomic<int32_t> userTag_{0};
  std::atomic<SIP_UA_EVENT_CALLBACK> callback_{nullptr};
  std::atomic<int32_t> disableInfoAutoAnswer_{0};
  uint32_t lastBodyId_ = 0;  // event thread only
  std::thread eventThread_ TS_GUARDED_BY(mutex_);

  platform::Mutex mutex_;  // start and stop of the stack and the event thread, the trace
  SipTrace trace_;  // has a lock of its own; mutex_ orders its resets with the start and stop
  mutable platform::Mutex forcedMutex_;  // never held while waiting for the event thread
  std::array<std::string, kForcedAddressCount> forced_ TS_GUARDED_BY(forcedMutex_);
};

}  // namespace engine::sip
