#pragma once
// The desktop's text and name helpers, shared by the desktop form, the main window and the dialogs: the forms' log
// call, short aliases and full addresses, placeholders in texts from the service, SIP cause texts, contact
// pictures and the Cyrillic spelling of skinned captions.
//
// All run on the GUI thread and read the account globals below, which the login fills.
#include <string>
#include <string_view>
#include <vector>

#include "base/Fields.h"

class QImage;

namespace app {

// The account globals of the desktop (user names are "user@domain").
extern std::string gLoginUsername, gLoginServer;  // service account
extern std::string gSipUsername, gSipServer;      // SIP account; gSipServer is the SIP domain
extern std::string gImUsername, gImServer;        // instant-messaging account; gImServer is the IM domain
// The accounts' passwords are the log-in's (app/login/AccountSecret.h): asked for where they are needed.
// The main window's short-message recipient and the master identifier of the service login.
extern std::string gSmsRecipient, gMasterId;

// The values joined by TAB, to the debug output and then to LogMessage under Module ("QVO" when empty).
// Levels: 1 exceptions, 3 warnings, 7 information.
void LogValues(int Level, std::string_view Module, std::initializer_list<base::FieldValue> Values);
inline void Log(int Level, std::string_view Module, std::initializer_list<base::FieldValue> Values) {
  LogValues(Level, Module, Values);
}
// Logs (level 1) what was found damaged and set aside since the last call (settings databases, the key file), and
// gives the notes as lines for the user; empty when there were none.
std::string LogDamagedFiles();

// Name when Name and Number are equal ignoring case, Number when Name is empty, else "Name (Number)".
std::string CombineNameNumber(const std::string& Name, const std::string& Number);
// Whether Domain (an address's part after "@": "host" or "host:port") names Server ("host" or "host:port"), as
// parsed: the same host ignoring case, and ports that agree. A port the address leaves out is the server's (the
// libraries name addresses without their port); one the server leaves out is 5060.
bool SameServer(std::string_view Domain, std::string_view Server);
// "alias@<IM domain>" (the domain as SameServer compares it) gives "alias"; anything else comes back unchanged.
std::string ShortAlias(const std::string& Address);
// With an IM domain set: an alias without "@" gets "@<IM domain>", an alias in the SIP domain moves to the IM
// domain; anything else comes back unchanged.
std::string FullAlias(const std::string& Alias);
// The address without "@<SIP domain>" (as SameServer compares it) at its end.
std::string StripDomain(const std::string& Address);
// What names one address alike however it is written: an alias, "user@host[:port]" or a "sip:" URI (parameters
// dropped), completed by FullAlias; the user folded in case, and the host with its port (5060 when none is given)
// or the IM domain for an address there. Empty for a text that names no address.
std::string AddressKey(const std::string& Address);
// Whether A and B name one address (AddressKey); never for a text that names none.
bool SameAddress(const std::string& A, const std::string& B);

// Replaces up to 100 "<NAME>" placeholders, left to right, by the account values (USERNAME, IMUSERNAME,
// WEBUSERNAME, their "0" forms cut at "@", DOMAIN, IMDOMAIN, WEBDOMAIN, SMS_TO, MASTERID; names ignore case); any
// other name becomes empty. A "<" without ">" takes the rest of the text as its name. Inserted values are not
// searched again.
std::string ExpandPlaceholders(const std::string& Text);

// The SIP response texts, "code=text" in lookup order: each listed code comes before the one-digit line of its
// response class. Several texts carry a trailing blank, as stored.
const std::vector<std::string>& SIPErrorCodes();
// The text of a SIP cause 100..999 from SIPErrorCodes (the code's own line, else its class); empty outside that
// range.
std::string CauseText(int Cause);

// Limits of a contact picture from the directory: the portrait text and the decoded picture.
inline constexpr size_t kMaxPortraitTextSize = 1024 * 1024;
inline constexpr int kMaxPortraitSide = 2048;
// Decodes a portrait text: 4 characters naming the format ("jpeg" in any case: JPEG, else BMP), 4 characters not
// read, then the file in Base64. False, with Picture unchanged, for an empty or oversized text, bad Base64, a
// file that is not a picture of the named format, or a picture larger than the limits.
bool LoadPortrait(const std::string& Text, QImage& Picture);

// The provider words that stand for the product word in the forms' texts; the main window takes them from its
// skin labels "L_Provider_A" and "L_Provider".
extern std::string gProviderArticle;  // "a" until the skin gives one
extern std::string gProviderName;     // "VoIP" until the skin gives one
// Replaces the product word, ignoring case and everywhere: " a moriv" by " <article> <name>", then " moriv" by
// " <name>", then "moriv " by "<name> ".
std::string ReplaceBrandWords(const std::string& Text);

// Latin to Serbian Cyrillic (UTF-8 in and out) when the interface language's code page is 1251; else the text
// unchanged. The second form folds for the given code page.
std::string FoldToCyrillic(const std::string& Text);
std::string FoldToCyrillic(const std::string& Text, int CodePage);

}  // namespace app
