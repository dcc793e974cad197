#pragma once
// The owner/name model every toolkit object takes part in. A component's owner is the one that frees it, which
// need not be the widget it is shown in: a form owns the controls that sit on its panels. The owner keeps its
// components in creation order; names are unique among one owner's components, compared ignoring ASCII case.
// Freeing an owner frees what it owns (last created first); freeing a component unregisters it from its owner,
// so a component freed by its visual parent first is never freed twice.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "base/Exceptions.h"

namespace ui {

BASE_EXCEPTION_CLASS(EComponentError, base::Exception);

class Component {
 public:
  explicit Component(Component* owner);
  virtual ~Component();
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  Component* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  // Index errors raise EComponentError.
  Component* Components(int index) const;
  int ComponentIndex() const;  // position in the owner's list, -1 without an owner

  const std::string& Name() const { return name_; }
  // Empty, or a letter or "_" followed by letters, digits and "_". A name that another component of the same owner
  // carries (ignoring case) raises EComponentError, and so does a name that is not of that form.
  void SetName(const std::string& name);
  intptr_t Tag() const { return tag_; }
  void SetTag(intptr_t tag) { tag_ = tag; }

  // The owned component of that name (ignoring case); null when none or when `name` is empty.
  Component* FindComponent(std::string_view name) const;
  // The same through the whole owned tree, depth first: each component before what it owns, in creation order.
  Component* FindComponentDeep(std::string_view name) const;

  // Moves this component to another owner (or none), keeping its name unique there.
  void SetOwner(Component* owner);
  // Frees every owned component, last created first.
  void DestroyComponents();

  // Expires when this component is freed; for references that must not dangle (popup menus, default buttons).
  std::weak_ptr<void> AliveToken() const { return alive_; }

  static bool IsValidName(std::string_view name);

  // Counts every change of any owner's list or of a name, process-wide: a look-up kept over the owned tree holds
  // while the count is unchanged.
  static uint64_t TreeVersion() { return treeVersion_.load(std::memory_order_relaxed); }

 private:
  static void TreeChanged() { treeVersion_.fetch_add(1, std::memory_order_relaxed); }
  static inline std::atomic<uint64_t> treeVersion_{0};

  void InsertComponent(Component* c);
  void RemoveComponent(Component* c);
  // The name index: each name (in lower case) leads to the first owned component of that name.
  void IndexName(Component* c);
  void UnindexName(Component* c);

  Component* owner_ = nullptr;
  std::vector<Component*> components_;
  std::unordered_map<std::string, Component*> byName_;
  std::string name_;
  intptr_t tag_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// A reference to a component that reads as null once the component is freed.
template <class T>
class ComponentRef {
 public:
  ComponentRef() = default;
  ComponentRef(T* c) { Reset(c); }  // NOLINT: converts like a pointer
  void Reset(T* c) {
    ptr_ = c;
    token_ = c ? static_cast<const Component*>(c)->AliveToken() : std::weak_ptr<void>();
  }
  T* Get() const { return token_.expired() ? nullptr : ptr_; }
  T* operator->() const { return Get(); }
  explicit operator bool() const { return Get() != nullptr; }

 private:
  T* ptr_ = nullptr;
  std::weak_ptr<void> token_;
};

}  // namespace ui
