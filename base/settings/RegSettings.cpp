/*
 * Reads and writes settings in the registry, laying the current user's values over the machine's
 * and keeping some texts in a protected form. A read on a machine store asks the user's store
 * under the same key first, then its own, and may write the default there; writes go to the
 * store's own root. Text reads pass through the unwrapping functions, which hand plain text on
 * unchanged. One locked state holds the base path and the two shared stores made from it.
 */
#include "base/settings/RegSettings.h"

#include <stdexcept>

#include "platform/DataProtection.h"
#include "platform/Process.h"
#include "platform/ThreadSafety.h"

namespace base {

namespace {

// "/opt/tool.exe" gives "tool"; a name whose only dot comes first, such as ".tool", stays whole
// rather than becoming empty.
std::string RegistryProgramName() {
  std::string path = platform::ProgramPath();
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

struct BasePathState {
  platform::Mutex lock;
  std::string path TS_GUARDED_BY(lock) = "\\Software\\LUMOX\\" + RegistryProgramName();
  std::shared_ptr<tQelRegIniFile> user TS_GUARDED_BY(lock), machine TS_GUARDED_BY(lock);
};

BasePathState& State() {
  static BasePathState state;
  return state;
}

// Passed as the default to tell a missing value from a stored empty one.
const char kShadowSentinel[] = "$%!default$!%";

std::string HexOf(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The bytes must be unsigned: a negative char would index outside the digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string RegistryBasePath() {
  platform::Lock guard(State().lock);
  return State().path;
}

void SetRegistryBasePath(const std::string& Path) {
  platform::Lock guard(State().lock);
  if (Path == State().path) return;
  // The shared stores were opened under the old path, so they are dropped and made anew on the
  // next request. Callers that still hold one keep using the old path.
  State().path = Path;
  State().user.reset();
  State().machine.reset();
}

// The protected payload carries the caller's key in front of the text (length, key, text), so a text is read
// back only with the key it was scrambled with.
std::string ScrambleString(const std::string& Text, const std::string& Key) {
  std::string plain;
  uint32_t n = static_cast<uint32_t>(Key.size());
  // Low byte first, whatever the machine's byte order: a key of 3 bytes gives 03 00 00 00.
  for (int i = 0; i < 4; ++i) plain += static_cast<char>((n >> (8 * i)) & 0xFF);
  plain += Key;
  plain += Text;
  return HexOf(platform::ProtectData(plain));
}

std::string UnscrambleString(const std::string& Hex, const std::string& Key) {
  if (Hex.size() % 2 != 0) throw std::runtime_error("scrambled text has an odd length");
  std::string bytes;
  bytes.reserve(Hex.size() / 2);
  for (size_t i = 0; i < Hex.size(); i += 2) {
    int hi = HexDigit(Hex[i]), lo = HexDigit(Hex[i + 1]);
    if (hi < 0 || lo < 0) throw std::runtime_error("scrambled text is not hexadecimal");
    bytes += static_cast<char>(hi * 16 + lo);
  }
  std::string plain = platform::UnprotectData(bytes);
  if (plain.size() < 4) throw std::runtime_error("scrambled text is damaged");
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<unsigned char>(plain[i])) << (8 * i);
  // Subtracting from the size, known to be at least 4, cannot wrap as 4 + n could. The comparison
  // also fails when the key lengths differ.
  if (plain.size() - 4 < n || plain.compare(4, n, Key) != 0)
    throw std::runtime_error("scrambled text was made with another key");
  return plain.substr(4 + n);
}

// An empty value stays empty and is never protected.
std::string WrapStoredValue(const std::string& Value, const std::string& Key) {
  if (Value.empty()) return "";
  return "e|" + ScrambleString(Value, Key) + "1|";
}

// The length test comes first because the indexing relies on it. A plain text of this shape counts
// as wrapped too.
bool IsWrappedValue(const std::string& Text) {
  return Text.size() >= 11 && (Text[0] == 'e' || Text[0] == 'E') && Text[1] == '|' &&
         Text.compare(Text.size() - 2, 2, "1|") == 0;
}

// On failure Value is left empty. Text must not be the same string as Value, which is cleared
// first.
bool TryUnwrapStoredValue(const std::string& Text, std::string& Value) {
  Value.clear();
  if (!IsWrappedValue(Text)) {
    Value = Text;
    return true;
  }
  try {
    Value = UnscrambleString(Text.substr(2, Text.size() - 4));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string UnwrapStoredValue(const std::string& Text) {
  std::string value;
  TryUnwrapStoredValue(Text, value);
  return value;
}

tQelRegIniFile::tQelRegIniFile(platform::RegRoot Root, const std::string& Key) : platform::RegIniFile(Root, Key) {}

tQelRegIniFile::~tQelRegIniFile() = default;

platform::RegIniFile* tQelRegIniFile::UserShadow() {
  if (RootKey() != platform::RegRoot::LocalMachine) return nullptr;
  // The lock lets concurrent first readers share one shadow; this object owns it.
  platform::Lock guard(shadowLock_);
  if (!shadow_)
    shadow_ = std::make_unique<platform::RegIniFile>(platform::RegRoot::CurrentUser, FileName(),
                                                     platform::RegIniFile::Access::ReadOnly);
  return shadow_.get();
}

std::string tQelRegIniFile::ReadStored(const std::string& Section, const std::string& Name,
                                       const std::string& Default) {
  if (auto* shadow = UserShadow()) {
    std::string user = shadow->ReadString(Section, Name, kShadowSentinel);
    // A stored empty text counts here, so a user can blank out a machine value.
    if (user != kShadowSentinel) return user;
  }
  std::string own = platform::RegIniFile::ReadString(Section, Name, kShadowSentinel);
  if (own == kShadowSentinel) {
    if (WriteDefaults) platform::RegIniFile::WriteString(Section, Name, Default);
    own = Default;
  }
  return own;
}

std::string tQelRegIniFile::ReadString(const std::string& Section, const std::string& Name,
                                       const std::string& Default) {
  // A wrapped text that cannot be read back gives an empty string, not Default.
  return UnwrapStoredValue(ReadStored(Section, Name, Default));
}

bool tQelRegIniFile::ReadWrappedString(const std::string& Section, const std::string& Name, std::string& Value) {
  // A missing value gives true with an empty Value; false means only that unwrapping failed.
  return TryUnwrapStoredValue(ReadStored(Section, Name, ""), Value);
}

int32_t tQelRegIniFile::ReadInteger(const std::string& Section, const std::string& Name, int32_t Default) {
  int32_t v = 0;
  if (auto* shadow = UserShadow()) {
    std::string user = shadow->ReadString(Section, Name, "");
    // A user's text that is no number gives Default; the machine's value is not consulted.
    if (!user.empty()) return platform::ParseInt32(user, v) ? v : Default;
  }
  std::string own = platform::RegIniFile::ReadString(Section, Name, "");
  if (own.empty()) {
    if (WriteDefaults) platform::RegIniFile::WriteInteger(Section, Name, Default);
    return Default;
  }
  return platform::ParseInt32(own, v) ? v : Default;
}

bool tQelRegIniFile::ReadBool(const std::string& Section, const std::string& Name, bool Default) {
  if (auto* shadow = UserShadow()) {
    std::string user = shadow->ReadString(Section, Name, "");
    // Here any text but exactly "0" is true, even "no"; in the store's own root such a text gives
    // Default through ReadInteger.
    if (!user.empty()) return user != "0";
  }
  return ReadInteger(Section, Name, Default ? 1 : 0) != 0;
}

void tQelRegIniFile::WriteWrappedString(const std::string& Section, const std::string& Name,
                                        const std::string& Value) {
  platform::RegIniFile::WriteString(Section, Name, WrapStoredValue(Value));
}

std::shared_ptr<tQelRegIniFile> AppRegIniFile() {
  auto& s = State();
  platform::Lock guard(s.lock);
  // Made under the lock, so simultaneous first callers get the same store.
  if (!s.user) s.user = std::make_shared<tQelRegIniFile>(platform::RegRoot::CurrentUser, s.path);
  return s.user;
}

std::shared_ptr<tQelRegIniFile> AppRegIniFileLM() {
  auto& s = State();
  platform::Lock guard(s.lock);
  if (!s.machine) s.machine = std::make_shared<tQelRegIniFile>(platform::RegRoot::LocalMachine, s.path);
  return s.machine;
}

}  // namespace base
