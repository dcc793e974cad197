#pragma once
// Typed settings variables bound to one registry value each: loaded at creation, saved when set, and kept fresh
// by one background thread, the settings manager.
//
// A store name is "hklm\<key>" or "hkcu\<key>" (the root compared ignoring case); anything else names an INI
// file, which this build does not support. A variable path is "<section>\<name>"; without '\' the section is
// "Options", and a section with '\' names a key further down.
//
// OnChange runs on the thread that set the value or on the manager's thread, while the manager holds its
// variable list lock: a handler that touches the user interface must post to the interface thread, and must
// not create or destroy variables while a thread the manager waits for holds a lock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "base/StringList.h"
#include "base/settings/RegSettings.h"
#include "base/threads/QelCriticalSection.h"
#include "base/threads/QelThread.h"
#include "platform/ThreadSafety.h"
#include "platform/registry/Registry.h"

namespace base {

BASE_EXCEPTION_CLASS(EIniFileError, Exception);

class tIniFileManager;
class tIniVariable;

using TIniChangeEvent = std::function<void(tIniVariable& Sender)>;

// Flags of a variable.
constexpr uint32_t INIVAR_EMPTY_IS_MISSING = 1;  // tIniString: an empty stored text reads as the default
constexpr uint32_t INIVAR_SCRAMBLED = 2;         // tIniString: always stored protected
constexpr uint32_t INIVAR_READ_ONLY = 4;         // never saved

// One store, shared by the variables that name it.
class tIniFileDefinition : public tCObject, public std::enable_shared_from_this<tIniFileDefinition> {
 public:
  explicit tIniFileDefinition(std::string FileName);
  // The store's registry object, opened (and its key created) on first use. Throws EIniFileError for an INI
  // store.
  tQelRegIniFile& RegIni();
  const std::string FileName;
  const bool IsIniFile;

 private:
  platform::Mutex lock_;
  std::unique_ptr<tQelRegIniFile> regIni_ TS_GUARDED_BY(lock_);
};

// Splits a variable path into its section and name.
void SplitIniPath(const std::string& Path, std::string& Section, std::string& Name);
// True when the store name's first field is neither "hklm" nor "hkcu".
bool IsIniStoreName(const std::string& FileName);
// The program's INI file name (its base name with ".ini"), what an empty store name stands for.
std::string DefaultIniFileName();

class tIniVariable : public tCObject {
 public:
  ~tIniVariable() override;

  std::atomic<uint32_t> RefreshInterval{10000};
  const std::string Path;
  const std::string FileName;
  std::atomic<bool> Modified{false};
  std::atomic<uint32_t> LastAccess{0};
  TIniChangeEvent OnChange;
  const uint32_t Flags;
  const std::string Description;

  const std::string& Section() const { return section_; }
  const std::string& Name() const { return name_; }
  // The store; it stays with the variable when the manager goes, so a change is still saved by the caller.
  std::shared_ptr<tIniFileDefinition> Definition() const;
  // The manager that refreshes the variable; nullptr once it was shut down or the variable unregistered.
  std::shared_ptr<tIniFileManager> Manager() const;
  bool ReadOnly() const { return (Flags & INIVAR_READ_ONLY) != 0; }

  virtual void DoChange();
  virtual std::string GetAsString() const = 0;
  virtual void SetAsString(const std::string& Text) = 0;
  virtual void Load() = 0;
  // False (and nothing done) for a read-only variable.
  virtual bool Save() = 0;
  virtual bool IsModified() { return Modified; }
  // True for a variable whose value its owner may change without telling it: only a look finds the change, so the
  // manager looks at it once per interval even while the store is unchanged.
  virtual bool ChangesFoundByLooking() const { return false; }

 protected:
  tIniVariable(std::string Path, std::string FileName, std::string Description, TIniChangeEvent OnChange,
               uint32_t Flags);
  // Registers with the manager and loads; the typed constructors call it last.
  void Register();
  // The stored text, or Default (which is then written at once) when the value is missing.
  std::string ReadValue(const std::string& Default);
  // Write the text (plain or protected); clears Modified. On a failure Modified stays set and the manager's next
  // pass tries again; without a manager (after its shutdown) the failure is logged, as nothing would retry it.
  void WriteValue(const std::string& Text);
  void WriteScrambledValue(const std::string& Text);
  void Touch();
  // Leaves the manager; every typed destructor calls it first, so the manager never reaches a half-destroyed
  // variable.
  void Unregister();

 private:
  friend class tIniFileManager;
  // The registry's change stamp when the manager's pass last loaded the variable, and the store it loaded from
  // (the manager's pass alone reads and writes them, under its list lock).
  std::string loadedStamp_;
  const void* loadedDefinition_ = nullptr;
  void WriteFailed(const std::string& What);
  std::string section_, name_;
  mutable platform::Mutex linkLock_;  // definition_ and manager_; taken after the manager's variable list lock
  std::shared_ptr<tIniFileDefinition> definition_ TS_GUARDED_BY(linkLock_);
  std::weak_ptr<tIniFileManager> manager_ TS_GUARDED_BY(linkLock_);
};

class tIniString : public tIniVariable {
 public:
  tIniString(std::string Path, std::string Default, std::string FileName = "", std::string Description = "",
             TIniChangeEvent OnChange = {}, uint32_t Flags = 0);
  ~tIniString() override { Unregister(); }
  std::string Value() const;
  void SetValue(const std::string& V);
  const std::string Default;
  // TAB-separated texts; a value holding one of them (ignoring case) is stored protected.
  std::string ScrambleMarkers;

  std::string GetAsString() const override { return Value(); }
  void SetAsString(const std::string& Text) override { SetValue(Text); }
  void Load() override;
  bool Save() override;

 private:
  mutable platform::Mutex valueLock_;
  std::string value_ TS_GUARDED_BY(valueLock_);
};

class tIniInteger : public tIniVariable {
 public:
  tIniInteger(std::string Path, int32_t Default, std::string FileName = "", std::string Description = "",
              TIniChangeEvent OnChange = {}, uint32_t Flags = 0);
  ~tIniInteger() override { Unregister(); }
  int32_t Value() const { return value_; }
  void SetValue(int32_t V);
  std::string GetAsString() const override;
  // Throws EConvertError for a text that is not a number.
  void SetAsString(const std::string& Text) override;
  void Load() override;
  bool Save() override;

 private:
  std::atomic<int32_t> value_;
};

class tIniBoolean : public tIniVariable {
 public:
  tIniBoolean(std::string Path, bool Default, std::string FileName = "", std::string Description = "",
              TIniChangeEvent OnChange = {}, uint32_t Flags = 0);
  ~tIniBoolean() override { Unregister(); }
  bool Value() const { return value_; }
  void SetValue(bool V);
  std::string GetAsString() const override { return value_ ? "1" : "0"; }
  // Only the exact text "1" is true.
  void SetAsString(const std::string& Text) override { SetValue(Text == "1"); }
  void Load() override;
  bool Save() override;

 private:
  std::atomic<bool> value_;
};

// Bound to an integer that its owner keeps (and may change at any time); the owner's changes are found and saved
// by the manager.
class tIniPInteger : public tIniVariable {
 public:
  tIniPInteger(int32_t* ValuePtr, std::string Path, int32_t Default, std::string FileName = "",
               std::string Description = "", TIniChangeEvent OnChange = {}, uint32_t Flags = 0);
  ~tIniPInteger() override { Unregister(); }
  int32_t Value() const;
  std::string GetAsString() const override;
  // Writes the owner's integer; the manager finds the change by IsModified (after its shutdown it is saved at
  // once). Throws EConvertError.
  void SetAsString(const std::string& Text) override;
  void Load() override;
  bool Save() override;
  bool IsModified() override;
  bool ChangesFoundByLooking() const override { return true; }

 private:
  void Store(int32_t V);
  int32_t* valuePtr_;
  std::atomic<int32_t> lastValue_;
};

// The settings manager: the stores and the variables, and the thread that saves modified variables and reloads
// the others once their refresh interval has passed since their last access. A variable loaded since the stores
// last changed rests: it is due again only when a store changes (the thread waits on the stores' change watch),
// unless its owner can change it unseen (ChangesFoundByLooking) or the stores cannot be watched.
class tIniFileManager : public TCThread, public std::enable_shared_from_this<tIniFileManager> {
 public:
  // The one manager, made and started on first use (again after IniFileManagerShutdown). The reference keeps
  // it alive while a shutdown runs elsewhere.
  static std::shared_ptr<tIniFileManager> Instance();

  ~tIniFileManager() override;
  void Terminate() override;

  // The thread's pass period is ten steps of StepMs (100 ms): it sleeps until the first variable is due, in whole
  // pass periods and at most a hundred steps (six thousand while the stores are watched), and at most a pass period
  // after a variable registered or a save failed; after a store changed, until a variable's interval has passed.
  // Tests shorten it.
  void SetStepMs(uint32_t StepMs) { stepMs_ = StepMs; }

  void RegisterVariable(tIniVariable& Var);
  void UnregisterVariable(tIniVariable& Var);
  // One refresh pass (what the thread runs between its pauses), by the stores' stamp read afresh.
  void RefreshPass();
  // Milliseconds until the first registered variable is due for a refresh (0 when one is due now; UINT32_MAX when
  // every one rests until a store changes), by the stores' stamp read afresh.
  uint32_t NextRefreshDueMs();
  // A variable needs a pass sooner than the thread planned (a save failed and waits for its retry): the next pass
  // comes within a pass period. Any thread.
  void Nudge();

  tQelCriticalSection& IniFileListLock() { return iniFileListLock_; }
  tQelCriticalSection& VarListLock() { return varListLock_; }

 protected:
  tIniFileManager();
  void Execute() override;

 private:
  friend void IniFileManagerShutdown();
  // Saves what is modified and lets every variable go; they keep their values and stores.
  void DetachAll(bool SaveModified);
  // Store names with their tIniFileDefinition (owned by definitions_).
  TStringList iniFileList_ TS_GUARDED_BY(iniFileListLock_);
  std::vector<std::shared_ptr<tIniFileDefinition>> definitions_ TS_GUARDED_BY(iniFileListLock_);
  tQelCriticalSection iniFileListLock_;
  TStringList varList_ TS_GUARDED_BY(varListLock_);  // variable paths with their variables
  tQelCriticalSection varListLock_;
  // True when the variable was loaded by a pass since the stores last changed (Stamp) and nothing but a store's
  // change can make it differ from what it holds.
  bool Resting(tIniVariable& Var, const std::string& Stamp) TS_REQUIRES(varListLock_);
  // As the public ones, by the stores' stamp given (empty: not known).
  void RefreshPass(const std::string& Stamp);
  uint32_t NextRefreshDueMs(const std::string& Stamp);
  // The stores' stamp for the thread's planning and passes. While the stores are watched the thread keeps a stamp
  // it read once they had settled, until the watch tells of a change or the stamp is MaxAgeMs old; else it is read
  // every time. The thread's own, as are the members below.
  std::string PassStamp(uint32_t MaxAgeMs);
  std::optional<std::string> keptStamp_;
  std::chrono::steady_clock::time_point keptAt_;
  bool settled_ = false;  // the watch told of no change at the last pass
  std::atomic<uint32_t> stepMs_{100};
  platform::RegistryChangeWatch watch_;
  std::atomic<bool> nudged_{false};  // a variable registered or a save failed since the thread last looked
  std::vector<tIniVariable*> warned_;
};

// Stops the manager's thread and waits for it, saves the variables still modified, and detaches the registered
// ones: they keep their values and stores and are no longer refreshed, and a later change is saved at once by
// the thread that makes it. Safe while other threads load, save, make or destroy variables. Each deliverable
// calls it from its release path; a static destructor does it as a fallback.
void IniFileManagerShutdown();

}  // namespace base
