#pragma once
// tQelObject: a named node of an object tree that can be copied and streamed. The library's connection adapter
// derives from it.
//
// Ownership: a parent owns its children and frees them with itself; RemoveChild hands the child back to the
// caller. Stream form of one node: the name as a 16-bit little-endian length and its bytes, Id as 4 bytes, the
// flags byte, the child count as 4 bytes (0 when children are not streamed), then for each child its class
// index byte and its own stream.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "base/Exceptions.h"
#include "base/Streams.h"
#include "base/threads/BaseClasses.h"

namespace filetransfer {

BASE_EXCEPTION_CLASS(EQelObjectError, base::Exception);

class tQelObject : public base::tCObject {
 public:
  static constexpr uint8_t FLAG_SORTED = 1;        // children kept in name order
  static constexpr uint8_t FLAG_NOT_STREAMED = 2;  // children not written to streams
  static constexpr uint8_t FLAG_MODIFIED = 4;
  static constexpr uint8_t UNKNOWN_CLASS_INDEX = 255;
  // Deepest tree LoadFromStream accepts, so that a hostile stream cannot exhaust the stack.
  static constexpr int MAX_STREAM_DEPTH = 256;

  // With an owner, the new object becomes its child.
  explicit tQelObject(tQelObject* Owner = nullptr);
  ~tQelObject() override;

  uint32_t Id = 0;
  uint8_t Flags = 0;

  // Copies Id, name and flags, and replaces the children by copies of the source's children (each of the
  // source child's class); sets the modified flag.
  virtual void Assign(const tQelObject& Source);
  // Takes Child from its former parent; raises "Tried to insert an object into itself!" for this object or one
  // of its ancestors. Sorted children go after all equal names.
  virtual void AddChild(tQelObject* Child);
  // Child leaves the tree; the caller owns it.
  virtual void RemoveChild(tQelObject* Child);
  virtual std::string GetName() const { return name_; }
  virtual void SetName(const std::string& Name);
  // Own flag or that of any child.
  virtual bool IsModified() const;
  // Clearing clears the whole subtree.
  virtual void SetModified(bool Value);
  virtual void SaveToStream(base::TStream& Stream);
  // Raises EQelObjectError (or the stream's read error) on a stream that ends early or nests too deep; the
  // object is then left cleared of the partial children.
  virtual void LoadFromStream(base::TStream& Stream);
  // A child of the registered class, or of this object's class when the index is not registered.
  virtual tQelObject* CreateChild(uint8_t ClassIndex);
  // Hook for subclasses that read a child's kind from the stream themselves; nothing in the base.
  virtual tQelObject* CreateChildFromStream(base::TStream& Stream, uint8_t ClassIndex);
  // Name cleared, children freed, modified set.
  virtual void Clear();
  // Names compared ignoring case per character.
  virtual int Compare(const tQelObject& A, const tQelObject& B) const;
  virtual size_t GetMemorySize() const;

  int ChildCount() const { return static_cast<int>(children_.size()); }
  // Raises "<ClassName>: List index out of bounds" outside 0..ChildCount()-1.
  tQelObject* Child(int Index) const;
  void RemoveAllChildren();
  tQelObject* Parent() const { return parent_; }
  uint16_t Depth() const { return depth_; }
  // The stream index of this object's class; looked up in the registry while still unknown.
  uint8_t ClassIndex();

  // A fresh object of the same class (the registered factory, else a tQelObject).
  virtual tQelObject* NewOfSameClass(tQelObject* Owner) const;

 private:
  void renewDepths();
  void load(base::TStream& Stream);

  std::string name_;
  tQelObject* parent_ = nullptr;
  std::vector<tQelObject*> children_;
  uint16_t depth_ = 0;
  uint8_t classIndex_ = UNKNOWN_CLASS_INDEX;
};

// Stream entries whose class index is not registered.
class tQelObjectUnknown : public tQelObject {
 public:
  using tQelObject::tQelObject;
};

// The class registry: which index byte stands for which class in streams.
using TQelObjectFactory = std::function<tQelObject*(tQelObject* Owner)>;
void RegisterQelObjectClass(std::type_index Class, uint8_t Index, TQelObjectFactory Factory);
uint8_t QelObjectClassIndex(std::type_index Class);

}  // namespace filetransfer
