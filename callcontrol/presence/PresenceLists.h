#pragma once
// What the presence units share: the lists' keys and the references to the lists' objects.
#include <memory>
#include <string>

#include "base/props/ThreadStringList.h"
#include "callcontrol/sip/SipChannel.h"
#include "platform/ThreadSafety.h"

namespace callcontrol::presence {

// Upper case of "address;event": the lists' keys.
std::string ListKey(const std::string& Address, const std::string& Event);

// A shared pointer that holds one more reference to a reference-counted object; null for null.
template <class T>
std::shared_ptr<T> Retained(T* Object) {
  if (Object == nullptr) return {};
  Object->AddRef();
  return std::shared_ptr<T>(Object, [](T* o) { o->Release(); });
}

// The list's object at Index as the type the presence units store there. The list's lock must be held.
template <class T>
T* ObjectAt(const base::TThreadStringList& List, int Index) TS_REQUIRES_SHARED(List.Sync()) {
  return static_cast<T*>(List.List().Objects(Index));
}

// The list's write or read lock for the scope.
using base::ListReadLock;
using base::ListWriteLock;

// The own address of record for presence documents: the presence address, completed locally and decoded.
std::string OwnPresenceAddress(TVKR_SIP_Channel& Channel);

}  // namespace callcontrol::presence
