#pragma once
// A string list that several threads use at once: every operation holds a many-readers/one-writer lock around
// the inner list, shared for reading and exclusive for changing, and releases it also when the list raises.
// The objects attached to the texts are not owned by the list.
#include <mutex>
#include <shared_mutex>
#include <string>

#include "base/StringList.h"
#include "base/props/ZnbClasses.h"
#include "platform/ThreadSafety.h"

namespace base {

class TThreadStringList : public TZNB_Object {
 private:
  template <typename F>
  auto Read(F f) const {
    platform::SharedLock lock(sync_);
    return f(list_);
  }
  template <typename F>
  auto Write(F f) {
    platform::Lock lock(sync_);
    return f(list_);
  }

 public:
  TThreadStringList() = default;

  virtual std::string Get(int Index) const { return Read([&](const TStringList& l) { return l.Strings(Index); }); }
  virtual int GetCount() const { return Read([](const TStringList& l) { return l.Count(); }); }
  virtual void* GetObject(int Index) const { return Read([&](const TStringList& l) { return l.Objects(Index); }); }
  virtual TDuplicates GetDuplicates() const { return Read([](const TStringList& l) { return l.Duplicates(); }); }
  virtual bool GetSorted() const { return Read([](const TStringList& l) { return l.Sorted(); }); }
  virtual bool GetCaseSensitive() const { return Read([](const TStringList& l) { return l.CaseSensitive(); }); }
  virtual std::string GetCommaText() const { return Read([](const TStringList& l) { return l.CommaText(); }); }
  virtual std::string GetText() const { return Read([](const TStringList& l) { return l.Text(); }); }

  virtual void Put(int Index, const std::string& Text) { Write([&](TStringList& l) { l.SetStrings(Index, Text); }); }
  virtual void PutObject(int Index, void* Obj) { Write([&](TStringList& l) { l.SetObjects(Index, Obj); }); }
  virtual void SetDuplicates(TDuplicates D) { Write([&](TStringList& l) { l.SetDuplicates(D); }); }
  virtual void SetSorted(bool S) { Write([&](TStringList& l) { l.SetSorted(S); }); }
  virtual void SetCaseSensitive(bool C) { Write([&](TStringList& l) { l.SetCaseSensitive(C); }); }

  virtual int Add(const std::string& Text) { return Write([&](TStringList& l) { return l.Add(Text); }); }
  virtual int AddObject(const std::string& Text, void* Obj) {
    return Write([&](TStringList& l) { return l.AddObject(Text, Obj); });
  }
  virtual void Insert(int Index, const std::string& Text) { Write([&](TStringList& l) { l.Insert(Index, Text); }); }
  virtual void Delete(int Index) { Write([&](TStringList& l) { l.Delete(Index); }); }
  virtual void Clear() { Write([](TStringList& l) { l.Clear(); }); }
  // Meaningful on a sorted list only, as for the plain list.
  virtual bool Find(const std::string& Text, int& Index) const {
    return Read([&](const TStringList& l) { return l.Find(Text, Index); });
  }
  virtual int IndexOf(const std::string& Text) const { return Read([&](const TStringList& l) { return l.IndexOf(Text); }); }
  virtual int IndexOfObject(const void* Obj) const {
    return Read([&](const TStringList& l) { return l.IndexOfObject(Obj); });
  }
  virtual void LoadFromFile(const std::string& FileName) { Write([&](TStringList& l) { l.LoadFromFile(FileName); }); }
  virtual void LoadFromStream(TStream& Stream) { Write([&](TStringList& l) { l.LoadFromStream(Stream); }); }
  virtual void SaveToFile(const std::string& FileName) const {
    Read([&](const TStringList& l) { l.SaveToFile(FileName); });
  }
  virtual void SaveToStream(TStream& Stream) const { Read([&](const TStringList& l) { l.SaveToStream(Stream); }); }

  // The lock alone, for a series of operations on the inner list (List()) that must not be interleaved.
  void BeginRead() const TS_ACQUIRE_SHARED(sync_) { sync_.lock_shared(); }
  void EndRead() const TS_RELEASE_SHARED(sync_) { sync_.unlock_shared(); }
  void BeginWrite() TS_ACQUIRE(sync_) { sync_.lock(); }
  void EndWrite() TS_RELEASE(sync_) { sync_.unlock(); }
  // The lock itself, for scoped holds of the list's own (whose annotations name it).
  platform::SharedMutex& Sync() const TS_RETURN_CAPABILITY(sync_) { return sync_; }
  // The inner list; use it only between BeginRead/EndRead or BeginWrite/EndWrite.
  TStringList& List() TS_REQUIRES_SHARED(sync_) { return list_; }
  const TStringList& List() const TS_REQUIRES_SHARED(sync_) { return list_; }

 private:
  mutable platform::SharedMutex sync_;
  TStringList list_ TS_GUARDED_BY(sync_);
};

// The list's write or read lock for a scope, left however the scope ends, an exception included.
class TS_SCOPED_CAPABILITY ListWriteLock {
 public:
  explicit ListWriteLock(TThreadStringList& List) TS_ACQUIRE(List.Sync()) : list_(List) { list_.BeginWrite(); }
  ~ListWriteLock() TS_RELEASE() { list_.EndWrite(); }
  ListWriteLock(const ListWriteLock&) = delete;
  ListWriteLock& operator=(const ListWriteLock&) = delete;

 private:
  TThreadStringList& list_;
};

class TS_SCOPED_CAPABILITY ListReadLock {
 public:
  explicit ListReadLock(const TThreadStringList& List) TS_ACQUIRE_SHARED(List.Sync()) : list_(List) {
    list_.BeginRead();
  }
  ~ListReadLock() TS_RELEASE() { list_.EndRead(); }
  ListReadLock(const ListReadLock&) = delete;
  ListReadLock& operator=(const ListReadLock&) = delete;

 private:
  const TThreadStringList& list_;
};

}  // namespace base
