/*
 * Runs a listener and a broadcaster for a service and filters what the listener hears before the
 * owner is told. Initialize creates the threads and points the listener at
 * HandleServerRegisterEvent, which runs on the listener's thread, compares the announcement with
 * the registration list and calls the owner's handler only when the list changed.
 * registrationsLock_ covers the list and ownKey_, handlerLock_ covers the handler, and the two are
 * not held together here. The thread pointers have no lock, so Initialize, Finalize and
 * SetServiceRegisterHandler must not overlap.
 */
#include "framework/wqm/WqmNetClass.h"

#include <exception>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "base/log/LogHook.h"
#include "base/props/ZnbConst.h"
#include "framework/wqm/WqmMessage.h"
#include "platform/ThreadSafety.h"

namespace framework::wqm {

TWQM_NET_Class::TWQM_NET_Class() {
  Log(5, "", base::JoinTabFields({"CREATE", "IN"}));
  registrations_.SetSorted(true);
  registrations_.SetDuplicates(base::TDuplicates::dupIgnore);
  // Announcements that differ only in case count as one registration: "srv7:2000" with "p1"
  // matches "SRV7:2000" with "P1".
  registrations_.SetCaseSensitive(false);
  registrationsLock_.SetName("TWQM_NET_Class");
  Log(5, "", base::JoinTabFields({"CREATE", "OUT"}));
}

TWQM_NET_Class::~TWQM_NET_Class() {
  Log(5, "", base::JoinTabFields({"DESTROY", "IN"}));
  // The listener's callback uses this object, so the threads must end before the list is cleared
  // and the members go. Inside a destructor the virtual call reaches this class's own Finalize,
  // not an override.
  Finalize();
  {
    base::tQelLockGuard guard(registrationsLock_);
    registrations_.Clear();
  }
  Log(5, "", base::JoinTabFields({"DESTROY", "OUT"}));
}

void TWQM_NET_Class::Log(int32_t Level, const std::string& Module, const std::string& Fields) {
  // The shared level silences only messages of level 5 and up. With the level at 0 the IN and OUT
  // traces vanish, while errors (0) and warnings (1) are still written.
  if (Level >= 5 && WqmLogLevel() < Level) return;
  std::string text = base::NamedObjectDescription(this, "TWQM_NET_Class") + "\t" + Fields;
  base::LogMessage(Level, Module.empty() ? std::string("WQM") : Module, text);
}

bool TWQM_NET_Class::Initialize(const std::string& Group, const std::string& AnnounceService,
                                const std::string& Addresses, const std::string& Payload,
                                const std::string& TargetHost, bool Repeat, const std::string& ListenService) {
  if (AnnounceService.empty() && ListenService.empty()) {
    Log(1, "", base::JoinTabFields({"INITIALIZE", "WARNING", "INVALID_PARAMETERS", AnnounceService, Addresses,
                                    ListenService}));
    return false;
  }
  try {
    Log(5, "", base::JoinTabFields({"INITIALIZE", AnnounceService, ListenService}));
    // An existing listener is kept as it is, even if this call names another service or group;
    // only Finalize makes room for a new one.
    if (!ListenService.empty() && !listener_) {
      try {
        listener_ = std::make_unique<TWQM_NET_ListenThread>();
        listener_->SetPort(port_);
        listener_->SetAllowedSenders(allowedSenders_);
        listener_->SetBindAddress(bindAddress_);
        // Set before the start, since an announcement can arrive as soon as the thread has its
        // socket.
        listener_->SetServiceRegisterHandler(
            [this](TWQM_NET_ListenThread* Sender, const std::string& G, const std::string& A, const std::string& P,
                   bool R, uint32_t X) { HandleServerRegisterEvent(Sender, G, A, P, R, X); });
        if (!listener_->Initialize(Group, ListenService, 0)) {
          // Dropping the listener that did not start lets a later call try again, as the check
          // above looks only at the pointer.
          listener_.reset();
          return false;
        }
      } catch (...) {
        Log(0, "", base::JoinTabFields({"INITIALIZE", "EXCEPTION", "LISTEN_THREAD", ListenService,
                                        base::ExceptionMessage(std::current_exception())}));
        listener_.reset();
        return false;
      }
    }
    if (!AnnounceService.empty() && !broadcaster_) {
      try {
        auto broadcaster = std::make_unique<TWQM_NET_BroadcastThread>();
        broadcaster->SetTargetPort(port_);
        // Only the first address is announced: "srv9:3000;other:1" gives "srv9:3000".
        std::string address = base::GetField(';', Addresses, 0);
        if (base::SameText(base::Trim(AnnounceService), base::Trim(ListenService))) {
          // Known before the first announcement goes out, which the listener may hear at once.
          base::tQelLockGuard guard(registrationsLock_);
          // For group "grp" and address "srv9:3000" the key is "GRP\SRV9:3000". It leaves out the
          // payload, so our own announcements are recognised whatever payload they carry.
          ownKey_ = base::UpperCase(base::Trim(Group)) + "\\" + base::UpperCase(base::Trim(address));
        }
        if (!broadcaster->Initialize(Group, AnnounceService, address, Payload, Repeat, TargetHost)) return false;
        // The member is filled only after a successful start; otherwise the local object is freed
        // on return and the next call makes a new one.
        broadcaster_ = std::move(broadcaster);
      } catch (...) {
        Log(0, "", base::JoinTabFields({"INITIALIZE", "EXCEPTION", "BROADCAST_THREAD", AnnounceService,
                                        base::ExceptionMessage(std::current_exception())}));
        return false;
      }
    }
    return true;
  } catch (...) {
    Log(0, "", base::JoinTabFields({"INITIALIZE", "EXCEPTION", AnnounceService, Addresses, ListenService,
                                    base::ExceptionMessage(std::current_exception())}));
    return false;
  }
}

// Frees the listener first, so that nothing more is reported while the broadcaster ends and sends
// its unregistration. Each step has its own try block, so an error in one does not skip the other.
// Calling it again is harmless to the pointers, which are then empty; the destructor relies on
// that.
void TWQM_NET_Class::Finalize() {
  Log(5, "", base::JoinTabFields({"FINALIZE", "IN"}));
  try {
    listener_.reset();
  } catch (...) {
    Log(0, "", base::JoinTabFields({"FINALIZE", "EXCEPTION", "LISTEN_THREAD", base::ExceptionMessage(std::current_exception())}));
  }
  try {
    broadcaster_.reset();
  } catch (...) {
    Log(0, "", base::JoinTabFields({"FINALIZE", "EXCEPTION", "BROADCAST_THREAD",
                                    base::ExceptionMessage(std::current_exception())}));
  }
  platform::Lock guard(handlerLock_);
  serviceRegisterHandler_ = nullptr;
}

void TWQM_NET_Class::SetServiceRegisterHandler(TWQM_ServiceRegisterHandler Handler) {
  try {
    {
      platform::Lock guard(handlerLock_);
      // Copied here, not moved, because the listener below still needs the handler.
      serviceRegisterHandler_ = Handler;
    }
    if (listener_) listener_->SetServiceRegisterHandler(std::move(Handler));
  } catch (...) {
    Log(0, "", base::JoinTabFields({"SET_SERVICE_REGISTER_HANDLER", "EXCEPTION",
                                    base::ExceptionMessage(std::current_exception())}));
  }
}

std::vector<std::string> TWQM_NET_Class::Registrations() {
  base::tQelLockGuard guard(registrationsLock_);
  std::vector<std::string> keys;
  for (int i = 0; i < registrations_.Count(); ++i) keys.push_back(registrations_.Strings(i));
  return keys;
}

void TWQM_NET_Class::HandleServerRegisterEvent(TWQM_NET_ListenThread* Sender, const std::string& Group,
                                               const std::string& Address, const std::string& Payload,
                                               bool Register, uint32_t Reserved) {
  try {
    // The payload is part of the key, so the same address with payloads P1 and P2 makes two
    // registrations, each unregistered on its own.
    std::string key = Group + "\\" + Address + "\\" + Payload;
    bool reported = false;
    {
      base::tQelLockGuard guard(registrationsLock_);
      // Our own announcements, heard back when we listen to the service we announce, are not news.
      if (!ownKey_.empty() && base::SameText(Group + "\\" + Address, ownKey_)) return;
      int index = -1;
      bool found = registrations_.Find(key, index);
      if (Register && !found) {
        // Tested only for unknown keys, so repeats of a listed registration stay silent even when
        // the list is full. A dropped key is not listed, and its later unregistration is therefore
        // not reported either.
        if (registrations_.Count() >= maxRegistrations_) {
          Log(1, "", base::JoinTabFields({"HANDLE_SERVER_REGISTER_EVENT", "WARNING", "TOO_MANY_REGISTRATIONS", key}));
        } else {
          registrations_.Add(key);
          reported = true;
        }
      } else if (!Register && found) {
        registrations_.Delete(index);
        reported = true;
      }
    }
    if (!reported) return;
    TWQM_ServiceRegisterHandler handler;
    {
      platform::Lock guard(handlerLock_);
      // Copied so that the call below runs with neither lock held: the handler may take its time,
      // or call Registrations(), without blocking on this method.
      handler = serviceRegisterHandler_;
    }
    if (handler) handler(Sender, Group, Address, Payload, Register, Reserved);
  } catch (...) {
    // Errors thrown by the owner's handler stop here as a log line and do not reach the listener's
    // thread. The list has already been changed by then, so the same announcement is not reported
    // again.
    Log(0, "", base::JoinTabFields({"HANDLE_SERVER_REGISTER_EVENT", "EXCEPTION",
                                    base::ExceptionMessage(std::current_exception())}));
  }
}

}  // namespace framework::wqm
