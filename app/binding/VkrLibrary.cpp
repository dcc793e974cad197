/*
 * Binds a call-control library at run time and forwards method calls to its entry points. Load
 * tries the file names through the loader until one gives a handle, then fills the entry table e_,
 * which the calling methods read; Unload finalizes, frees the file and empties the table, so
 * pointers into the file do not outlive it. CallOr covers a missing entry, GuardedCall covers an
 * exception, and VKR_BY_GUID adds the conversion from CallGUID to CallID in front of an operation.
 * The object keeps no record of channels or calls, just the names, the loader, the handle and the
 * table.
 */
#include "app/binding/VkrLibrary.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <type_traits>
#include <utility>

#include "base/SysUtils.h"
#include "base/log/LogHook.h"

namespace app {
namespace {

// Room for the text that CallIDToGUID writes; a CallGUID of 32 characters fills 32 of the 256
// bytes and leaves the rest zero.
constexpr size_t kGuidBufferSize = 256;

// Calls an entry when the library exports it; `fallback` otherwise.
template <class Fn, class... Args>
auto CallOr(decltype(Fn{}(std::declval<Args>()...)) fallback, Fn fn, Args... args) {
  // The type of `fallback` comes from what the entry returns, so a plain 0 at the call site
  // converts to that type. Arguments are taken by value, which is why output parameters are handed
  // over as explicit pointers such as &CallID.
  return fn ? fn(args...) : fallback;
}

// Runs `body`; its default when anything in it throws.
template <class R, class Body>
R GuardedCall(R fallback, Body&& body) noexcept {
  // R is named by the caller because the result of `body` must convert to it: with R = int32_t a
  // lambda may return whatever CallOr gives. Since the function is noexcept, the catch-all is what
  // keeps an exception from ending the program.
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

}  // namespace

// The library calls this from its own code, so an exception from logging is swallowed here instead
// of travelling through the library's frames. The answer is -1 whether or not the line could be
// logged.
int32_t VKR_DefaultLogHandler(int32_t Level, const char* Source, const char* Text, uint32_t) {
  try {
    // Null pointers from the library become empty strings, so a line without a source or text is
    // still logged.
    base::LogMessage(Level, Source ? Source : "", Text ? Text : "");
  } catch (...) {
  }
  return -1;
}

TVKR_HandlerInfo MakeHandlerInfo(TVKR_EventHandler Handler) {
  // Value initialization zeroes the whole descriptor first, so a field not set below reaches the
  // library as zero.
  TVKR_HandlerInfo info{};
  info.InterfaceVersion = VKR_HANDLER_VERSION;
  // The size is that of the structure as compiled here and follows by itself when TVKR_HandlerInfo
  // gains a field.
  info.Size = sizeof(TVKR_HandlerInfo);
  info.Handler = Handler;
  return info;
}

// Cuts the folder off, then puts "_D6" in front of the last dot: "lib/phone.dll" becomes
// "phone_D6.dll", and "phone" without a dot becomes "phone_D6". As the folder is gone, where the
// second name is looked for is up to the loader.
std::string LibraryFallbackName(const std::string& FileName) {
  const size_t slash = FileName.find_last_of("/\\");
  std::string file = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
  // The dot is searched after the folder is removed; otherwise the dot in "v1.2/phone" would be
  // taken for the start of an extension.
  const size_t dot = file.find_last_of('.');
  if (dot == std::string::npos) return file + "_D6";
  return file.substr(0, dot) + "_D6" + file.substr(dot);
}

// Keeps a reference to the loader, not a copy. The loader must outlive this object, because Unload
// frees the handle through it as late as the destructor.
TVKR_Library::TVKR_Library(const std::string& FileNames, TLibraryLoader& Loader)
    : fileNames_(FileNames), loader_(Loader) {
  // Runs after all members are built, so Load finds a null handle and an empty table. Load calls
  // the virtual SetLoggingHandlerEx; during construction that is the version of this class, even
  // when a derived class overrides it.
  Load();
}

// Unload calls the virtual Finalize, but the derived part is already destroyed here, so an
// override is not reached. The catch keeps an exception from leaving the destructor, which would
// end the program.
TVKR_Library::~TVKR_Library() {
  try {
    Unload();
  } catch (...) {
  }
}

platform::LibHandle TVKR_Library::LoadOne(const std::string& FileName) {
  platform::LibHandle lib = loader_.Load(FileName);
  // The second name is tried just when the first gives no handle, so a file under its exact name
  // wins over its "_D6" sibling.
  if (!lib) lib = loader_.Load(LibraryFallbackName(FileName));
  return lib;
}

// Works in three steps: find a file that loads, resolve every entry by name, then install the log
// handler. A failure in the first step returns before the table is touched.
bool TVKR_Library::Load() {
  // Loading again over an existing handle would lose it without freeing it. After Unload the
  // handle is null, so the same object can load again.
  if (handle_ || fileNames_.empty()) return false;
  if (fileNames_.find(',') != std::string::npos) {
    size_t start = 0;
    // Stops at the first name that loads. For "a.dll, b.dll" (12 characters) the fields start at 0
    // and 6; after the second, start is 13 and the loop ends. Start may equal the size, as after a
    // trailing comma, because substr accepts that position and gives an empty field.
    while (!handle_ && start <= fileNames_.size()) {
      size_t comma = fileNames_.find(',', start);
      // The last field has no comma behind it, so the end of the text takes its place.
      if (comma == std::string::npos) comma = fileNames_.size();
      try {
        const std::string field = base::Trim(std::string_view(fileNames_).substr(start, comma - start));
        // Empty fields, as in "a.dll,,b.dll", are skipped; LoadOne would otherwise go on to try
        // the bare name "_D6".
        if (!field.empty()) handle_ = LoadOne(field);
      } catch (...) {
        // a name that cannot be tried is passed over
      }
      start = comma + 1;
    }
  } else {
    handle_ = LoadOne(fileNames_);
  }
  if (!handle_) return false;
  TVKR_Entries::ForEach(e_, [this](auto& entry, const char* name) {
    // Each slot of the table has its own function type. The cast takes that type from the slot
    // itself, so a new entry needs a correct declaration in the table and no change here.
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(loader_.Symbol(handle_, name));
  });
  // Must follow the binding: with the table still empty, CallOr would find no entry and the
  // handler would silently not be installed.
  SetLoggingHandlerEx(&VKR_DefaultLogHandler);
  return false;
}

// The order matters: Finalize runs code inside the library, so it comes before Free, and the table
// is emptied last because its pointers lead into the freed file.
int32_t TVKR_Library::Unload() {
  try {
    // An exception here is dropped so that the library is still freed. With nothing loaded the
    // entry is null and Finalize answers 0 without a call.
    Finalize(0);
  } catch (...) {
  }
  if (handle_) loader_.Free(handle_);
  handle_ = nullptr;
  // From here on the methods find null entries and answer their defaults, instead of jumping into
  // code that is no longer mapped.
  e_ = TVKR_Entries{};
  return 0;
}

int TVKR_Library::BoundCount() const {
  int count = 0;
  // Walks the same table that Load fills; each comparison adds 1 for a bound entry and 0 for a
  // null one, so the count is 0 when nothing is loaded.
  TVKR_Entries::ForEach(e_, [&count](const auto& entry, const char*) { count += entry != nullptr; });
  return count;
}

uint32_t TVKR_Library::ToCallID(Channel_t Channel, const std::string& CallGUID) {
  // Calls through the pointer without testing it, unlike the public GUIDToCallID. Any new caller
  // must test e_.GUIDToCallID first.
  return e_.GUIDToCallID(Channel, CallGUID.c_str());
}

int32_t TVKR_Library::ToCallGUID(Channel_t Channel, int32_t Result, uint32_t CallID, std::string& CallGUID) {
  // A failed operation has no CallID worth converting. CallGUID stays as it was, so callers clear
  // it beforehand.
  if (Result == 0) return Result;
  char buffer[kGuidBufferSize];
  // Zeroing first means a library that writes nothing, or text without a terminator, still leaves
  // a defined buffer to read.
  std::memset(buffer, 0, sizeof buffer);
  const int32_t converted = e_.CallIDToGUID(Channel, CallID, buffer, static_cast<int32_t>(sizeof buffer));
  // strnlen stops at the first zero and at the latest after 256 bytes, so the copy stays inside
  // the buffer.
  if (converted != 0) CallGUID.assign(buffer, strnlen(buffer, sizeof buffer));
  // The answer is that of the conversion, not of the operation. An operation that answered 1 but
  // whose CallID could not be converted therefore gives 0.
  return converted;
}

// Rule 2 for one CallGUID: the operation with the CallID of the CallGUID, 0 without either entry.
#define VKR_BY_GUID(entry, Channel, CallGUID, ...)                                               \
  GuardedCall<int32_t>(0, [&]() -> int32_t {                                                     \
    if (!e_.GUIDToCallID || !e_.entry) return 0;                                                 \
    const uint32_t callId = ToCallID(Channel, CallGUID);                                         \
    return e_.entry(Channel, callId __VA_OPT__(, ) __VA_ARGS__);                                 \
  })

uint32_t TVKR_Library::GetVersion() { return CallOr(0u, e_.GetVersion); }
int32_t TVKR_Library::MaxControllerCount() { return CallOr(0, e_.MaxControllerCount); }
int32_t TVKR_Library::MaxChannelCount(int32_t Controller) { return CallOr(0, e_.MaxChannelCount, Controller); }

bool TVKR_Library::AllocateChannel(int32_t Controller, Channel_t& Channel) {
  if (!e_.AllocateChannel) return false;
  // Only the low byte of the answer decides: 1 and -1 give true, 0x100 gives false. The library
  // writes straight into Channel, so its value counts just when the result is true.
  return (e_.AllocateChannel(Controller, &Channel) & 0xFF) != 0;
}

int32_t TVKR_Library::DeAllocateChannel(Channel_t Channel) { return CallOr(0, e_.DeAllocateChannel, Channel); }
int32_t TVKR_Library::Initialize(Channel_t Channel, TVKR_EventHandler Handler) {
  // No GuardedCall here, so an exception from the entry reaches the caller; InitializeEx below
  // answers 0 in that case.
  return CallOr(0, e_.Initialize, Channel, Handler);
}
int32_t TVKR_Library::InitializeEx(Channel_t Channel, TVKR_EventHandler Handler, uint32_t User) {
  return GuardedCall<int32_t>(0, [&] { return CallOr(0, e_.InitializeEx, Channel, Handler, User); });
}
int32_t TVKR_Library::InitializeHandler(Channel_t Channel, TVKR_HandlerInfo Info, uint32_t User) {
  return GuardedCall<int32_t>(0, [&] {
    // The entry receives the address of this local, which is valid until the call returns.
    const TVKR_HandlerInfo copy = Info;
    return CallOr(0, e_.InitializeHandler, Channel, &copy, User);
  });
}
// Unload relies on the default: without an entry this is a plain 0, which makes unloading an
// unbound object harmless.
int32_t TVKR_Library::Finalize(Channel_t Channel) { return CallOr(0, e_.Finalize, Channel); }
int32_t TVKR_Library::InitializeAccount(Channel_t Channel, int32_t A, int32_t B) {
  return CallOr(0, e_.InitializeAccount, Channel, A, B);
}
int32_t TVKR_Library::Listen(int32_t A, int32_t B) { return CallOr(0, e_.Listen, A, B); }

int32_t TVKR_Library::Accept(Channel_t Channel, uint32_t CallID, const char* Text) {
  // This form is unguarded, while the CallGUID form below answers 0 when something throws. The two
  // overloads differ in that for several operations in this class.
  return CallOr(0, e_.Accept, Channel, CallID, Text);
}
int32_t TVKR_Library::Accept(Channel_t Channel, const std::string& CallGUID, const char* Text) {
  // Both entries are tested before anything is converted, so nothing is called when either is
  // missing. The CallID then goes directly to the entry, so overriding the CallID overload does
  // not affect this form.
  return VKR_BY_GUID(Accept, Channel, CallGUID, Text);
}
int32_t TVKR_Library::Reject(Channel_t Channel, uint32_t CallID, int32_t Cause, const char* Text) {
  return CallOr(0, e_.Reject, Channel, CallID, Cause, Text);
}
int32_t TVKR_Library::Reject(Channel_t Channel, const std::string& CallGUID, int32_t Cause, const char* Text) {
  return VKR_BY_GUID(Reject, Channel, CallGUID, Cause, Text);
}

int32_t TVKR_Library::Setup(Channel_t Channel, const char* Destination, const char* Text2, const char* LocalUser,
                            const char* DisplayName, const char* Text5, const char* MessageText, int32_t Kind,
                            uint32_t& CallID) {
  if (!e_.Setup) return 0;
  // The library writes into a local, and the caller's CallID is replaced just on a nonzero result.
  // After a failure, or with the entry missing, it keeps its old value.
  uint32_t local = 0;
  const int32_t result = e_.Setup(Channel, Destination, Text2, LocalUser, DisplayName, Text5, MessageText, Kind, &local);
  if (result != 0) CallID = local;
  return result;
}
int32_t TVKR_Library::Setup(Channel_t Channel, const char* Destination, const char* Text2, const char* LocalUser,
                            const char* DisplayName, const char* Text5, const char* MessageText, int32_t Kind,
                            std::string& CallGUID) {
  return GuardedCall<int32_t>(0, [&]() -> int32_t {
    // Cleared before any check, so a missing entry, a failed call or a failed conversion does not
    // leave the CallGUID of an earlier call behind.
    CallGUID.clear();
    // CallIDToGUID is required before the call is set up; without it a call could be started that
    // the caller has no CallGUID to name.
    if (!e_.Setup || !e_.CallIDToGUID) return 0;
    uint32_t callId = 0;
    const int32_t result =
        e_.Setup(Channel, Destination, Text2, LocalUser, DisplayName, Text5, MessageText, Kind, &callId);
    // On a result of 0 this returns 0 and CallGUID stays empty; otherwise it holds the text for
    // callId and the answer is that of the conversion.
    return ToCallGUID(Channel, result, callId, CallGUID);
  });
}

int32_t TVKR_Library::Consultation(Channel_t Channel, uint32_t CallID, const char* Destination, const char* Text3,
                                   const char* LocalUser, const char* DisplayName, const char* Text6,
                                   uint32_t& NewCallID) {
  // Unlike Setup, the library gets the address of the caller's variable, so NewCallID may have
  // changed even when the result is 0.
  return CallOr(0, e_.Consultation, Channel, CallID, Destination, Text3, LocalUser, DisplayName, Text6, &NewCallID);
}
int32_t TVKR_Library::Consultation(Channel_t Channel, const std::string& CallGUID, const char* Destination,
                                   const char* Text3, const char* LocalUser, const char* DisplayName,
                                   const char* Text6, std::string& NewCallGUID) {
  return GuardedCall<int32_t>(0, [&]() -> int32_t {
    NewCallGUID.clear();
    // Three entries are needed: one to convert the existing call, one for the operation and one to
    // name the new call. Lacking any of them, nothing is started.
    if (!e_.Consultation || !e_.GUIDToCallID || !e_.CallIDToGUID) return 0;
    uint32_t newCallId = 0;
    // The result is stored in its own statement, so newCallId is read after the entry has had the
    // chance to write it.
    const int32_t result = e_.Consultation(Channel, ToCallID(Channel, CallGUID), Destination, Text3, LocalUser,
                                           DisplayName, Text6, &newCallId);
    return ToCallGUID(Channel, result, newCallId, NewCallGUID);
  });
}

int32_t TVKR_Library::Connect(Channel_t Channel, uint32_t CallID, const char* Text, int32_t Value) {
  return CallOr(0, e_.Connect, Channel, CallID, Text, Value);
}
int32_t TVKR_Library::Connect(Channel_t Channel, const std::string& CallGUID, const char* Text, int32_t Value) {
  return VKR_BY_GUID(Connect, Channel, CallGUID, Text, Value);
}
int32_t TVKR_Library::Dial(Channel_t Channel, uint32_t CallID, const char* Text1, const char* Text2) {
  return CallOr(0, e_.Dial, Channel, CallID, Text1, Text2);
}
int32_t TVKR_Library::Dial(Channel_t Channel, const std::string& CallGUID, const char* Text1, const char* Text2) {
  return VKR_BY_GUID(Dial, Channel, CallGUID, Text1, Text2);
}
int32_t TVKR_Library::Alternate(Channel_t Channel, uint32_t CallID1, uint32_t CallID2) {
  return CallOr(0, e_.Alternate, Channel, CallID1, CallID2);
}
int32_t TVKR_Library::Alternate(Channel_t Channel, const std::string& CallGUID1, const std::string& CallGUID2) {
  return GuardedCall<int32_t>(0, [&]() -> int32_t {
    if (!e_.GUIDToCallID || !e_.Alternate) return 0;
    // Two CallGUIDs do not fit VKR_BY_GUID, which converts one. Separate statements also fix the
    // order of the conversions, which C++ leaves open between the arguments of one call.
    const uint32_t first = ToCallID(Channel, CallGUID1);
    const uint32_t second = ToCallID(Channel, CallGUID2);
    return e_.Alternate(Channel, first, second);
  });
}
int32_t TVKR_Library::Disconnect(Channel_t Channel, uint32_t CallID, int32_t A) {
  return CallOr(0, e_.Disconnect, Channel, CallID, A);
}
int32_t TVKR_Library::Disconnect(Channel_t Channel, const std::string& CallGUID, int32_t A) {
  return VKR_BY_GUID(Disconnect, Channel, CallGUID, A);
}
int32_t TVKR_Library::Reconnect(Channel_t Channel, uint32_t CallID1, uint32_t CallID2) {
  return CallOr(0, e_.Reconnect, Channel, CallID1, CallID2);
}
int32_t TVKR_Library::Reconnect(Channel_t Channel, const std::string& CallGUID1, const std::string& CallGUID2) {
  return GuardedCall<int32_t>(0, [&]() -> int32_t {
    if (!e_.GUIDToCallID || !e_.Reconnect) return 0;
    // Same pattern as Alternate: both CallGUIDs are converted, in parameter order, before the
    // operation runs.
    const uint32_t first = ToCallID(Channel, CallGUID1);
    const uint32_t second = ToCallID(Channel, CallGUID2);
    return e_.Reconnect(Channel, first, second);
  });
}
int32_t TVKR_Library::PickUp(Channel_t Channel, const char* Target, uint32_t& CallID) {
  return CallOr(0, e_.PickUp, Channel, Target, &CallID);
}
int32_t TVKR_Library::PickUp(Channel_t Channel, const char* Target, std::string& CallGUID) {
  return GuardedCall<int32_t>(0, [&]() -> int32_t {
    CallGUID.clear();
    if (!e_.PickUp || !e_.CallIDToGUID) return 0;
    uint32_t callId = 0;
    return ToCallGUID(Channel, e_.PickUp(Channel, Target, &callId), callId, CallGUID);
  });
}
int32_t TVKR_Library::Deflect(Channel_t Channel, uint32_t CallID, const char* Destination) {
  return CallOr(0, e_.Deflect, Channel, CallID, Destination);
}
int32_t TVKR_Library::Deflect(Channel_t Channel, const std::string& CallGUID, const char* Destination) {
  return VKR_BY_GUID(Deflect, Channel, CallGUID, Destination);
}
int32_t TVKR_Library::Transfer(Channel_t Channel, uint32_t HeldCallID, uint32_t ActiveCallID) {
  return CallOr(0, e_.Transfer, Channel, HeldCallID, ActiveCallID);
}
int32_t TVKR_Library::Transfer(Channel_t Channel, const std::string& HeldCallGUID,
                               const std::string& ActiveCallGUID) {
  return GuardedCall<int32_t>(0, [&]() -> int32_t {
    if (!e_.GUIDToCallID || !e_.Transfer) return 0;
    const uint32_t held = ToCallID(Channel, HeldCallGUID);
    const uint32_t active = ToCallID(Channel, ActiveCallGUID);
    // Goes through the virtual CallID overload rather than the entry, so a derived class that
    // overrides that one also handles transfers named by CallGUID. Held comes first and active
    // second in both forms; swapping them would still compile.
    return Transfer(Channel, held, active);
  });
}
int32_t TVKR_Library::UnAttendedCallTransfer(Channel_t Channel, uint32_t CallID, const std::string& Text1,
                                             const std::string& Text2) {
  return GuardedCall<int32_t>(
      0, [&] { return CallOr(0, e_.UnAttendedCallTransfer, Channel, CallID, Text1.c_str(), Text2.c_str()); });
}
int32_t TVKR_Library::UnAttendedCallTransfer(Channel_t Channel, const std::string& CallGUID,
                                             const std::string& Text1, const std::string& Text2) {
  return GuardedCall<int32_t>(0, [&]() -> int32_t {
    if (!e_.GUIDToCallID || !e_.UnAttendedCallTransfer) return 0;
    // Like Transfer, this passes through the virtual CallID overload. That one has a guard of its
    // own, so an exception from the entry already becomes 0 there.
    return UnAttendedCallTransfer(Channel, ToCallID(Channel, CallGUID), Text1, Text2);
  });
}
int32_t TVKR_Library::ConferenceMake(Channel_t Channel, uint32_t HeldCallID, uint32_t ActiveCallID) {
  return CallOr(0, e_.ConferenceMake, Channel, HeldCallID, ActiveCallID);
}
int32_t TVKR_Library::ConferenceMake(Channel_t Channel, const std::string& HeldCallGUID,
                                     const std::string& ActiveCallGUID) {
  return GuardedCall<int32_t>(0, [&]() -> int32_t {
    if (!e_.GUIDToCallID || !e_.ConferenceMake) return 0;
    const uint32_t held = ToCallID(Channel, HeldCallGUID);
    const uint32_t active = ToCallID(Channel, ActiveCallGUID);
    // Calls the entry itself, so unlike Transfer an override of the CallID overload is not
    // involved.
    return e_.ConferenceMake(Channel, held, active);
  });
}
int32_t TVKR_Library::ConferenceSplit(Channel_t Channel, uint32_t CallID) {
  return CallOr(0, e_.ConferenceSplit, Channel, CallID);
}
int32_t TVKR_Library::ConferenceSplit(Channel_t Channel, const std::string& CallGUID) {
  // There is no argument after the CallGUID here; __VA_OPT__ in the macro drops the comma in that
  // case, which takes C++20.
  return VKR_BY_GUID(ConferenceSplit, Channel, CallGUID);
}
int32_t TVKR_Library::Hold(Channel_t Channel, uint32_t CallID) { return CallOr(0, e_.Hold, Channel, CallID); }
int32_t TVKR_Library::Hold(Channel_t Channel, const std::string& CallGUID) {
  return VKR_BY_GUID(Hold, Channel, CallGUID);
}
int32_t TVKR_Library::Retrieve(Channel_t Channel, uint32_t CallID) { return CallOr(0, e_.Retrieve, Channel, CallID); }
int32_t TVKR_Library::Retrieve(Channel_t Channel, const std::string& CallGUID) {
  return VKR_BY_GUID(Retrieve, Channel, CallGUID);
}
int32_t TVKR_Library::Suspend(Channel_t Channel, uint32_t CallID, int32_t A) {
  return CallOr(0, e_.Suspend, Channel, CallID, A);
}
int32_t TVKR_Library::Suspend(Channel_t Channel, const std::string& CallGUID, int32_t A) {
  return VKR_BY_GUID(Suspend, Channel, CallGUID, A);
}
int32_t TVKR_Library::Resume(Channel_t Channel, int32_t A, int32_t B, uint32_t& CallID) {
  return CallOr(0, e_.Resume, Channel, A, B, &CallID);
}
int32_t TVKR_Library::Resume(Channel_t Channel, int32_t A, int32_t B, std::string& CallGUID) {
  return GuardedCall<int32_t>(0, [&]() -> int32_t {
    CallGUID.clear();
    if (!e_.Resume || !e_.CallIDToGUID) return 0;
    uint32_t callId = 0;
    return ToCallGUID(Channel, e_.Resume(Channel, A, B, &callId), callId, CallGUID);
  });
}
int32_t TVKR_Library::SupplementaryService(Channel_t Channel, int32_t A, int32_t B, int32_t C, int32_t D) {
  return CallOr(0, e_.SupplementaryService, Channel, A, B, C, D);
}
int32_t TVKR_Library::SendMessage(Channel_t Channel, uint32_t CallID, const char* A, const char* B) {
  return GuardedCall<int32_t>(0, [&] { return CallOr(0, e_.SendMessage, Channel, CallID, A, B); });
}
int32_t TVKR_Library::SendMessage(Channel_t Channel, const std::string& CallGUID, const char* A, const char* B) {
  return VKR_BY_GUID(SendMessage, Channel, CallGUID, A, B);
}
int32_t TVKR_Library::MessageSend(Channel_t Channel, const char* To, const char* From, const char* Text) {
  return GuardedCall<int32_t>(0, [&] { return CallOr(0, e_.MessageSend, Channel, To, From, Text); });
}
bool TVKR_Library::GetMessageText(Channel_t Channel, uint32_t TextId, uint32_t Length, std::string& Text) {
  // Stands before the checks, so a refused request also leaves Text empty instead of holding an
  // earlier message.
  Text.clear();
  return GuardedCall<bool>(false, [&] {
    // The length goes to the library as a signed 32-bit number; a value above INT32_MAX would turn
    // negative in the cast.
    if (TextId == 0 || Length == 0 || Length > INT32_MAX) return false;
    Text.resize(Length);
    // The fallback of -1 makes a missing entry look like a failed read, apart from a real answer
    // of 0.
    const int32_t whole =
        CallOr(int32_t{-1}, e_.GetMessageText, Channel, TextId, Text.data(), static_cast<int32_t>(Length));
    // Cuts Text to what can be valid. With Length 10, an answer of 4 keeps 4 bytes, 25 keeps 10
    // and -1 keeps none.
    Text.resize(std::min<size_t>(Length, static_cast<size_t>(std::max(whole, 0))));
    // True just on an exact match. With Length 10, answers of 4 and 25 both give false although
    // Text then holds part of a message, so callers must look at the result first.
    return whole >= 0 && static_cast<uint32_t>(whole) == Length;
  });
}
int32_t TVKR_Library::UserToUserMessage(Channel_t Channel, int32_t A, int32_t B, int32_t C, int32_t D, int32_t E,
                                        int32_t F, int32_t G) {
  return CallOr(0, e_.UserToUserMessage, Channel, A, B, C, D, E, F, G);
}
int32_t TVKR_Library::SetSpeakerVolume(Channel_t Channel, int32_t Volume) {
  return CallOr(0, e_.SetSpeakerVolume, Channel, Volume);
}
int32_t TVKR_Library::GetSpeakerVolume(Channel_t Channel, int32_t& Volume) {
  if (!e_.GetSpeakerVolume) return 0;
  // As in Setup, the local shields the caller's variable: a result of 0 leaves Volume as it was,
  // so a default set beforehand survives.
  int32_t local = 0;
  const int32_t result = e_.GetSpeakerVolume(Channel, &local);
  if (result != 0) Volume = local;
  return result;
}
int32_t TVKR_Library::SetMicrophoneVolume(Channel_t Channel, int32_t Volume) {
  return CallOr(0, e_.SetMicrophoneVolume, Channel, Volume);
}
int32_t TVKR_Library::GetMicrophoneVolume(Channel_t Channel, int32_t& Volume) {
  if (!e_.GetMicrophoneVolume) return 0;
  // Follows the same rule as GetSpeakerVolume: Volume changes on a nonzero result.
  int32_t local = 0;
  const int32_t result = e_.GetMicrophoneVolume(Channel, &local);
  if (result != 0) Volume = local;
  return result;
}
int32_t TVKR_Library::SetMicrophoneMute(Channel_t Channel, int32_t Mute) {
  return CallOr(0, e_.SetMicrophoneMute, Channel, Mute);
}
int32_t TVKR_Library::SetSpeakerPhone(Channel_t Channel, int32_t A, int32_t B) {
  return CallOr(0, e_.SetSpeakerPhone, Channel, A, B);
}
int32_t TVKR_Library::PlayTouchTones(Channel_t Channel, const char* Digits, int32_t A) {
  return CallOr(0, e_.PlayTouchTones, Channel, Digits, A);
}
int32_t TVKR_Library::DialTouchTones(Channel_t Channel, uint32_t CallID, const char* Digits) {
  return CallOr(0, e_.DialTouchTones, Channel, CallID, Digits);
}
int32_t TVKR_Library::DialTouchTones(Channel_t Channel, const std::string& CallGUID, const char* Digits) {
  return VKR_BY_GUID(DialTouchTones, Channel, CallGUID, Digits);
}
int32_t TVKR_Library::DialSelectorTones(Channel_t Channel, uint32_t CallID, int32_t A, int32_t B) {
  return CallOr(0, e_.DialSelectorTones, Channel, CallID, A, B);
}
int32_t TVKR_Library::DialSelectorTones(Channel_t Channel, const std::string& CallGUID, int32_t A, int32_t B) {
  return VKR_BY_GUID(DialSelectorTones, Channel, CallGUID, A, B);
}
int32_t TVKR_Library::DialOperatorTones(Channel_t Channel, uint32_t CallID, int32_t A, int32_t B, int32_t C) {
  return CallOr(0, e_.DialOperatorTones, Channel, CallID, A, B, C);
}
int32_t TVKR_Library::DialOperatorTones(Channel_t Channel, const std::string& CallGUID, int32_t A, int32_t B,
                                        int32_t C) {
  return VKR_BY_GUID(DialOperatorTones, Channel, CallGUID, A, B, C);
}
int32_t TVKR_Library::SendBlock(Channel_t Channel, int32_t A, int32_t B, int32_t C) {
  return CallOr(0, e_.SendBlock, Channel, A, B, C);
}
int32_t TVKR_Library::ReceiveBlock(Channel_t Channel, int32_t A, int32_t B, int32_t C) {
  return CallOr(0, e_.ReceiveBlock, Channel, A, B, C);
}
int32_t TVKR_Library::SetLoggingHandler(TVKR_LogHandler Handler) {
  return CallOr(0, e_.SetLoggingHandler, Handler);
}
int32_t TVKR_Library::SetLoggingHandlerEx(TVKR_LogHandler Handler) {
  // Load calls this with VKR_DefaultLogHandler right after binding; a library without the entry is
  // then used without that handler.
  return CallOr(0, e_.SetLoggingHandlerEx, Handler);
}
int32_t TVKR_Library::SetChannelType(Channel_t Channel, int32_t Kind) {
  return GuardedCall<int32_t>(0, [&] { return CallOr(0, e_.SetChannelType, Channel, Kind); });
}
int32_t TVKR_Library::GetChannelType(Channel_t Channel) {
  // Both defaults are -1, so an answer of 0 comes from the library itself and is not a sign of a
  // missing entry.
  return GuardedCall<int32_t>(-1, [&] { return CallOr(-1, e_.GetChannelType, Channel); });
}
int32_t TVKR_Library::SetDefaultNumber(Channel_t Channel, const std::string& Number) {
  return GuardedCall<int32_t>(0, [&] { return CallOr(0, e_.SetDefaultNumber, Channel, Number.c_str()); });
}
int32_t TVKR_Library::ConferenceBegin(Channel_t Channel, int32_t A, int32_t B) {
  return CallOr(0, e_.ConferenceBegin, Channel, A, B);
}
int32_t TVKR_Library::ConferenceAddUser(Channel_t Channel, uint32_t CallID1, uint32_t CallID2) {
  return CallOr(0, e_.ConferenceAddUser, Channel, CallID1, CallID2);
}
int32_t TVKR_Library::ConferenceAddUser(Channel_t Channel, const char* CallGUID, uint32_t CallID2) {
  if (!e_.GUIDToCallID || !e_.ConferenceAddUser) return 0;
  // Just the first call is named by CallGUID; CallID2 is passed on as a number. A null CallGUID is
  // converted as an empty string, so the conversion entry gets a valid pointer.
  return e_.ConferenceAddUser(Channel, e_.GUIDToCallID(Channel, CallGUID ? CallGUID : ""), CallID2);
}
int32_t TVKR_Library::ConferenceDeleteUser(Channel_t Channel, uint32_t CallID1, uint32_t CallID2) {
  return CallOr(0, e_.ConferenceDeleteUser, Channel, CallID1, CallID2);
}
int32_t TVKR_Library::ConferenceDeleteUser(Channel_t Channel, const char* CallGUID, uint32_t CallID2) {
  if (!e_.GUIDToCallID || !e_.ConferenceDeleteUser) return 0;
  // Null is handled as in ConferenceAddUser. There is no guard in either, so an exception from one
  // of the two entries reaches the caller.
  return e_.ConferenceDeleteUser(Channel, e_.GUIDToCallID(Channel, CallGUID ? CallGUID : ""), CallID2);
}
int32_t TVKR_Library::DivertActivate(Channel_t Channel, int32_t A, int32_t B) {
  return CallOr(0, e_.DivertActivate, Channel, A, B);
}
int32_t TVKR_Library::DivertDeActivate(Channel_t Channel, int32_t A) {
  return CallOr(0, e_.DivertDeActivate, Channel, A);
}
int32_t TVKR_Library::DivertStatus(Channel_t Channel, int32_t A) { return CallOr(0, e_.DivertStatus, Channel, A); }
int32_t TVKR_Library::OpenLibrarySettingsForm(Channel_t Channel, void* A) {
  return GuardedCall<int32_t>(0, [&] { return CallOr(0, e_.OpenLibrarySettingsForm, Channel, A); });
}
int32_t TVKR_Library::OpenAccountSettingsForm(Channel_t Channel, void* A) {
  return GuardedCall<int32_t>(0, [&] { return CallOr(0, e_.OpenAccountSettingsForm, Channel, A); });
}
int32_t TVKR_Library::OpenAudioSettingsForm(Channel_t Channel, void* A) {
  return GuardedCall<int32_t>(0, [&] { return CallOr(0, e_.OpenAudioSettingsForm, Channel, A); });
}
int32_t TVKR_Library::GetLibraryCapabilities(Channel_t Channel, uint32_t& Capabilities, int32_t A) {
  // The library writes straight into Capabilities. When the entry is missing the caller's value
  // stays, so the result has to be checked before it is used.
  return GuardedCall<int32_t>(0, [&] { return CallOr(0, e_.GetLibraryCapabilities, Channel, &Capabilities, A); });
}
int32_t TVKR_Library::UpdateDebugTrace(Channel_t Channel, int32_t A) {
  return GuardedCall<int32_t>(0, [&] { return CallOr(0, e_.UpdateDebugTrace, Channel, A); });
}
bool TVKR_Library::SetLocalPresence(Channel_t Channel, const std::string& Status, const std::string& SubStatus,
                                    const std::string& Note) {
  return GuardedCall<bool>(false, [&] {
    // A nonzero answer means success here, and the fallback 0 turns a missing entry into false.
    return CallOr(0, e_.SetLocalPresence, Channel, Status.c_str(), SubStatus.c_str(), Note.c_str()) != 0;
  });
}
bool TVKR_Library::SetWatcherState(Channel_t Channel, const std::string& Watcher, const std::string& Event,
                                   int32_t TransactionId, int32_t State) {
  return GuardedCall<bool>(false, [&] {
    return CallOr(0, e_.SetWatcherState, Channel, Watcher.c_str(), Event.c_str(), TransactionId, State) != 0;
  });
}
bool TVKR_Library::AccountRegister(Channel_t Channel, const std::string& A, const std::string& B,
                                   const std::string& C) {
  return GuardedCall<bool>(
      false, [&] { return CallOr(0, e_.AccountRegister, Channel, A.c_str(), B.c_str(), C.c_str()) != 0; });
}
bool TVKR_Library::AccountUnRegister(Channel_t Channel) {
  return GuardedCall<bool>(false, [&] { return CallOr(0, e_.AccountUnRegister, Channel) != 0; });
}
bool TVKR_Library::AddContact(Channel_t Channel, const std::string& Display, const std::string& Contact, bool Flag,
                              int32_t Value) {
  return GuardedCall<bool>(false, [&] {
    // The flag crosses the interface as a 32-bit number, with -1 (all bits set) for true and 0 for
    // false.
    return CallOr(0, e_.AddContact, Channel, Display.c_str(), Contact.c_str(), Flag ? -1 : 0, Value) != 0;
  });
}
bool TVKR_Library::SupplementaryServiceActivate(Channel_t Channel, const std::string& Service,
                                                const std::string& Parameter) {
  return GuardedCall<bool>(false, [&] {
    // Here 0 from the library means success, the reverse of SetLocalPresence or AddContact. The
    // entry is tested by hand because CallOr with a fallback of 0 would report a missing entry as
    // success.
    return e_.SupplementaryServiceActivate &&
           e_.SupplementaryServiceActivate(Channel, Service.c_str(), Parameter.c_str()) == 0;
  });
}
bool TVKR_Library::SupplementaryServiceDeActivate(Channel_t Channel, const std::string& Service) {
  return GuardedCall<bool>(false, [&] {
    // Uses the same reversed rule as SupplementaryServiceActivate: 0 is success and a missing
    // entry is false.
    return e_.SupplementaryServiceDeActivate && e_.SupplementaryServiceDeActivate(Channel, Service.c_str()) == 0;
  });
}
bool TVKR_Library::SupplementaryServiceQueryStatus(Channel_t Channel, const std::string& Service) {
  return GuardedCall<bool>(false, [&] {
    // True says that the library accepted the query; the status itself is not returned here.
    return e_.SupplementaryServiceQueryStatus && e_.SupplementaryServiceQueryStatus(Channel, Service.c_str()) == 0;
  });
}
int32_t TVKR_Library::MonitorStart(Channel_t Channel, const std::string& DisplayName, const std::string& Target,
                                   int32_t Value, const std::string& Kind) {
  return GuardedCall<int32_t>(0, [&] {
    return CallOr(0, e_.MonitorStart, Channel, DisplayName.c_str(), Target.c_str(), Value, Kind.c_str());
  });
}
int32_t TVKR_Library::MonitorStop(Channel_t Channel, int32_t A, int32_t B, int32_t C) {
  return GuardedCall<int32_t>(0, [&] { return CallOr(0, e_.MonitorStop, Channel, A, B, C); });
}
uint32_t TVKR_Library::GUIDToCallID(Channel_t Channel, const std::string& CallGUID) {
  // The public counterpart of ToCallID: it tests the entry and catches exceptions, so it can be
  // called at any time and answers 0 in both cases.
  return GuardedCall<uint32_t>(0, [&] { return CallOr(0u, e_.GUIDToCallID, Channel, CallGUID.c_str()); });
}
int32_t TVKR_Library::SIP_Register(Channel_t Channel, const std::string& User, const std::string& Password,
                                   const std::string& Domain, const char* Proxy, const char* Events,
                                   int32_t Expires) {
  return GuardedCall<int32_t>(-1, [&] {
    // The fallback is -1 for a missing entry and for an exception alike, while SIP_UnRegister uses
    // 0, so the two results cannot be tested the same way. Proxy and Events go on as given, null
    // included.
    return CallOr(-1, e_.SIP_Register, Channel, User.c_str(), Password.c_str(), Domain.c_str(), Proxy, Events,
                  Expires);
  });
}
int32_t TVKR_Library::SIP_UnRegister(Channel_t Channel) {
  return GuardedCall<int32_t>(0, [&] { return CallOr(0, e_.SIP_UnRegister, Channel); });
}
int32_t TVKR_Library::SIP_SetProperty(Channel_t Channel, const std::string& Name, const char* Value) {
  // Name is a string and cannot be null, but Value is passed on unchanged, so a null pointer
  // reaches the library.
  return GuardedCall<int32_t>(0, [&] { return CallOr(0, e_.SIP_SetProperty, Channel, Name.c_str(), Value); });
}
int32_t TVKR_Library::RTP_SetProperty(Channel_t Channel, const std::string& Name, const char* Value) {
  return GuardedCall<int32_t>(0, [&] { return CallOr(0, e_.RTP_SetProperty, Channel, Name.c_str(), Value); });
}
int32_t TVKR_Library::RTP_GetProperty(Channel_t Channel, const std::string& Name, std::string& Value) {
  return GuardedCall<int32_t>(0, [&]() -> int32_t {
    // Clearing first leaves Value empty when the entry is missing or throws.
    Value.clear();
    if (!e_.RTP_GetProperty) return 0;
    char buffer[256];
    std::memset(buffer, 0, sizeof buffer);
    // 255 leaves the last byte zero whatever the library writes.
    const int32_t result = e_.RTP_GetProperty(Channel, Name.c_str(), buffer, 255);
    // Value is filled whatever the result is, so after a failed read it holds what the library
    // wrote, or nothing if the buffer stayed zero.
    Value.assign(buffer, strnlen(buffer, sizeof buffer));
    return result;
  });
}
int32_t TVKR_Library::RTP_MicrophoneMute(Channel_t Channel, uint32_t CallID, int32_t B) {
  return GuardedCall<int32_t>(0, [&] { return CallOr(0, e_.RTP_MicrophoneMute, Channel, CallID, B); });
}
int32_t TVKR_Library::RTP_MicrophoneMute(Channel_t Channel, const std::string& CallGUID, int32_t B) {
  return VKR_BY_GUID(RTP_MicrophoneMute, Channel, CallGUID, B);
}
int32_t TVKR_Library::RTP_GetMicrophoneSignalLevel(Channel_t Channel) {
  return GuardedCall<int32_t>(0, [&] { return CallOr(0, e_.RTP_GetMicrophoneSignalLevel, Channel); });
}
int32_t TVKR_Library::RTP_GetSpeakerSignalLevel(Channel_t Channel) {
  return GuardedCall<int32_t>(0, [&] { return CallOr(0, e_.RTP_GetSpeakerSignalLevel, Channel); });
}

int32_t TVKR_Library::StartPlayFile(Channel_t Channel, const char* CallGUID, const char* FileName, int32_t B) {
  if (!e_.GUIDToCallID || !e_.StartPlayFile) return 0;
  // A null CallGUID becomes an empty string for the conversion, while FileName is handed on as it
  // is. This method has no guard, unlike RTP_StartRecordFile.
  return e_.StartPlayFile(Channel, e_.GUIDToCallID(Channel, CallGUID ? CallGUID : ""), FileName, B);
}
int32_t TVKR_Library::RTP_StartRecordFile(Channel_t Channel, const char* CallGUID, const char* FileName) {
  return GuardedCall<int32_t>(0, [&]() -> int32_t {
    if (!e_.GUIDToCallID || !e_.RTP_StartRecordFile) return 0;
    return e_.RTP_StartRecordFile(Channel, e_.GUIDToCallID(Channel, CallGUID ? CallGUID : ""), FileName);
  });
}
int32_t TVKR_Library::RTP_GetFileDuration(Channel_t Channel, const char* FileName) {
  return GuardedCall<int32_t>(0, [&]() -> int32_t {
    // The null test comes before the lookup of the entry, so the library is not asked about a file
    // without a name.
    if (!FileName) return 0;
    return CallOr(0, e_.RTP_GetFileDuration, Channel, FileName);
  });
}

#undef VKR_BY_GUID

}  // namespace app
