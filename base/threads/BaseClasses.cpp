#include "base/threads/BaseClasses.h"

namespace base {

std::atomic<ObjectHookFn> ObjectCreateHook{nullptr};
std::atomic<ObjectHookFn> ObjectDestroyHook{nullptr};

void NotifyObjectCreated(void* Obj) {
  if (ObjectHookFn hook = ObjectCreateHook.load(std::memory_order_acquire)) hook(Obj);
}

void NotifyObjectDestroyed(void* Obj) {
  if (ObjectHookFn hook = ObjectDestroyHook.load(std::memory_order_acquire)) hook(Obj);
}

tCComponent::tCComponent(tCComponent* Owner) : owner_(Owner) {
  if (owner_ != nullptr) owner_->components_.push_back(this);
}

tCComponent::~tCComponent() {
  // Owned components go first, last added first; each leaves our list as it goes.
  while (!components_.empty()) {
    tCComponent* child = components_.back();
    components_.pop_back();
    child->owner_ = nullptr;
    delete child;
  }
  if (owner_ != nullptr) {
    auto& siblings = owner_->components_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

}  // namespace base
