// Placeholders in texts and addresses from the service.
#include <QString>

#include "app/desktop/DesktopTexts.h"

namespace app {

namespace {

// Placeholders past this many are copied as they stand, so one text costs a bounded number of
// replacements.
constexpr int kMaxPlaceholders = 100;

// Without an "@" find gives npos, so the whole value is kept.
std::string UpToAt(const std::string& value) { return value.substr(0, value.find('@')); }

// Upper-casing the name lets "<domain>" match DOMAIN; an unknown or empty name gives empty text,
// so "a<OTHER>b<>c" becomes "abc".
std::string PlaceholderValue(const std::string& name) {
  const std::string upper = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toUpper().toStdString();
  if (upper == "USERNAME") return gSipUsername;
  if (upper == "IMUSERNAME") return gImUsername;
  if (upper == "WEBUSERNAME") return gLoginUsername;
  if (upper == "USERNAME0") return UpToAt(gSipUsername);
  if (upper == "IMUSERNAME0") return UpToAt(gImUsername);
  if (upper == "WEBUSERNAME0") return UpToAt(gLoginUsername);
  if (upper == "DOMAIN") return gSipServer;
  if (upper == "IMDOMAIN") return gImServer;
  if (upper == "WEBDOMAIN") return gLoginServer;
  if (upper == "SMS_TO") return gSmsRecipient;
  if (upper == "MASTERID") return gMasterId;
  return {};
}

}  // namespace

// One pass from left to right: values go straight into the result and are not searched, so a "<"
// inside a value starts no placeholder.
std::string ExpandPlaceholders(const std::string& Text) {
  std::string result;
  result.reserve(Text.size());
  size_t pos = 0;
  for (int count = 0; count < kMaxPlaceholders; ++count) {
    const size_t open = Text.find('<', pos);
    if (open == std::string::npos) break;
    const size_t close = Text.find('>', open + 1);
    // Without a ">" the rest of the text is the name: "and <cut here" gives "and ".
    const size_t nameEnd = close == std::string::npos ? Text.size() : close;
    result.append(Text, pos, open - pos);
    result += PlaceholderValue(Text.substr(open + 1, nameEnd - open - 1));
    pos = close == std::string::npos ? Text.size() : close + 1;
  }
  result.append(Text, pos, std::string::npos);
  return result;
}

}  // namespace app
