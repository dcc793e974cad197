// The account globals and the conversions between short aliases, full addresses and display names.
#include <QString>
#include <algorithm>
#include <cstring>

#include "app/desktop/DesktopTexts.h"

namespace app {

std::string gLoginUsername, gLoginServer;
std::string gSipUsername, gSipServer;
// An empty gImServer turns ShortAlias and FullAlias into plain copies of their input, as an empty
// gSipServer does for StripDomain.
std::string gImUsername, gImServer;
std::string gSmsRecipient, gMasterId;

namespace {

// Compared as QString, so letters beyond ASCII fold too; the sizes are passed because a view need
// not end in a zero.
bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  return QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()))
             .compare(QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())), Qt::CaseInsensitive) == 0;
}

constexpr int kDefaultSipPort = 5060;

// "host", "host:port" or "[v6]:port" as parsed; Valid false for anything else (an empty host, a port that is not
// 1 to 65535, text after the port).
struct HostPort {
  std::string_view Host;
  int Port = 0;  // 0: none given
  bool Valid = false;
};

// Host is a view into text, so text has to outlive the result. Brackets stay part of it:
// "[::1]:5070" gives "[::1]" and 5070. A bare "::1" is refused, as its host ends at the first
// colon and is empty.
HostPort ParseHostPort(std::string_view text) {
  HostPort out;
  size_t hostEnd = 0;
  if (!text.empty() && text.front() == '[') {
    hostEnd = text.find(']');
    if (hostEnd == std::string_view::npos) return out;
    ++hostEnd;
  } else {
    hostEnd = std::min(text.find(':'), text.size());
  }
  out.Host = text.substr(0, hostEnd);
  if (out.Host.empty()) return out;
  if (hostEnd < text.size()) {
    if (text[hostEnd] != ':') return out;
    const std::string_view digits = text.substr(hostEnd + 1);
    // At most five digits keep Port at 99999 or below, so it cannot overflow before the range
    // check.
    if (digits.empty() || digits.size() > 5) return out;
    for (char c : digits) {
      if (c < '0' || c > '9') return out;
      out.Port = out.Port * 10 + (c - '0');
    }
    if (out.Port < 1 || out.Port > 65535) return out;
  }
  out.Valid = true;
  return out;
}

// Where the part of Address after its first "@" (its last with Last) starts; npos when it has none.
size_t DomainStart(const std::string& Address, bool Last = false) {
  const size_t at = Last ? Address.rfind('@') : Address.find('@');
  // An "@" at the very end gives the text's size, where substr still works and yields an empty
  // domain.
  return at == std::string::npos ? std::string::npos : at + 1;
}

}  // namespace

// The arguments are not interchangeable: "h" matches the server "h:5070", but "h:5070" does not
// match the server "h", which stands for 5060.
bool SameServer(std::string_view Domain, std::string_view Server) {
  const HostPort domain = ParseHostPort(Domain), server = ParseHostPort(Server);
  if (!domain.Valid || !server.Valid || !SameTextIgnoringCase(domain.Host, server.Host)) return false;
  if (domain.Port == 0) return true;
  return domain.Port == (server.Port == 0 ? kDefaultSipPort : server.Port);
}

// With no IM server set, "sip:Bob@Host;x=1" is cut to "Bob@Host" and gives the key
// "bob@host:5060".
std::string AddressKey(const std::string& Address) {
  std::string address = Address;
  for (const char* scheme : {"sip:", "sips:"})
    if (address.size() > std::strlen(scheme) && SameTextIgnoringCase(std::string_view(address).substr(0, std::strlen(scheme)), scheme))
      address.erase(0, std::strlen(scheme));
  // Parameters go before FullAlias runs, or a domain would be added behind them.
  address = address.substr(0, address.find(';'));
  address = FullAlias(address);
  const size_t domain = DomainStart(address);
  // Below 2, the "@" is the first character and there is no user.
  if (domain == std::string::npos || domain < 2) return {};
  const std::string user = QString::fromStdString(address.substr(0, domain - 1)).toCaseFolded().toStdString();
  // The configured server's spelling replaces the address's own, so "bob@im" and "bob@im:5070"
  // share a key when gImServer is "im:5070".
  if (!gImServer.empty() && SameServer(std::string_view(address).substr(domain), gImServer))
    return user + "@" + QString::fromStdString(gImServer).toCaseFolded().toStdString();
  const HostPort host = ParseHostPort(std::string_view(address).substr(domain));
  if (!host.Valid) return {};
  return user + "@" + QString::fromUtf8(host.Host.data(), static_cast<qsizetype>(host.Host.size())).toCaseFolded().toStdString() +
         ":" + std::to_string(host.Port == 0 ? kDefaultSipPort : host.Port);
}

bool SameAddress(const std::string& A, const std::string& B) {
  const std::string a = AddressKey(A);
  return !a.empty() && a == AddressKey(B);
}

std::string CombineNameNumber(const std::string& Name, const std::string& Number) {
  if (SameTextIgnoringCase(Name, Number)) return Name;
  if (Name.empty()) return Number;
  return Name + " (" + Number + ")";
}

std::string ShortAlias(const std::string& Address) {
  if (Address.empty() || gImServer.empty()) return Address;
  const size_t domain = DomainStart(Address);
  if (domain == std::string::npos || !SameServer(std::string_view(Address).substr(domain), gImServer)) return Address;
  return Address.substr(0, domain - 1);
}

std::string FullAlias(const std::string& Alias) {
  if (Alias.empty() || gImServer.empty()) return Alias;
  const size_t domain = DomainStart(Alias);
  if (domain == std::string::npos) return Alias + "@" + gImServer;
  // domain points past the "@", so the sign is kept and just the server after it changes.
  if (!gSipServer.empty() && SameServer(std::string_view(Alias).substr(domain), gSipServer))
    return Alias.substr(0, domain) + gImServer;
  return Alias;
}

std::string StripDomain(const std::string& Address) {
  if (gSipServer.empty()) return Address;
  // Searching from the end lets the user part contain "@": with the SIP domain "sip", "a@b@sip"
  // becomes "a@b".
  const size_t domain = DomainStart(Address, true);
  if (domain == std::string::npos || !SameServer(std::string_view(Address).substr(domain), gSipServer)) return Address;
  return Address.substr(0, domain - 1);
}

}  // namespace app
