// The account globals and the conversions between short aliases, full addresses and display names.
#include <QString>

#include "app/desktop/DesktopTexts.h"

namespace app {

std::string gLoginUsername, gLoginServer;
std::string gSipUsername, gSipServer;
std::string gImUsername, gImServer;
std::string gSmsRecipient, gMasterId;

namespace {

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  return QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()))
             .compare(QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())), Qt::CaseInsensitive) == 0;
}

}  // namespace

std::string CombineNameNumber(const std::string& Name, const std::string& Number) {
  if (SameTextIgnoringCase(Name, Number)) return Name;
  if (Name.empty()) return Number;
  return Name + " (" + Number + ")";
}

std::string ShortAlias(const std::string& Address) {
  if (Address.empty() || gImServer.empty()) return Address;
  const size_t at = Address.find('@');
  if (at == std::string::npos) return Address;
  if (!SameTextIgnoringCase(std::string_view(Address).substr(at + 1), gImServer)) return Address;
  return Address.substr(0, at);
}

std::string FullAlias(const std::string& Alias) {
  if (Alias.empty() || gImServer.empty()) return Alias;
  const size_t at = Alias.find('@');
  if (at == std::string::npos) return Alias + "@" + gImServer;
  if (SameTextIgnoringCase(std::string_view(Alias).substr(at + 1), gSipServer))
    return Alias.substr(0, at + 1) + gImServer;
  return Alias;
}

std::string StripDomain(const std::string& Address) {
  if (gSipServer.empty()) return Address;
  const std::string ending = "@" + gSipServer;
  if (Address.size() < ending.size()) return Address;
  const std::string_view tail = std::string_view(Address).substr(Address.size() - ending.size());
  if (!SameTextIgnoringCase(tail, ending)) return Address;
  return Address.substr(0, Address.size() - ending.size());
}

}  // namespace app
