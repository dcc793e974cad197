/*
 * Builds and streams trees of named nodes, with a registry that ties each class to the index byte
 * written before its nodes. Saving writes a node and then recurses into its children; loading
 * reads a child's index byte, has the registry's factory make the child and lets that child read
 * itself. A class therefore keeps its kind across a stream only if it was registered beforehand.
 * Each link is held on both sides, in children_ and in parent_, and depth_ follows from the
 * parent. The registry has its own lock; the trees have none.
 */
#include "filetransfer/QelObject.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "base/CodePage.h"
#include "platform/ThreadSafety.h"

namespace filetransfer {

namespace {

struct Registry {
  platform::Mutex lock;
  std::map<std::type_index, uint8_t> indexOf TS_GUARDED_BY(lock);
  std::map<uint8_t, TQelObjectFactory> factoryOf TS_GUARDED_BY(lock);
};

Registry& Classes() {
  // Built on the first call, so classes can be registered from static initialisers of other units
  // in whatever order those run.
  static Registry r;
  return r;
}

// The factory is copied out under the lock and run by the caller after it is released, so a
// constructor may use the registry itself. An index without an entry gives an empty function,
// which callers test for.
TQelObjectFactory FactoryFor(uint8_t index) {
  auto& r = Classes();
  platform::Lock g(r.lock);
  auto it = r.factoryOf.find(index);
  return it == r.factoryOf.end() ? TQelObjectFactory{} : it->second;
}

// Low byte first whatever the machine's own order: a uint16_t of 0x0102 goes out as 02 01. Get is
// the exact reverse.
template <class T>
void Put(base::TStream& s, T v) {
  uint8_t bytes[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
  s.WriteBuffer(bytes, sizeof(T));
}

template <class T>
T Get(base::TStream& s) {
  uint8_t bytes[sizeof(T)];
  s.ReadBuffer(bytes, sizeof(T));
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return static_cast<T>(v);
}

}  // namespace

// A later entry for the same class or index replaces the earlier one, but objects that already
// hold a known index in classIndex_ keep it.
void RegisterQelObjectClass(std::type_index Class, uint8_t Index, TQelObjectFactory Factory) {
  auto& r = Classes();
  platform::Lock g(r.lock);
  r.indexOf[Class] = Index;
  r.factoryOf[Index] = std::move(Factory);
}

uint8_t QelObjectClassIndex(std::type_index Class) {
  auto& r = Classes();
  platform::Lock g(r.lock);
  auto it = r.indexOf.find(Class);
  return it == r.indexOf.end() ? tQelObject::UNKNOWN_CLASS_INDEX : it->second;
}

tQelObject::tQelObject(tQelObject* Owner) {
  // Only the base part of this object exists at this point, so the owner's AddChild sees a node
  // without a name and must not rely on the derived class.
  if (Owner) Owner->AddChild(this);
}

tQelObject::~tQelObject() {
  RemoveAllChildren();
  if (parent_) {
    // An object deleted while still in a tree leaves its parent's list here; otherwise the parent
    // would free it a second time.
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

uint8_t tQelObject::ClassIndex() {
  // An unknown result is looked up again on the next call, so an object made before its class was
  // registered still finds its index later.
  if (classIndex_ == UNKNOWN_CLASS_INDEX) classIndex_ = QelObjectClassIndex(typeid(*this));
  return classIndex_;
}

tQelObject* tQelObject::NewOfSameClass(tQelObject* Owner) const {
  if (auto factory = FactoryFor(QelObjectClassIndex(typeid(*this)))) return factory(Owner);
  return new tQelObjectUnknown(Owner);
}

void tQelObject::Assign(const tQelObject& Source) {
  // Without this test RemoveAllChildren below would free the very children that are about to be
  // copied.
  if (&Source == this) return;
  Id = Source.Id;
  name_ = Source.name_;
  Flags = Source.Flags;
  RemoveAllChildren();
  for (tQelObject* child : Source.children_) child->NewOfSameClass(this)->Assign(*child);
  Flags |= FLAG_MODIFIED;
}

void tQelObject::AddChild(tQelObject* Child) {
  if (!Child) return;
  // The walk runs before anything changes, so a refused Child stays where it was. With root, a
  // under it and b under a, adding root to b visits b, a and root, and raises.
  for (const tQelObject* p = this; p; p = p->parent_)
    if (p == Child) throw EQelObjectError("Tried to insert an object into itself!");
  if (Child->parent_) Child->parent_->RemoveChild(Child);
  // The position is taken only after Child has left its former parent: that may be this same
  // object, and the erase would invalidate an earlier iterator.
  auto at = children_.end();
  if (Flags & FLAG_SORTED)
    at = std::upper_bound(children_.begin(), children_.end(), Child,
                          [this](const tQelObject* a, const tQelObject* b) { return Compare(*a, *b) < 0; });
  children_.insert(at, Child);
  Child->parent_ = this;
  Child->renewDepths();
  Flags |= FLAG_MODIFIED;
}

void tQelObject::RemoveChild(tQelObject* Child) {
  auto it = std::find(children_.begin(), children_.end(), Child);
  if (it == children_.end()) return;
  children_.erase(it);
  Child->parent_ = nullptr;
  Child->renewDepths();
  Flags |= FLAG_MODIFIED;
}

void tQelObject::renewDepths() {
  // Set before the children are visited, since each of them derives its own depth from this value.
  depth_ = parent_ ? static_cast<uint16_t>(parent_->depth_ + 1) : 0;
  for (tQelObject* c : children_) c->renewDepths();
}

void tQelObject::SetName(const std::string& Name) {
  name_ = Name;
  Flags |= FLAG_MODIFIED;
}

bool tQelObject::IsModified() const {
  if (Flags & FLAG_MODIFIED) return true;
  return std::any_of(children_.begin(), children_.end(), [](const tQelObject* c) { return c->IsModified(); });
}

void tQelObject::SetModified(bool Value) {
  if (Value) {
    Flags |= FLAG_MODIFIED;
    return;
  }
  Flags &= static_cast<uint8_t>(~FLAG_MODIFIED);
  for (tQelObject* c : children_) c->SetModified(false);
}

tQelObject* tQelObject::Child(int Index) const {
  if (Index < 0 || Index >= ChildCount()) throw EQelObjectError(ClassName() + ": List index out of bounds");
  return children_[static_cast<size_t>(Index)];
}

void tQelObject::RemoveAllChildren() {
  std::vector<tQelObject*> children;
  // The list is emptied and each parent_ cleared before the delete, so a child's destructor does
  // not alter the vector being walked.
  children.swap(children_);
  for (tQelObject* c : children) {
    c->parent_ = nullptr;
    delete c;
  }
}

void tQelObject::Clear() {
  name_.clear();
  RemoveAllChildren();
  Flags |= FLAG_MODIFIED;
}

int tQelObject::Compare(const tQelObject& A, const tQelObject& B) const {
  return base::AnsiCompareText(A.GetName(), B.GetName());
}

size_t tQelObject::GetMemorySize() const {
  size_t size = sizeof(*this) + name_.capacity();
  for (const tQelObject* c : children_) size += c->GetMemorySize();
  return size;
}

tQelObject* tQelObject::CreateChild(uint8_t Index) {
  // load does not attach the result again, so a registered factory has to return an object that is
  // already a child of the Owner it was given.
  if (auto factory = FactoryFor(Index)) return factory(this);
  return NewOfSameClass(this);
}

tQelObject* tQelObject::CreateChildFromStream(base::TStream&, uint8_t) { return nullptr; }

void tQelObject::SaveToStream(base::TStream& Stream) {
  // Checked before this node writes its first byte, because a longer size would be cut to 16 bits
  // and the reader would lose its place.
  if (name_.size() > 0xFFFF) throw EQelObjectError(ClassName() + ": name too long to stream");
  Put<uint16_t>(Stream, static_cast<uint16_t>(name_.size()));
  if (!name_.empty()) Stream.WriteBuffer(name_.data(), static_cast<int64_t>(name_.size()));
  Put<uint32_t>(Stream, Id);
  Put<uint8_t>(Stream, Flags);
  const bool streamed = !(Flags & FLAG_NOT_STREAMED);
  Put<uint32_t>(Stream, streamed ? static_cast<uint32_t>(children_.size()) : 0);
  if (!streamed) return;
  for (tQelObject* c : children_) {
    Put<uint8_t>(Stream, c->ClassIndex());
    c->SaveToStream(Stream);
  }
}

void tQelObject::LoadFromStream(base::TStream& Stream) {
  // Children load through their own (virtual) LoadFromStream; the nesting is counted per thread.
  static thread_local int nesting = 0;
  // The outermost node loads at nesting 0, so 256 levels pass and the next one raises. The test
  // precedes the increment because the guard that undoes it does not exist yet.
  if (nesting >= MAX_STREAM_DEPTH) throw EQelObjectError(ClassName() + ": object tree too deep");
  ++nesting;
  struct Leave {
    ~Leave() { --nesting; }
  } leave;
  try {
    load(Stream);
  } catch (...) {
    RemoveAllChildren();
    throw;
  }
  // The stored flags byte can carry the writer's FLAG_MODIFIED; a freshly loaded tree counts as
  // unmodified.
  SetModified(false);
}

void tQelObject::load(base::TStream& Stream) {
  RemoveAllChildren();
  name_.clear();
  std::string name(Get<uint16_t>(Stream), '\0');
  if (!name.empty()) Stream.ReadBuffer(name.data(), static_cast<int64_t>(name.size()));
  name_ = std::move(name);
  Id = Get<uint32_t>(Stream);
  Flags = Get<uint8_t>(Stream);
  // Each child takes at least 12 bytes, so a count the stream cannot hold fails at once rather than after
  // making millions of empty children.
  const uint32_t count = Get<uint32_t>(Stream);
  // The 12 are 1 index byte, 2 for the name length, 4 for Id, 1 for the flags and 4 for the count.
  // With 30 bytes left, a count of 2 passes and 3 raises.
  if (count > static_cast<uint64_t>(Stream.Size() - Stream.Position()) / 12)
    throw EQelObjectError(ClassName() + ": child count beyond the end of the stream");
  // Sorted children are read in their stored order.
  const uint8_t flags = Flags;
  // A child is attached before its name has been read, so sorting on insertion would compare names
  // that are not there yet.
  Flags &= static_cast<uint8_t>(~FLAG_SORTED);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t index = Get<uint8_t>(Stream);
    tQelObject* child = CreateChildFromStream(Stream, index);
    // The hook may return a child that its constructor has already attached; adding that one again
    // would only take it out and reinsert it.
    if (child && child->parent_ != this) AddChild(child);
    if (!child) child = CreateChild(index);
    child->LoadFromStream(Stream);
  }
  Flags = flags;
}

}  // namespace filetransfer
