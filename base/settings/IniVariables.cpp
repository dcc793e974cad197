#include "base/settings/IniVariables.h"

#include <algorithm>
#include <chrono>

#include "base/SysUtils.h"
#include "base/core/LogHook.h"
#include "base/core/SysClock.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/ThreadSafety.h"
#include "platform/registry/Registry.h"

namespace base {

namespace {

// What ReadValue passes as the default to tell a missing value from a stored one.
const std::string kMissing = "\x21\x22\x23\x24\x21\x22\x23\x25";

bool SameRoot(const std::string& field, const char* root) { return SameText(field, root); }

std::string FirstField(const std::string& FileName) { return FileName.substr(0, FileName.find('\\')); }

bool ParseNumber(const std::string& text, int32_t& out) { return platform::ParseInt32(text, out); }

// The stores' change stamp; empty when it cannot be read (every due variable is then read, as when nothing is
// known).
std::string ReadStamp() {
  try {
    return platform::RegistryChangeStamp();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

// ---- stores

void SplitIniPath(const std::string& Path, std::string& Section, std::string& Name) {
  size_t slash = Path.find_last_of('\\');
  if (slash == std::string::npos) {
    Section = "Options";
    Name = Path;
  } else {
    Section = Path.substr(0, slash);
    Name = Path.substr(slash + 1);
  }
}

bool IsIniStoreName(const std::string& FileName) {
  std::string first = FirstField(FileName);
  return !(SameRoot(first, "hklm") || SameRoot(first, "hkcu"));
}

std::string DefaultIniFileName() {
  std::string path = platform::ProgramPath();
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name + ".ini";
}

tIniFileDefinition::tIniFileDefinition(std::string Name)
    : FileName(std::move(Name)), IsIniFile(IsIniStoreName(FileName)) {}

tQelRegIniFile& tIniFileDefinition::RegIni() {
  if (IsIniFile) throw EIniFileError("INI files disabled at compile time");
  platform::Lock guard(lock_);
  if (!regIni_) {
    size_t slash = FileName.find('\\');
    std::string key = slash == std::string::npos ? "" : FileName.substr(slash + 1);
    auto root = SameRoot(FirstField(FileName), "hklm") ? platform::RegRoot::LocalMachine
                                                        : platform::RegRoot::CurrentUser;
    regIni_ = std::make_unique<tQelRegIniFile>(root, key);
  }
  return *regIni_;
}

// ---- variables

tIniVariable::tIniVariable(std::string P, std::string F, std::string D, TIniChangeEvent Change, uint32_t Fl)
    : Path(std::move(P)),
      FileName(F.empty() ? DefaultIniFileName() : std::move(F)),
      OnChange(std::move(Change)),
      Flags(Fl),
      Description(std::move(D)) {
  SplitIniPath(Path, section_, name_);
}

tIniVariable::~tIniVariable() { Unregister(); }

std::shared_ptr<tIniFileDefinition> tIniVariable::Definition() const {
  platform::Lock guard(linkLock_);
  return definition_;
}

std::shared_ptr<tIniFileManager> tIniVariable::Manager() const {
  platform::Lock guard(linkLock_);
  return manager_.lock();
}

void tIniVariable::Unregister() {
  // The reference keeps the manager alive while a shutdown runs on another thread.
  if (auto manager = Manager()) manager->UnregisterVariable(*this);
}

void tIniVariable::Register() {
  tIniFileManager::Instance()->RegisterVariable(*this);
  Load();
}

void tIniVariable::DoChange() {
  if (OnChange) OnChange(*this);
}

void tIniVariable::Touch() { LastAccess = SysTickCount(); }

std::string tIniVariable::ReadValue(const std::string& Default) {
  auto def = Definition();
  if (!def) return Default;
  std::string text = def->RegIni().ReadString(section_, name_, kMissing);
  if (text == kMissing) {
    WriteValue(Default);
    return Default;
  }
  return text;
}

void tIniVariable::WriteValue(const std::string& Text) {
  try {
    auto def = Definition();
    if (!def) return;
    def->RegIni().platform::RegIniFile::WriteString(section_, name_, Text);
    Modified = false;
  } catch (const std::exception& e) {
    WriteFailed(e.what());
  }
}

void tIniVariable::WriteScrambledValue(const std::string& Text) {
  try {
    auto def = Definition();
    if (!def) return;
    def->RegIni().WriteWrappedString(section_, name_, Text);
    Modified = false;
  } catch (const std::exception& e) {
    WriteFailed(e.what());
  }
}

void tIniVariable::WriteFailed(const std::string& What) {
  // With a manager the variable stays modified and its next pass tries again (the manager may be sleeping until
  // the stores change: it plans afresh).
  if (auto manager = Manager()) {
    manager->Nudge();
    return;
  }
  LogMessage(1, "tIniVariable", "ERROR\tSAVE\t" + FileName + "\\" + Path + "\t" + What);
}

tIniString::tIniString(std::string P, std::string D, std::string F, std::string Desc, TIniChangeEvent C,
                       uint32_t Fl)
    : tIniVariable(std::move(P), std::move(F), std::move(Desc), std::move(C), Fl), Default(D), value_(D) {
  Register();
}

std::string tIniString::Value() const {
  platform::Lock guard(valueLock_);
  return value_;
}

void tIniString::SetValue(const std::string& V) {
  {
    platform::Lock guard(valueLock_);
    if (V == value_) return;
    value_ = V;
  }
  Modified = true;
  Save();
  DoChange();
}

void tIniString::Load() {
  Touch();
  if (!Definition()) return;
  std::string text;
  if (Flags & INIVAR_EMPTY_IS_MISSING) {
    text = ReadValue("");
    if (text.empty()) text = Default;
  } else {
    text = ReadValue(Value());
  }
  Modified = false;
  {
    platform::Lock guard(valueLock_);
    if (text == value_) return;
    value_ = text;
  }
  DoChange();
}

bool tIniString::Save() {
  Touch();
  if (ReadOnly()) return false;
  std::string v = Value();
  bool scramble = (Flags & INIVAR_SCRAMBLED) != 0;
  if (!scramble && !ScrambleMarkers.empty()) {
    std::string upper = UpperCase(v);
    size_t start = 0;
    while (start <= ScrambleMarkers.size() && !scramble) {
      size_t tab = ScrambleMarkers.find('\t', start);
      std::string marker = ScrambleMarkers.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
      if (!marker.empty() && upper.find(UpperCase(marker)) != std::string::npos) scramble = true;
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
  }
  if (scramble)
    WriteScrambledValue(v);
  else
    WriteValue(v);
  return true;
}

tIniInteger::tIniInteger(std::string P, int32_t D, std::string F, std::string Desc, TIniChangeEvent C, uint32_t Fl)
    : tIniVariable(std::move(P), std::move(F), std::move(Desc), std::move(C), Fl), value_(D) {
  Register();
}

void tIniInteger::SetValue(int32_t V) {
  if (value_.exchange(V) == V) return;
  Modified = true;
  Save();
  DoChange();
}

std::string tIniInteger::GetAsString() const { return std::to_string(value_.load()); }

void tIniInteger::SetAsString(const std::string& Text) { SetValue(StrToInt(Text)); }

void tIniInteger::Load() {
  Touch();
  if (!Definition()) return;
  int32_t v = value_;
  ParseNumber(ReadValue(std::to_string(v)), v);
  Modified = false;
  if (value_.exchange(v) != v) DoChange();
}

bool tIniInteger::Save() {
  Touch();
  if (ReadOnly()) return false;
  WriteValue(GetAsString());
  return true;
}

tIniBoolean::tIniBoolean(std::string P, bool D, std::string F, std::string Desc, TIniChangeEvent C, uint32_t Fl)
    : tIniVariable(std::move(P), std::move(F), std::move(Desc), std::move(C), Fl), value_(D) {
  Register();
}

void tIniBoolean::SetValue(bool V) {
  if (value_.exchange(V) == V) return;
  Modified = true;
  Save();
  DoChange();
}

void tIniBoolean::Load() {
  Touch();
  if (!Definition()) return;
  int32_t n = 0;
  if (!ParseNumber(ReadValue(value_ ? "1" : "0"), n)) n = 0;
  bool v = n != 0;
  Modified = false;
  if (value_.exchange(v) != v) DoChange();
}

bool tIniBoolean::Save() {
  Touch();
  if (ReadOnly()) return false;
  WriteValue(GetAsString());
  return true;
}

tIniPInteger::tIniPInteger(int32_t* ValuePtr, std::string P, int32_t D, std::string F, std::string Desc,
                           TIniChangeEvent C, uint32_t Fl)
    : tIniVariable(std::move(P), std::move(F), std::move(Desc), std::move(C), Fl), valuePtr_(ValuePtr), lastValue_(D) {
  Store(D);
  Register();
}

int32_t tIniPInteger::Value() const { return std::atomic_ref<int32_t>(*valuePtr_).load(); }

void tIniPInteger::Store(int32_t V) { std::atomic_ref<int32_t>(*valuePtr_).store(V); }

std::string tIniPInteger::GetAsString() const { return std::to_string(Value()); }

void tIniPInteger::SetAsString(const std::string& Text) {
  Store(StrToInt(Text));
  // Without a manager nobody would find the change: it is saved here.
  if (!Manager() && IsModified() && !ReadOnly()) Save();
}

void tIniPInteger::Load() {
  Touch();
  if (!Definition()) return;
  int32_t old = Value(), v = old;
  ParseNumber(ReadValue(std::to_string(old)), v);
  Modified = false;
  if (v != old) {
    Store(v);
    lastValue_ = v;
    DoChange();
  }
}

bool tIniPInteger::Save() {
  Touch();
  if (ReadOnly()) return false;
  WriteValue(GetAsString());
  return true;
}

bool tIniPInteger::IsModified() {
  int32_t v = Value();
  if (!Modified && v != lastValue_) {
    lastValue_ = v;
    Modified = true;
    DoChange();
  }
  return Modified;
}

// ---- manager

namespace {

struct ManagerHolder {
  platform::Mutex lock;
  std::shared_ptr<tIniFileManager> manager TS_GUARDED_BY(lock);
  ~ManagerHolder() { IniFileManagerShutdown(); }
};

ManagerHolder& Holder() {
  static ManagerHolder holder;
  return holder;
}

}  // namespace

tIniFileManager::tIniFileManager() : TCThread(true) {
  iniFileList_.SetSorted(true);
  iniFileList_.SetDuplicates(TDuplicates::dupError);
  varList_.SetSorted(true);
  varList_.SetDuplicates(TDuplicates::dupAccept);
  iniFileListLock_.SetName(ClassName() + ".IniFileList");
  varListLock_.SetName(ClassName() + ".VarList");
}

std::shared_ptr<tIniFileManager> tIniFileManager::Instance() {
  auto& h = Holder();
  platform::Lock guard(h.lock);
  if (!h.manager) {
    h.manager.reset(new tIniFileManager());
    h.manager->Resume();
  }
  return h.manager;
}

void IniFileManagerShutdown() {
  auto& h = Holder();
  std::shared_ptr<tIniFileManager> manager;
  {
    platform::Lock guard(h.lock);
    manager = std::move(h.manager);
  }
  if (!manager) return;
  // Not under the holder's lock: a change handler on the manager's thread may make a variable meanwhile.
  manager->Stop();
  manager->DetachAll(true);
  // Threads inside Unregister or Register hold their own reference; the last one frees the manager.
}

tIniFileManager::~tIniFileManager() {
  Stop();
  DetachAll(false);  // variables that registered while the shutdown ran
}

void tIniFileManager::DetachAll(bool SaveModified) {
  tQelLockGuard guard(varListLock_);
  for (int i = 0; i < varList_.Count(); ++i) {
    auto* var = static_cast<tIniVariable*>(varList_.Objects(i));
    if (SaveModified) {
      try {
        if (!var->ReadOnly() && var->IsModified()) var->Save();
      } catch (const std::exception&) {
      }
    }
    platform::Lock link(var->linkLock_);
    var->manager_.reset();
  }
  varList_.Clear();
  warned_.clear();
}

void tIniFileManager::Terminate() {
  TCThread::Terminate();
  watch_.Wake();
}

void tIniFileManager::Nudge() {
  nudged_ = true;
  watch_.Wake();
}

void tIniFileManager::RegisterVariable(tIniVariable& Var) {
  std::shared_ptr<tIniFileDefinition> def;
  {
    tQelLockGuard guard(iniFileListLock_);
    std::string key = LowerCase(Var.FileName);
    int index = -1;
    if (iniFileList_.Find(key, index)) {
      def = static_cast<tIniFileDefinition*>(iniFileList_.Objects(index))->shared_from_this();
    } else {
      def = std::make_shared<tIniFileDefinition>(Var.FileName);
      definitions_.push_back(def);
      iniFileList_.AddObject(key, def.get());
    }
  }
  tQelLockGuard guard(varListLock_);
  {
    platform::Lock link(Var.linkLock_);
    Var.definition_ = def;
    Var.manager_ = weak_from_this();
  }
  varList_.AddObject(Var.Path, &Var);
  Nudge();
}

void tIniFileManager::UnregisterVariable(tIniVariable& Var) {
  tQelLockGuard guard(varListLock_);
  int index = varList_.IndexOfObject(&Var);
  if (index >= 0) varList_.Delete(index);
  {
    platform::Lock link(Var.linkLock_);
    Var.manager_.reset();
  }
  std::erase(warned_, &Var);
}

void tIniFileManager::RefreshPass() { RefreshPass(ReadStamp()); }

void tIniFileManager::RefreshPass(const std::string& Stamp) {
  // A variable loaded since the store last changed would read what it holds: it counts as refreshed without a
  // read. Stamp was taken before the reads, so a write while they run is read at the next pass.
  tQelLockGuard guard(varListLock_);
  uint32_t now = SysTickCount();
  for (int i = 0; i < varList_.Count(); ++i) {
    auto* var = static_cast<tIniVariable*>(varList_.Objects(i));
    if (var->RefreshInterval >= platform::TickDiff(now, var->LastAccess)) continue;
    const bool modified = var->IsModified();
    const void* definition = var->Definition().get();
    if (!modified && !Stamp.empty() && var->loadedStamp_ == Stamp && var->loadedDefinition_ == definition) {
      var->LastAccess = now;
      continue;
    }
    var->loadedStamp_.clear();
    // One bad value must not stop the refresh of the others: each variable is handled on its own, and its
    // first failure is reported once.
    try {
      if (!var->ReadOnly() && modified) {
        var->Save();
      } else {
        var->Load();
        var->loadedStamp_ = Stamp;
        var->loadedDefinition_ = definition;
      }
    } catch (const std::exception& e) {
      var->LastAccess = now;
      if (std::find(warned_.begin(), warned_.end(), var) == warned_.end()) {
        warned_.push_back(var);
        LogMessage(1, ClassName(), "WARNING\tREFRESH\t" + var->FileName + "\\" + var->Path + "\t" + e.what());
      }
    }
  }
}

bool tIniFileManager::Resting(tIniVariable& Var, const std::string& Stamp) {
  return !Stamp.empty() && !Var.ChangesFoundByLooking() && !Var.Modified && Var.loadedStamp_ == Stamp &&
         Var.loadedDefinition_ == Var.Definition().get();
}

uint32_t tIniFileManager::NextRefreshDueMs() {
  // Without a watch on the stores nothing rests: a change is found by looking.
  return NextRefreshDueMs(watch_.Watching() ? ReadStamp() : std::string());
}

uint32_t tIniFileManager::NextRefreshDueMs(const std::string& Stamp) {
  tQelLockGuard guard(varListLock_);
  const uint32_t now = SysTickCount();
  uint32_t next = UINT32_MAX;
  for (int i = 0; i < varList_.Count(); ++i) {
    auto* var = static_cast<tIniVariable*>(varList_.Objects(i));
    if (Resting(*var, Stamp)) continue;
    const uint32_t interval = var->RefreshInterval;
    const uint32_t passed = platform::TickDiff(now, var->LastAccess);
    // A pass refreshes a variable once more than its interval has passed.
    next = std::min(next, passed > interval ? 0 : interval - passed + 1);
  }
  return next;
}

void tIniFileManager::Execute() {
  // Nothing wakes the thread while no variable is due: it sleeps until the first one is, in whole pass periods so
  // that variables due close together share a pass. A variable that registers or a save that failed brings the
  // pass to within a pass period: an interval lowered right after a variable registered is seen then. A change of
  // a store brings it to the first moment a variable's interval has passed (a pass reloads nothing before), so that
  // a burst of writes to the stores is read in one pass, and the writes of a start-up in the pass that was due
  // anyway. Resting variables wait for a store's change; the longest sleep is a last look in case the watch missed
  // one.
  using std::chrono::milliseconds;
  while (!Terminated()) {
    const uint32_t pass = 10 * std::max<uint32_t>(stepMs_.load(), 1);
    const uint32_t longest = (watch_.Watching() ? 600 : 10) * pass;
    const auto inPasses = [pass](uint32_t ms) { return milliseconds(std::max(pass, (ms + pass - 1) / pass * pass)); };
    const uint32_t due = std::min(NextRefreshDueMs(watch_.Watching() ? PassStamp(longest) : std::string()), longest);
    auto wake = std::chrono::steady_clock::now() + inPasses(due);
    bool stores = true;  // once a change is seen the pass is planned: further changes wait for it
    for (;;) {
      const auto left = std::chrono::ceil<milliseconds>(wake - std::chrono::steady_clock::now()).count();
      const auto woke = watch_.Wait(static_cast<uint32_t>(std::max<int64_t>(left, 0)), stores);
      if (Terminated() || woke == platform::RegistryChangeWatch::Woke::Timeout) break;
      if (woke == platform::RegistryChangeWatch::Woke::Woken && !nudged_.exchange(false)) continue;
      uint32_t soonest = pass;
      if (woke == platform::RegistryChangeWatch::Woke::Changed) {
        stores = false;
        soonest = std::min(NextRefreshDueMs(std::string()), longest);  // no variable rests once a store changed
      }
      wake = std::min(wake, std::chrono::steady_clock::now() + inPasses(soonest));
    }
    if (Terminated()) break;
    // The pass goes by the stores' stamp as of now: what changed before it is seen by it.
    settled_ = !watch_.Forget();
    if (!settled_) keptStamp_.reset();
    RefreshPass(PassStamp(longest));
  }
}

std::string tIniFileManager::PassStamp(uint32_t MaxAgeMs) {
  // A stamp read after the watch's last Forget holds until the watch tells of a change: a write since that Forget is
  // in the stamp or told by the next one. But a commit shows in the stamp only after its files were written, with no
  // event of its own: a stamp read right after a change was told may miss the commit that made it. So only a stamp
  // read while the stores are settled (no change told for a pass period) is kept. The kept stamp is read afresh at
  // the longest sleep all the same, a last look in case the watch missed a change.
  const auto now = std::chrono::steady_clock::now();
  if (watch_.Watching() && keptStamp_ && now - keptAt_ < std::chrono::milliseconds(MaxAgeMs)) return *keptStamp_;
  keptStamp_.reset();
  std::string stamp = ReadStamp();
  if (watch_.Watching() && settled_ && !stamp.empty()) {
    keptStamp_ = stamp;
    keptAt_ = now;
  }
  return stamp;
}

}  // namespace base
