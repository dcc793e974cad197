/*
 * Finds plug-in files by name prefix and binds their entries to function pointers. Constructing a
 * binding loads its file, so a failed load shows later as null entries, not as an error. The three
 * record families share their loading, counting and gate through THostRecordLibrary, while
 * tKZT_Library keeps its own. The gate opens before an initialise entry runs and closes before the
 * finalise entry, and the module is freed only after that.
 */
#include "app/binding/PluginLibraries.h"

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "base/SysUtils.h"

namespace app {
namespace {

bool PluginNameMatches(const std::string& name, const std::string& prefix) {
  // At least one character must stand between prefix and extension: with "KZT_", "KZT_.so" has 7
  // characters and fails, "KZT_a.so" has 8 and passes. Testing the length first also keeps the
  // pointer to the last three characters inside the name.
  return name.size() > prefix.size() + 3 && strncasecmp(name.c_str(), prefix.c_str(), prefix.size()) == 0 &&
         strcasecmp(name.c_str() + name.size() - 3, ".so") == 0;
}

// The file name without folder and extension.
std::string PluginBaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

std::vector<std::string> FindPluginFiles(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (PluginNameMatches(entry->d_name, prefix)) names.push_back(entry->d_name);
    closedir(dir);
  }
  // readdir promises no order, so sorting makes FirstPluginFile's choice repeatable. The
  // comparison is by bytes: "KZT_B.so" comes before "KZT_a.so".
  std::sort(names.begin(), names.end());
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (auto& name : names) name = base + name;
  return names;
}

std::string FirstPluginFile(const std::string& folder, const std::string& prefix) {
  const auto files = FindPluginFiles(folder, prefix);
  return files.empty() ? std::string() : files.front();
}

THostRecordLibrary::THostRecordLibrary(std::string FileName, TLibraryLoader& Loader)
    : fileName_(std::move(FileName)), loader_(Loader) {}

THostRecordLibrary::~THostRecordLibrary() {
  // A family's destructor has already finalised and freed; this only covers a family that did not.
  FreeModule();
  std::memset(Record.Password, 0, sizeof Record.Password);
}

void THostRecordLibrary::LoadModule(const char* InitializeName, const char* FinalizeName) {
  if (module_ || fileName_.empty()) return;
  // When this fails, module_ stays null and Bind sets each entry to null. A family must therefore
  // bind its own entries after LoadModule.
  module_ = loader_.Load(fileName_);
  Bind(initialize_, InitializeName);
  Bind(finalize_, FinalizeName);
}

void THostRecordLibrary::FreeModule() {
  if (module_) loader_.Free(module_);
  // A null module_ makes a second call harmless: the base destructor calls this again after the
  // family's.
  module_ = nullptr;
  initialize_ = nullptr;
  finalize_ = nullptr;
}

uint32_t THostRecordLibrary::Initialize() {
  // Counted before anything can fail, so a call that answers PLUGIN_RESULT_FALSE still needs its
  // Finalize.
  if (++refCount_ != 1) return PLUGIN_RESULT_IN_USE;
  Record.Size = sizeof(TPluginHostRecord);
  Record.Loaded = 0;
  std::memset(Record.LibraryId, 0, sizeof Record.LibraryId);
  Record.Handle = nullptr;
  if (!initialize_) return PLUGIN_RESULT_FALSE;
  // Gives the entry's second argument a place to write; the value is dropped.
  void* local = nullptr;
  // Finalize leaves the gate closed, so it must open before the entry for callbacks made during
  // the call to pass.
  Gate.Open();
  // The handle is the one the plug-in wrote into the record.
  const uint32_t result = initialize_(&Record, &local);
  Gate.Register(Record.Handle);
  return result;
}

uint32_t THostRecordLibrary::Finalize() {
  if (--refCount_ != 0) return PLUGIN_RESULT_IN_USE;
  Gate.Close();
  const uint32_t result = finalize_ ? finalize_(Record.Handle) : PLUGIN_RESULT_FALSE;
  // The caller must fill Password again before the next outermost Initialize.
  std::memset(Record.Password, 0, sizeof Record.Password);
  return result;
}

TWBQ_Library::TWBQ_Library(const std::string& FileName, TLibraryLoader& Loader)
    : THostRecordLibrary(FileName, Loader) {
  LoadModule("WBQ_Initialize", "WBQ_Finalize");
  Bind(addContact_, "WBQ_AddContact");
  Bind(updateContact_, "WBQ_UpdateContact");
  Bind(deleteContact_, "WBQ_DeleteContact");
  Bind(reqContactList_, "WBQ_ReqContactList");
  Bind(updateMyProfile_, "WBQ_UpdateMyProfile");
  Bind(reqMyProfile_, "WBQ_ReqMyProfile");
  Bind(getBlockedUsers_, "WBQ_GetBlockedUsers");
  Bind(setBlockedUsers_, "WBQ_SetBlockedUsers");
}

TWBQ_Library::~TWBQ_Library() {
  // Must precede FreeModule, because the finalise entry lies in the module. Without an open
  // Initialize the count goes from 0 to -1 and the plug-in is not called.
  Finalize();
  FreeModule();
}

bool TWBQ_Library::ReadBlockedUsers(std::string& List, uint32_t InitialSize) {
  List.clear();
  std::string buffer(std::max<uint32_t>(InitialSize, 1), '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    uint32_t size = static_cast<uint32_t>(buffer.size());
    const uint32_t result = GetBlockedUsers(buffer.data(), size);
    // One retry, and only for a size that really grows and is at most 64 MiB. With a buffer of
    // 65000 and an answer of 80000, the second attempt passes 80000 bytes; if that is too small as
    // well, the result is false.
    if (result == PLUGIN_RESULT_BUFFER_TOO_SMALL && attempt == 0 && size > buffer.size() && size <= 64u << 20) {
      buffer.assign(size, '\0');
      continue;
    }
    if (result != PLUGIN_RESULT_OK) return false;
    // size is the plug-in's own figure and may exceed the buffer: 70000 reported for 65000 bytes
    // reads at most 65000, and less if a null byte comes first.
    List.assign(buffer.data(), strnlen(buffer.data(), std::min<size_t>(size, buffer.size())));
    return true;
  }
  return false;
}

TXQT_Library::TXQT_Library(const std::string& FileName, TLibraryLoader& Loader)
    : THostRecordLibrary(FileName, Loader) {
  LoadModule("XQT_Initialize", "XQT_Finalize");
  Bind(login_, "XQT_Login");
  Bind(activateService_, "XQT_ActivateService");
  Bind(deactivateService_, "XQT_DeactivateService");
  Bind(interrogateService_, "XQT_InterrogateService");
  Bind(refresh_, "XQT_Refresh");
}

TXQT_Library::~TXQT_Library() {
  Finalize();
  FreeModule();
}

TYMT_Library::TYMT_Library(const std::string& FileName, TLibraryLoader& Loader)
    : THostRecordLibrary(FileName, Loader) {
  LoadModule("YMT_Initialize", "YMT_Finalize");
  Bind(addCall_, "YMT_AddCall");
  Bind(updateCall_, "YMT_UpdateCall");
  Bind(deleteCall_, "YMT_DeleteCall");
  Bind(reqCallList_, "YMT_ReqCallList");
  Bind(reqMissedCallList_, "YMT_ReqMissedCallList");
}

TYMT_Library::~TYMT_Library() {
  Finalize();
  FreeModule();
}

tKZT_Library::tKZT_Library(const std::string& FileName, TLibraryLoader& Loader)
    : fileName_(FileName), loader_(Loader) {
  // Inside a constructor the virtual call runs this class's Load, even if a derived class
  // overrides it.
  Load();
}

tKZT_Library::~tKZT_Library() { Unload(); }

void tKZT_Library::Load() {
  if (module_ || fileName_.empty()) return;
  module_ = loader_.Load(fileName_);
  if (!module_) return;
  auto bind = [this](auto& entry, const char* name) {
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(loader_.Symbol(module_, name));
  };
  bind(getLibraryVersion_, "KZT_GetLibraryVersion");
  bind(getLibraryDescription_, "KZT_GetLibraryDescription");
  bind(initializeTerminal_, "KZT_InitializeTerminal");
  bind(initializeTerminalEx_, "KZT_InitializeTerminalEx");
  bind(finalizeTerminal_, "KZT_FinalizeTerminal");
  bind(ringOn_, "KZT_RingOn");
  bind(ringOff_, "KZT_RingOff");
  bind(toneOn_, "KZT_ToneOn");
  bind(toneOff_, "KZT_ToneOff");
  bind(setLoggingHandler_, "KZT_SetLoggingHandler");
}

void tKZT_Library::Unload() {
  FinalizeTerminal();
  // FinalizeTerminal returns before closing the gate when its count does not reach zero, so it is
  // closed here before the module goes.
  Gate.Close();
  if (module_) loader_.Free(module_);
  module_ = nullptr;
  // Cleared entries make later calls answer PLUGIN_RESULT_FALSE instead of jumping into a freed
  // module.
  getLibraryVersion_ = nullptr;
  getLibraryDescription_ = nullptr;
  initializeTerminal_ = nullptr;
  initializeTerminalEx_ = nullptr;
  finalizeTerminal_ = nullptr;
  ringOn_ = nullptr;
  ringOff_ = nullptr;
  toneOn_ = nullptr;
  toneOff_ = nullptr;
  setLoggingHandler_ = nullptr;
}

uint32_t tKZT_Library::GetLibraryDescription(std::string& Description) {
  Description.clear();
  uint32_t result = PLUGIN_RESULT_FALSE;
  if (getLibraryDescription_) {
    std::string buffer(8196, '\0');
    result = getLibraryDescription_(buffer.data(), static_cast<int32_t>(buffer.size()));
    Description.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
  }
  // Only the text falls back; result stays as it was, so a caller can get a usable name along with
  // PLUGIN_RESULT_FALSE.
  if (Description.empty()) {
    Description = PluginBaseName(fileName_);
    if (Description.size() >= 4 && base::SameText(Description.substr(0, 4), "kzt_")) Description.replace(0, 4, "kzt_");
  }
  return result;
}

uint32_t tKZT_Library::InitializeTerminal(::TKZT_EventCallback Callback) {
  // An inner call's Callback is ignored; the plug-in keeps the one from the outermost call.
  if (++refCount_ != 1) return PLUGIN_RESULT_BUFFER_TOO_SMALL;
  terminal_ = nullptr;
  Gate.Open();
  return initializeTerminal_ ? initializeTerminal_(Callback, &terminal_) : PLUGIN_RESULT_FALSE;
}

uint32_t tKZT_Library::FinalizeTerminal() {
  if (--refCount_ != 0) return PLUGIN_RESULT_BUFFER_TOO_SMALL;
  Gate.Close();
  return finalizeTerminal_ ? finalizeTerminal_() : PLUGIN_RESULT_FALSE;
}

}  // namespace app
