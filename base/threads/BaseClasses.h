#pragma once
// The base classes of the program's own objects. Their construction and destruction can be observed through
// two global hooks, which no code of the program sets; they are extension points for diagnostics.
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "base/StringList.h"

namespace base {

extern "C" {
typedef void (*ObjectHookFn)(void* Obj);
}
extern std::atomic<ObjectHookFn> ObjectCreateHook;
extern std::atomic<ObjectHookFn> ObjectDestroyHook;

// Call the hook when it is set.
void NotifyObjectCreated(void* Obj);
void NotifyObjectDestroyed(void* Obj);

// The class name of a C++ type without its namespaces, e.g. "tQelThread" for base::tQelThread.
std::string ClassNameOf(const std::type_info& type);

// The root of the program's plain objects.
class tCObject {
 public:
  tCObject() { NotifyObjectCreated(this); }
  virtual ~tCObject() { NotifyObjectDestroyed(this); }
  tCObject(const tCObject&) = delete;
  tCObject& operator=(const tCObject&) = delete;

  // The name of the object's most derived class (as in log lines and lock names).
  std::string ClassName() const { return ClassNameOf(typeid(*this)); }
};

// "Name: XXXXXXXX" with the object's address (its low 32 bits as eight upper-case hex digits). With an empty
// Name the object's class name is used, and "UNKNOWN_CLASS: 00000000" stands for no object.
std::string ObjectDescription(const tCObject* Obj, std::string_view Name = {});
// Name + ": " + the address; "UNKNOWN_CLASS" for an empty Name. Never looks into the object.
std::string NamedObjectDescription(const void* Obj, std::string_view Name);

// A component: it has an owner and a name, and it destroys the components it owns when it is destroyed.
class tCComponent : public tCObject {
 public:
  explicit tCComponent(tCComponent* Owner = nullptr);
  ~tCComponent() override;

  tCComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  void SetName(std::string Name) { name_ = std::move(Name); }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  tCComponent* Component(int Index) const { return components_.at(static_cast<size_t>(Index)); }

 private:
  tCComponent* owner_;
  std::string name_;
  std::vector<tCComponent*> components_;
};

// The runtime's string list, observed by the hooks.
class tCStringList : public TStringList {
 public:
  tCStringList() { NotifyObjectCreated(this); }
  tCStringList(const tCStringList& other) : TStringList(other) { NotifyObjectCreated(this); }
  tCStringList& operator=(const tCStringList& other) = default;
  ~tCStringList() override { NotifyObjectDestroyed(this); }
};

}  // namespace base
