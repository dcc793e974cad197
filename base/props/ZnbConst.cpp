#include "base/props/ZnbConst.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "base/TextHelpers.h"
#include "base/core/LogHook.h"
#include "base/threads/BaseClasses.h"
#include "base/threads/QelCriticalSection.h"
#include "platform/ThreadSafety.h"

namespace base {
namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Where the first escape with bad hex digits starts, or npos.
size_t FirstBadEscape(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x02' || i + 2 >= text.size()) continue;
    if (!IsHexDigit(text[i + 1]) || !IsHexDigit(text[i + 2])) return i;
    i += 2;
  }
  return std::string_view::npos;
}

}  // namespace

std::string EscapePropertyValue(std::string_view text) { return EscapeControlChars(text); }

std::string UnescapePropertyValue(std::string_view text) {
  size_t bad = FirstBadEscape(text);
  if (bad == std::string_view::npos) return UnescapeControlChars(text);
  std::string decoded = UnescapeControlChars(text.substr(0, bad));
  // The value may be a password: the log says where it failed, never what it holds, not even the bad digits.
  LogMessage(0, "TZNB_Const",
             JoinTabFields({"DECODE_PROPERTY_VALUE", "EXCEPTION", "value of " + std::to_string(text.size()) + " bytes",
                            "the escape at byte " + std::to_string(bad) + " is not a valid hexadecimal value"}));
  return decoded;
}

std::string CallHandleText(uint32_t CallHandle) { return "PLCI:" + UIntToHex(CallHandle, 8); }

bool SecondsElapsed(uint32_t N, TDateTime Since, TDateTime Now) {
  // Whole seconds, counted on the millisecond so that 6.5 s is never read as 6.4999.
  // A Since in the future (a clock set back, a time taken from a peer) has not elapsed at all.
  int64_t ms = std::llround((Now - Since) * MSecsPerDay);
  return ms > 0 && ms / 1000 > static_cast<int64_t>(N);
}

bool SecondsElapsed(uint32_t N, TDateTime Since) { return SecondsElapsed(N, Since, base::Now()); }

namespace {

platform::Mutex scrambleKeyLock;
std::string scrambleKey TS_GUARDED_BY(scrambleKeyLock) = "QuilletFramework";

}  // namespace

void SetScrambleKey(std::string Key) {
  platform::Lock hold(scrambleKeyLock);
  scrambleKey = std::move(Key);
}

std::string ScrambleKey() {
  platform::Lock hold(scrambleKeyLock);
  return scrambleKey;
}

std::string ScrambleToHex(std::string_view Text) {
  std::string key = ScrambleKey();
  std::string scrambled(Text);
  for (size_t i = 0; i < scrambled.size(); ++i) {
    uint8_t k = key.empty() ? 0 : static_cast<uint8_t>(key[i % key.size()]);
    scrambled[i] = static_cast<char>(static_cast<uint8_t>(scrambled[i]) ^ k ^ static_cast<uint8_t>(i * 7 + 0x5A));
  }
  return StrToHex(scrambled);
}

namespace {

// The list of temporary files; the files still listed are deleted when the library goes (at exit or unload).
struct TempFileList {
  tQelCriticalSection Lock{"ZNB_TempFileNameListLock"};
  std::vector<std::string> Names TS_GUARDED_BY(Lock);

  void DeleteAll() {
    tQelLockGuard hold(Lock);
    for (const std::string& name : Names) {
      if (std::remove(name.c_str()) != 0 && errno != ENOENT) {
        int error = errno;
        LogMessage(0, "ZNB_Const", JoinTabFields({"FINALIZE_RESOURCES", "EXCEPTION", name + ": " + std::strerror(error)}));
      }
    }
    Names.clear();
  }
  ~TempFileList() { DeleteAll(); }
};

TempFileList& TempFiles() {
  static TempFileList list;
  return list;
}

}  // namespace

void AddTempFileName(const std::string& FileName) {
  TempFileList& list = TempFiles();
  tQelLockGuard hold(list.Lock);
  list.Names.push_back(FileName);
}

void DeleteTempFiles() { TempFiles().DeleteAll(); }

}  // namespace base
