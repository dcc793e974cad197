/*
 * Keeps the tree of owners: each component sits in its owner's ordered list and, once named, in
 * the owner's name index. Constructor, destructor and SetOwner all go through InsertComponent and
 * RemoveComponent, which keep list, index and back pointer in step. Each change to a list or name
 * also raises the process-wide tree count.
 */
#include "ui/core/Component.h"

#include <algorithm>

namespace ui {

namespace {

// Folds ASCII letters only and leaves other bytes alone. It must agree with SameText, or
// UnindexName would miss the namesake that should take over a key.
std::string NameKey(std::string_view name) {
  std::string key(name);
  for (char& ch : key)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return key;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

}  // namespace

Component::Component(Component* owner) {
  if (owner) owner->InsertComponent(this);
}

Component::~Component() {
  // Runs while this component is still in its owner's list. Derived parts are already gone by now,
  // so a class whose owned objects need it whole frees them in its own destructor, as Control
  // does.
  DestroyComponents();
  if (owner_) owner_->RemoveComponent(this);
}

Component* Component::Components(int index) const {
  if (index < 0 || index >= ComponentCount())
    throw EComponentError("Component index out of bounds (" + std::to_string(index) + ")");
  return components_[static_cast<size_t>(index)];
}

int Component::ComponentIndex() const {
  if (!owner_) return -1;
  auto& list = owner_->components_;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

bool Component::IsValidName(std::string_view name) {
  if (name.empty()) return true;
  if (!IsAlpha(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(), [](char c) { return IsAlpha(c) || (c >= '0' && c <= '9'); });
}

void Component::SetName(const std::string& name) {
  if (name == name_) return;
  if (!IsValidName(name)) throw EComponentError("\"" + name + "\" is not a valid component name");
  if (owner_ && !name.empty()) {
    // A change of case only, "ok" to "OK", finds this component itself and is allowed.
    Component* other = owner_->FindComponent(name);
    if (other && other != this) throw EComponentError("A component named " + name + " already exists");
  }
  // The key is computed from the current name, so the old entry has to go before name_ changes.
  if (owner_) owner_->UnindexName(this);
  name_ = name;
  if (owner_) owner_->IndexName(this);
  TreeChanged();
}

Component* Component::FindComponent(std::string_view name) const {
  if (name.empty()) return nullptr;
  const auto it = byName_.find(NameKey(name));
  return it != byName_.end() ? it->second : nullptr;
}

Component* Component::FindComponentDeep(std::string_view name) const {
  if (name.empty()) return nullptr;
  for (Component* c : components_) {
    if (SameText(c->name_, name)) return c;
    if (Component* inner = c->FindComponentDeep(name)) return inner;
  }
  return nullptr;
}

void Component::SetOwner(Component* owner) {
  if (owner == owner_) return;
  // Walks up from the new owner; meeting this component there would close a loop. Both checks come
  // before any change, so a throw leaves the old ownership intact.
  for (Component* o = owner; o; o = o->owner_)
    if (o == this) throw EComponentError("A component cannot own itself");
  if (owner && !name_.empty() && owner->FindComponent(name_))
    throw EComponentError("A component named " + name_ + " already exists");
  if (owner_) owner_->RemoveComponent(this);
  if (owner) owner->InsertComponent(this);
}

void Component::DestroyComponents() {
  // The list is read afresh each round because a destructor run below may take other components
  // out of it.
  while (!components_.empty()) {
    Component* last = components_.back();
    components_.pop_back();
    // The index leads to the first of a name: freed from the back, no earlier one of that name is left.
    if (!last->name_.empty())
      if (auto it = byName_.find(NameKey(last->name_)); it != byName_.end() && it->second == last) byName_.erase(it);
    // With no owner set, the destructor does not call back into RemoveComponent for an entry
    // already taken off.
    last->owner_ = nullptr;
    TreeChanged();
    delete last;
  }
}

void Component::InsertComponent(Component* c) {
  components_.push_back(c);
  c->owner_ = this;
  IndexName(c);
  TreeChanged();
}

void Component::RemoveComponent(Component* c) {
  auto it = std::find(components_.begin(), components_.end(), c);
  if (it != components_.end()) components_.erase(it);
  UnindexName(c);
  c->owner_ = nullptr;
  TreeChanged();
}

void Component::IndexName(Component* c) {
  if (c->name_.empty()) return;
  // An existing entry is left in place; the loop below then decides by list order which of the two
  // keeps the key.
  auto [it, added] = byName_.try_emplace(NameKey(c->name_), c);
  if (added || it->second == c) return;
  // Two of one name (only ever on the way to a rename): the earlier in the list is found.
  for (Component* other : components_) {
    if (other == c || other == it->second) {
      it->second = other;
      return;
    }
  }
}

void Component::UnindexName(Component* c) {
  if (c->name_.empty()) return;
  const auto it = byName_.find(NameKey(c->name_));
  // When the key leads to another component, c was not the one being found and the index stays as
  // it is.
  if (it == byName_.end() || it->second != c) return;
  byName_.erase(it);
  // Hands the key to the next component of that name, if one is left. This scans the whole list.
  for (Component* other : components_)
    if (other != c && SameText(other->name_, c->name_)) {
      byName_.emplace(NameKey(c->name_), other);
      return;
    }
}

}  // namespace ui
