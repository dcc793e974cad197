#pragma once
// The bindings of the plug-in families the program finds in its own folder: the directory plug-in (WBQ_*), the
// service plug-in (XQT_*), the call-list plug-in (YMT_*), each given one TPluginHostRecord, and the terminal-control
// plug-ins (KZT_*). Each loads its file once, fetches the entries by name, and answers PLUGIN_RESULT_FALSE (0)
// without a call for an entry the file lacks.
//
// Initialize and Finalize are counted: only the outermost pair reaches the plug-in; the others answer
// PLUGIN_RESULT_IN_USE. The record carries the account's password in plain text because the plug-ins log in with
// it: it is never logged, and it is zeroed once the plug-in has been finalised.
//
// Created, called and freed on the GUI thread.
#include <cstdint>
#include <string>
#include <vector>

#include "app/binding/CallbackGate.h"
#include "app/binding/LibraryLoader.h"
#include "base/plugin/PluginHostRecord.h"

namespace app {

extern "C" {
typedef uint32_t (*TPlugin_Initialize_Fn)(TPluginHostRecord* Record, void** Handle);
typedef uint32_t (*TPlugin_Handle_Fn)(void* Handle);
typedef uint32_t (*TPlugin_Text_Fn)(void* Handle, const char* A);
typedef uint32_t (*TPlugin_Text2_Fn)(void* Handle, const char* A, const char* B);
typedef uint32_t (*TPlugin_Text3_Fn)(void* Handle, const char* A, const char* B, const char* C);
typedef uint32_t (*TWBQ_ReqContactList_Fn)(void* Handle, const char* ContactId, void* Reserved);
typedef uint32_t (*TWBQ_GetBlockedUsers_Fn)(void* Handle, char* Buffer, uint32_t* Size);
typedef uint32_t (*TYMT_ReqCallList_Fn)(void* Handle, int32_t A, int32_t B);
typedef int32_t (*TKZT_GetLibraryVersion_Fn)();
typedef uint32_t (*TKZT_GetLibraryDescription_Fn)(char* Buffer, int32_t Size);
typedef uint32_t (*TKZT_InitializeTerminal_Fn)(::TKZT_EventCallback Callback, void** Terminal);
typedef uint32_t (*TKZT_Void_Fn)();
typedef uint32_t (*TKZT_Value_Fn)(int32_t Value);
typedef uint32_t (*TKZT_SetLoggingHandler_Fn)(TKZT_LogCallback Callback);
}

// Files of a family in `folder`: names that begin with `prefix` (such as "KZT_") and end with ".so", both
// ignoring case, sorted by name. Full paths.
std::vector<std::string> FindPluginFiles(const std::string& folder, const std::string& prefix);
// The first of them, empty when there is none.
std::string FirstPluginFile(const std::string& folder, const std::string& prefix);

// What the three record families share.
class THostRecordLibrary {
 public:
  virtual ~THostRecordLibrary();
  THostRecordLibrary(const THostRecordLibrary&) = delete;
  THostRecordLibrary& operator=(const THostRecordLibrary&) = delete;

  // The caller fills HostBuild, Context, User, Password, Server and the callbacks before Initialize.
  TPluginHostRecord Record{};

  // Outermost call: resets Size (to the record's size), Loaded, LibraryId and Handle and calls the family's
  // initialise entry; the plug-in's handle is then read from the record. Inner calls: PLUGIN_RESULT_IN_USE.
  uint32_t Initialize();
  // Outermost call: the family's finalise entry with the handle, then the password is zeroed. Inner calls:
  // PLUGIN_RESULT_IN_USE.
  uint32_t Finalize();

  const std::string& FileName() const { return fileName_; }
  bool Loaded() const { return module_ != nullptr; }
  void* Handle() const { return Record.Handle; }
  int32_t RefCount() const { return refCount_; }

  // Passed by the plug-in's callbacks (found by its handle); closed before the finalise entry runs.
  TCallbackGate Gate;

 protected:
  THostRecordLibrary(std::string FileName, TLibraryLoader& Loader);
  // Loads the file and binds the family's two lifetime entries; the family binds the rest with Bind.
  void LoadModule(const char* InitializeName, const char* FinalizeName);
  template <class Fn>
  void Bind(Fn& entry, const char* name) {
    entry = module_ ? reinterpret_cast<Fn>(loader_.Symbol(module_, name)) : nullptr;
  }
  // Calls entry(Handle, args...) when bound, PLUGIN_RESULT_FALSE otherwise.
  template <class Fn, class... Args>
  uint32_t Call(Fn entry, Args... args) {
    return entry ? entry(Record.Handle, args...) : PLUGIN_RESULT_FALSE;
  }
  // Frees the module and clears the lifetime entries; the family clears its own.
  void FreeModule();

 private:
  std::string fileName_;
  TLibraryLoader& loader_;
  platform::LibHandle module_ = nullptr;
  int32_t refCount_ = 0;
  TPlugin_Initialize_Fn initialize_ = nullptr;
  TPlugin_Handle_Fn finalize_ = nullptr;
};

class TWBQ_Library : public THostRecordLibrary {
 public:
  explicit TWBQ_Library(const std::string& FileName, TLibraryLoader& Loader = ProgramLibraryLoader());
  ~TWBQ_Library() override;

  uint32_t AddContact(const char* Name, const char* Data) { return Call(addContact_, Name, Data); }
  uint32_t DeleteContact(const char* Name) { return Call(deleteContact_, Name); }
  uint32_t ReqContactList(const char* A, void* B) { return Call(reqContactList_, A, B); }
  uint32_t UpdateMyProfile(const char* Data) { return Call(updateMyProfile_, Data); }
  uint32_t ReqMyProfile() { return Call(reqMyProfile_); }
  // Size: in, the buffer's size; out, what the plug-in wrote or (with PLUGIN_RESULT_BUFFER_TOO_SMALL) needs.
  uint32_t GetBlockedUsers(char* Buffer, uint32_t& Size) { return Call(getBlockedUsers_, Buffer, &Size); }
  // The whole blocked-user list: the buffer grows once to what the plug-in asks for, and the text is never read
  // past the buffer. False when the plug-in did not answer PLUGIN_RESULT_OK.
  bool ReadBlockedUsers(std::string& List, uint32_t InitialSize = 65000);
  uint32_t SetBlockedUsers(const char* List) { return Call(setBlockedUsers_, List); }

 private:
  TPlugin_Text2_Fn addContact_ = nullptr;
  TPlugin_Text2_Fn updateContact_ = nullptr;
  TPlugin_Text_Fn deleteContact_ = nullptr;
  TWBQ_ReqContactList_Fn reqContactList_ = nullptr;
  TPlugin_Text_Fn updateMyProfile_ = nullptr;
  TPlugin_Handle_Fn reqMyProfile_ = nullptr;
  TWBQ_GetBlockedUsers_Fn getBlockedUsers_ = nullptr;
  TPlugin_Text_Fn setBlockedUsers_ = nullptr;
};

class TXQT_Library : public THostRecordLibrary {
 public:
  explicit TXQT_Library(const std::string& FileName, TLibraryLoader& Loader = ProgramLibraryLoader());
  ~TXQT_Library() override;

  uint32_t Login(const char* User, const char* Password, const char* Server) {
    return Call(login_, User, Password, Server);
  }
  uint32_t InterrogateService(const char* Service, const char* Parameter) {
    return Call(interrogateService_, Service, Parameter);
  }
  uint32_t Refresh(const char* Parameter) { return Call(refresh_, Parameter); }

 private:
  TPlugin_Text3_Fn login_ = nullptr;
  void* activateService_ = nullptr;    // bound, never called
  void* deactivateService_ = nullptr;  // bound, never called
  TPlugin_Text2_Fn interrogateService_ = nullptr;
  TPlugin_Text_Fn refresh_ = nullptr;
};

class TYMT_Library : public THostRecordLibrary {
 public:
  explicit TYMT_Library(const std::string& FileName, TLibraryLoader& Loader = ProgramLibraryLoader());
  ~TYMT_Library() override;

  uint32_t AddCall(const char* Key, const char* Data) { return Call(addCall_, Key, Data); }
  uint32_t DeleteCall(const char* Key) { return Call(deleteCall_, Key); }
  uint32_t ReqCallList(int32_t A, int32_t B) { return Call(reqCallList_, A, B); }

 private:
  TPlugin_Text2_Fn addCall_ = nullptr;
  void* updateCall_ = nullptr;  // bound, never called
  TPlugin_Text_Fn deleteCall_ = nullptr;
  TYMT_ReqCallList_Fn reqCallList_ = nullptr;
  void* reqMissedCallList_ = nullptr;  // bound, never called
};

class tKZT_Library {
 public:
  explicit tKZT_Library(const std::string& FileName, TLibraryLoader& Loader = ProgramLibraryLoader());
  virtual ~tKZT_Library();
  tKZT_Library(const tKZT_Library&) = delete;
  tKZT_Library& operator=(const tKZT_Library&) = delete;

  virtual void Load();
  // FinalizeTerminal, then the module goes and every entry is cleared.
  virtual void Unload();

  int32_t GetLibraryVersion() { return getLibraryVersion_ ? getLibraryVersion_() : 0; }
  // The plug-in's description, else the file name without folder and extension with a leading "KZT_" in any
  // letter case written "kzt_".
  uint32_t GetLibraryDescription(std::string& Description);
  // Counted: only the outermost call reaches the plug-in; the others answer PLUGIN_RESULT_BUFFER_TOO_SMALL.
  uint32_t InitializeTerminal(::TKZT_EventCallback Callback);
  uint32_t FinalizeTerminal();
  uint32_t SetLoggingHandler(TKZT_LogCallback Callback) {
    return setLoggingHandler_ ? setLoggingHandler_(Callback) : PLUGIN_RESULT_FALSE;
  }
  uint32_t RingOn(int32_t Ring) { return ringOn_ ? ringOn_(Ring) : PLUGIN_RESULT_FALSE; }
  uint32_t RingOff() { return ringOff_ ? ringOff_() : PLUGIN_RESULT_FALSE; }
  uint32_t ToneOn(int32_t Tone) { return toneOn_ ? toneOn_(Tone) : PLUGIN_RESULT_FALSE; }
  uint32_t ToneOff() { return toneOff_ ? toneOff_() : PLUGIN_RESULT_FALSE; }

  const std::string& FileName() const { return fileName_; }
  bool Loaded() const { return module_ != nullptr; }
  // The handle the plug-in returned from KZT_InitializeTerminal.
  void* Terminal() const { return terminal_; }

  // Passed by the terminal's event callbacks; closed before KZT_FinalizeTerminal runs and while unloaded.
  TCallbackGate Gate;

 private:
  std::string fileName_;
  TLibraryLoader& loader_;
  platform::LibHandle module_ = nullptr;
  int32_t refCount_ = 0;
  void* terminal_ = nullptr;
  TKZT_GetLibraryVersion_Fn getLibraryVersion_ = nullptr;
  TKZT_GetLibraryDescription_Fn getLibraryDescription_ = nullptr;
  TKZT_InitializeTerminal_Fn initializeTerminal_ = nullptr;
  void* initializeTerminalEx_ = nullptr;  // bound, never called
  TKZT_Void_Fn finalizeTerminal_ = nullptr;
  TKZT_Value_Fn ringOn_ = nullptr;
  TKZT_Void_Fn ringOff_ = nullptr;
  TKZT_Value_Fn toneOn_ = nullptr;
  TKZT_Void_Fn toneOff_ = nullptr;
  TKZT_SetLoggingHandler_Fn setLoggingHandler_ = nullptr;
};

// The desktop form's terminal binding: the tone it plays now and the handset's off-hook flag, both kept by the
// desktop form.
class TQVO_KZT_Library : public tKZT_Library {
 public:
  using tKZT_Library::tKZT_Library;
  int32_t Tone = 0;
  bool OffHook = false;
};

}  // namespace app
