/*
 * Implements the creation and destruction hooks, readable class names, the ownership tree of
 * components, and the address texts that identify objects. Each component sits in its owner's list
 * from construction until either of the two is destroyed.
 */
#include "base/threads/BaseClasses.h"

#include <cxxabi.h>

#include <cstdint>
#include <cstdlib>

#include "base/SysUtils.h"

namespace base {

std::atomic<ObjectHookFn> ObjectCreateHook{nullptr};
std::atomic<ObjectHookFn> ObjectDestroyHook{nullptr};

void NotifyObjectCreated(void* Obj) {
  // The hook is loaded once, so the pointer tested is the pointer called even if another thread
  // changes it in between.
  if (ObjectHookFn hook = ObjectCreateHook.load(std::memory_order_acquire)) hook(Obj);
}

void NotifyObjectDestroyed(void* Obj) {
  if (ObjectHookFn hook = ObjectDestroyHook.load(std::memory_order_acquire)) hook(Obj);
}

std::string ClassNameOf(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled != nullptr) ? demangled : type.name();
  // The demangler allocates its result with malloc; on failure it is null, which free accepts.
  std::free(demangled);
  // Drop the namespaces in front of the class itself (not those inside template arguments).
  size_t end = name.find('<');
  // Searching back from '<' turns "base::Box<std::string>" into "Box<std::string>".
  size_t cut = name.rfind("::", end == std::string::npos ? std::string::npos : end);
  if (cut != std::string::npos) name.erase(0, cut + 2);
  return name;
}

tCComponent::tCComponent(tCComponent* Owner) : owner_(Owner) {
  // The owner will delete this object, so an owned component must be created with new.
  if (owner_ != nullptr) owner_->components_.push_back(this);
}

tCComponent::~tCComponent() {
  // Owned components go first, last added first; each leaves our list as it goes.
  while (!components_.empty()) {
    tCComponent* child = components_.back();
    components_.pop_back();
    // With its owner cleared, the child's destructor does not search this list.
    child->owner_ = nullptr;
    delete child;
  }
  if (owner_ != nullptr) {
    auto& siblings = owner_->components_;
    // A component deleted directly must leave the list, or its owner would delete it again.
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

namespace {

std::string AddressText(const void* Obj) {
  return UIntToHex(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Obj)), 8);
}

}  // namespace

std::string ObjectDescription(const tCObject* Obj, std::string_view Name) {
  // A given name comes first, so a null object then shows as the name with 00000000.
  if (!Name.empty()) return std::string(Name) + ": " + AddressText(Obj);
  if (Obj == nullptr) return "UNKNOWN_CLASS: 00000000";
  return Obj->ClassName() + ": " + AddressText(Obj);
}

std::string NamedObjectDescription(const void* Obj, std::string_view Name) {
  return (Name.empty() ? std::string("UNKNOWN_CLASS") : std::string(Name)) + ": " + AddressText(Obj);
}

}  // namespace base
