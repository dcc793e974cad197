/*
 * Announces a service over UDP from a thread of its own. Initialize stores the normalized names
 * and resumes the suspended thread, which registers the service, sleeps on the wake event between
 * rounds and unregisters when told to end. Both announcements go through one helper that builds
 * the text and hands it to PostMessage. The destructor wakes the thread and waits for it, so the
 * fields must stay valid until then.
 */
#include "framework/wqm/WqmBroadcastThread.h"

#include <exception>

#include "base/Fields.h"
#include "base/SysUtils.h"
#include "base/log/LogHook.h"
#include "framework/net/UdpText.h"
#include "framework/wqm/WqmMessage.h"
#include "platform/Random.h"

namespace framework::wqm {

TWQM_NET_BroadcastThread::TWQM_NET_BroadcastThread()
    : base::TZNB_Thread(true), targetPort_(kDefaultPort), repeatMs_(kRepeatIntervalMs) {
  Log(5, "", base::JoinTabFields({"CREATE", "IN"}));
  payload_ = platform::NewGuidHex();
  wakeEvent_ = platform::CreateEvent(true, false);
  Log(5, "", base::JoinTabFields({"CREATE", "OUT"}));
}

TWQM_NET_BroadcastThread::~TWQM_NET_BroadcastThread() {
  Log(5, "", base::JoinTabFields({"DESTROY", "IN"}));
  Terminate();
  // The event is set after the flag, so the woken thread finds Terminated() true and leaves its
  // loop at once instead of sleeping out the interval. The handle is closed only after Stop,
  // because the thread may still wait on it.
  platform::SetEvent(wakeEvent_);
  Stop();  // the thread sends its unregistration before it ends
  platform::CloseHandle(wakeEvent_);
  Log(5, "", base::JoinTabFields({"DESTROY", "OUT"}));
}

bool TWQM_NET_BroadcastThread::Initialize(const std::string& Group, const std::string& Service,
                                          const std::string& Address, const std::string& Payload, bool Repeat,
                                          const std::string& TargetHost) {
  if (base::Trim(Service).empty()) return false;
  // The fields are read by the thread without a lock, so they are written only before Resume and
  // never once it has started.
  if (Started()) return true;
  group_ = base::UpperCase(base::Trim(Group));
  service_ = base::UpperCase(base::Trim(Service));
  address_ = base::UpperCase(base::Trim(Address));
  targetHost_ = TargetHost;
  if (!Payload.empty()) payload_ = Payload;
  repeat_ = Repeat;
  Resume();
  return true;
}

void TWQM_NET_BroadcastThread::Log(int32_t Level, const std::string& Module, const std::string& Fields) {
  // Levels below 5 are passed on whatever the setting; from 5 up the configured level must reach
  // the message's own.
  if (Level >= 5 && WqmLogLevel() < Level) return;
  base::LogMessage(Level, Module.empty() ? std::string("WQM_BROADCAST") : Module, Fields);
}

void TWQM_NET_BroadcastThread::PostMessage(const std::string& Host, uint16_t Port, const std::string& Text) {
  Log(5, "", base::JoinTabFields({"POST_MESSAGE", Host, Port, Text}));
  UdpPostStr("", Host + ":" + std::to_string(Port), Text);
}

void TWQM_NET_BroadcastThread::announce(uint16_t Code, const std::string& Host) {
  // The message carries Host as it was given, even when empty; only the destination falls back to
  // the target host.
  std::string text = BuildWqmMessage(Code, group_, service_, Host, address_, payload_);
  PostMessage(Host.empty() ? targetHost_ : Host, targetPort_, text);
}

void TWQM_NET_BroadcastThread::RegisterServiceProvider(const std::string& Host) {
  announce(REGISTER_SERVICE_PROVIDER, Host);
}

void TWQM_NET_BroadcastThread::UnregisterServiceProvider(const std::string& Host) {
  announce(UNREGISTER_SERVICE_PROVIDER, Host);
}

void TWQM_NET_BroadcastThread::Execute() {
  // A failed send ends the announcements; the unregistration is still tried, and nothing escapes the thread.
  std::string failure;
  try {
    // Without repeat the first round sends and the later ones only wait, which keeps the thread
    // alive so that the unregistration comes at the end of the service, not right after the start.
    for (bool first = true; !Terminated(); first = false) {
      if (first || repeat_) RegisterServiceProvider("");
      if (!Terminated()) platform::WaitForSingleObject(wakeEvent_, repeatMs_);
    }
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  try {
    UnregisterServiceProvider("");
  } catch (const std::exception& e) {
    // The first failure is kept, since a later one often has the same cause.
    if (failure.empty()) failure = e.what();
  } catch (...) {
    if (failure.empty()) failure = "unknown error";
  }
  if (!failure.empty()) Log(0, "", base::JoinTabFields({"EXECUTE", "EXCEPTION", failure}));
}

}  // namespace framework::wqm
