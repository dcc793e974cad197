#pragma once
// Helpers shared by the framework units: the escaping of property values, object descriptions for log lines,
// an elapsed-time test, the log-on password scrambler and the list of temporary files removed at exit.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/DateTime.h"
#include "base/threads/BaseClasses.h"

namespace base {

// Every byte below 32 becomes the byte 2 followed by two upper-case hex digits; other bytes are copied.
std::string EscapePropertyValue(std::string_view text);
// The reverse. A byte 2 with fewer than two bytes after it is copied as it stands. A byte 2 followed by two
// bytes that are not hex digits ends the decoding: the result is what was decoded up to there, and a level-0
// line "DECODE_PROPERTY_VALUE" is logged under "TZNB_Const".
std::string UnescapePropertyValue(std::string_view text);

// ObjectDescription and NamedObjectDescription come with the base classes (base/threads/BaseClasses.h).
// "PLCI:" and the call handle as eight upper-case hex digits.
std::string CallHandleText(uint32_t CallHandle);

// True when more than N whole seconds have passed from Since to Now; false when Since lies after Now.
bool SecondsElapsed(uint32_t N, TDateTime Since, TDateTime Now);
// The same against the current time.
bool SecondsElapsed(uint32_t N, TDateTime Since);

// The log-on password as the framework server expects it: two upper-case hex digits per byte of the
// scrambled text, empty for an empty text. The scrambling key is a setting of the framework client; its
// default is the key the server ships with.
std::string ScrambleToHex(std::string_view Text);
void SetScrambleKey(std::string Key);
std::string ScrambleKey();

// Temporary files deleted at exit (and by DeleteTempFiles), under the lock "ZNB_TempFileNameListLock".
void AddTempFileName(const std::string& FileName);
// Deletes every listed file and empties the list. A file that is already gone is no error; other failures are
// logged as "FINALIZE_RESOURCES".
void DeleteTempFiles();

}  // namespace base
